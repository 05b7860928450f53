// The one record of everything a script defines and a run derives from it,
// and its life: the run driver resets it at the start of a run, the reader
// fills it, processing completes it, testing reads it, and the run driver
// releases it at the end.
//
// Columns are numbered from 0, domain columns first. Every array is null or
// a block of library memory that the record owns between the reset and the
// release of one run. Value (row r, column c) of a set is
// training_values[c][r] (or test_values[c][r]).
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "interp/read/data_file_record.h"
#include "kelva/kelva.h"

struct prog_record {
    // Header of the function section.
    int16_t domain_count = 0;
    int16_t codomain_count = 0;
    int16_t column_count = 0;

    // Per-column arrays of column_count entries, taken at the end of the header.
    kelva_code* codes = nullptr;
    int16_t* coding_distances = nullptr;
    float** training_values = nullptr;  // each: training_size reals, or null
    float** test_values = nullptr;      // each: test_size reals, or null
    float** set_arrays = nullptr;       // the reader's arrays of the set being read

    // Example sets. Sizes, the tree size, min_correct and max_epochs are
    // counts: signed 32-bit.
    int32_t training_size = 0;
    int16_t training_size_given = 0;
    int32_t test_size = 0;
    int16_t test_size_given = 0;

    // Statement marks of the function section.
    int16_t quantization_given = 0;
    int16_t coding_given = 0;
    int16_t largest_given = 0;
    int16_t smallest_given = 0;

    // Code files.
    std::optional<std::string> code_save_file;
    std::optional<std::string> code_load_file;

    // Tree section.
    int32_t tree_size = 0;
    int32_t min_correct = 0;
    int32_t max_epochs = 0;
    int16_t vote_count = 1;
    std::optional<std::string> tree_save_file;
    int16_t save_folded = 0;
    std::optional<std::string> tree_load_file;

    // The data files the sets were read from, in the order read (the
    // reader's records). Kept past the release, for what qz prints after
    // the run; the next reset empties them.
    std::vector<data_file_record> data_files;

    // Set by processing.
    int16_t input_bits = 0;
    int16_t output_bits = 0;
    kelva_node*** trees = nullptr;  // output_bits groups of vote_count roots
    int16_t trees_folded = 0;
    bitvec* train_inputs = nullptr;   // training_size records of input_bits bits
    bitvec* train_outputs = nullptr;  // training_size records of output_bits bits
    // The column (from 1) whose random walk failed, after its message; 0
    // while none did. Callers that name the setting read this, not the text.
    int16_t failed_walk_column = 0;


    // Statements added to the language: "ranges from training set" (each
    // range the data gives comes from the training set alone), and whether
    // a "min correct" statement was given.
    int16_t ranges_from_training = 0;
    int16_t min_correct_given = 0;
    // What the data files of the sets add: the header's names of the first
    // one that has a header (empty otherwise).
    std::vector<std::string> column_names;

    // Error mark: non-zero stops processing and testing.
    int16_t script_error = 0;
};

// The program's one record.
extern prog_record prog;

// The start of every run, prediction and check: starts the library (once
// per process), releases a record that a cut-short run left holding
// blocks, gives all of library memory back (kelva_mem_give_back_all), sets
// its total from the run's memory budget (platform_memory_budget) and puts
// every field of `prog`, and the results and hints of the last run, back
// to their reset value. The stop flags are left as they are.
void reset_prog_record();

// Gives back every block the record holds, in the order trees, training
// examples, columns, per-column arrays, file names (but the data files'
// records); the arrays become null, the counts stay. Shared one-bit
// vectors are never released. FIFOs that the run's checks hold open are
// closed.
void release_prog_record();

// Replaces every tree of the record by its folded form.
void fold_all_trees();

// The two orders of the record's trees: testing's (output bit by output
// bit, within a bit vote by vote) and the tree files' (vote by vote, within
// a vote output bit by output bit).
enum class tree_order { testing, file };

// Calls visit(output_bit, vote, tree) for every tree place of `p` in
// `order`, `tree` a reference to the place (null when no tree is there
// yet); nothing without tree groups, a bit whose group is null left out.
// A visit that gives a bool ends the walk at its first false, and
// for_each_tree gives false then; true otherwise.
template <class Record, class Visit>
bool for_each_tree(Record& p, tree_order order, Visit visit) {
    if (!p.trees) return true;
    const int16_t outer = order == tree_order::testing ? p.output_bits : p.vote_count;
    const int16_t inner = order == tree_order::testing ? p.vote_count : p.output_bits;
    for (int16_t a = 0; a < outer; ++a)
        for (int16_t b = 0; b < inner; ++b) {
            const int16_t bit = order == tree_order::testing ? a : b;
            const int16_t vote = order == tree_order::testing ? b : a;
            if (!p.trees[bit]) continue;
            auto& tree = p.trees[bit][vote];
            if constexpr (std::is_same_v<decltype(visit(bit, vote, tree)), bool>) {
                if (!visit(bit, vote, tree)) return false;
            } else {
                visit(bit, vote, tree);
            }
        }
    return true;
}

// Raised when the program is ending (the editor's window destroyed, or an
// interrupt in qz); never cleared. Read by the driver and by processing. A
// lock-free atomic: a signal handler may raise it, any thread may read it.
extern std::atomic<int16_t> prog_stop_requested;

// prog_stop_requested as the stop check that the platform's waits, stages
// and commits take (platform/input_stream.h, platform/whole_file.h).
bool stop_requested();
