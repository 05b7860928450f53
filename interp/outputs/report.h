// The JSON report of a run: what the run was and with which settings and
// files, the figures of every codomain column on the test and the training
// set, how each tree's training ended and every test example with its
// levels and votes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "interp/test/results.h"

struct report_header {
    uint32_t seed = 0;            // the seed the run's generator started from
    std::string script;           // the paths as given
    std::string output;
    std::optional<int> jobs;      // how many trees could train at once
    std::string version;          // qz's version
    std::optional<std::string> predictions;  // the predictions file, when one is written
    // When asked: per test example, per codomain column, every domain
    // column's share (interp/predict/explain.h).
    std::vector<std::vector<std::vector<double>>> example_shares = {};
};

// The report's text, an object of:
// - "version", "seed", "script", "output", "jobs" (when given),
//   "training_seconds", "testing_seconds";
// - "settings": the counts and tree settings as used, the file statements,
//   "ranges_from", and "columns": per column (domain columns first) its
//   name, levels, width, distance and resolved range, and where each end of
//   the range came from;
// - "files": per file of the run its role, path (none for a set written in
//   the script) and, for the sets, rows;
// - "columns": per codomain column the figures of the test set (interp/test/summary.h,
//   exact basis), "levels_values", "per_level" (at most 64 levels) and
//   "training_set", the same figures for r.training_examples (empty
//   figures when there are none), and "fit_warning" (no_better, level,
//   exact, count, constant_bit (null for none), constant_value, text) only
//   for a column whose trees did no better than a constant
//   (interp/test/fit_check.h);
// - "training": per tree how its training ended;
// - "examples": per test example "row", "values", "levels", "computed",
//   "computed_levels", "votes", and "shares" when header.example_shares
//   has them (per codomain column, the domain columns' shares in order).
// Names are bytes, as the system gives them: in every string, a byte that
// is no part of valid UTF-8 is written as the text \xNN (a backslash, "x"
// and two lowercase hex digits: the name "caf\xe9.qz" of a Latin-1
// system); valid UTF-8 passes unchanged.
// Numbers are written with the digits that read back the same value
// (interp/outputs/exact_numbers.h); figures that are undefined are null. Every
// array of records has one record per item. The caller writes it (whole,
// as every file of the run).
std::string report_json(const report_header& header, const run_results& r);
