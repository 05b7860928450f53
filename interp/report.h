// The JSON report of a run: what the run was, the figures of every codomain
// column, how each tree's training ended and every test example with its
// levels and votes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "interp/results.h"

struct report_header {
    uint32_t seed = 0;            // the seed the run's generator started from
    std::string script;           // the paths as given
    std::string output;
    std::optional<int> jobs;      // trees trained at once, where that is chosen
};

// The report's text: an object with "seed", "script", "output", "jobs" (when
// given), "training_seconds", "testing_seconds", "columns", "training" and
// "examples". Values are those the result file shows.
std::string report_json(const report_header& header, const run_results& r);

// Writes `text` to `path` whole or not at all: a temporary file beside it
// takes its place once complete (a path that exists and is no regular file
// is written in place). False, with errno set, when that failed; no
// temporary is left behind.
bool write_report(const std::string& path, const std::string& text);
