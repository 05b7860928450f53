// The figures of a run's codomain columns, from the levels and values that
// testing recorded: how many test levels the trees computed exactly, how far
// off the rest were, and the root mean square error in the column's units.
//
// Every value enters as the result file shows it ("%f"), so a figure made
// from the result file alone comes out the same.
#pragma once

#include <cstdint>
#include <optional>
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
    // Test values outside the column's range, counted when the ranges came
    // from the training set alone.
    std::optional<int> outside;
    // confusion[test level][computed level]: examples; empty when the column
    // has more than confusion_level_limit levels.
    std::vector<std::vector<int>> confusion;
};

// The figures of every codomain column of `r`, in column order.
std::vector<column_figures> summarize(const run_results& r);

// "column C: K of N test levels exact, mean level error E, RMSE R", and
// ", V test values outside the range" when they were counted.
std::string summary_text(const column_figures& f);

// Test values of column c of `r` outside its code's range.
int values_outside(const run_results& r, int c);

// When the ranges came from the training set alone: for each domain column
// with test values outside its range, "column C: V test values outside the
// range".
std::vector<std::string> domain_outside_texts(const run_results& r);

// `value` as "%f" shows it, read back.
double shown_value(double value);
