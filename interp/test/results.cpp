// What the last run gave: filled by testing and training as they go.
#include "interp/test/results.h"

#include <chrono>

#include "interp/prog_record.h"
#include "interp/read/data_file_record.h"
#include "kelva/kelva.h"
#include "platform/platform.h"

// Holds the one global record of a run and brackets its testing phase. results_begin_testing
// copies codes, names and settings by value out of the program record, empties the examples and
// starts the clock; testing then appends its rows, and results_end_testing closes the phase. The
// end call measures from the start time the begin call stored, so the two must run in that order.
run_results results;

namespace {

std::chrono::steady_clock::time_point testing_start;

double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

// Assigning a fresh record also clears what results_begin_testing leaves alone, such as `training`
// and `notes`.
void results_reset() { results = run_results{}; }

void results_begin_testing(const prog_record& p) {
    results.domain_count = p.domain_count;
    results.column_count = p.column_count;
    results.column_levels.clear();
    results.columns.clear();
    for (int16_t c = 0; c < p.column_count; ++c) {
        const kelva_code& code = p.codes[c];
        results.column_levels.push_back(code.vector_count);
        tested_column column;
        column.low = code.low;
        column.high = code.high;
        column.step = code.step;
        column.levels = code.vector_count;
        column.width = code.width;
        // The test comes first so that coding_distances is not read for a loaded code.
        column.distance = p.code_load_file ? 0 : p.coding_distances[c];
        // A missing or empty name falls back to a position from 1 within its group: with
        // domain_count 2, column 1 becomes x2 and column 2 becomes y1.
        column.name = static_cast<size_t>(c) < p.column_names.size() && !p.column_names[c].empty()
                          ? p.column_names[c]
                          : format_text(c < p.domain_count ? "x%d" : "y%d",
                                        c < p.domain_count ? c + 1 : c - p.domain_count + 1);
        results.columns.push_back(std::move(column));
    }
    run_settings& s = results.settings;
    s.training_size = p.training_size;
    s.test_size = p.test_size;
    s.tree_size = p.tree_size;
    s.max_epochs = p.max_epochs;
    s.min_correct = p.min_correct;
    s.min_correct_given = p.min_correct_given != 0;
    s.largest_given = p.largest_given != 0;
    s.smallest_given = p.smallest_given != 0;
    s.save_folded = p.save_folded != 0;
    s.code_load_file = p.code_load_file;
    s.tree_load_file = p.tree_load_file;
    s.code_save_file = p.code_save_file;
    s.tree_save_file = p.tree_save_file;
    // With no such data file the field keeps its value, which is none after a reset.
    if (const data_file_record* file = data_file_of_set(p.data_files, "training")) s.training_file = file->path;
    if (const data_file_record* file = data_file_of_set(p.data_files, "test")) s.test_file = file->path;
    results.ranges_from_training = p.ranges_from_training != 0;
    results.vote_count = p.vote_count;
    results.trees_untrained = !p.tree_load_file && p.max_epochs <= 0;
    results.tested = false;
    results.examples.clear();
    // Started last, so the copying above is not timed.
    testing_start = std::chrono::steady_clock::now();
}

void results_end_testing() {
    results.tested = true;
    results.testing_seconds = seconds_since(testing_start);
}
