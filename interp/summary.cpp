// The figures of a run's codomain columns.
#include "interp/summary.h"

#include <cmath>
#include <cstdlib>

#include "platform/platform.h"

// Printing keeps six decimals, so 0.1234567 comes back as 0.123457.
double shown_value(double value) { return std::strtod(format_text("%f", value).c_str(), nullptr); }

std::vector<column_figures> summarize(const run_results& r) {
    std::vector<column_figures> all;
    for (int h = r.domain_count; h < r.column_count; ++h) {
        // computed and computed_levels hold codomain columns only, while values and levels cover
        // all columns: with three domain columns, h 3 pairs with k 0.
        const size_t k = static_cast<size_t>(h - r.domain_count);
        column_figures f;
        f.column = h + 1;
        f.levels = r.column_levels[h];
        f.count = static_cast<int>(r.examples.size());
        const bool confusion = f.levels <= confusion_level_limit;
        if (confusion) f.confusion.assign(f.levels, std::vector<int>(f.levels, 0));
        long level_error = 0;
        double squares = 0;
        for (const tested_example& ex : r.examples) {
            const int expected = ex.levels[h], computed = ex.computed_levels[k];
            if (expected == computed) ++f.exact;
            // Test levels 2, 5, 5 against computed 2, 4, 7 add 0, 1 and 2: one exact, mean level
            // error 1.00.
            level_error += std::abs(expected - computed);
            const double error = shown_value(ex.computed[k]) - shown_value(ex.values[h]);
            squares += error * error;
            // A level outside the matrix is left out here but still counts in the level error, so
            // the cells may add up to less than count.
            if (confusion && expected >= 0 && expected < f.levels && computed >= 0 && computed < f.levels)
                ++f.confusion[expected][computed];
        }
        // Left unset when the ranges did not come from training alone; summary_text then leaves
        // the clause out, while a counted zero is still printed.
        if (r.ranges_from_training) f.outside = values_outside(r, h);
        // With no examples the divisions would be 0/0, so both figures keep their 0.
        if (f.count > 0) {
            f.mean_level_error = static_cast<double>(level_error) / f.count;
            f.rmse = std::sqrt(squares / f.count);
        }
        all.push_back(std::move(f));
    }
    return all;
}

namespace {

std::string outside_text(int count) {
    return format_text("%d test value%s outside the range", count, count == 1 ? "" : "s");
}

}  // namespace

std::string summary_text(const column_figures& f) {
    std::string text = format_text("column %d: %d of %d test levels exact, mean level error %.2f, RMSE %g", f.column,
                                   f.exact, f.count, f.mean_level_error, f.rmse);
    if (f.outside) text += ", " + outside_text(*f.outside);
    return text;
}

int values_outside(const run_results& r, int c) {
    if (c < 0 || static_cast<size_t>(c) >= r.columns.size()) return 0;
    const tested_column& code = r.columns[c];
    // The range includes both ends: a value equal to low or high is inside.
    int count = 0;
    for (const tested_example& ex : r.examples)
        if (ex.values[c] < code.low || ex.values[c] > code.high) ++count;
    return count;
}

std::vector<std::string> domain_outside_texts(const run_results& r) {
    std::vector<std::string> texts;
    if (!r.ranges_from_training) return texts;
    for (int c = 0; c < r.domain_count; ++c)
        if (int count = values_outside(r, c)) texts.push_back(format_text("column %d: ", c + 1) + outside_text(count));
    return texts;
}
