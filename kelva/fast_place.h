// Internal to the library: the placement that both fast-tree compilers
// share (kelva_make_fast's table in library memory, and the C text's
// tables), with the index type as a parameter.
#pragma once

#include <cstdint>

#include "kelva/kelva.h"
#include "kelva/walk_stack.h"

// Leaves the compilers place: LEFT and RIGHT pass one child only.
inline int64_t fast_passed_leaves(const kelva_node* tree) {
    int64_t count = 0;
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

// Places the leaves of the tree downward from index `last`, right subtree
// before left, as a recursive compiler would: when a subtree is placed, it
// starts at the index just above the next free one. `place(node, at, exit0,
// exit1)` writes the leaf `node` at `at`, whose walk goes on at exit0 or
// exit1 (`none`: the walk ends) for a value of 0 or 1. The left subtree of
// an AND or OR goes on where the right one starts. A table too small for
// the tree, or a node of no known kind, fails a check and is not written
// past.
template <class Index, class Place>
void place_fast_tree(const kelva_node* tree, Index last, Index none, Place place) {
    struct step {
        const kelva_node* node;
        Index exit0, exit1;
        bool right_placed;
    };
    Index next_free = last;
    walk_stack<step> pending;
    pending.push({tree, none, none, false});
    while (!pending.empty()) {
        step& s = pending.top();
        const kelva_node* node = s.node;
        if (s.right_placed) {
            const auto start = static_cast<Index>(next_free + 1);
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
            place(node, next_free, s.exit0, s.exit1);
            --next_free;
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
