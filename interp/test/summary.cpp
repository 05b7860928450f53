// The figures of a run's codomain columns.
#include "interp/test/summary.h"

#include <cmath>
#include <cstdlib>

#include "interp/outputs/exact_numbers.h"
#include "platform/platform.h"

// The trip through text keeps six decimals: 0.1234567 comes back as 0.123457, and 0.0000004 as 0.
double shown_value(double value) { return std::strtod(format_text("%f", value).c_str(), nullptr); }

namespace {

// Precision, recall and F1 of every level, from the confusion matrix.
std::vector<level_figures> per_level_of(const std::vector<std::vector<int>>& confusion, const tested_column* code) {
    // The matrix must be square, since its row count also bounds the column index below.
    const int levels = static_cast<int>(confusion.size());
    std::vector<level_figures> all(static_cast<size_t>(levels));
    for (int l = 0; l < levels; ++l) {
        level_figures& f = all[l];
        f.level = l;
        // Without a code the value stays 0, and only the level number identifies the entry.
        if (code) f.value = static_cast<double>(code->low) + static_cast<double>(code->step) * l;
        for (int m = 0; m < levels; ++m) {
            // Row l holds the examples whose test level is l, column l those computed as l, so one
            // pass over m sums both.
            f.support += confusion[l][m];
            f.predicted += confusion[m][l];
        }
        const double hits = confusion[l][l];
        if (f.predicted > 0) f.precision = hits / f.predicted;
        if (f.support > 0) f.recall = hits / f.support;
        // This asks whether both figures exist, not whether they are nonzero. When both are 0 the
        // inner test gives F1 as 0 instead of dividing 0 by 0. With 3 hits, support 4 and
        // predicted 5, precision is 0.6, recall 0.75 and F1 about 0.667.
        if (f.precision && f.recall)
            f.f1 = *f.precision + *f.recall > 0 ? 2 * *f.precision * *f.recall / (*f.precision + *f.recall) : 0.0;
    }
    return all;
}

}  // namespace

std::vector<column_figures> figures_of(const run_results& r, const std::vector<tested_example>& examples,
                                       value_basis basis) {
    auto value_of = [basis](double v, bool test_value) {
        if (basis == value_basis::shown) return shown_value(v);
        return test_value ? float_number(static_cast<float>(v)) : v;
    };
    std::vector<column_figures> all;
    for (int h = r.domain_count; h < r.column_count; ++h) {
        // Test levels and values are indexed by h among all columns, computed ones by k among the
        // codomain columns. With 3 domain columns, h = 4 gives k = 1 and is shown as column 5.
        const size_t k = static_cast<size_t>(h - r.domain_count);
        column_figures f;
        f.column = h + 1;
        f.levels = r.column_levels[h];
        f.count = static_cast<int>(examples.size());
        const bool confusion = f.levels <= confusion_level_limit;
        if (confusion) f.confusion.assign(f.levels, std::vector<int>(f.levels, 0));
        long level_error = 0;
        double squares = 0, absolutes = 0, sum = 0;
        for (const tested_example& ex : examples) {
            const int expected = ex.levels[h], computed = ex.computed_levels[k];
            if (expected == computed) ++f.exact;
            level_error += std::abs(expected - computed);
            const double value = value_of(ex.values[h], true);
            const double error = value_of(ex.computed[k], false) - value;
            squares += error * error;
            absolutes += std::fabs(error);
            sum += value;
            // A level outside the matrix is left out here but has already entered the other
            // figures, so the cells may add up to less than count.
            if (confusion && expected >= 0 && expected < f.levels && computed >= 0 && computed < f.levels)
                ++f.confusion[expected][computed];
        }
        // The comparison is by address: values_outside reads r.examples itself, so its count would
        // not belong to another vector, and even an equal copy gets none.
        if (r.ranges_from_training && &examples == &r.examples) f.outside = values_outside(r, h);
        if (f.count > 0) {
            f.mean_level_error = static_cast<double>(level_error) / f.count;
            f.rmse = std::sqrt(squares / f.count);
            f.mae = absolutes / f.count;
            const double mean = sum / f.count;
            double deviations = 0;
            // The deviations need the finished mean, hence a second pass. Test values 1, 2, 3
            // computed as 1, 2, 4 give squares 1 and deviations 2, so R squared is 0.5; it turns
            // negative when the errors exceed the deviations.
            for (const tested_example& ex : examples) {
                const double d = value_of(ex.values[h], true) - mean;
                deviations += d * d;
            }
            if (deviations > 0) f.r2 = 1 - squares / deviations;
        }
        if (confusion)
            f.per_level = per_level_of(f.confusion, static_cast<size_t>(h) < r.columns.size() ? &r.columns[h] : nullptr);
        all.push_back(std::move(f));
    }
    return all;
}

std::vector<column_figures> summarize(const run_results& r) { return figures_of(r, r.examples, value_basis::exact); }

namespace {

std::string outside_text(int count) {
    return format_text("%d test value%s outside the range", count, count == 1 ? "" : "s");
}

}  // namespace

std::string summary_text(const column_figures& f) {
    std::string text = format_text("column %d: %d of %d test levels exact, mean level error %.2f, RMSE %g", f.column,
                                   f.exact, f.count, f.mean_level_error, f.rmse);
    // A count that was made is printed even when it is 0; only an absent one is left out.
    if (f.outside) text += ", " + outside_text(*f.outside);
    return text;
}

int values_outside(const run_results& r, int c) {
    // A column without a recorded code counts as having nothing outside.
    if (c < 0 || static_cast<size_t>(c) >= r.columns.size()) return 0;
    const tested_column& code = r.columns[c];
    int count = 0;
    for (const tested_example& ex : r.examples)
        if (ex.values[c] < code.low || ex.values[c] > code.high) ++count;
    return count;
}

std::vector<std::string> domain_outside_texts(const run_results& r) {
    std::vector<std::string> texts;
    if (!r.ranges_from_training) return texts;
    // Unlike the summary line, a column with a count of 0 gets no text.
    for (int c = 0; c < r.domain_count; ++c)
        if (int count = values_outside(r, c)) texts.push_back(format_text("column %d: ", c + 1) + outside_text(count));
    return texts;
}
