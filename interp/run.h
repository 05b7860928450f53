// The run driver: one script from the script file to the result file.
#pragma once

#include <cstdint>
#include <vector>

#include "interp/file_collisions.h"
#include "interp/prog_record.h"
#include "platform/platform.h"

// Runs the script at script_path, writing the result file at output_path.
// Either may be null. Gives 1 when the run reached "Completed program",
// 0 when it stopped early. Message boxes of the run are owned by `owner`
// where the run names it. Before "Processing program" the run refuses
// files that would overwrite one another (the script, the result file, the
// save files and `other_files`, which the caller writes itself) and a
// result file that cannot be created; both give 0 after their message. A
// stop raised during testing gives 0, the old result file kept.
int16_t run_prog(platform_window owner, const char* script_path, const char* output_path,
                 const std::vector<run_file>& other_files = {});

// The files of a run of the script in `prog`, in the order their
// collisions are looked for: the script (read), the result file (left out
// when output_path is null), the tree and code save files, other_files.
std::vector<run_file> files_of_run(const char* script_path, const char* output_path,
                                   const std::vector<run_file>& other_files = {});
