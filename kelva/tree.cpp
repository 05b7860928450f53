// Tree nodes: the two node pools, random building, lazy evaluation,
// release and folding.
#include <cstring>
#include <utility>

#include "kelva/kelva.h"
#include "kelva/random.h"
#include "kelva/reset.h"
#include "kelva/tree_nodes.h"
#include "kelva/walk_stack.h"

namespace {

constexpr unsigned nodes_per_block = 1024;

// A free list of one node shape. A free node's leading bytes hold the
// address of the next free node (null at the end).
struct node_pool {
    unsigned node_size;
    unsigned char* head = nullptr;
};

node_pool leaf_pool{kelva_leaf_size};
node_pool inner_pool{sizeof(kelva_node)};

static_assert(kelva_leaf_size >= sizeof(void*), "a free leaf must hold a link");
static_assert(nodes_per_block * sizeof(kelva_node) <= kelva_mem_largest_piece, "a node block fits one piece");
static_assert(alignof(kelva_node) >= 4, "the walks keep two flag bits in a node's address");

unsigned char* link_of(unsigned char* node) {
    unsigned char* next;
    std::memcpy(&next, node, sizeof next);
    return next;
}

void set_link(unsigned char* node, unsigned char* next) { std::memcpy(node, &next, sizeof next); }

// Threads a new block of nodes into the pool in address order, ahead of the
// former head.
void fill_pool(node_pool& pool) {
    auto* block = static_cast<unsigned char*>(
        kelva_mem_take(static_cast<uint16_t>(nodes_per_block * pool.node_size)));
    for (unsigned i = 0; i + 1 < nodes_per_block; ++i)
        set_link(block + i * pool.node_size, block + (i + 1) * pool.node_size);
    set_link(block + (nodes_per_block - 1) * pool.node_size, pool.head);
    pool.head = block;
}

node_pool& pool_for(uint8_t kind) { return kind == LEAF ? leaf_pool : inner_pool; }

// Leaf layout of a new tree: the bit each leaf reads and its complement.
struct leaf_tables {
    scratch_table bit;
    scratch_table complement;
    explicit leaf_tables(int32_t leaves) : bit(leaves), complement(leaves) {}
};

// Builds the subtree over entries first .. last in pre-order (a node, its
// whole left subtree, then its right subtree), the order of the kind draws.
kelva_node* build(leaf_tables& t, int32_t first, int32_t last) {
    struct range {
        int32_t first, last;
        kelva_node** slot;  // where the subtree's root goes
    };
    kelva_node* root = nullptr;
    walk_stack<range> pending;
    pending.push({first, last, &root});
    while (!pending.empty()) {
        range r = pending.pop();
        if (r.first == r.last) {
            kelva_node* leaf = node_alloc(LEAF);
            leaf->bit_index = t.bit[r.first];
            leaf->complement = static_cast<uint8_t>(t.complement[r.first]);
            *r.slot = leaf;
            continue;
        }
        kelva_node* node = node_alloc(static_cast<uint8_t>(kelva_rand() % 4));
        uint8_t kind = node->kind;
        node->right_only_count = (kind == RIGHT || kind == OR) ? 32 : 31;
        node->left_only_count = (kind == LEFT || kind == OR) ? 32 : 31;
        node->left_value = NOT_EVALUATED;
        node->right_value = NOT_EVALUATED;
        *r.slot = node;
        int32_t mid = r.first + (r.last - r.first) / 2;
        pending.push({mid + 1, r.last, &node->right});
        pending.push({r.first, mid, &node->left});
    }
    return root;
}

}  // namespace

kelva_node* node_alloc(uint8_t kind) {
    node_pool& pool = pool_for(kind);
    if (!pool.head) fill_pool(pool);
    unsigned char* raw = pool.head;
    pool.head = link_of(raw);
    auto* node = reinterpret_cast<kelva_node*>(raw);
    node->kind = kind & 7;
    return node;
}

void kelva_node_pools_forget() {
    leaf_pool.head = nullptr;
    inner_pool.head = nullptr;
}

void node_release(kelva_node* node) {
    node_pool& pool = pool_for(node->kind);
    auto* raw = reinterpret_cast<unsigned char*>(node);
    set_link(raw, pool.head);
    pool.head = raw;
}

kelva_node* kelva_make_tree(int16_t variables, int32_t leaves) {
    if (leaves < 1) kelva_assert_failed(kelva_line_tree_leaves);
    if (variables < 1) kelva_assert_failed(kelva_line_tree_variables);
    // Going on with a count below one would read outside the leaf tables or
    // divide by zero; such a request builds the one-leaf tree over bit 0.
    int32_t leaf_count = leaves < 1 ? 1 : leaves;
    int32_t variable_count = variables < 1 ? 1 : variables;

    leaf_tables t(leaf_count);

    int16_t c = 0;
    for (int32_t i = 0; i < leaf_count; ++i) {
        int32_t r = i % variable_count;
        if (r == 0) c = static_cast<int16_t>(1 - c);
        t.bit[i] = static_cast<int16_t>(r);
        t.complement[i] = c;
    }
    for (int32_t i = 0; i < leaf_count; ++i) {
        int32_t a = kelva_rand_below(leaf_count);
        int32_t b = kelva_rand_below(leaf_count);
        std::swap(t.bit[a], t.bit[b]);
        std::swap(t.complement[a], t.complement[b]);
    }

    return build(t, 0, leaf_count - 1);
}

