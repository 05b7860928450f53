// Notes on the columns of a script whose codes are made: where the data
// leave the trees less to work with than the script's levels promise. Each
// text is without a prefix or a line end; qz prints them as notes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "kelva/kelva.h"

// Whether a codomain column holds classes: its code's levels are one whole
// number apart from a whole number on (a step of exactly 1, as a label
// column of k levels over 0 .. k-1 has) and every one of its `rows` values
// is a whole number, so that each level is one class. Any other column is
// a regression target.
bool column_holds_classes(const kelva_code& code, const float* values, int32_t rows);

// "column C" and, where the data file's header names it, " (NAME)".
std::string column_label(int16_t column);

// From `prog` with its codes made and its training set read, in column
// order: each domain column with two or more distinct training values of
// which 99% or more fall into one level (the level, its share, the
// smallest and largest training value).
std::vector<std::string> collapsed_column_notes();

// The notes a check adds once the codes are made, in column order: a column
// (domain or codomain) whose float32 training values take fewer than half
// as many distinct values as it has rows because 32-bit floats hold no
// more between its smallest and largest value (an offset or a magnitude
// the digits cannot follow); the collapsed columns; a regression target
// of fewer than 32 levels, whose predictions take only that many values.
std::vector<std::string> check_column_notes();
