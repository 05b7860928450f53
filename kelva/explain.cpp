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

// The shape with its leaves first, in their order, then its inner nodes in
// theirs: still every node after its children and the root last, so that
// the pass up runs over the leaves alone, then over the inner nodes alone.
kelva_explainer leaves_first(const shape& s) {
    kelva_explainer out;
    std::vector<int32_t> place(s.size());
    for (size_t i = 0; i < s.size(); ++i)
        if (s[i].kind == LEAF) {
            place[i] = static_cast<int32_t>(out.nodes.size());
            out.nodes.push_back(s[i]);
        }
    out.leaf_count = static_cast<int32_t>(out.nodes.size());
    for (size_t i = 0; i < s.size(); ++i)
        if (s[i].kind != LEAF) {
            place[i] = static_cast<int32_t>(out.nodes.size());
            shape_node n = s[i];
            n.left = place[static_cast<size_t>(n.left)];
            n.right = place[static_cast<size_t>(n.right)];
            out.nodes.push_back(n);
        }
    return out;
}

// The size of a node's smallest decisive set from its children's, each
// child deciding (1) or not (0): both deciding, the smaller; one, its own;
// neither, both. In arithmetic on 0 and 1 rather than branches, which a
// tree's inputs make unpredictable.
inline int32_t decisive_size(int32_t ls, int32_t rs, int32_t left_decides, int32_t right_decides) {
    const int32_t taken = (ls & -(left_decides | (right_decides ^ 1))) + (rs & -(right_decides | (left_decides ^ 1)));
    const int32_t both = -(left_decides & right_decides);
    return (std::min(ls, rs) & both) | (taken & ~both);
}

// The walk down from `root` that follows the choices: a child that decides
// alone, the smaller of two that do (the left one when as large), both
// where neither does; the leaves reached into `leaves`, left to right.
template <typename Value, typename Size>
void walk_down(const shape& s, int32_t root, const Value& value_of, const Size& size_of, std::vector<int32_t>& pending,
               std::vector<kelva_decisive_leaf>& leaves) {
    pending.clear();
    pending.push_back(root);
    while (!pending.empty()) {
        const shape_node& n = s[static_cast<size_t>(pending.back())];
        pending.pop_back();
        if (n.kind == LEAF) {
            leaves.push_back({n.bit, n.complement});
            continue;
        }
        const int32_t alone = n.kind == AND ? 0 : 1;
        const bool left_decides = value_of(n.left) == alone;
        const bool right_decides = value_of(n.right) == alone;
        if (left_decides && right_decides) {
            pending.push_back(size_of(n.left) <= size_of(n.right) ? n.left : n.right);
        } else if (left_decides) {
            pending.push_back(n.left);
        } else if (right_decides) {
            pending.push_back(n.right);
        } else {
            pending.push_back(n.right);
            pending.push_back(n.left);  // listed first
        }
    }
}

// The output of the explainer for `v`; its decisive leaves into `leaves`.
// Each node's value and the size of its smallest decisive set (in leaves)
// are kept together as size * 2 + value, so that a shape of fewer than 2^30
// nodes keeps them in 32 bits and a node reads each child once.
int explain_shape(const kelva_explainer& e, const bitvec* v, kelva_explain_scratch& scratch,
                  std::vector<kelva_decisive_leaf>& leaves) {
    leaves.clear();
    const shape& s = e.nodes;
    const size_t count = s.size();
    if (count == 0) return e.constant;
    if (scratch.nodes.size() < count) scratch.nodes.resize(count);
    int32_t* const node = scratch.nodes.data();
    const auto leaf_count = static_cast<size_t>(e.leaf_count);
    for (size_t i = 0; i < leaf_count; ++i) node[i] = 2 | (bitvec_get(s[i].bit, v) != s[i].complement ? 1 : 0);
    // In arithmetic on 0 and 1 rather than branches, which a tree's inputs
    // make unpredictable.
    for (size_t i = leaf_count; i < count; ++i) {
        const shape_node& n = s[i];
        const int32_t l = node[n.left], r = node[n.right];
        // The value that one child alone decides: 0 under AND, 1 under OR.
        const int32_t alone = n.kind == AND ? 0 : 1;
        const int32_t left_decides = (l & 1) ^ alone ^ 1, right_decides = (r & 1) ^ alone ^ 1;
        const int32_t size = decisive_size(l >> 1, r >> 1, left_decides, right_decides);
        node[i] = size * 2 + (alone ^ (left_decides | right_decides) ^ 1);
    }
    const auto root = static_cast<int32_t>(count - 1);
    walk_down(s, root, [node](int32_t i) { return node[i] & 1; }, [node](int32_t i) { return node[i] >> 1; },
              scratch.pending, leaves);
    return node[root] & 1;
}

