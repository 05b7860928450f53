// A file that the caller of a run adds to the run's outputs (the report,
// the C file): its text is made once testing is done, and it takes its
// place together with the run's other files.
#pragma once

#include <functional>
#include <string>

#include "interp/outputs/file_collisions.h"

struct run_output {
    // `file.role` names it in the collision check and in messages.
    run_file file;
    // Makes the file's text into `text` once testing is done, from the
    // run's record and results: 0, or the error number of a text that could
    // not be made (reported with the file's name; every old file stays).
    std::function<int(std::string& text)> make;
    // When set, the file is tried before "Processing program" without being
    // created or changed, and a file that could not be written is refused
    // there ("Cannot write %s ", caption "QZ File Error").
    bool tried_before_run = false;
};

// An output whose text cannot fail.
inline run_output run_output_of_text(run_file file, std::function<std::string()> text) {
    return {std::move(file), [text = std::move(text)](std::string& out) {
                out = text();
                return 0;
            }};
}
