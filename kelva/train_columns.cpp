// Training on bit columns: every node's output on every training example,
// read by the walks and computed again after them.
//
// Beside its output, every column holds a "split" bit per example: whether
// some node at or below it has children of different outputs there. A walk
// changes nothing in a subtree whose split bit is 0 (a counter moves only
// where the children differ), so it does not go there.
//
// A column word covers 32 examples: example 32 w + e (in a window, the
// example at its place 32 w + e) has its output at bit 2 e of word w and
// its split bit at 2 e + 1, so one load and one shift give
// a walk both bits of a child. All columns' word w lie side by side (a
// slab), so a walk, which reads one word of many columns, stays within one
// slab of a few tens of KB.
#include "kelva/train_columns.h"

#include <algorithm>
#include <bit>
#include <limits>
#include <new>
#include <vector>

#include "kelva/kelva_internal.h"
#include "kelva/train_core.h"
#include "kelva/tree_nodes.h"
#include "kelva/walk_stack.h"
#include "platform/heap_shortage.h"

namespace {

constexpr uint64_t output_bits = 0x5555555555555555;  // the even bits
constexpr uint64_t split_bits = ~output_bits;

// Where whole-set columns give way to the window. A walk's refresh on
// whole-set columns costs every example, so their time grows with the
// square of the examples; the window's refresh costs 8 words at any size,
// but every window builds its columns afresh (every inner node's, once per
// 256 places). One epoch on one thread (bench/train_bench, BM_EpochLayouts,
// microseconds, whole set / window):
//
//     leaves    512 examples   1,024          1,536          2,048
//     64        163 / 172      378 / 355      657 / 542      973 / 733
//     1,024     215 / 263      1,470 / 1,437  2,281 / 2,088  3,275 / 2,873
//     4,096     259 / 408      905 / 1,147    5,993 / 5,506  9,056 / 7,382
//     16,384    538 / 1,090    1,010 / 2,139  4,453 / 5,541  19,285 / 13,592
//
// Up to 1,024 examples whole-set columns are the faster or within 6% for
// every size of tree. Past them, every window's build costs in proportion
// to the columns (inner nodes and leaves' pairs), where a walk on whole-set
// columns costs only the few it changes: on the real-data benchmark, one
// thread, digits (4,096 leaves, 1,347 examples, 1,024 input bits) took
// 3.76 s on whole-set columns and 5.09 s on the window, sin_cos (4,096
// leaves, 1,500 examples, 64 bits) 1.86 and 1.92 s, and the growth script
// at 2,000 examples (1,600 leaves) 0.09 and 0.07 s. So whole-set columns
// keep up to 1,024 examples plus a quarter of the columns, below 2,048.
constexpr int32_t whole_set_most_examples = 1024;
constexpr int32_t window_least_examples = 2048;
constexpr size_t window_words = column_window_places / 32;

// An inner node as the walks see it, in three arrays by its number: its
// children's columns (an inner node's column number is its level-order
// number, so a child is an inner node when its column is below the count of
// inner nodes), its state, and its parent (which only refresh reads). The
// state: the two counters, one byte each and each kept 64 above its value
// (64 .. 127, so that a step past either end shows in bit 6 or 7 of its
// byte), and in bit 15 whether its column must be computed again (its kind
// changed, or a child's column did). A walk steps only clean nodes (all are
// clean between refreshes, and a walk visits a node once), so a step out of
// range never meets the dirty bit. The kind is what the counters give, bit
// 5 of each counter byte (32 .. 63 makes a case 1); `sync` writes counters
// and kind into the tree. Apart, a visit reads 10 bytes of a node, and the
// queueing of its children 8.
struct node_children {
    uint32_t left_column, right_column;
};

constexpr uint32_t counter_bias = 64;
static_assert(kelva_count_max + counter_bias == 127, "a biased counter fills bits 0 .. 6 of its byte");
constexpr uint32_t both_counters_bias = counter_bias | counter_bias << 8;
constexpr uint32_t dirty_bit = 1u << 15;
constexpr uint32_t counter_bits = 0x7F7F;
constexpr uint32_t kind_bits = 0x2020;  // bit 5 of both counters

constexpr unsigned kind_of(uint32_t state) { return ((state >> 4) & 2) | ((state >> 13) & 1); }

// A column's word from its children's words l and r: the output of the
// node's kind (left_only all ones where the kind gives 1 for left 1, right
// 0; right_only for left 0, right 1), the children's difference and their
// split bits.
struct kind_masks {
    uint64_t left_only, right_only;
};
constexpr kind_masks masks_of(uint32_t state) {
    const unsigned kind = kind_of(state);
    return {(kind & 2) ? ~uint64_t{0} : 0, (kind & 1) ? ~uint64_t{0} : 0};
}
inline uint64_t column_word(uint64_t l, uint64_t r, kind_masks m) {
    const uint64_t output = ((l & (r | m.left_only)) | (r & m.right_only)) & output_bits;
    return output | ((((l ^ r) << 1) | l | r) & split_bits);
}

// What `make` learns in one pass over the tree before it takes any memory:
// the inner nodes and leaves, the (bit, complement) pairs the leaves read,
// and whether anything sends the tree to the plain path. The pass goes on
// past a node that does, so that the counts cover the whole tree (a kind
// past LEAF, whose children are unknown, ends it).
struct tree_census {
    size_t inner = 0;
    size_t leaves = 0;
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
            ++census.leaves;
            if (node->bit_index < 0 || node->bit_index >= width || node->complement > 1) {
                census.plain_only = true;
                continue;
            }
            uint8_t& read = census.pair_read[2 * static_cast<size_t>(node->bit_index) + node->complement];
            census.pairs += !read;
            read = 1;
        } else if (node->kind > LEAF) {
            census.plain_only = true;
            break;
        } else {
            if (!counter_in_range(node->left_only_count) || !counter_in_range(node->right_only_count) ||
                node->kind != kind_from_counts(node))
                census.plain_only = true;
            ++census.inner;
            pending.push(node->right);
            pending.push(node->left);
        }
    }
    return census;
}

