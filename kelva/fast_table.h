// Internal to the library: a tree compiled into a flat table on the heap,
// for evaluating many inputs on any thread. Unlike kelva_make_fast's table
// it takes no library memory and has 32-bit indexes, so a tree of any size
// compiles; it holds the same placement (kelva/fast_place.h) and gives
// kelva_evaluate's output for every input.
//
// Threads: a table is read only once made; any number of threads may
// evaluate it at once. Inputs are bytes (bit i in byte i / 8 under the mask
// 1 << (i mod 8)).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "kelva/kelva.h"

// One leaf of the walk: `next[b]` is where the walk goes when the leaf's
// bit reads b (the complement already folded in); a negative `next` ends
// the walk with the output -next - 1.
struct fast_table_step {
    int32_t next[2];
    int32_t bit;
};

struct fast_table {
    std::vector<fast_table_step> steps;  // the walk starts at steps[0]
};

// The table of `tree`, whose nodes must all be of a known kind (else the
// placement's assertion is shown and the table is not to be used).
fast_table fast_table_of(const kelva_node* tree);

// The tree's output for one input; every leaf's bit must lie inside it.
inline int fast_table_evaluate(const fast_table& table, const uint8_t* bits) {
    const fast_table_step* steps = table.steps.data();
    int32_t at = 0;
    for (;;) {
        const fast_table_step& s = steps[at];
        at = s.next[(bits[s.bit >> 3] >> (s.bit & 7)) & 1];
        if (at < 0) return -at - 1;
    }
}

// Adds the tree's output for each of `rows` inputs, `input_bytes` apart
// from `inputs`, to ones[r * stride]: several inputs walk at once, so that
// their loads overlap.
void fast_table_count(const fast_table& table, const uint8_t* inputs, size_t input_bytes, size_t rows,
                      int16_t* ones, size_t stride);
