// Internal to the library (and its tests and benchmarks): the column path
// of training, which kelva_train_tree takes whenever it can.
//
// Adaptation only ever reads the true outputs of a node's children in the
// tree's current state, and the order of the visits inside one walk does not
// matter. So one tree's training can keep, for every inner node and every
// leaf, its output on every training example as a bit column (64 examples
// to a word): a walk reads the children's outputs from the columns instead
// of evaluating, and after a walk the columns of the nodes whose kind
// changed, and of the ancestors whose column changes with them, are
// computed again a word at a time. Beside its output, each column holds the
// examples on which some node at or below it has children that differ; a
// walk does not enter a subtree where none does, since nothing there could
// change. Counters, kinds, the estimated and the actual counts come out
// exactly as on the plain path.
//
// The columns cover either the whole training set, or a window of 256
// consecutive places of the epoch's order: the window's columns are built
// when the epoch reaches it, from the examples and the tree's state then,
// so that a refresh costs 8 words whatever the size of the set. Small sets
// train faster on whole-set columns (built once, never rebuilt), larger
// ones on the window; `layout_for` decides.
//
// Memory: (inner nodes + the (bit, complement) pairs the leaves read + 1)
// columns of ceil(examples / 32) words (output and split bit of every
// example; 8 words in a window), plus 32 bytes per inner node; about 670 KB
// for 4,096 leaves over 48 input bits and 500 examples on whole-set
// columns, about 400 KB on the window at any number of examples.
//
// Thread-safety: a trainer touches only its own heap memory and its tree;
// any thread may use one for a tree no other thread touches.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "kelva/kelva.h"

// Heap memory that the columns and tables of one tree's training may take:
// half of library memory's total (kelva_mem_total), at least 64 MB. A tree
// and training set that would need more train on the plain path. No library
// memory is used. Thread-safe.
size_t kelva_column_cap_bytes();

// Which examples a trainer's columns cover.
enum class column_layout : uint8_t {
    whole_set,  // every training example, by its number
    window,     // 256 consecutive places of the epoch's order
};

// The places of one window.
constexpr int32_t column_window_places = 256;

class column_trainer {
public:
    // A trainer for `tree` on examples 0 .. count - 1, or null when the
    // plain path must train: memory past the cap, no example, or anything
    // for which the plain path would show an assertion or meet a node it
    // does not know (an output bit or a leaf's bit outside an example, a
    // kind past LEAF, a leaf's complement other than 0 or 1, a counter
    // outside 0 .. 63 or a kind other than its counters give, which
    // neither building, reading nor training makes), or a heap that cannot
    // serve the tables. The tree's shape and leaves must not change while
    // the trainer lives; a whole-set trainer reads the examples here and
    // does not keep them, a window trainer reads them at every window, so
    // they must outlive it unchanged. The layout is `layout_for`'s, or the
    // one given (for tests and benchmarks).
    static std::unique_ptr<column_trainer> make(kelva_node* tree, const bitvec* inputs, const bitvec* outputs,
                                                int16_t output_bit, int32_t count);
    static std::unique_ptr<column_trainer> make(kelva_node* tree, const bitvec* inputs, const bitvec* outputs,
                                                int16_t output_bit, int32_t count, column_layout layout);
    // The layout for a tree of `inner` inner nodes whose leaves read
    // `pairs` distinct (bit, complement) pairs, on `count` examples:
    // whole-set columns while they are the faster (the refresh of a
    // whole-set column costs every example), the window past that.
    static column_layout layout_for(size_t inner, size_t pairs, int32_t count);
    // Heap bytes the tables of a trainer take (about; the vectors' own
    // records aside) for a tree of `inner` inner nodes whose leaves read
    // `pairs` distinct (bit, complement) pairs, on `count` examples of
    // `width` input bits, in `layout`. Past kelva_column_cap_bytes(),
    // `make` gives null.
    static size_t table_bytes(size_t inner, size_t pairs, int width, int count, column_layout layout);

    ~column_trainer();
    column_trainer(const column_trainer&) = delete;
    column_trainer& operator=(const column_trainer&) = delete;

    column_layout layout() const;

    // The plain path's train_example on example i: adapt toward `desired`,
    // and adapt once more when the tree still answers wrong; 1 when the
    // first adaptation made the answer right. The counters and kinds it
    // changes reach the tree at `sync`. Whole-set trainers only.
    int train_example(int32_t i, int desired);

    // The same on the example at place k of an epoch's order (order[k]),
    // in either layout. Between two calls of begin_epoch, `order` must not
    // change; a window trainer reads the window's examples from it.
    void begin_epoch();
    int train_place(const int32_t* order, int32_t k, int desired);

    // Writes every inner node's counters and kind into the tree, which then
    // is what the plain path would have made of it. The destructor does it
    // too. The records left_value and right_value are never written (no
    // reader trusts them without evaluating afresh).
    void sync();

    // The clean pass: the examples the tree answers right in its state now.
    // A window trainer builds its windows over the examples for it, so the
    // next place trained must follow a begin_epoch.
    int32_t correct_count();

    // Whether every inner node's column is what its children's columns and
    // its kind give, in every word the columns hold now: after any call
    // above, it is. For the tests; it costs every column.
    bool columns_consistent() const;

    // Work done so far, for the benchmarks: inner nodes visited by the walks
    // and columns computed again after them.
    struct work_counts {
        uint64_t visits = 0;
        uint64_t columns = 0;
    };
    work_counts work() const { return work_; }

private:
    struct state;
    explicit column_trainer(std::unique_ptr<state> s);
    static std::unique_ptr<column_trainer> make_columns(kelva_node* tree, const bitvec* inputs,
                                                        const bitvec* outputs, int16_t output_bit,
                                                        int32_t count, column_layout layout);
    int32_t loaded_correct_count() const;
    void load(const int32_t* examples, int32_t first, int32_t n);
    void walk(int32_t i, int desired);
    void refresh();

    std::unique_ptr<state> s_;
    work_counts work_;
};
