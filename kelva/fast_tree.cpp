// Fast trees: a tree compiled into a flat table of its passed leaves, each
// entry naming where the walk goes for either value of its bit.
#include <string>

#include "kelva/kelva.h"
#include "kelva/vector_array.h"
#include "kelva/walk_stack.h"

namespace {

// Leaves the compiler places: LEFT and RIGHT pass one child only.
int count_passed_leaves(const kelva_node* tree) {
    int count = 0;
    walk_stack<const kelva_node*> pending;
    pending.push(tree);
    while (!pending.empty()) {
        const kelva_node* node = pending.pop();
        switch (node->kind) {
        case LEAF: ++count; break;
        case LEFT: pending.push(node->left); break;
        case RIGHT: pending.push(node->right); break;
        default:
            pending.push(node->right);
            pending.push(node->left);
            break;
        }
    }
    return count;
}

// Places the entries of the tree downward from the last free index, right
// subtree before left, as a recursive compiler would: when a subtree is
// placed, it starts at entries[next_free + 1]. exit0 and exit1 are where the
// walk goes on when a subtree's value is 0 or 1.
void place_tree(fast_entry* entries, int next_free, const kelva_node* tree) {
    struct step {
        const kelva_node* node;
        int16_t exit0, exit1;
        bool right_placed;
    };
    walk_stack<step> pending;
    pending.push({tree, fast_none, fast_none, false});
    while (!pending.empty()) {
        step& s = pending.top();
        const kelva_node* node = s.node;
        if (s.right_placed) {
            // The left subtree of an AND or OR goes on where the right one starts.
            auto start = static_cast<int16_t>(next_free + 1);
            step left{node->left, s.exit0, s.exit1, false};
            if (node->kind == AND)
                left.exit1 = start;
            else
                left.exit0 = start;
            pending.pop();
            pending.push(left);
            continue;
        }
        if (next_free < 0) {
            kelva_assert_failed(kelva_line_fast_room);
            pending.pop();  // no room left: writing on would go outside the table
            continue;
        }
        switch (node->kind) {
        case LEAF: {
            fast_entry& e = entries[next_free--];
            e.next[0] = s.exit0;
            e.next[1] = s.exit1;
            e.bit = node->bit_index;
            e.complement = node->complement;
            pending.pop();
            break;
        }
        case AND:
        case OR: {
            s.right_placed = true;
            step right{node->right, s.exit0, s.exit1, false};
            pending.push(right);
            break;
        }
        case LEFT: s.node = node->left; break;
        case RIGHT: s.node = node->right; break;
        default:
            kelva_assert_failed(kelva_line_fast_kind);
            pending.pop();
            break;
        }
    }
}

}  // namespace

fast_tree* kelva_make_fast(const kelva_node* tree) {
    int n = count_passed_leaves(tree);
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
    place_tree(entries, n - 1, tree);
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
