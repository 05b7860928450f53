// Tree nodes: the two node pools, random building, lazy evaluation,
// release and folding.
#include <cstring>
#include <utility>

#include "kelva/kelva.h"
#include "kelva/reset.h"
#include "kelva/tree_nodes.h"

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
static_assert(nodes_per_block * sizeof(kelva_node) <= 0xFFFF, "a node block fits one piece");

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
    explicit leaf_tables(int leaves) : bit(leaves), complement(leaves) {}
};

kelva_node* build(leaf_tables& t, int first, int last) {
    if (first == last) {
        kelva_node* leaf = node_alloc(LEAF);
        leaf->bit_index = t.bit[first];
        leaf->complement = static_cast<uint8_t>(t.complement[first]);
        return leaf;
    }
    kelva_node* node = node_alloc(static_cast<uint8_t>(kelva_rand() % 4));
    uint8_t kind = node->kind;
    node->right_only_count = (kind == RIGHT || kind == OR) ? 32 : 31;
    node->left_only_count = (kind == LEFT || kind == OR) ? 32 : 31;
    node->left_value = NOT_EVALUATED;
    node->right_value = NOT_EVALUATED;
    int mid = first + (last - first) / 2;
    node->left = build(t, first, mid);
    node->right = build(t, mid + 1, last);
    return node;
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

kelva_node* kelva_make_tree(int16_t variables, int16_t leaves) {
    if (leaves < 1) kelva_assert_failed(596);
    if (variables < 1) kelva_assert_failed(597);
    // Going on with a count below one would read outside the leaf tables or
    // divide by zero; such a request builds the one-leaf tree over bit 0.
    int leaf_count = leaves < 1 ? 1 : leaves;
    int variable_count = variables < 1 ? 1 : variables;

    leaf_tables t(leaf_count);

    int16_t c = 0;
    for (int i = 0; i < leaf_count; ++i) {
        int r = i % variable_count;
        if (r == 0) c = static_cast<int16_t>(1 - c);
        t.bit[i] = static_cast<int16_t>(r);
        t.complement[i] = c;
    }
    for (int i = 0; i < leaf_count; ++i) {
        int a = kelva_rand() % leaf_count;
        int b = kelva_rand() % leaf_count;
        std::swap(t.bit[a], t.bit[b]);
        std::swap(t.complement[a], t.complement[b]);
    }

    return build(t, 0, leaf_count - 1);
}

int kelva_evaluate(kelva_node* tree, const bitvec* v) {
    switch (tree->kind) {
    case LEAF:
        return bitvec_get(tree->bit_index, v) != tree->complement ? 1 : 0;
    case AND: {
        tree->right_value = NOT_EVALUATED;
        int lv = kelva_evaluate(tree->left, v);
        tree->left_value = static_cast<uint8_t>(lv);
        if (lv == 0) return 0;
        int rv = kelva_evaluate(tree->right, v);
        tree->right_value = static_cast<uint8_t>(rv);
        return rv;
    }
    case OR: {
        tree->right_value = NOT_EVALUATED;
        int lv = kelva_evaluate(tree->left, v);
        tree->left_value = static_cast<uint8_t>(lv);
        if (lv == 1) return 1;
        int rv = kelva_evaluate(tree->right, v);
        tree->right_value = static_cast<uint8_t>(rv);
        return rv;
    }
    case LEFT: {
        tree->right_value = NOT_EVALUATED;
        int lv = kelva_evaluate(tree->left, v);
        tree->left_value = static_cast<uint8_t>(lv);
        return lv;
    }
    case RIGHT: {
        tree->left_value = NOT_EVALUATED;
        int rv = kelva_evaluate(tree->right, v);
        tree->right_value = static_cast<uint8_t>(rv);
        return rv;
    }
    default:
        return 0;
    }
}

void kelva_free_tree(kelva_node* tree) {
    if (tree->kind != LEAF) {
        kelva_free_tree(tree->left);
        kelva_free_tree(tree->right);
    }
    node_release(tree);
}

kelva_node* kelva_fold(kelva_node* tree) {
    switch (tree->kind) {
    case LEAF:
        return tree;
    case AND:
    case OR:
        tree->left = kelva_fold(tree->left);
        tree->right = kelva_fold(tree->right);
        return tree;
    case LEFT: {
        kelva_node* result = kelva_fold(tree->left);
        kelva_free_tree(tree->right);
        node_release(tree);
        return result;
    }
    case RIGHT: {
        kelva_node* result = kelva_fold(tree->right);
        kelva_free_tree(tree->left);
        node_release(tree);
        return result;
    }
    default:
        kelva_assert_failed(993);
        return tree;
    }
}
