// The votes of testing on several threads: for every test example and
// every output bit, how many of the bit's trees give 1, with an evaluation
// that only reads the trees (the nodes' records of the last evaluation are
// left as they are, which nothing after testing reads).
//
// Thread-safety: called on the main thread; the threads read the record's
// trees and the inputs given, and nothing writes them meanwhile.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "kelva/kelva.h"

// Whether the record's trees can be evaluated on threads for inputs of
// `input_length` bits without a message: every node a known kind and
// every leaf reading a bit inside the input (a tree that would show an
// assertion is evaluated on the main thread, in testing's order).
bool parallel_testing_fits(int16_t input_length);

// kelva_evaluate's output for `tree` on the input `bits` (bit i in byte
// i / 8 under the mask 1 << (i mod 8)), writing nothing, for a tree of
// known kinds whose leaves read inside the input; any depth. Any thread.
int evaluate_reading(const kelva_node* tree, const uint8_t* bits);

// The votes for `rows` inputs of `input_bytes` bytes each, side by side in
// `inputs` (bit i of an input in byte i / 8 under the mask 1 << (i mod 8)):
// votes[r * output_bits + b] is how many of bit b's vote_count trees give 1
// for input r, as kelva_evaluate gives it. Up to `jobs` threads, one for
// every few thousand walks of a tree (a small test runs on the calling
// thread alone); the calling thread does the rows no thread could take.
std::vector<int16_t> count_votes_on_threads(const std::vector<uint8_t>& inputs, size_t input_bytes,
                                            int32_t rows, int jobs);