kelva_explanation explain_shape(const kelva_explainer& e, const bitvec* v) {
    kelva_explain_scratch scratch;
    kelva_explanation out;
    out.value = explain_shape(e, v, scratch, out.leaves);
    return out;
}

}  // namespace

kelva_explanation kelva_explain(const kelva_node* tree, const bitvec* v) {
    return explain_shape(leaves_first(shape_of_tree(tree)), v);
}

kelva_explanation kelva_fast_explain(const fast_tree* table, const bitvec* v) {
    return explain_shape(leaves_first(shape_of_table(table)), v);
}

kelva_explainer kelva_explainer_of_tree(const kelva_node* tree) { return leaves_first(shape_of_tree(tree)); }

kelva_explainer kelva_explainer_of_table(const fast_tree* table) { return leaves_first(shape_of_table(table)); }

kelva_explanation kelva_explain_with(const kelva_explainer& explainer, const bitvec* v) {
    return explain_shape(explainer, v);
}

int kelva_explain_into(const kelva_explainer& explainer, const bitvec* v, kelva_explain_scratch& scratch,
                       std::vector<kelva_decisive_leaf>& leaves) {
    return explain_shape(explainer, v, scratch, leaves);
}

bool kelva_explain_reads_inside(const kelva_explainer& explainer, int width) {
    for (int32_t i = 0; i < explainer.leaf_count; ++i) {
        const kelva_explain_node& n = explainer.nodes[static_cast<size_t>(i)];
        if (n.bit < 0 || n.bit >= width || n.complement > 1) return false;
    }
    return true;
}

uint64_t kelva_explain_values(const kelva_explainer& explainer, const uint64_t* words,
                              kelva_explain_rows_scratch& scratch) {
    const shape& s = explainer.nodes;
    const size_t count = s.size();
    if (count == 0) return explainer.constant ? ~uint64_t{0} : 0;
    if (scratch.value.size() < count) {
        scratch.value.resize(count);
        scratch.size.resize(count);
    }
    uint64_t* const value = scratch.value.data();
    const auto leaf_count = static_cast<size_t>(explainer.leaf_count);
    for (size_t i = 0; i < leaf_count; ++i) {
        value[i] = words[s[i].bit] ^ (s[i].complement ? ~uint64_t{0} : 0);
        scratch.size[i] = 1;
    }
    for (size_t i = leaf_count; i < count; ++i) {
        const shape_node& n = s[i];
        value[i] = n.kind == AND ? value[n.left] & value[n.right] : value[n.left] | value[n.right];
    }
    return value[count - 1];
}

