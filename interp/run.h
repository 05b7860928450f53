// The run driver: one script from the script file to the result file.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "interp/outputs/file_collisions.h"
#include "interp/prog_record.h"
#include "interp/run_options.h"
#include "interp/outputs/run_output.h"
#include "platform/platform.h"

// Opens the script at `path` for reading as text (a directory does not
// open; a FIFO is read without waiting past a stop: platform/input_stream.h)
// and reads it into `prog` with read_prog. Gives -1 when it does not open,
// after "Can't open %s " (no owner, caption "QZ File Error"; no message
// when prog_stop_requested ended the wait); else
// what read_prog gives: 0 read to its end, 1 stopped after the reader's
// messages.
int read_script_file(const char* path);

// Why a run did not write its files; none when it did.
enum class run_failure {
    none,
    no_script_name,     // "No Input File Specified"
    no_output_name,     // "No Output File Specified"
    script_not_opened,  // "Can't open %s "
    read_stopped,       // the reader stopped after its messages
    script_error,       // the script read with errors: no processing, no testing
    files_collide,      // two files of the run name one file
    output_refused,     // the result file or an output tried first cannot be written
    processing_failed,  // processing stopped after its message
    stopped,            // a stop before the last stop check
    not_made,           // a file could not be made complete beside its target
    not_placed,         // a file failed to take its place
    stream_failed,      // the files took their places, then a stream output failed
};

// What became of one run.
struct run_outcome {
    bool completed = false;       // the run reached "Completed program"
    bool script_ok = false;       // the script was read without an error
    bool result_written = false;  // every file of the run took its place
    bool committed = false;       // the run passed its last stop check
    run_failure why_not = run_failure::none;

    bool operator==(const run_outcome&) const = default;
};

// Runs the script at script_path, writing the result file at output_path.
// Either may be null. Message boxes of the run are owned by `owner` where
// the run names it. Before "Processing program" the run refuses files that
// would overwrite one another (the script, the result file, the save files
// and `outputs`), a result file that cannot be created and an output tried
// first (run_output::tried_before_run) that cannot be written; each after
// its message.
//
// Every file of the run (save files, result file, C file, `outputs`) is
// made complete beside its target before the first one moves; a failure
// there is reported and leaves every old file (the run still completes,
// without its result). Then they take their places in one sequence that
// the stop signals do not cut (whole_file_commit_all), after the run's last
// stop check: a stop raised up to that check gives 0 with every old file
// kept; from it on the run completes (run_committed). A file that fails to
// take its place is reported, the later ones keep their old files, and the
// result is not written. Outputs that are streams (a terminal, a pipe,
// /dev/stdout: platform/whole_file.h) are written last, in order, once
// every other file is in place; one that fails is reported and the run
// completes without its result.
//
// `options` are applied at the start (run_options.h) and their progress
// sink taken back at the end; the form without them runs with the
// process's settings as they stand (tests and benchmarks that set them)
// and shows every step.
run_outcome run_script(platform_window owner, const char* script_path, const char* output_path,
                       const run_options& options, const std::vector<run_output>& outputs = {});
run_outcome run_script(platform_window owner, const char* script_path, const char* output_path,
                       const std::vector<run_output>& outputs = {});

// run_script's completed as 1, else 0: 1 when the run reached "Completed
// program" (the script may have had errors, or its files failed), 0 when
// it stopped early.
int16_t run_prog(platform_window owner, const char* script_path, const char* output_path,
                 const std::vector<run_output>& outputs = {});

// 1 once the last run passed its last stop check and began putting its
// files in place: from then on a stop no longer stops it. 0 at the start of
// every run. Readable from a signal handler.
extern std::atomic<int16_t> run_committed;

// Called, when set, at the run's last stop check, with the stop signals
// blocked, just before prog_stop_requested is read for the last time (for
// tests that stop a run there).
extern void (*run_last_stop_check_hook)();

// The last stop check of a run or a prediction, with the stop signals
// blocked (the check whole_file_commit_all takes): true when a stop was
// raised; otherwise sets run_committed, past which the files take their
// places and the run completes.
bool run_stopped_at_last_check();

// The files of a run of the script in `prog`, in the order their
// collisions are looked for: the files read (the script, the data files of
// the sets, the code and tree load files), then the files written (the
// result file, left out when output_path is null; the tree and code save
// files, the C file, other_files).
std::vector<run_file> files_of_run(const char* script_path, const char* output_path,
                                   const std::vector<run_file>& other_files = {});
