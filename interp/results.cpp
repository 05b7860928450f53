// What the last run gave: filled by testing and training as they go.
#include "interp/results.h"

#include <chrono>

#include "interp/prog_record.h"
#include "kelva/kelva.h"

run_results results;

namespace {

// Set by results_begin_testing and read by results_end_testing; a steady clock keeps the duration
// right if the system time is changed meanwhile.
std::chrono::steady_clock::time_point testing_start;

double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

void results_reset() { results = run_results{}; }

// Copies what is needed out of `prog`, since the driver releases that record when the run ends.
// results.training is left alone here.
void results_begin_testing() {
    const prog_record& p = prog;
    results.domain_count = p.domain_count;
    results.column_count = p.column_count;
    results.column_levels.clear();
    results.columns.clear();
    for (int16_t c = 0; c < p.column_count; ++c) {
        const kelva_code& code = p.codes[c];
        results.column_levels.push_back(code.vector_count);
        results.columns.push_back({code.low, code.high, code.step, code.vector_count, code.width});
    }
    results.ranges_from_training = p.ranges_from_training != 0;
    results.vote_count = p.vote_count;
    // Zero epochs count as untrained only when no tree file is loaded.
    results.trees_untrained = !p.tree_load_file && p.max_epochs <= 0;
    // Stays false until results_end_testing, so a test that never gets there is not marked as
    // done.
    results.tested = false;
    results.examples.clear();
    testing_start = std::chrono::steady_clock::now();
}

void results_end_testing() {
    results.tested = true;
    results.testing_seconds = seconds_since(testing_start);
}
