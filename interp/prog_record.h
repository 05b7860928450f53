// The one record of everything a script defines and a run derives from it.
// The reader fills it, processing completes it, testing reads it, and the
// run driver resets it at the start of a run and releases it at the end.
//
// Columns are numbered from 0, domain columns first. Every array is null or
// a block of library memory that the record owns between the reset and the
// release of one run. Value (row r, column c) of a set is
// training_values[c][r] (or test_values[c][r]).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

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

    // Example sets.
    int16_t training_size = 0;
    int16_t training_size_given = 0;
    int16_t test_size = 0;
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
    int16_t tree_size = 0;
    int16_t min_correct = 0;
    int16_t max_epochs = 0;
    int16_t vote_count = 1;
    std::optional<std::string> tree_save_file;
    int16_t save_folded = 0;
    std::optional<std::string> tree_load_file;

    // Set by processing.
    int16_t input_bits = 0;
    int16_t output_bits = 0;
    kelva_node*** trees = nullptr;  // output_bits groups of vote_count roots
    int16_t trees_folded = 0;
    bitvec* train_inputs = nullptr;   // training_size records of input_bits bits
    bitvec* train_outputs = nullptr;  // training_size records of output_bits bits


    // Error mark: non-zero stops processing and testing.
    int16_t script_error = 0;
};

// The program's one record.
extern prog_record prog;
