// What the last run gave: filled by testing and processing as they go.
#include "interp/results.h"

#include <cstdio>

#include "interp/prog_record.h"
#include "kelva/kelva.h"

run_results results;

namespace {

std::chrono::steady_clock::time_point testing_start;

double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

void results_reset() { results = run_results{}; }

void results_begin_testing() {
    const prog_record& p = prog;
    results.domain_count = p.domain_count;
    results.column_count = p.column_count;
    results.column_levels.clear();
    for (int16_t c = 0; c < p.column_count; ++c) results.column_levels.push_back(p.codes[c].vector_count);
    results.vote_count = p.vote_count;
    results.trees_untrained = !p.tree_load_file && p.max_epochs <= 0;
    results.tested = false;
    results.examples.clear();
    testing_start = std::chrono::steady_clock::now();
}

void results_end_testing() {
    results.tested = true;
    results.testing_seconds = seconds_since(testing_start);
}

tree_training_note::tree_training_note(int16_t output_bit, int16_t vote)
    : output_bit_(output_bit), vote_(vote), start_(std::chrono::steady_clock::now()) {}

tree_training_note::~tree_training_note() {
    // Training leaves its last epoch's texts in the status lines.
    trained_tree tree;
    tree.output_bit = output_bit_;
    tree.vote = vote_;
    int epoch = -1, estimated = 0, actual = 0;
    if (std::sscanf(kelva_status_lines[0], "Epoch : %d", &epoch) == 1) tree.epochs = static_cast<int16_t>(epoch + 1);
    if (std::sscanf(kelva_status_lines[1], "Estimated number correct was %d", &estimated) == 1)
        tree.estimated = static_cast<int16_t>(estimated);
    if (std::sscanf(kelva_status_lines[2], "Actual number correct was %d", &actual) == 1)
        tree.actual = static_cast<int16_t>(actual);
    results.training.push_back(tree);
    results.training_seconds += seconds_since(start_);
}
