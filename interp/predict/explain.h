// Why the trees of the program record answered: every domain column's
// share of what decided each codomain column.
//
// The attribution, for one row and one codomain column:
// - each output bit of the column counts alike, but for the bits left out
//   (below), and its share is split alike among the bit's trees that voted
//   with the majority (they alone decide the voted bit);
// - a tree's share is split alike among its decisive leaves
//   (kelva/explain.h), and a leaf's part goes to the domain column whose
//   code holds the input bit it reads (a bit read by two leaves counts
//   twice);
// - the decisive leaves are those of the trees folded by the domain codes
//   (kelva_explainer_fold_columns): a part of a tree that reads one column
//   and answers the same for every vector of its code is a constant and
//   needs no leaf, as the rows of values give only those vectors. A tree
//   left constant has no leaves and no share; a bit whose majority has
//   more constant trees than half the votes is decided by the codes alone,
//   and is left out.
// So the shares are additive: they sum to 1 over the domain columns (up to
// rounding), and a column's share is the mean, over the bits and their
// majority trees, of the part of the tree's decisive leaves in that column.
// A codomain column whose every bit is left out has every share 0.
//
// Output bits left out: those whose target is the same in every row of
// the training set, since their trees learn a constant and what they read
// says nothing. For a record without training rows (a script that only
// loads its codes and trees), the bits that are the same in every level of
// the column's code, whose target is the same whatever the rows.
//
// Everything here reads `prog` after its codes and trees are in place
// (process_codes_and_trees, or a run once testing is done); trees are not
// changed, not even their evaluation records. One thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "interp/predict/predict.h"
#include "kelva/kelva.h"
#include "kelva/kelva_internal.h"
#include "platform/platform.h"

// Per output bit of `prog`, in order: 1 when the bit is explained, 0 when
// it is left out.
std::vector<uint8_t> explained_output_bits();

// What explaining needs of the record, made once for many rows: the
// output bits explained (one per output bit, 0 for left out) and every
// tree laid out for explanations (kelva/explain.h), output bit by output
// bit, vote by vote. It holds no reference to the trees.
struct explanation_basis {
    std::vector<uint8_t> explained;
    std::vector<kelva_explainer> trees;
    std::vector<int16_t> column_of_bit;  // the domain column of each input bit
    // Per tree: whether it reads inside the joined input, so that many
    // rows are explained at once (kelva_explain_values).
    std::vector<uint8_t> rows_at_once;
};
explanation_basis explanation_basis_of_prog(std::vector<uint8_t> explained);

// shares[i][c]: the share of domain column c in codomain column i (from 0)
// for the row whose domain column c has the level domain_levels[c].
using column_shares = std::vector<std::vector<double>>;
column_shares row_shares(const int16_t* domain_levels, const explanation_basis& basis);

// The mean of row_shares over the rows of the training set and over the
// codomain columns: per domain column, summing to 1 (all 0 without rows or
// with every bit left out).
std::vector<double> training_importances(const explanation_basis& basis);

// row_shares of every test example of the run's results (interp/test/results.h),
// in order, from the levels its domain values took; for a run once testing
// is done.
std::vector<column_shares> test_example_shares();

// qz explain: as predict_prog (interp/predict/predict.h) reads, checks and writes,
// with the same messages, and after each row's predicted columns every
// codomain column's shares, one column for each domain column, named
// <codomain>_share_<domain> (y1_share_x2; the names of predict's header),
// written with the digits that read back the same double. `options`,
// `notes` and `run` as predict_prog's.
int16_t explain_prog(platform_window owner, const char* script_path, const char* data_path,
                     const char* output_path, const predict_options& options = {},
                     std::vector<std::string>* notes = nullptr, const run_options& run = {});
