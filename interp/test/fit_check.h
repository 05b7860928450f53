// What a completed run tells of its fit on the training set: the codomain
// columns whose trees learned nothing, and the input columns whose values
// collapse into one level.
//
// A codomain column holds classes when column_holds_classes says so
// (interp/test/column_notes.h: levels one whole number apart and whole-number
// values, each level one class), and is a regression target otherwise.
// Its trees do no better than a constant on the training set when
// - classes: the levels they compute exactly are no more than the
//   training examples of the most common level (the constant answer);
// - regression: their squared level errors sum to no less than those of
//   always answering the mean level (the mean of the training levels,
//   rounded to the nearer level, the lower on a tie);
// - either: an output bit of the column that varies among the training
//   targets' code vectors is answered with one value for every training
//   example (a warning of its own where the column does beat the constant).
// Trees that compute every training level exactly are never warned about.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "interp/test/results.h"

// The warning for one codomain column (`column` among all columns, from 1)
// from the training examples' levels and the levels the trees computed
// (the same length) and the first output bit of the column answered by one
// constant though it varies in the targets (the bit from 0 and its value),
// or none.
std::optional<fit_warning> column_fit_warning(int column, bool classes, const std::vector<int16_t>& levels,
                                              const std::vector<int16_t>& computed,
                                              std::optional<std::pair<int, int>> constant_bit);

// "column C: the trees do no better than always answering level L on the
// training set (N of M exact)"; for a column that does better but has a
// constant bit, "column C: output bit B of its code is answered V for
// every training example, though it varies among the targets (N of M
// exact)".
std::string fit_warning_text(const fit_warning& w);

// After testing, with the record as testing left it and its trees trained
// by this run (max epochs above 0): takes the training set through the
// trees (or reads results.training_examples where they were made), fills
// results.fit_warnings and adds the collapsed input columns' notes to
// results.notes. Keeps two levels per codomain column and row, nothing per
// row beyond. The trees' evaluation records are rewritten. Does nothing
// for a run that trained no trees.
void results_check_fit();
