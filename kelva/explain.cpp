// Decisive leaves of a tree or a compiled tree for one input.
//
// Both forms are first laid out as the same flat shape: the folded tree's
// AND, OR and leaf nodes, every node after its children. One pass up the
// shape gives each node's value and the size of its smallest decisive set;
// one walk down from the root follows the choices and lists the leaves.
#include "kelva/explain.h"

#include <algorithm>

#include "kelva/walk_stack.h"

namespace {

using shape_node = kelva_explain_node;
using shape = std::vector<shape_node>;

int32_t add_leaf(shape& s, int16_t bit, uint8_t complement) {
    s.push_back({LEAF, complement, bit, -1, -1});
    return static_cast<int32_t>(s.size() - 1);
}

int32_t add_inner(shape& s, uint8_t kind, int32_t left, int32_t right) {
    s.push_back({kind, 0, 0, left, right});
    return static_cast<int32_t>(s.size() - 1);
}

// The folded tree: LEFT and RIGHT pass their one child, whose sibling
// decides nothing. A node of no known kind fails the check of the
// compilers and is taken as AND.
shape shape_of_tree(const kelva_node* tree) {
    struct frame {
        const kelva_node* node;
        bool children_done;
    };
    shape s;
    walk_stack<frame> pending;
    walk_stack<int32_t> made;  // the shape index of every finished subtree not yet joined
    pending.push({tree, false});
    while (!pending.empty()) {
        const frame f = pending.pop();
        const kelva_node* node = f.node;
        switch (node->kind) {
        case LEAF: made.push(add_leaf(s, node->bit_index, node->complement)); continue;
        case LEFT: pending.push({node->left, false}); continue;
        case RIGHT: pending.push({node->right, false}); continue;
        case AND:
        case OR: break;
        default:
            if (!f.children_done) kelva_assert_failed(kelva_line_fast_kind);
            break;
        }
        if (!f.children_done) {
            pending.push({node, true});
            pending.push({node->right, false});
            pending.push({node->left, false});  // finished first
            continue;
        }
        const int32_t right = made.pop();
        const int32_t left = made.pop();
        made.push(add_inner(s, node->kind == OR ? OR : AND, left, right));
    }
    return s;
}

// The table read back into the shape of the tree it was compiled from.
// Entry i's two exits say how leaf i joins leaf i + 1: an AND goes on to
// i + 1 when i gives 1, an OR when it gives 0; the other exit is where the
// node they meet at goes on. Nodes whose left child is done wait, with that
// known exit, for their right child, which ends at the leaf whose exits
// match it; a run of one operator may be regrouped on the way, which
// decides the same leaves.
shape shape_of_table(const fast_tree* table) {
    struct waiting {
        uint8_t kind;
        int16_t exit;  // AND: the exit for 0; OR: the exit for 1
        int32_t left;
    };
    const fast_entry* entries = table->entries;
    int32_t n = 0;
    while (entries[n].bit != -1) ++n;
    shape s;
    s.reserve(static_cast<size_t>(2 * n));
    walk_stack<waiting> open;
    for (int32_t i = 0; i < n; ++i) {
        const fast_entry& e = entries[i];
        int32_t done = add_leaf(s, e.bit, static_cast<uint8_t>(e.complement));
        const bool last = i == n - 1;
        while (!open.empty()) {
            const waiting& w = open.top();
            const bool ends = last || (w.kind == AND ? w.exit == e.next[0] : w.exit == e.next[1]);
            if (!ends) break;
            done = add_inner(s, w.kind, w.left, done);
            open.pop();
        }
        if (last) break;
        if (e.next[1] == i + 1)
            open.push({AND, e.next[0], done});
        else
            open.push({OR, e.next[1], done});
    }
    return s;
}

kelva_explanation explain_shape(const shape& s, const bitvec* v) {
    const size_t count = s.size();
    std::vector<uint8_t> value(count);
    std::vector<int64_t> size(count);  // leaves in the node's smallest decisive set
    for (size_t i = 0; i < count; ++i) {
        const shape_node& n = s[i];
        if (n.kind == LEAF) {
            value[i] = bitvec_get(n.bit, v) != n.complement ? 1 : 0;
            size[i] = 1;
            continue;
        }
        if (n.kind == kelva_explain_constant) {
            value[i] = n.complement;
            size[i] = 0;
            continue;
        }
        const uint8_t lv = value[n.left], rv = value[n.right];
        // The value that one child alone decides: 0 under AND, 1 under OR.
        const uint8_t alone = n.kind == AND ? 0 : 1;
        if (lv == alone && rv == alone)
            size[i] = std::min(size[n.left], size[n.right]);
        else if (lv == alone)
            size[i] = size[n.left];
        else if (rv == alone)
            size[i] = size[n.right];
        else
            size[i] = size[n.left] + size[n.right];
        value[i] = lv == alone || rv == alone ? alone : static_cast<uint8_t>(1 - alone);
    }
    kelva_explanation out;
    if (count == 0) return out;
    const auto root = static_cast<int32_t>(count - 1);
    out.value = value[root];
    walk_stack<int32_t> pending;
    pending.push(root);
    while (!pending.empty()) {
        const shape_node& n = s[pending.pop()];
        if (n.kind == LEAF) {
            out.leaves.push_back({n.bit, n.complement});
            continue;
        }
        if (n.kind == kelva_explain_constant) continue;
        const uint8_t alone = n.kind == AND ? 0 : 1;
        const bool left_decides = value[n.left] == alone;
        const bool right_decides = value[n.right] == alone;
        if (left_decides && right_decides) {
            pending.push(size[n.left] <= size[n.right] ? n.left : n.right);
        } else if (left_decides) {
            pending.push(n.left);
        } else if (right_decides) {
            pending.push(n.right);
        } else {
            pending.push(n.right);
            pending.push(n.left);  // listed first
        }
    }
    return out;
}

}  // namespace

