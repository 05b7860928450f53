// Training on bit columns: every node's output on every training example,
// read by the walks and computed again after them.
//
// Beside its output, every column holds a "split" bit per example: whether
// some node at or below it has children of different outputs there. A walk
// changes nothing in a subtree whose split bit is 0 (a counter moves only
// where the children differ), so it does not go there.
//
// A column word covers 32 examples: example 32 w + e has its output at bit
// 2 e of word w and its split bit at 2 e + 1, so one load and one shift give
// a walk both bits of a child. All columns' word w lie side by side (a
// slab), so a walk, which reads one word of many columns, stays within one
// slab of a few tens of KB.
#include "kelva/train_columns.h"

#include <bit>
#include <limits>
#include <new>
#include <vector>

#include "kelva/kelva_internal.h"
#include "kelva/tree_nodes.h"
#include "kelva/walk_stack.h"
#include "platform/heap_shortage.h"

namespace {

constexpr uint64_t output_bits = 0x5555555555555555;  // the even bits
constexpr uint64_t split_bits = ~output_bits;

// The most examples, and leaves times examples, the column path takes.
// Every example's walk costs the refresh of the columns it changed, each as
// long as the training set, where the plain path's cost per example does
// not grow with the set, so the column path's time grows with the square of
// the examples. Measured, the plain path is the faster one past about
// 16,000 to 30,000 examples for trees of 64 to 1,024 leaves, and past 10 to
// 16 million leaves times examples for larger trees (4,096 leaves on 4,000
// examples, 8,192 on 2,000).
constexpr int32_t column_most_examples = 16384;
constexpr size_t column_most_cells = size_t{12} << 20;

// An inner node as the walks see it: its children's columns (an inner
// node's column number is its level-order number, so a child is an inner
// node when its column is below the count of inner nodes), its parent, and its
// state: the two counters, one byte each, and above them whether its column
// must be computed again (its kind changed, or a child's column did). The
// kind is what the counters give, bit 5 of each counter byte (32 .. 63 makes
// a case 1); `sync` writes counters and kind into the tree.
struct inner_node {
    uint32_t left_column, right_column;
    int32_t parent;  // -1 for the root
    uint32_t state;  // left_only_count | right_only_count << 8 | dirty << 24
};

constexpr uint32_t dirty_bit = 1u << 24;
constexpr uint32_t kind_bits = 0x2020;  // bit 5 of both counters

constexpr unsigned kind_of(uint32_t state) { return ((state >> 4) & 2) | ((state >> 13) & 1); }

// The change of one step of a counter toward 0 or toward 1 within 0 .. 63,
// by value: 1, 0 or -1 (as 2^32 - 1; a counter stepping down is at least 1,
// so nothing borrows from the byte above).
struct step_tables {
    uint32_t by[2][kelva_count_max + 1];
    constexpr step_tables() : by{} {
        for (int c = 0; c <= kelva_count_max; ++c) {
            by[0][c] = c > 0 ? ~0u : 0u;
            by[1][c] = c < kelva_count_max ? 1u : 0u;
        }
    }
};
constexpr step_tables steps;

// The output of an inner node of `kind` from its children's output bits:
// bit 0 of a kind is its output for (left 0, right 1), bit 1 for (left 1,
// right 0).
inline uint64_t combine(unsigned kind, uint64_t left, uint64_t right) {
    uint64_t right_only = (kind & 1) ? ~uint64_t{0} : 0;
    uint64_t left_only = (kind & 2) ? ~uint64_t{0} : 0;
    return (left & right) | (~left & right & right_only) | (left & ~right & left_only);
}

// What `make` learns in one pass over the tree before it takes any memory:
// the inner nodes, the (bit, complement) pairs the leaves read, and whether
// anything sends the tree to the plain path.
struct tree_census {
    size_t inner = 0;
    std::vector<uint8_t> pair_read;  // by 2 * bit + complement
    size_t pairs = 0;
    bool plain_only = false;
};

bool counter_in_range(int8_t counter) { return counter >= 0 && counter <= kelva_count_max; }

tree_census take_census(const kelva_node* tree, int width) {
    tree_census census;
    census.pair_read.assign(2 * static_cast<size_t>(width), 0);
    walk_stack<const kelva_node*> pending;
    pending.push(tree);
    while (!pending.empty()) {
        const kelva_node* node = pending.pop();
        if (node->kind == LEAF) {
            if (node->bit_index < 0 || node->bit_index >= width || node->complement > 1) {
                census.plain_only = true;
                break;
            }
            uint8_t& read = census.pair_read[2 * static_cast<size_t>(node->bit_index) + node->complement];
            census.pairs += !read;
            read = 1;
        } else if (node->kind > LEAF || !counter_in_range(node->left_only_count) ||
                   !counter_in_range(node->right_only_count) || node->kind != kind_from_counts(node)) {
            census.plain_only = true;
            break;
        } else {
            ++census.inner;
            pending.push(node->right);
            pending.push(node->left);
        }
    }
    return census;
}

}  // namespace

