// What the trees answer for one example, as testing and predictions compute it.
#pragma once

#include <cstdint>
#include <vector>

#include "kelva/kelva.h"

// The level of `x` in `code`, kept within the code (a value outside its
// range gets the encoder's warning and the nearest end level).
int16_t value_level(double x, const kelva_code& code);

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
