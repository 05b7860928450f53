// The predictions file of a run (qz run --predictions FILE.csv): the test
// examples as CSV, for a notebook or a spreadsheet.
//
// A header of every column's name (the data files' own, else x1 .. for the
// domain and y1 .. for the codomain columns), then for each codomain column
// NAME the names NAME_computed and NAME_level; then one line per test
// example: every column's test value, and for each codomain column the
// value and the level the trees computed. Values are written with the
// digits that read back the same number (interp/outputs/exact_numbers.h: a test
// value as its float, a computed value as its double); lines end in a line
// feed.
#pragma once

#include <string>

#include "interp/test/results.h"
#include "interp/outputs/run_output.h"

// The file's text from the test examples of `r`.
std::string predictions_csv(const run_results& r);

// The predictions file at `path` as an output of the run: made once testing
// is done, tried before the run, collision-checked as "the predictions file".
run_output predictions_output(const std::string& path);