// The pass up of explain_shape over the inner nodes, the values taken from
// the words and the leaves' sizes (all 1) left by kelva_explain_values,
// then its walk down.
void kelva_explain_row(const kelva_explainer& explainer, int row, kelva_explain_rows_scratch& scratch,
                       std::vector<kelva_decisive_leaf>& leaves) {
    leaves.clear();
    const shape& s = explainer.nodes;
    const size_t count = s.size();
    if (count == 0) return;
    const uint64_t* const value = scratch.value.data();
    int32_t* const size = scratch.size.data();
    auto value_of = [value, row](int32_t i) { return static_cast<int32_t>((value[i] >> row) & 1); };
    for (size_t i = static_cast<size_t>(explainer.leaf_count); i < count; ++i) {
        const shape_node& n = s[i];
        const int32_t alone = n.kind == AND ? 0 : 1;
        const int32_t left_decides = value_of(n.left) ^ alone ^ 1, right_decides = value_of(n.right) ^ alone ^ 1;
        size[i] = decisive_size(size[n.left], size[n.right], left_decides, right_decides);
    }
    walk_down(s, static_cast<int32_t>(count - 1), value_of, [size](int32_t i) { return size[i]; }, scratch.pending,
              leaves);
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

namespace {

// Per node of the shape, 0 or 1 where the subtree reads one column alone
// and gives that value for every vector of its code, else -1. The subtree's
// value for each vector is kept as one bit a vector, a child's table given
// up once its parent has one.
std::vector<int8_t> constant_parts(const shape& s, const kelva_coded_columns& columns) {
    constexpr int16_t several = -1;  // a subtree that reads more than one column, or a bit of none
    std::vector<int16_t> column(s.size(), several);
    std::vector<std::vector<uint64_t>> table(s.size());
    std::vector<int8_t> constant(s.size(), -1);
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
        } else {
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
    return constant;
}

}  // namespace

void kelva_explainer_fold_columns(kelva_explainer& explainer, const kelva_coded_columns& columns) {
    const shape& s = explainer.nodes;
    if (s.empty()) return;
    const std::vector<int8_t> constant = constant_parts(s, columns);
    // Each node's place in the folded shape, or its constant as -1 - value.
    std::vector<int32_t> place(s.size());
    shape folded;
    auto value_of = [](int32_t at) { return static_cast<uint8_t>(-1 - at); };
    for (size_t i = 0; i < s.size(); ++i) {
        const shape_node& n = s[i];
        if (constant[i] >= 0) {
            place[i] = -1 - constant[i];
        } else if (n.kind == LEAF) {
            place[i] = add_leaf(folded, n.bit, n.complement);
        } else {
            const int32_t l = place[static_cast<size_t>(n.left)], r = place[static_cast<size_t>(n.right)];
            // The value that one child alone decides: 0 under AND, 1 under OR.
            const uint8_t alone = n.kind == AND ? 0 : 1;
            if ((l < 0 && value_of(l) == alone) || (r < 0 && value_of(r) == alone))
                place[i] = -1 - alone;
            else if (l < 0)
                place[i] = r;
            else if (r < 0)
                place[i] = l;
            else
                place[i] = add_inner(folded, n.kind, l, r);
        }
    }
    const int32_t root = place[s.size() - 1];
    if (root < 0) {
        explainer = kelva_explainer{};
        explainer.constant = value_of(root);
        return;
    }
    // The shape keeps only what the root reaches: a part cut off under a
    // constant's sibling was added before its parent folded.
    shape reached;
    std::vector<int32_t> at(folded.size(), -1);
    std::vector<uint8_t> used(folded.size(), 0);
    used[static_cast<size_t>(root)] = 1;
    for (size_t i = folded.size(); i-- > 0;)
        if (used[i] && folded[i].kind != LEAF) {
            used[static_cast<size_t>(folded[i].left)] = 1;
            used[static_cast<size_t>(folded[i].right)] = 1;
        }
    for (size_t i = 0; i < folded.size(); ++i) {
        if (!used[i]) continue;
        shape_node n = folded[i];
        if (n.kind != LEAF) {
            n.left = at[static_cast<size_t>(n.left)];
            n.right = at[static_cast<size_t>(n.right)];
        }
        at[i] = static_cast<int32_t>(reached.size());
        reached.push_back(n);
    }
    explainer = leaves_first(reached);
}
