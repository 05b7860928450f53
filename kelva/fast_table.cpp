// Fast tables: the fast trees' placement in a heap table with 32-bit
// indexes, and a walk of several inputs at once.
#include "kelva/fast_table.h"

#include <algorithm>

#include "kelva/fast_place.h"

namespace {

// The table's code for an exit: an entry's index, or the walk's end with
// the output `value`.
int32_t exit_code(int32_t exit, int value) { return exit == -1 ? -value - 1 : exit; }

}  // namespace

fast_table fast_table_of(const kelva_node* tree) {
    fast_table table;
    const int64_t n = fast_passed_leaves(tree);
    table.steps.assign(static_cast<size_t>(n), fast_table_step{{-1, -2}, 0});
    fast_table_step* steps = table.steps.data();
    place_fast_tree<int32_t>(tree, static_cast<int32_t>(n - 1), -1,
                             [steps](const kelva_node* leaf, int32_t at, int32_t exit0, int32_t exit1) {
                                 // The leaf's value is its bit, or its complement; the
                                 // table goes by the bit read.
                                 const int flip = leaf->complement ? 1 : 0;
                                 const int32_t exits[2] = {exit_code(exit0, 0), exit_code(exit1, 1)};
                                 fast_table_step& s = steps[at];
                                 s.next[0] = exits[0 ^ flip];
                                 s.next[1] = exits[1 ^ flip];
                                 s.bit = leaf->bit_index;
                             });
    return table;
}

void fast_table_count(const fast_table& table, const uint8_t* inputs, size_t input_bytes, size_t rows,
                      int16_t* ones, size_t stride) {
    const fast_table_step* steps = table.steps.data();
    // Each lane walks one input; a lane whose walk ends takes the next
    // input, so that every lane stays busy until the inputs run out.
    constexpr size_t lanes = 8;
    int32_t at[lanes];
    const uint8_t* bits[lanes];
    size_t row[lanes];
    size_t live = std::min(lanes, rows), next = live;
    for (size_t k = 0; k < live; ++k) {
        at[k] = 0;
        row[k] = k;
        bits[k] = inputs + k * input_bytes;
    }
    while (live > 0) {
        for (size_t k = 0; k < live;) {
            const fast_table_step& s = steps[at[k]];
            const int32_t to = s.next[(bits[k][s.bit >> 3] >> (s.bit & 7)) & 1];
            if (to >= 0) {
                at[k] = to;
                ++k;
                continue;
            }
            ones[row[k] * stride] = static_cast<int16_t>(ones[row[k] * stride] + (-to - 1));
            if (next < rows) {
                at[k] = 0;
                row[k] = next;
                bits[k] = inputs + next * input_bytes;
                ++next;
                ++k;
            } else {
                // The last lane takes this one's place.
                --live;
                at[k] = at[live];
                row[k] = row[live];
                bits[k] = bits[live];
            }
        }
    }
}