kelva_explanation kelva_explain(const kelva_node* tree, const bitvec* v) {
    return explain_shape(shape_of_tree(tree), v);
}

kelva_explanation kelva_fast_explain(const fast_tree* table, const bitvec* v) {
    return explain_shape(shape_of_table(table), v);
}

kelva_explainer kelva_explainer_of_tree(const kelva_node* tree) { return {shape_of_tree(tree)}; }

kelva_explainer kelva_explainer_of_table(const fast_tree* table) { return {shape_of_table(table)}; }

kelva_explanation kelva_explain_with(const kelva_explainer& explainer, const bitvec* v) {
    return explain_shape(explainer.nodes, v);
}

kelva_coded_columns kelva_columns_of_codes(const std::vector<int16_t>& column_of_bit,
                                           const std::vector<const kelva_code*>& codes) {
    kelva_coded_columns out;
    out.column_of_bit = column_of_bit;
    for (const kelva_code* code : codes)
        out.levels.push_back(code->vector_count >= 1 && code->vector_count <= kelva_fold_level_limit ? code->vector_count : 0);
    out.bit_tables.resize(column_of_bit.size());
    int16_t own = 0;  // the bit's place in its column's vectors
    for (size_t b = 0; b < column_of_bit.size(); ++b) {
        own = b > 0 && column_of_bit[b] == column_of_bit[b - 1] ? static_cast<int16_t>(own + 1) : 0;
        const auto c = static_cast<size_t>(column_of_bit[b]);
        if (out.levels[c] == 0) continue;
        std::vector<uint64_t>& table = out.bit_tables[b];
        table.assign((static_cast<size_t>(out.levels[c]) + 63) / 64, 0);
        for (int16_t k = 0; k < out.levels[c]; ++k)
            if (bitvec_get(own, &codes[c]->vectors[k])) table[static_cast<size_t>(k) / 64] |= uint64_t{1} << (k % 64);
    }
    return out;
}

void kelva_explainer_fold_columns(kelva_explainer& explainer, const kelva_coded_columns& columns) {
    shape& s = explainer.nodes;
    constexpr int16_t several = -1;  // a subtree that reads more than one column, or a bit of none
    std::vector<int16_t> column(s.size(), several);
    // The subtree's value for each vector of its column's code, one bit a
    // vector; a child's table is given up once its parent has one.
    std::vector<std::vector<uint64_t>> table(s.size());
    std::vector<int8_t> constant(s.size(), -1);  // 0 or 1 where the subtree is constant
    for (size_t i = 0; i < s.size(); ++i) {
        const shape_node& n = s[i];
        if (n.kind == LEAF) {
            if (n.bit < 0 || static_cast<size_t>(n.bit) >= columns.column_of_bit.size()) continue;
            const int16_t c = columns.column_of_bit[static_cast<size_t>(n.bit)];
            if (columns.levels[static_cast<size_t>(c)] == 0) continue;
            column[i] = c;
            table[i] = columns.bit_tables[static_cast<size_t>(n.bit)];
            if (n.complement)
                for (uint64_t& w : table[i]) w = ~w;
        } else if (n.kind == AND || n.kind == OR) {
            const auto l = static_cast<size_t>(n.left), r = static_cast<size_t>(n.right);
            if (column[l] != several && column[l] == column[r]) {
                column[i] = column[l];
                table[i] = std::move(table[l]);
                for (size_t w = 0; w < table[i].size(); ++w)
                    table[i][w] = n.kind == AND ? table[i][w] & table[r][w] : table[i][w] | table[r][w];
            }
            std::vector<uint64_t>().swap(table[l]);
            std::vector<uint64_t>().swap(table[r]);
        }
        if (column[i] == several) continue;
        // Constant where the table is all zeros or all ones over the code's
        // vectors (a complement sets the bits past them: they are not read).
        const int count = columns.levels[static_cast<size_t>(column[i])];
        int ones = 0;
        for (size_t w = 0; w < table[i].size(); ++w) {
            const int used = std::min(64, count - static_cast<int>(64 * w));
            const uint64_t mask = used == 64 ? ~uint64_t{0} : (uint64_t{1} << used) - 1;
            ones += __builtin_popcountll(table[i][w] & mask);
        }
        if (ones == 0 || ones == count) constant[i] = ones == 0 ? 0 : 1;
    }
    for (size_t i = 0; i < s.size(); ++i)
        if (constant[i] >= 0) s[i] = {kelva_explain_constant, static_cast<uint8_t>(constant[i]), 0, -1, -1};
}
