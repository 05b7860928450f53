// The run driver: one script from the script file to the result file.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "interp/file_collisions.h"
#include "platform/platform.h"

// Raised when the program is ending (the editor's window destroyed, or an
// interrupt in qz); never cleared. Read by the driver and by processing. A
// lock-free atomic: a signal handler may raise it, any thread may read it.
extern std::atomic<int16_t> prog_stop_requested;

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

// Starts the library (once per process) and puts every field of `prog` back
// to its reset value.
void reset_prog_record();

// Reads a script from `stream` into `prog`: 0 when read to its end, 1 when
// reading stopped after a message.
int read_prog(FILE* stream);

// Gives back every block the run holds, in the order trees, training
// examples, columns, per-column arrays, file names. Shared one-bit vectors
// are never released.
void release_prog_record();

// For tests that run many cases in one process: releases the record, clears
// the interpreter's flags and puts the library back in the state of a new
// process (kelva_reset_for_tests), so each case starts as a new program.
void prog_reset_for_tests();

// Replaces every tree by its folded form.
void fold_all_trees();

// "%s: \n\t%s\n" with the name and strerror(errno), caption "qz File Error".
void report_open_error(const char* name);