// The leaves' columns of one input bit: the column of the bit as it is and
// of its complement (the spare column where the leaves do not read one).
struct bit_columns {
    int16_t bit;
    uint32_t plain, complemented;
};

}  // namespace

struct column_trainer::state {
    column_layout layout = column_layout::whole_set;
    int count = 0;                   // examples the columns hold now
    size_t words = 0;                // words per column
    size_t column_count = 0;         // inner nodes' columns, then the leaves', then a spare one
    uint32_t inner_count = 0;
    uint32_t root_column = 0;        // a leaf's column for a one-leaf tree
    std::vector<kelva_node*> nodes;  // the tree's inner nodes in level order
    std::vector<node_children> children;  // the same nodes' children,
    // states, (left_only_count + 64) | (right_only_count + 64) << 8 | dirty << 15,
    std::vector<uint16_t> states;
    std::vector<int32_t> parents;          // and parents (-1 for the root)
    std::vector<uint16_t> written;   // the same nodes' counters as the tree holds them, biased
    std::vector<uint64_t> columns;   // word w of column c at w * column_count + c
    std::vector<uint64_t> desired;   // the desired outputs, at the output bits
    std::vector<uint32_t> visited;   // the last walk's inner nodes, parents first
    // The dirty inner nodes, ascending (parents before children, as the
    // numbering is in level order): the nodes whose kind changed, and their
    // ancestors as the refresh reaches them.
    std::vector<uint32_t> dirty;
    size_t dirty_count = 0;
    std::vector<bit_columns> bits;   // the input bits the leaves read, ascending
    // The examples, read at every load of a window.
    const bitvec* inputs = nullptr;
    const bitvec* outputs = nullptr;
    int16_t output_bit = 0;
    int32_t total = 0;               // examples in the training set
    int32_t window_first = 0;        // the window's first place in the epoch's order
    int32_t window_n = 0;            // its places; 0: no window is built
};

