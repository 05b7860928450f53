// Checking a script without running it: everything a run tries before it
// writes a file, and nothing written.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "interp/run_options.h"

// How a check ended.
enum class check_result {
    not_read,  // the script did not open ("Can't open %s "), or a wait for it was stopped
    failed,    // the script read with errors, or a check after reading stopped with its message
    passed,    // every check passed
};

// What a check found.
struct script_check {
    check_result result = check_result::not_read;
    // Notes on the settings (setting_notes), taken after a clean read when
    // the check goes past the syntax; then, when every check passed, what
    // processing noted (a constant column's range) and the notes on the
    // columns (check_column_notes); empty otherwise.
    std::vector<std::string> notes;
};

// Checks the script at `script_path` as a run would before writing: reads
// it into `prog` (from a fresh record), and when it read without errors
// calls `read_clean` (the place for what the reader found, such as the data
// files read). Unless `syntax_only`, it then warns (caption "qz") when the
// trees will not be trained for lack of max epochs, and runs the checks of
// a run that write nothing: no save file is the script or the other save
// file, then check_prog. Messages go through the platform layer, without an
// owner. The record is released at the end, but for not_read (the record
// then stays as reading left it, for the next reset). `options` as a run's.
script_check check_script(const char* script_path, bool syntax_only, const std::function<void()>& read_clean,
                          const run_options& options = {});
