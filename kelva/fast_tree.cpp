// Fast trees: a tree compiled into a flat table of its passed leaves, each
// entry naming where the walk goes for either value of its bit.
#include "kelva/kelva.h"

namespace {

// Leaves the compiler places: LEFT and RIGHT pass one child only.
int count_passed_leaves(const kelva_node* node) {
    switch (node->kind) {
    case LEAF:
        return 1;
    case LEFT:
        return count_passed_leaves(node->left);
    case RIGHT:
        return count_passed_leaves(node->right);
    default:
        return count_passed_leaves(node->left) + count_passed_leaves(node->right);
    }
}

// Places the entries of a subtree downward from `next_free`; when it
// returns, the subtree starts at entries[next_free + 1]. exit0 and exit1
// are where the walk goes on when the subtree's value is 0 or 1.
struct compiler {
    fast_entry* entries;
    int next_free;

    int16_t start() const { return static_cast<int16_t>(next_free + 1); }

    void place(const kelva_node* node, int16_t exit0, int16_t exit1) {
        if (next_free < 0) {
            kelva_assert_failed(2594);
            return;  // no room left: writing on would go outside the table
        }
        switch (node->kind) {
        case LEAF: {
            fast_entry& e = entries[next_free--];
            e.next[0] = exit0;
            e.next[1] = exit1;
            e.bit = node->bit_index;
            e.complement = node->complement;
            break;
        }
        case AND:
            place(node->right, exit0, exit1);
            place(node->left, exit0, start());
            break;
        case OR:
            place(node->right, exit0, exit1);
            place(node->left, start(), exit1);
            break;
        case LEFT:
            place(node->left, exit0, exit1);
            break;
        case RIGHT:
            place(node->right, exit0, exit1);
            break;
        default:
            kelva_assert_failed(2621);
            break;
        }
    }
};

}  // namespace

fast_tree* kelva_make_fast(const kelva_node* tree) {
    int n = count_passed_leaves(tree);
    // The table is one piece of library memory; a table too large for a
    // piece is refused like any other request library memory cannot serve.
    unsigned long bytes = (static_cast<unsigned long>(n) + 1) * sizeof(fast_entry);
    if (bytes > 0xFFFF) kelva_out_of_memory();
    auto* table = static_cast<fast_tree*>(kelva_mem_take(static_cast<uint16_t>(bytes)));
    fast_entry* entries = table->entries;
    entries[n] = fast_entry{{fast_none, fast_none}, -1, 0};
    compiler c{entries, n - 1};
    c.place(tree, fast_none, fast_none);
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