size_t kelva_column_cap_bytes() {
    constexpr size_t least = size_t{64} << 20;
    const size_t half = kelva_mem_total() / 2;
    return half > least ? half : least;
}

column_layout column_trainer::layout_for(size_t inner, size_t pairs, int32_t count) {
    const bool whole = count <= whole_set_most_examples ||
                       (count < window_least_examples &&
                        static_cast<size_t>(count) <= whole_set_most_examples + (inner + pairs) / 4);
    return whole ? column_layout::whole_set : column_layout::window;
}

std::unique_ptr<column_trainer> column_trainer::make(kelva_node* tree, const bitvec* inputs,
                                                     const bitvec* outputs, int16_t output_bit,
                                                     int32_t count) {
    return make(tree, inputs, outputs, output_bit, count, column_layout{0xFF});  // neither: layout_for's
}

std::unique_ptr<column_trainer> column_trainer::make(kelva_node* tree, const bitvec* inputs,
                                                     const bitvec* outputs, int16_t output_bit,
                                                     int32_t count, column_layout layout) {
    // A heap that cannot serve the tables sends the tree to the plain path
    // too, which needs none of them.
    try {
        heap_fallback_scope fallback;
        return make_columns(tree, inputs, outputs, output_bit, count, layout);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

std::unique_ptr<column_trainer> column_trainer::make_columns(kelva_node* tree, const bitvec* inputs,
                                                             const bitvec* outputs, int16_t output_bit,
                                                             int32_t count, column_layout layout) {
    if (count < 1 || output_bit < 0) return nullptr;
    int width = std::numeric_limits<int16_t>::max();
    for (int32_t i = 0; i < count; ++i) {
        if (output_bit >= outputs[i].length) return nullptr;
        if (inputs[i].length < width) width = inputs[i].length;
    }
    tree_census census = take_census(tree, width);
    if (census.plain_only) return nullptr;
    const size_t inner_count = census.inner;
    if (layout != column_layout::whole_set && layout != column_layout::window)
        layout = layout_for(inner_count, census.pairs, count);
    const bool whole = layout == column_layout::whole_set;

    const size_t words = whole ? (static_cast<size_t>(count) + 31) / 32 : window_words;
    const size_t column_count = inner_count + census.pairs + 1;
    if (table_bytes(inner_count, census.pairs, width, count, layout) > kelva_column_cap_bytes()) return nullptr;

    auto s = std::make_unique<state>();
    state& t = *s;
    t.layout = layout;
    t.words = words;
    t.inputs = inputs;
    t.outputs = outputs;
    t.output_bit = output_bit;
    t.total = count;
    t.column_count = column_count;
    t.inner_count = static_cast<uint32_t>(inner_count);
    t.nodes.reserve(inner_count);
    t.children.reserve(inner_count);
    t.states.reserve(inner_count);
    t.parents.reserve(inner_count);
    t.written.reserve(inner_count);
    t.dirty.resize(inner_count);
    t.visited.resize(inner_count + 2);  // a walk writes one place past its queue

    // The leaves' columns follow the inner nodes', one per pair read, and
    // the spare column last.
    const auto spare = static_cast<uint32_t>(column_count - 1);
    std::vector<uint32_t> pair_column(census.pair_read.size(), spare);
    auto next_column = static_cast<uint32_t>(inner_count);
    for (size_t bit = 0; bit < pair_column.size() / 2; ++bit) {
        if (!census.pair_read[2 * bit] && !census.pair_read[2 * bit + 1]) continue;
        bit_columns b{static_cast<int16_t>(bit), spare, spare};
        if (census.pair_read[2 * bit]) b.plain = pair_column[2 * bit] = next_column++;
        if (census.pair_read[2 * bit + 1]) b.complemented = pair_column[2 * bit + 1] = next_column++;
        t.bits.push_back(b);
    }

    // Inner nodes numbered in level order (t.nodes is the queue of the
    // numbering), so that a walk, which goes level by level, reads the
    // records and columns of one level in ascending places; each child's
    // column goes into its parent.
    auto column_of = [&](kelva_node* node, int32_t parent) {
        if (node->kind == LEAF)
            return static_cast<uint32_t>(pair_column[2 * static_cast<size_t>(node->bit_index) + node->complement]);
        t.nodes.push_back(node);
        const uint32_t counters = static_cast<uint32_t>(node->left_only_count) |
                                  static_cast<uint32_t>(node->right_only_count) << 8;
        t.children.push_back(node_children{0, 0});
        t.states.push_back(static_cast<uint16_t>((counters + both_counters_bias) | dirty_bit));
        t.parents.push_back(parent);
        t.written.push_back(static_cast<uint16_t>(counters + both_counters_bias));
        return static_cast<uint32_t>(t.nodes.size() - 1);
    };
    t.root_column = column_of(tree, -1);
    for (size_t j = 0; j < t.nodes.size(); ++j) {
        const uint32_t left = column_of(t.nodes[j]->left, static_cast<int32_t>(j));
        const uint32_t right = column_of(t.nodes[j]->right, static_cast<int32_t>(j));
        t.children[j] = node_children{left, right};
    }

    t.columns.assign(column_count * words, 0);
    t.desired.assign(words, 0);
    std::unique_ptr<column_trainer> trainer(new column_trainer(std::move(s)));
    // Whole-set columns are built here once; a window's when an epoch
    // reaches it.
    if (whole) trainer->load(nullptr, 0, count);
    trainer->work_ = {};
    return trainer;
}

namespace {

// The 8 x 8 bit matrix of x transposed: bit k of byte b becomes bit b of
// byte k.
constexpr uint64_t transposed(uint64_t x) {
    uint64_t t = (x ^ (x >> 7)) & 0x00AA00AA00AA00AA;
    x ^= t ^ (t << 7);
    t = (x ^ (x >> 14)) & 0x0000CCCC0000CCCC;
    x ^= t ^ (t << 14);
    t = (x ^ (x >> 28)) & 0x00000000F0F0F0F0;
    return x ^ t ^ (t << 28);
}
static_assert(transposed(0x0000000000000001) == 0x0000000000000001);
static_assert(transposed(0x0000000000000002) == 0x0000000000000100);
static_assert(transposed(0x8000000000000000) == 0x8000000000000000);

// Bit k of x at bit 2 k, k = 0 .. 31: a column word's output bits.
constexpr uint64_t spread(uint32_t x) {
    uint64_t v = x;
    v = (v | (v << 16)) & 0x0000FFFF0000FFFF;
    v = (v | (v << 8)) & 0x00FF00FF00FF00FF;
    v = (v | (v << 4)) & 0x0F0F0F0F0F0F0F0F;
    v = (v | (v << 2)) & 0x3333333333333333;
    return (v | (v << 1)) & 0x5555555555555555;
}
static_assert(spread(0x80000001) == 0x4000000000000001);

}  // namespace

// The columns of the examples at places 0 .. n - 1: examples[p], or first
// + p where examples is null. The leaves' columns are the examples' bits
// (each bit goes to the column of its value: the plain one for 1, the
// complemented one for 0), then every inner node's column is computed,
// children before parents, in the tree's state now.
//
// The leaves' columns are made 32 examples at a time, an input byte at a
// time: the byte of 8 examples is one 8 x 8 bit matrix, transposed into
// the 8 bits' masks of those examples, which go into the output bits of
// the column words.
void column_trainer::load(const int32_t* examples, int32_t first, int32_t n) {
    state& t = *s_;
    const size_t stride = t.column_count;
    t.count = n;
    const size_t byte = static_cast<size_t>(t.output_bit) >> 3;
    const unsigned shift = static_cast<unsigned>(t.output_bit) & 7;
    const size_t used_words = (static_cast<size_t>(n) + 31) / 32;
    const uint8_t* rows[32];
    for (size_t w = 0; w < used_words; ++w) {
        const int32_t base = static_cast<int32_t>(w * 32);
        const int32_t m = n - base < 32 ? n - base : 32;
        const uint32_t valid = m == 32 ? ~0u : (1u << m) - 1;
        uint32_t desired = 0;
        for (int32_t k = 0; k < m; ++k) {
            const int32_t i = examples ? examples[base + k] : first + base + k;
            rows[k] = t.inputs[i].bits;
            desired |= static_cast<uint32_t>((t.outputs[i].bits[byte] >> shift) & 1u) << k;
        }
        t.desired[w] = spread(desired);
        uint64_t* slab = t.columns.data() + w * stride;
        for (size_t b = 0; b < t.bits.size();) {
            const unsigned in_byte = static_cast<unsigned>(t.bits[b].bit) >> 3;
            uint32_t masks[8] = {};
            for (int32_t g = 0; g < m; g += 8) {
                uint64_t x = 0;
                for (int32_t k = 0; k < 8 && g + k < m; ++k) x |= uint64_t{rows[g + k][in_byte]} << (8 * k);
                x = transposed(x);
                for (unsigned bit = 0; bit < 8; ++bit)
                    masks[bit] |= static_cast<uint32_t>((x >> (8 * bit)) & 0xFF) << g;
            }
            for (; b < t.bits.size() && static_cast<unsigned>(t.bits[b].bit) >> 3 == in_byte; ++b) {
                const uint32_t mask = masks[t.bits[b].bit & 7];
                slab[t.bits[b].plain] = spread(mask);
                slab[t.bits[b].complemented] = spread(~mask & valid);
            }
        }
    }
    // The words past the examples stay empty.
    std::fill(t.columns.begin() + static_cast<std::ptrdiff_t>(used_words * stride), t.columns.end(), 0);
    std::fill(t.desired.begin() + static_cast<std::ptrdiff_t>(used_words), t.desired.end(), 0);
    // Every inner column, a slab at a time: within one, the highest number
    // first is children before parents, and a level's columns lie side by
    // side.
    const node_children* children = t.children.data();
    for (size_t w = 0; w < t.words; ++w) {
        uint64_t* slab = t.columns.data() + w * stride;
        for (size_t j = t.inner_count; j-- > 0;)
            slab[j] = column_word(slab[children[j].left_column], slab[children[j].right_column], masks_of(t.states[j]));
    }
    for (size_t j = 0; j < t.inner_count; ++j) t.states[j] = static_cast<uint16_t>(t.states[j] & ~dirty_bit);
    work_.columns += t.inner_count;
    t.dirty_count = 0;
}

column_layout column_trainer::layout() const { return s_->layout; }

void column_trainer::begin_epoch() { s_->window_n = 0; }

int column_trainer::train_place(const int32_t* order, int32_t k, int desired) {
    state& t = *s_;
    if (t.layout == column_layout::whole_set) return train_example(order[k], desired);
    if (t.window_n == 0 || k < t.window_first || k >= t.window_first + t.window_n) {
        const int32_t n = t.total - k < column_window_places ? t.total - k : column_window_places;
        load(order + k, 0, n);
        t.window_first = k;
        t.window_n = n;
    }
    return train_example(k - t.window_first, desired);
}

size_t column_trainer::table_bytes(size_t inner, size_t pairs, int width, int count, column_layout layout) {
    const size_t words =
        layout == column_layout::whole_set ? (static_cast<size_t>(count) + 31) / 32 : window_words;
    return (inner + pairs + 2) * words * sizeof(uint64_t) +
           inner * (sizeof(node_children) + sizeof(uint16_t) + sizeof(int32_t) +  // children, state, parent
                    sizeof(kelva_node*) + 2 * sizeof(uint32_t) + sizeof(uint16_t)) +  // node, queue, dirty, written
           2 * static_cast<size_t>(width) * (sizeof(int32_t) + sizeof(uint8_t));
}

column_trainer::column_trainer(std::unique_ptr<state> s) : s_(std::move(s)) {}

column_trainer::~column_trainer() { sync(); }

// Only the nodes whose counters changed since the last sync are written:
// the tree's nodes are scattered in memory, the records are not.
void column_trainer::sync() {
    state& t = *s_;
    for (size_t j = 0; j < t.states.size(); ++j) {
        const uint32_t st = t.states[j];
        if ((st & counter_bits) == t.written[j]) continue;
        t.written[j] = static_cast<uint16_t>(st & counter_bits);
        kelva_node* node = t.nodes[j];
        node->left_only_count = static_cast<int8_t>((st & 0xFF) - counter_bias);
        node->right_only_count = static_cast<int8_t>(((st >> 8) & 0xFF) - counter_bias);
        node->kind = kind_of(st) & 7;
    }
}

namespace {

// What a visit does, by its children's two bits each, x = left output |
// left split << 1 | right output << 2 | right split << 3: the counter that
// moves where the children differ (the left-only counter for left 1, right
// 0, the right-only one for left 0, right 1), and, by the desired output and
// whether the node settles there, the children the walk goes on to (bit 0
// left, bit 1 right). A node settles when its kind is AND toward 0 or OR
// toward 1; then a child whose sibling gave the desired output is not
// adapted, since the sibling alone fixes the node's output. A child whose
// subtree would not change (its split bit 0; a leaf among them) is passed
// over.
//
// The children are looked up by x and the node's kind bits where they lie
// in its state (x | state & kind_bits), so that a visit takes them with one
// mask and one load; of each desired output's table only the 64 places of
// the four kinds are ever read, in two cache lines.
constexpr size_t goes_places = kind_bits + 16;
struct visit_tables {
    uint32_t moves[16];
    uint8_t goes[2][goes_places];  // [desired][x | kind bits]
    constexpr visit_tables() : moves{}, goes{} {
        for (unsigned x = 0; x < 16; ++x) {
            const unsigned lv = x & 1, ls = (x >> 1) & 1, rv = (x >> 2) & 1, rs = (x >> 3) & 1;
            moves[x] = lv && !rv ? 0x0001 : (rv && !lv ? 0x0100 : 0);
            for (unsigned want = 0; want < 2; ++want)
                for (const uint32_t kind : {0u, 0x0020u, 0x2000u, 0x2020u}) {
                    const bool settles = kind == (want ? kind_bits : 0);
                    const bool left = ls && !(settles && rv == want), right = rs && !(settles && lv == want);
                    goes[want][x | kind] = static_cast<uint8_t>(left | right << 1);
                }
        }
    }
};
constexpr visit_tables visit;

struct walk_outcome {
    size_t visits;          // places of the queue filled
    size_t kind_changes;    // nodes written into `kind_changed`
};

// One adaptation walk toward `Want` for an example whose two bits in
// column c are bits 2 Sub and 2 Sub + 1 of bytes[8 c] (both fixed at compile
// time, so that a read is a byte load and a constant shift). The walk goes
// level by level with `queue` as its queue, which changes no result, since
// no choice of a walk reads what the walk changed. The nodes whose kind
// changed go into `kind_changed` in the order of the visits, which is
// ascending: level by level, and along a level as the numbering goes.
//
// The body has no branch on the data: which counter moves, whether one does
// and which children follow are coin flips to a branch predictor. A level
// is taken up to 32 nodes at a time: first every node is visited and its
// choice of children kept as two bits of `going`, then the children are put
// in the queue. So where a visit puts its children never waits on what it
// read, and the processor works on many visits at once.
template <unsigned Sub, unsigned Want>
walk_outcome walk_example(const uint8_t* bytes, const node_children* children, uint16_t* states, uint32_t* queue,
                          uint32_t* kind_changed) {
    constexpr unsigned shift = 2 * Sub;
    size_t head = 0, tail = 1, kind_changes = 0;
    queue[0] = 0;
    while (head < tail) {
        const size_t end = tail - head > 32 ? head + 32 : tail;
        uint64_t going = 0;
        for (size_t k = head; k < end; ++k) {
            const uint32_t j = queue[k];
            const node_children n = children[j];
            const unsigned x = ((bytes[8 * size_t{n.left_column}] >> shift) & 3) |
                               (((bytes[8 * size_t{n.right_column}] >> shift) & 3) << 2);
            // The children as the kind before the step gives them, so that
            // they need not wait for the step; the rare kind change below
            // takes them again.
            const uint32_t before = states[j];
            unsigned goes = visit.goes[Want][x | (before & kind_bits)];
            // The counter of the children's case steps toward `Want`, and
            // back where it stepped out of 64 .. 127; the kind follows the
            // counters.
            uint32_t st;
            if constexpr (Want) {
                st = before + visit.moves[x];
                st -= (st >> 7) & 0x0101;
            } else {
                st = before - visit.moves[x];
                st += (~st >> 6) & 0x0101;
            }
            if ((st ^ before) & kind_bits) [[unlikely]] {
                st |= dirty_bit;
                kind_changed[kind_changes++] = j;
                goes = visit.goes[Want][x | (st & kind_bits)];
            }
            states[j] = static_cast<uint16_t>(st);
            going |= uint64_t{goes} << (2 * (k - head));
        }
        // Past the last node that goes on, nothing more enters the queue.
        for (size_t k = head; going; ++k, going >>= 2) {
            const node_children n = children[queue[k]];
            queue[tail] = n.left_column;
            tail += going & 1;
            queue[tail] = n.right_column;
            tail += (going >> 1) & 1;
        }
        head = end;
    }
    return {tail, kind_changes};
}

using walk_function = walk_outcome (*)(const uint8_t*, const node_children*, uint16_t*, uint32_t*, uint32_t*);
constexpr walk_function walks[2][4] = {
    {walk_example<0, 0>, walk_example<1, 0>, walk_example<2, 0>, walk_example<3, 0>},
    {walk_example<0, 1>, walk_example<1, 1>, walk_example<2, 1>, walk_example<3, 1>},
};

}  // namespace

// One adaptation walk for example i, as adapt_node makes it, with the
// children's outputs read from the columns.
void column_trainer::walk(int32_t i, int desired) {
    state& t = *s_;
    t.dirty_count = 0;
    if (t.inner_count == 0) return;
    // Example 32 w + e is at bits 2 e and 2 e + 1 of word w: of byte e / 4
    // of the word, as the words are little-endian.
    static_assert(std::endian::native == std::endian::little, "a walk reads a column word by its bytes");
    const uint64_t* slab = t.columns.data() + (static_cast<size_t>(i) >> 5) * t.column_count;
    const unsigned e = static_cast<unsigned>(i) & 31;
    const auto* bytes = reinterpret_cast<const uint8_t*>(slab) + (e >> 2);
    const walk_outcome outcome =
        walks[desired & 1][e & 3](bytes, t.children.data(), t.states.data(), t.visited.data(), t.dirty.data());
    t.dirty_count = outcome.kind_changes;
    work_.visits += outcome.visits;
}

// The columns of the dirty nodes, children before parents: the highest
// number first. A column that changes makes its parent dirty, and the
// parent joins the list in its order, so that every node is computed once
// (out of order, a parent would only be computed again after a later
// child, to the same columns).
//
// Where a node's parent is not dirty itself, the parent is computed in the
// node's pass, word by word from the node's new word and the other child's
// word as it is now, so that the words of both columns are in flight at
// once. Where the node is unchanged, so is the parent; where the other
// child is dirty, it comes later and makes the parent dirty if it changes,
// so that the parent is computed again.
void column_trainer::refresh() {
    state& t = *s_;
    const size_t end = t.words * t.column_count, stride = t.column_count;
    uint64_t* columns = t.columns.data();
    const node_children* children = t.children.data();
    uint16_t* states = t.states.data();
    const int32_t* parents = t.parents.data();
    uint32_t* dirty = t.dirty.data();
    size_t count = t.dirty_count;
    while (count > 0) {
        const uint32_t j = dirty[--count];
        const node_children n = children[j];
        states[j] = static_cast<uint16_t>(states[j] & ~dirty_bit);
        ++work_.columns;
        const kind_masks masks = masks_of(states[j]);
        const uint64_t* left = columns + n.left_column;
        const uint64_t* right = columns + n.right_column;
        uint64_t* self = columns + j;
        uint64_t changed = 0;
        int32_t parent = parents[j];
        if (parent >= 0 && !(states[parent] & dirty_bit)) {
            ++work_.columns;
            const node_children pn = children[parent];
            const bool is_left = pn.left_column == j;
            const uint64_t* other = columns + (is_left ? pn.right_column : pn.left_column);
            uint64_t* above = columns + parent;
            // The parent's word with this node's word first: for a right
            // child, the two cases' masks trade places.
            const kind_masks pm = masks_of(states[parent]);
            const kind_masks above_masks = is_left ? pm : kind_masks{pm.right_only, pm.left_only};
            uint64_t above_changed = 0;
            for (size_t at = 0; at < end; at += stride) {
                const uint64_t value = column_word(left[at], right[at], masks);
                changed |= value ^ self[at];
                self[at] = value;
                const uint64_t above_value = column_word(value, other[at], above_masks);
                above_changed |= above_value ^ above[at];
                above[at] = above_value;
            }
            changed = above_changed;
            parent = parents[parent];
        } else {
            for (size_t at = 0; at < end; at += stride) {
                const uint64_t value = column_word(left[at], right[at], masks);
                changed |= value ^ self[at];
                self[at] = value;
            }
        }
        if (!changed || parent < 0 || (states[parent] & dirty_bit)) continue;
        states[parent] = static_cast<uint16_t>(states[parent] | dirty_bit);
        size_t at = count;
        for (; at > 0 && dirty[at - 1] > static_cast<uint32_t>(parent); --at) dirty[at] = dirty[at - 1];
        dirty[at] = static_cast<uint32_t>(parent);
        ++count;
    }
    t.dirty_count = 0;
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

int32_t column_trainer::correct_count() {
    state& t = *s_;
    if (t.layout == column_layout::window) {
        // Windows of the examples in their own order, then no window.
        int32_t correct = 0;
        for (int32_t first = 0; first < t.total; first += column_window_places) {
            load(nullptr, first, t.total - first < column_window_places ? t.total - first : column_window_places);
            correct += loaded_correct_count();
        }
        t.window_n = 0;
        return correct;
    }
    return loaded_correct_count();
}

bool column_trainer::columns_consistent() const {
    const state& t = *s_;
    for (size_t w = 0; w < t.words; ++w) {
        const uint64_t* slab = t.columns.data() + w * t.column_count;
        for (size_t j = 0; j < t.inner_count; ++j)
            if (slab[j] != column_word(slab[t.children[j].left_column], slab[t.children[j].right_column],
                                       masks_of(t.states[j])))
                return false;
    }
    return true;
}

int32_t column_trainer::loaded_correct_count() const {
    const state& t = *s_;
    int32_t correct = 0;
    const size_t words = (static_cast<size_t>(t.count) + 31) / 32;  // a window's last ones may be empty
    for (size_t w = 0; w < words; ++w) {
        uint64_t right = ~(t.columns[w * t.column_count + t.root_column] ^ t.desired[w]) & output_bits;
        size_t first = w * 32;
        if (static_cast<size_t>(t.count) - first < 32)
            right &= (uint64_t{1} << (2 * (static_cast<size_t>(t.count) - first))) - 1;
        correct += std::popcount(right);
    }
    return correct;
}

kelva_training_census kelva_census_of_training(const kelva_node* tree, int width, int32_t count) {
    const tree_census census = take_census(tree, width > 0 ? width : 0);
    kelva_training_census out;
    out.inner = census.inner;
    out.leaves = census.leaves;
    const size_t order = count > 0 ? static_cast<size_t>(count) * sizeof(int32_t) : 0;
    out.heap_bytes = order;
    if (count > 0 && !census.plain_only) {
        const size_t tables = column_trainer::table_bytes(
            census.inner, census.pairs, width, count, column_trainer::layout_for(census.inner, census.pairs, count));
        if (tables <= kelva_column_cap_bytes()) out.heap_bytes += tables;
    }
    return out;
}
