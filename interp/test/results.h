// What the last run gave, kept past the release of the program record so
// that a summary, a report or a plot can be made from it: every column's
// test values and levels, the levels the trees computed, the votes of every
// output bit, and how each tree's training ended.
//
// Testing and training (interp/train/training.h) fill it as they go; nothing in
// it is computed a second time. `training` holds one entry per tree that
// trained to its end, in the training order, whatever the number of jobs;
// training_seconds is the wall time of the training as a whole. The run
// driver empties it at the start of every run. The main thread only, like
// the program record.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// One test example as testing saw it.
struct tested_example {
    std::vector<double> values;            // every column's test value
    std::vector<int16_t> levels;           // every column's level
    std::vector<double> computed;          // every codomain column's computed value
    std::vector<int16_t> computed_levels;  // and its level
    std::vector<int16_t> votes;            // per output bit: the trees that gave 1
};

// How the training of one tree ended: its last epoch's counts.
struct trained_tree {
    int16_t output_bit = 0;
    int16_t vote = 0;
    int32_t epochs = 0;                // epochs run
    int32_t estimated = 0;             // the last epoch's estimated count
    std::optional<int32_t> actual;     // the last epoch's actual count, when taken
};

// A column's code as testing used it.
struct tested_column {
    float low = 0;
    float high = 0;
    float step = 0;
    int16_t levels = 0;
    int16_t width = 0;
    int16_t distance = 0;  // the script's coding distance (none for a loaded code: 0)
    std::string name;      // the data files' name of the column, else x1 .. and y1 ..
};

// A codomain column whose trees do no better on the training set than one
// constant level (interp/test/fit_check.h says when).
struct fit_warning {
    int column = 0;     // among all columns, domain columns first, from 1
    int level = 0;      // the constant level: the most common (classes) or the mean one
    int exact = 0;      // training examples whose computed level is their level
    int count = 0;      // training examples
    bool no_better = false;  // the exact count or the errors are no better than the constant level's
    // The first of the column's output bits (from 0) that varies among the
    // training targets but is answered with one value, -1 for none; and
    // that value.
    int constant_bit = -1;
    int constant_value = 0;
};

// The settings of the run as it used them.
struct run_settings {
    long training_size = 0;
    long test_size = 0;
    long tree_size = 0;
    long max_epochs = 0;
    long min_correct = 0;
    bool min_correct_given = false;
    bool largest_given = false;
    bool smallest_given = false;
    bool save_folded = false;
    std::optional<std::string> code_load_file;
    std::optional<std::string> tree_load_file;
    std::optional<std::string> code_save_file;
    std::optional<std::string> tree_save_file;
    std::optional<std::string> training_file;  // the data file the training set came from
    std::optional<std::string> test_file;
};

struct run_results {
    int16_t domain_count = 0;
    int16_t column_count = 0;
    std::vector<int16_t> column_levels;  // every column's number of levels
    std::vector<tested_column> columns;  // every column's code
    // Each range the data gave came from the training set alone
    // ("ranges from training set").
    bool ranges_from_training = false;
    int16_t vote_count = 0;
    // The trees were made by this run and not trained (no max epochs).
    bool trees_untrained = false;
    bool tested = false;  // testing went through the whole test set
    std::vector<tested_example> examples;
    std::vector<trained_tree> training;  // in training order
    run_settings settings;
    // The training set through the trees, as testing takes the test set;
    // made only when asked for (results_add_training_examples).
    std::vector<tested_example> training_examples;
    double training_seconds = 0;
    double testing_seconds = 0;
    // After testing (results_check_fit): the codomain columns that learned
    // nothing on the training set, in column order.
    std::vector<fit_warning> fit_warnings;
    // Notes of the run for standard output, without a prefix or a line end:
    // a constant column's range made (processing), collapsed input columns
    // (results_check_fit).
    std::vector<std::string> notes;
};

struct prog_record;

// The last run's results.
extern run_results results;

// Empties `results`; the run driver calls it with the reset of the record.
void results_reset();

// Testing calls these around the test set: the first takes from the
// program record what the figures need of its columns and trees, the second
// marks the test set done and its time taken.
void results_begin_testing(const prog_record& p);
void results_end_testing();
