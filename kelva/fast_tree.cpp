// Fast trees: a tree compiled into a flat table of its passed leaves, each
// entry naming where the walk goes for either value of its bit.
#include <string>

#include "kelva/kelva.h"
#include "kelva/vector_array.h"
#include "kelva/fast_place.h"

fast_tree* kelva_make_fast(const kelva_node* tree) {
    int n = static_cast<int>(fast_passed_leaves(tree));
    // The table is one piece of library memory; a table too large for a
    // piece is refused like any other request library memory cannot serve.
    unsigned long bytes = (static_cast<unsigned long>(n) + 1) * sizeof(fast_entry);
    if (bytes > largest_request) {
        kelva_mem_refused("a fast tree of " + std::to_string(n + 1) + " entries, " + kelva_mem_piece_refusal(bytes));
        kelva_out_of_memory();
    }
    auto* table = static_cast<fast_tree*>(kelva_mem_take(static_cast<uint16_t>(bytes)));
    fast_entry* entries = table->entries;
    entries[n] = fast_entry{{fast_none, fast_none}, -1, 0};
    place_fast_tree<int16_t>(tree, static_cast<int16_t>(n - 1), fast_none,
                             [entries](const kelva_node* leaf, int16_t at, int16_t exit0, int16_t exit1) {
                                 fast_entry& e = entries[at];
                                 e.next[0] = exit0;
                                 e.next[1] = exit1;
                                 e.bit = leaf->bit_index;
                                 e.complement = leaf->complement;
                             });
    return table;
}

int kelva_fast_evaluate(const fast_tree* table, const bitvec* v) {
    const fast_entry* entries = table->entries;
    const fast_entry* e = entries;
    for (;;) {
        int value = bitvec_get(e->bit, v) != e->complement ? 1 : 0;
        int16_t next = e->next[value];
        if (next == fast_none) return value;
        e = &entries[next];
    }
}