struct column_trainer::state {
    int count = 0;
    size_t words = 0;                // words per column
    size_t column_count = 0;         // inner nodes' columns, then the leaves'
    uint32_t inner_count = 0;
    uint32_t root_column = 0;        // a leaf's column for a one-leaf tree
    std::vector<kelva_node*> nodes;  // the tree's inner nodes in level order
    std::vector<inner_node> inner;   // the same, as the walks see them
    std::vector<uint64_t> columns;   // word w of column c at w * column_count + c
    std::vector<uint64_t> desired;   // the desired outputs, at the output bits
    std::vector<uint32_t> visited;   // the last walk's inner nodes, parents first
    size_t refresh_from = 0;         // visited places to look at for dirty nodes: 0 .. refresh_from - 1
};

size_t kelva_column_cap_bytes() {
    constexpr size_t least = size_t{64} << 20;
    const size_t half = kelva_mem_total() / 2;
    return half > least ? half : least;
}

bool column_trainer::takes(size_t inner, int32_t count) {
    return count > 0 && count <= column_most_examples &&
           (inner + 1) * static_cast<size_t>(count) <= column_most_cells;
}

std::unique_ptr<column_trainer> column_trainer::make(kelva_node* tree, const bitvec* inputs,
                                                     const bitvec* outputs, int16_t output_bit,
                                                     int32_t count) {
    // A heap that cannot serve the tables sends the tree to the plain path
    // too, which needs none of them.
    try {
        heap_fallback_scope fallback;
        return make_columns(tree, inputs, outputs, output_bit, count);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

std::unique_ptr<column_trainer> column_trainer::make_columns(kelva_node* tree, const bitvec* inputs,
                                                             const bitvec* outputs, int16_t output_bit,
                                                             int32_t count) {
    if (count < 1 || output_bit < 0) return nullptr;
    int width = std::numeric_limits<int16_t>::max();
    for (int32_t i = 0; i < count; ++i) {
        if (output_bit >= outputs[i].length) return nullptr;
        if (inputs[i].length < width) width = inputs[i].length;
    }
    tree_census census = take_census(tree, width);
    if (census.plain_only || !takes(census.inner, count)) return nullptr;

    const size_t words = (static_cast<size_t>(count) + 31) / 32;
    const size_t inner_count = census.inner;
    const size_t column_count = inner_count + census.pairs;
    if (table_bytes(inner_count, census.pairs, width, count) > kelva_column_cap_bytes()) return nullptr;

    auto s = std::make_unique<state>();
    state& t = *s;
    t.count = count;
    t.words = words;
    t.column_count = column_count;
    t.inner_count = static_cast<uint32_t>(inner_count);
    t.nodes.reserve(inner_count);
    t.inner.reserve(inner_count);
    t.visited.resize(inner_count + 2);  // a walk writes one place past its queue

    // The leaves' columns follow the inner nodes', one per pair read.
    std::vector<int32_t> pair_column(census.pair_read.size(), -1);
    struct bit_columns {
        int16_t bit;
        int32_t plain, complemented;  // -1: not read
    };
    std::vector<bit_columns> bits;
    auto next_column = static_cast<int32_t>(inner_count);
    for (size_t bit = 0; bit < pair_column.size() / 2; ++bit) {
        if (!census.pair_read[2 * bit] && !census.pair_read[2 * bit + 1]) continue;
        bit_columns b{static_cast<int16_t>(bit), -1, -1};
        if (census.pair_read[2 * bit]) b.plain = pair_column[2 * bit] = next_column++;
        if (census.pair_read[2 * bit + 1]) b.complemented = pair_column[2 * bit + 1] = next_column++;
        bits.push_back(b);
    }

    // Inner nodes numbered in level order (t.nodes is the queue of the
    // numbering), so that a walk, which goes level by level, reads the
    // records and columns of one level in ascending places; each child's
    // column goes into its parent.
    auto column_of = [&](kelva_node* node, int32_t parent) {
        if (node->kind == LEAF)
            return static_cast<uint32_t>(pair_column[2 * static_cast<size_t>(node->bit_index) + node->complement]);
        t.nodes.push_back(node);
        t.inner.push_back(inner_node{0, 0, parent,
                                     static_cast<uint32_t>(node->left_only_count) |
                                         static_cast<uint32_t>(node->right_only_count) << 8 | dirty_bit});
        return static_cast<uint32_t>(t.nodes.size() - 1);
    };
    t.root_column = column_of(tree, -1);
    for (size_t j = 0; j < t.nodes.size(); ++j) {
        const uint32_t left = column_of(t.nodes[j]->left, static_cast<int32_t>(j));
        const uint32_t right = column_of(t.nodes[j]->right, static_cast<int32_t>(j));
        t.inner[j].left_column = left;
        t.inner[j].right_column = right;
    }

    t.columns.assign(column_count * words, 0);
    t.desired.assign(words, 0);
    for (int32_t i = 0; i < count; ++i) {
        const size_t w = static_cast<size_t>(i) >> 5;
        const uint64_t bit = uint64_t{1} << (2 * (i & 31));
        if (bitvec_get(output_bit, &outputs[i])) t.desired[w] |= bit;
        uint64_t* slab = t.columns.data() + w * column_count;
        for (const bit_columns& b : bits) {
            int32_t column = bitvec_get(b.bit, &inputs[i]) ? b.plain : b.complemented;
            if (column >= 0) slab[column] |= bit;
        }
    }

    // Every inner node's column, children before parents.
    for (size_t j = 0; j < inner_count; ++j) t.visited[j] = static_cast<uint32_t>(j);
    t.refresh_from = inner_count;
    std::unique_ptr<column_trainer> trainer(new column_trainer(std::move(s)));
    trainer->refresh();
    trainer->work_ = {};
    return trainer;
}

size_t column_trainer::table_bytes(size_t inner, size_t pairs, int width, int count) {
    const size_t words = (static_cast<size_t>(count) + 31) / 32;
    return (inner + pairs + 1) * words * sizeof(uint64_t) +
           inner * (sizeof(inner_node) + sizeof(kelva_node*) + sizeof(uint32_t)) +
           2 * static_cast<size_t>(width) * (sizeof(int32_t) + sizeof(uint8_t));
}

column_trainer::column_trainer(std::unique_ptr<state> s) : s_(std::move(s)) {}

column_trainer::~column_trainer() { sync(); }

void column_trainer::sync() {
    state& t = *s_;
    for (size_t j = 0; j < t.inner.size(); ++j) {
        uint32_t st = t.inner[j].state;
        kelva_node* node = t.nodes[j];
        node->left_only_count = static_cast<int8_t>(st & 0xFF);
        node->right_only_count = static_cast<int8_t>((st >> 8) & 0xFF);
        node->kind = kind_of(st) & 7;
    }
}

// One adaptation walk for example i, as adapt_node makes it, with the
// children's outputs read from the columns. The walk goes level by level
// (the visited list is its queue), which changes no result, since no choice
// of a walk reads what the walk changed. The body has no branch on the
// data: which counter moves, whether one does and which children follow are
// coin flips to a branch predictor, and without branches the processor
// works on many nodes of a level at once.
void column_trainer::walk(int32_t i, int desired) {
    state& t = *s_;
    t.refresh_from = 0;
    if (t.inner_count == 0) return;
    const uint64_t* slab = t.columns.data() + (static_cast<size_t>(i) >> 5) * t.column_count;
    const unsigned shift = 2 * (static_cast<unsigned>(i) & 31);
    const auto want = static_cast<unsigned>(desired);
    // AND (0) settles a 0, OR (3) a 1: the kind whose both bits are
    // `desired`; beside it, the other child's output `desired`.
    const uint32_t fixed = (want ? kind_bits : 0) | want;
    const uint32_t* step = steps.by[want];
    inner_node* inner = t.inner.data();
    uint32_t* queue = t.visited.data();
    size_t head = 0, tail = 1, refresh_from = 0;
    queue[0] = 0;
    while (head < tail) {
        uint32_t j = queue[head++];
        inner_node& n = inner[j];
        auto left = static_cast<unsigned>(slab[n.left_column] >> shift);
        auto right = static_cast<unsigned>(slab[n.right_column] >> shift);
        unsigned lv = left & 1, rv = right & 1;
        // When the children differ, the counter of their case moves one
        // step toward `desired`; the kind follows the counters.
        unsigned differ = lv ^ rv;
        uint32_t before = n.state;
        uint32_t left_moves = 0u - (differ & lv), right_moves = 0u - (differ & rv);
        uint32_t st = before + (step[before & 0xFF] & left_moves) +
                      ((step[(before >> 8) & 0xFF] & right_moves) << 8);
        bool kind_changed = (st ^ before) & kind_bits;
        st |= kind_changed ? dirty_bit : 0;
        n.state = st;
        refresh_from = kind_changed ? head : refresh_from;
        // A child is adapted unless the other child's output alone fixes
        // the node's output at `desired` (the node settles and the other
        // child gave `desired`); a child whose subtree would not change (a
        // leaf among them) is passed over.
        uint32_t kind = st & kind_bits;
        queue[tail] = n.left_column;
        tail += ((left >> 1) & 1u) & static_cast<unsigned>((kind | rv) != fixed);
        queue[tail] = n.right_column;
        tail += ((right >> 1) & 1u) & static_cast<unsigned>((kind | lv) != fixed);
    }
    t.refresh_from = refresh_from;
    work_.visits += tail;
}

// The columns of the visited nodes that are dirty, children before parents
// (a walk visits a node before its descendants); a column that changes
// makes its parent dirty. Only the places up to the last node whose kind
// changed can hold a dirty node.
void column_trainer::refresh() {
    state& t = *s_;
    const size_t words = t.words, stride = t.column_count;
    uint64_t* columns = t.columns.data();
    inner_node* inner = t.inner.data();
    for (size_t k = t.refresh_from; k-- > 0;) {
        uint32_t j = t.visited[k];
        inner_node& n = inner[j];
        if (!(n.state & dirty_bit)) continue;
        n.state &= ~dirty_bit;
        ++work_.columns;
        const unsigned kind = kind_of(n.state);
        uint64_t changed = 0;
        uint64_t* word = columns;
        for (size_t w = 0; w < words; ++w, word += stride) {
            uint64_t l = word[n.left_column], r = word[n.right_column];
            uint64_t lo = l & output_bits, ro = r & output_bits;
            uint64_t value = combine(kind, lo, ro) | ((lo ^ ro) << 1) | ((l | r) & split_bits);
            changed |= value ^ word[j];
            word[j] = value;
        }
        if (changed && n.parent >= 0) inner[n.parent].state |= dirty_bit;
    }
    t.refresh_from = 0;
}

int column_trainer::train_example(int32_t i, int desired) {
    walk(i, desired);
    refresh();
    const state& t = *s_;
    uint64_t word = t.columns[(static_cast<size_t>(i) >> 5) * t.column_count + t.root_column];
    int ok = static_cast<int>((word >> (2 * (i & 31))) & 1) == desired ? 1 : 0;
    if (!ok) {
        walk(i, desired);
        refresh();
    }
    return ok;
}

int32_t column_trainer::correct_count() const {
    const state& t = *s_;
    int32_t correct = 0;
    for (size_t w = 0; w < t.words; ++w) {
        uint64_t right = ~(t.columns[w * t.column_count + t.root_column] ^ t.desired[w]) & output_bits;
        size_t first = w * 32;
        if (static_cast<size_t>(t.count) - first < 32)
            right &= (uint64_t{1} << (2 * (static_cast<size_t>(t.count) - first))) - 1;
        correct += std::popcount(right);
    }
    return correct;
}
