// What the trees answer for one example, as testing and predictions compute it.
#pragma once

#include <cstdint>
#include <vector>

#include "kelva/kelva.h"

// The level of `x` in `code`, kept within the code (a value outside its
// range gets the encoder's warning and the nearest end level).
int16_t value_level(double x, const kelva_code& code);

// value_level without the warning: a value outside a wider code's range
// takes the nearest end level silently (predictions count such values
// themselves; the training set's figures and explanations take them as
// the encoder does).
int16_t quiet_level(double x, const kelva_code& code);

// The value of `level` in `code`: its low end and `level` steps, as
// results and predictions show it.
inline double level_value(const kelva_code& code, int16_t level) {
    return static_cast<double>(code.low) + static_cast<double>(code.step) * level;
}

// The level that the trees of `prog` give codomain column `column` for
// `input`: each of the column's output bits, numbered from `first_bit`, is
// the majority of its group's vote_count trees (every tree evaluated, in
// order), and `output` (of the column's code width) receives the bits,
// which decode to the nearest level. The trees' evaluation records are
// rewritten. When `votes` is given, each bit's number of trees that gave 1
// is appended to it.
int16_t voted_level(const bitvec* input, int16_t column, int16_t first_bit, bitvec* output,
                    std::vector<int16_t>* votes = nullptr);

// The level of codomain column `column` from its output bits' votes counted
// elsewhere: `votes[b]` of vote_count trees gave 1 for bit b, the majority
// goes into `output` (of the column's code width), and the bits decode as
// voted_level decodes them.
int16_t level_of_votes(int16_t column, const int16_t* votes, bitvec* output);

// One output vector for each codomain column of `prog` (of the column's
// code width), at the column's index in `by_column` (null for the domain
// columns), for voted_level to write into. Made at construction, released
// at destruction.
struct codomain_outputs {
    std::vector<bitvec*> by_column;
    codomain_outputs();
    ~codomain_outputs();
    codomain_outputs(const codomain_outputs&) = delete;
    codomain_outputs& operator=(const codomain_outputs&) = delete;
};

// The input of a row whose domain column c has the level
// `domain_levels[c]` (one for each domain column of `prog`): the domain
// codes' vectors at those levels joined, a new vector that the caller
// deletes (bitvec_delete).
bitvec* joined_input(const int16_t* domain_levels);

// The levels that the trees give every codomain column for `input`, in
// column order: each column's voted_level, its bits numbered on from the
// column before. `votes` as for voted_level.
std::vector<int16_t> voted_levels(const bitvec* input, codomain_outputs& outputs,
                                  std::vector<int16_t>* votes = nullptr);

// One row through the trees, as testing and predictions compute it: its
// input (joined_input), then voted_levels. Nothing stays taken.
std::vector<int16_t> predict_row(const int16_t* domain_levels, codomain_outputs& outputs,
                                 std::vector<int16_t>* votes = nullptr);
