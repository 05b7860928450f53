// The figures of a run's codomain columns, from the levels and values that
// testing recorded: how many test levels the trees computed exactly, how far
// off the rest were, and the root mean square error in the column's units.
//
// Every value enters as the result file shows it ("%f"), so a figure made
// from the result file alone comes out the same.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "interp/results.h"

// The largest number of levels for which a column's confusion matrix is made.
inline constexpr int confusion_level_limit = 64;

struct column_figures {
    int column = 0;  // among all columns, domain columns first, from 1
    int levels = 0;
    int count = 0;   // test examples
    int exact = 0;   // examples whose computed level is the test value's level
    double mean_level_error = 0;  // mean absolute level difference; 0 without examples
    double rmse = 0;              // of computed minus test value; 0 without examples
    // confusion[test level][computed level]: examples; empty when the column
    // has more than confusion_level_limit levels.
    std::vector<std::vector<int>> confusion;
};

// The figures of every codomain column of `r`, in column order.
std::vector<column_figures> summarize(const run_results& r);

// "column C: K of N test levels exact, mean level error E, RMSE R".
std::string summary_text(const column_figures& f);

// `value` as "%f" shows it, read back.
double shown_value(double value);
