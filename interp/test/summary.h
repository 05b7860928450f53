// The figures of a run's codomain columns, from the levels and values that
// testing recorded: how many test levels the trees computed exactly, how far
// off the rest were, the root mean square and the mean absolute error in
// the column's units, R squared, and each level's precision and recall.
//
// For the summary line and the report each value enters as the report and
// the predictions file write it (interp/outputs/exact_numbers.h), so that a figure
// made from those comes out the same; the result file's six decimals
// ("%f") would round small values away.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "interp/test/results.h"

// The largest number of levels for which a column's confusion matrix is made.
inline constexpr int confusion_level_limit = 64;

// How the values enter the figures.
enum class value_basis {
    shown,  // as the result file shows them ("%f")
    exact,  // test values as float_number gives them, computed values as they are
};

// One level's figures, from the confusion matrix.
struct level_figures {
    int level = 0;
    double value = 0;   // the level's value: the code's low end and `level` steps
    int support = 0;    // examples whose test value has this level
    int predicted = 0;  // examples whose computed level is this level
    // Undefined (none) where the count they divide by is 0.
    std::optional<double> precision;
    std::optional<double> recall;
    std::optional<double> f1;
};

struct column_figures {
    int column = 0;  // among all columns, domain columns first, from 1
    int levels = 0;
    int count = 0;   // test examples
    int exact = 0;   // examples whose computed level is the test value's level
    double mean_level_error = 0;  // mean absolute level difference; 0 without examples
    double rmse = 0;              // of computed minus test value; 0 without examples
    double mae = 0;               // mean absolute difference of the two; 0 without examples
    // 1 - (sum of squared errors) / (sum of squared deviations of the test
    // values from their mean); none without examples or when the test values
    // are all equal.
    std::optional<double> r2;
    // Test values outside the column's range, counted when the ranges came
    // from the training set alone.
    std::optional<int> outside;
    // confusion[test level][computed level]: examples; empty when the column
    // has more than confusion_level_limit levels.
    std::vector<std::vector<int>> confusion;
    // Per level, when the confusion matrix is made.
    std::vector<level_figures> per_level;
};

// The figures of every codomain column of `r`'s test examples, in column
// order, on the exact basis: those of the summary line.
std::vector<column_figures> summarize(const run_results& r);

// The same for any examples of `r` (its test or its training examples) on
// either basis.
std::vector<column_figures> figures_of(const run_results& r, const std::vector<tested_example>& examples,
                                       value_basis basis);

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
