// Why a tree answered: the leaves that alone fix its output for one input.
//
// An AND node that gives 0 needs one child at 0, an OR node that gives 1
// one child at 1, a LEFT or RIGHT node only the child it passes; an AND at
// 1 (an OR at 0) needs both children. Following only what decides gives
// the decisive leaves: hold the bits they read at their values, and every
// other input bit may take any value without changing the output.
//
// Where both children of a node decide (an AND whose children both give 0,
// an OR whose both give 1), the child with fewer decisive leaves is taken,
// the left one when they have as many. Each choice is the smallest for its
// subtree, so the whole set is the smallest that such a choice gives (leaves
// counted, a bit read by two leaves counting twice).
//
// A compiled tree (kelva_make_fast) gives the same leaves as the tree it
// was compiled from: the table keeps the AND and OR structure of the folded
// tree, up to regrouping a run of one operator, which changes neither the
// sizes nor which leaf comes first.
//
// Neither operation writes into the tree or the table, nor recurses on
// their depth; their working memory is on the program's heap (a failed
// allocation throws std::bad_alloc), none is taken from library memory.
// They read the vector as kelva_evaluate does (a bit outside it reads 0,
// after the assertion of bitvec_get).
#pragma once

#include <cstdint>
#include <vector>

#include "kelva/kelva.h"

// One decisive leaf: the input bit it reads and whether it gives the bit's
// complement.
struct kelva_decisive_leaf {
    int16_t bit;
    uint8_t complement;
    bool operator==(const kelva_decisive_leaf&) const = default;
};

// A tree's output for one input and the leaves that decide it, in
// left-to-right order of the tree.
struct kelva_explanation {
    int value = 0;
    std::vector<kelva_decisive_leaf> leaves;
};

// The output of `tree` for `v` (what kelva_evaluate gives) and its
// decisive leaves. The tree is not changed (its evaluation records neither).
kelva_explanation kelva_explain(const kelva_node* tree, const bitvec* v);

// The same for a table that kelva_make_fast compiled: its output (what
// kelva_fast_evaluate gives) and the decisive leaves, the same as
// kelva_explain gives for the tree at the time it was compiled.
kelva_explanation kelva_fast_explain(const fast_tree* table, const bitvec* v);

// For a caller that explains many inputs with one tree: the tree (or the
// table) laid out once as the folded tree's AND, OR and leaf nodes, the
// leaves first (leaf_count of them, in the tree's order), every node after
// its children, the last one the root. It holds no reference to what it was
// made from, which may change or go afterwards.
struct kelva_explain_node {
    uint8_t kind;  // AND, OR or LEAF
    uint8_t complement;
    int16_t bit;
    int32_t left, right;  // earlier nodes; inner nodes only
};
struct kelva_explainer {
    std::vector<kelva_explain_node> nodes;
    int32_t leaf_count = 0;
    // Without nodes, the output for every input (kelva_explainer_fold_columns
    // can leave a tree no nodes); no leaves decide it.
    uint8_t constant = 0;
};
kelva_explainer kelva_explainer_of_tree(const kelva_node* tree);
kelva_explainer kelva_explainer_of_table(const fast_tree* table);

// Where the input is a row of columns, each of which holds one of its code's
// vectors: bits [first, first + width) of the input belong to column c,
// where column_of_bit[b] is c for each of them, and codes[c] is its code.
// Every subtree that reads one column alone and gives the same value for
// each of that code's vectors is taken as that constant and folded away
// (an AND with a child at 1 is its other child, with a child at 0 is 0; an
// OR likewise); a tree that folds to a constant is left with no nodes and
// that `constant`. The leaves left keep their order. An explanation then
// needs fewer leaves, the same ones as with the constant parts counted as
// deciding with none, and it stays sufficient for every input whose columns
// hold vectors of their codes (the inputs a row of values gives), though
// not for any vector of bits. Bits past column_of_bit, and columns whose
// code has more than kelva_fold_level_limit vectors, are left as they are.
//
// kelva_columns_of_codes reads the codes once for any number of trees; it
// keeps no reference to them.
constexpr int kelva_fold_level_limit = 4096;
struct kelva_coded_columns {
    std::vector<int16_t> column_of_bit;
    std::vector<int16_t> levels;  // per column, its code's vector count; 0 past the limit
    // Per input bit, its value in each vector of its column's code, one bit
    // a vector (empty past the limit).
    std::vector<std::vector<uint64_t>> bit_tables;
};
kelva_coded_columns kelva_columns_of_codes(const std::vector<int16_t>& column_of_bit,
                                           const std::vector<const kelva_code*>& codes);
void kelva_explainer_fold_columns(kelva_explainer& explainer, const kelva_coded_columns& columns);
// What kelva_explain (kelva_fast_explain) of the tree (table) it was made
// from gives for `v`, at the time it was made.
kelva_explanation kelva_explain_with(const kelva_explainer& explainer, const bitvec* v);

// Working memory of kelva_explain_into, kept from call to call so that
// explaining many inputs allocates nothing once it has grown to the
// largest tree. Belongs to one thread at a time.
struct kelva_explain_scratch {
    std::vector<int32_t> nodes;    // per node: its value and the size of its decisive set
    std::vector<int32_t> pending;  // the walk down
};
// kelva_explain_with without allocating: the output is returned and the
// decisive leaves replace what `leaves` held (its room kept), in the same
// order; `scratch` is overwritten.
int kelva_explain_into(const kelva_explainer& explainer, const bitvec* v, kelva_explain_scratch& scratch,
                       std::vector<kelva_decisive_leaf>& leaves);

// Up to 64 inputs at once, for a caller that explains many inputs of
// `width` bits with one tree: the inputs given as one word per input bit,
// bit r of words[b] being bit b of input r. kelva_explain_values gives the
// outputs (bit r for input r) and keeps every node's values in `scratch`;
// kelva_explain_row then gives input r's decisive leaves, as
// kelva_explain_into gives them.
// Only for an explainer whose every leaf reads a bit below `width` and
// gives the bit or its complement (kelva_explain_reads_inside), which
// reads no bit outside an input.
struct kelva_explain_rows_scratch {
    std::vector<uint64_t> value;  // per node: its value for each input
    std::vector<int32_t> size;    // per node: the size of its decisive set for the input of the last row
    std::vector<int32_t> pending;
};
bool kelva_explain_reads_inside(const kelva_explainer& explainer, int width);
uint64_t kelva_explain_values(const kelva_explainer& explainer, const uint64_t* words,
                              kelva_explain_rows_scratch& scratch);
void kelva_explain_row(const kelva_explainer& explainer, int row, kelva_explain_rows_scratch& scratch,
                       std::vector<kelva_decisive_leaf>& leaves);