namespace {

// Evaluation of a subtree on an explicit stack, for any depth: down to the
// first leaf it reads, keeping every inner node on the way in `waiting`,
// then back up with the leaf's value, writing each record as the child's
// value arrives, until a node needs its right child or the top is reached.
// An entry's low bit is 1 when its node waits for its right child (nodes
// are 8-byte aligned in their pools).
int evaluate_deep(kelva_node* tree, const bitvec* v) {
    walk_stack<uintptr_t> waiting;
    kelva_node* node = tree;
    for (;;) {
        uint8_t kind;
        while ((kind = node->kind) < LEAF) {
            if (kind == RIGHT) {
                node->left_value = NOT_EVALUATED;
                waiting.push(reinterpret_cast<uintptr_t>(node) | 1);
                node = node->right;
            } else {
                node->right_value = NOT_EVALUATED;
                waiting.push(reinterpret_cast<uintptr_t>(node));
                node = node->left;
            }
        }
        // A kind past LEAF does not occur; such a node gives 0 and records
        // nothing.
        int value = kind == LEAF && bitvec_get(node->bit_index, v) != node->complement ? 1 : 0;
        for (;;) {
            if (waiting.empty()) return value;
            uintptr_t entry = waiting.pop();
            auto* parent = reinterpret_cast<kelva_node*>(entry & ~uintptr_t{1});
            if (entry & 1) {
                parent->right_value = static_cast<uint8_t>(value);
                continue;
            }
            parent->left_value = static_cast<uint8_t>(value);
            // AND settles on a left 0, OR on a left 1, LEFT on either; the
            // other cases take the right child's value.
            uint8_t parent_kind = parent->kind;
            if (parent_kind == LEFT || value == (parent_kind & 1)) continue;
            waiting.push(entry | 1);
            node = parent->right;
            break;
        }
    }
}

// Levels that evaluation follows by calls before it goes on with the
// explicit stack. A call's return is the branch a processor predicts best,
// so the levels of every tree that training builds (2^31 leaves are 31
// levels) run as calls, and only a deeper subtree, which only a tree file
// can hold, takes the stack; the call stack never holds more than these
// levels, whatever the depth.
constexpr int called_levels = 32;

// Kinds are told apart by compares: a switch over the five dense kinds
// becomes an indirect jump that the processor mostly mispredicts.
int evaluate_near(kelva_node* node, const bitvec* v, int levels_left) {
    uint8_t kind = node->kind;
    if (kind == LEAF) return bitvec_get(node->bit_index, v) != node->complement ? 1 : 0;
    if (kind > LEAF) return 0;  // does not occur; gives 0 and records nothing
    if (levels_left == 0) return evaluate_deep(node, v);
    if (kind == RIGHT) {
        node->left_value = NOT_EVALUATED;
        int rv = evaluate_near(node->right, v, levels_left - 1);
        node->right_value = static_cast<uint8_t>(rv);
        return rv;
    }
    node->right_value = NOT_EVALUATED;
    int lv = evaluate_near(node->left, v, levels_left - 1);
    node->left_value = static_cast<uint8_t>(lv);
    // AND settles on a left 0, OR on a left 1, LEFT on either.
    if (kind == LEFT || lv == (kind & 1)) return lv;
    int rv = evaluate_near(node->right, v, levels_left - 1);
    node->right_value = static_cast<uint8_t>(rv);
    return rv;
}

}  // namespace

int kelva_evaluate(kelva_node* tree, const bitvec* v) { return evaluate_near(tree, v, called_levels); }

// Post-order, as the pools expect: a node's left subtree, its right
// subtree, then the node.
void kelva_free_tree(kelva_node* tree) {
    walk_post_order(tree, [](kelva_node* node) {
        node_release(node);
        return true;
    });
}

// Folds as a recursion would: an AND or OR folds its left subtree, then its
// right one, and stays; a LEFT (RIGHT) folds its left (right) subtree, whose
// result takes its place, then releases its other subtree and itself.
kelva_node* kelva_fold(kelva_node* tree) {
    struct step {
        kelva_node* node;
        kelva_node** slot;  // where the folded subtree goes
        int stage;          // 0: not begun; 1: first child folded; 2: both
    };
    kelva_node* root = nullptr;
    walk_stack<step> pending;
    pending.push({tree, &root, 0});
    while (!pending.empty()) {
        step& s = pending.top();
        kelva_node* node = s.node;
        uint8_t kind = node->kind;
        if (kind == LEAF) {
            *s.slot = node;
            pending.pop();
        } else if (kind == AND || kind == OR) {
            if (s.stage == 0) {
                *s.slot = node;
                s.stage = 1;
                pending.push({node->left, &node->left, 0});
            } else if (s.stage == 1) {
                s.stage = 2;
                pending.push({node->right, &node->right, 0});
            } else {
                pending.pop();
            }
        } else if (kind == LEFT || kind == RIGHT) {
            if (s.stage == 0) {
                s.stage = 1;
                pending.push({kind == LEFT ? node->left : node->right, s.slot, 0});
            } else {
                pending.pop();
                kelva_free_tree(kind == LEFT ? node->right : node->left);
                node_release(node);
            }
        } else {
            kelva_assert_failed(kelva_line_fold_kind);
            *s.slot = node;
            pending.pop();
        }
    }
    return root;
}
