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
    std::optional<int> jobs;      // how many trees could train at once
};

// The report's text: an object with "seed", "script", "output", "jobs" (when
// given), "training_seconds", "testing_seconds", "columns", "training" and
// "examples". Values are those the result file shows. The caller writes
// it (whole, as every file of the run).
std::string report_json(const report_header& header, const run_results& r);
