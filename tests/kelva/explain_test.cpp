// Decisive leaves: known cases, sufficiency on random trees of every kind
// and size, the smallest set on small trees, and chains deeper than the
// call stack.
#include "kelva/explain.h"

#include <gtest/gtest.h>

#include <array>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "tree_test_util.h"

using namespace tree_test;

namespace {

// An input vector of any width, bit i from bits[i].
struct wide_input {
    std::vector<uint8_t> bytes;
    bitvec v;
    explicit wide_input(const std::vector<uint8_t>& bits) : bytes((bits.size() + 7) / 8, 0) {
        for (size_t i = 0; i < bits.size(); ++i)
            if (bits[i]) bytes[i / 8] |= uint8_t(1u << (i % 8));
        v = bitvec{static_cast<int16_t>(bits.size()), bytes.data()};
    }
};

struct fast_table {
    fast_tree* table;
    explicit fast_table(const kelva_node* tree) : table(kelva_make_fast(tree)) {}
    ~fast_table() { kelva_mem_free(table); }
    fast_table(const fast_table&) = delete;
    fast_table& operator=(const fast_table&) = delete;
};

std::vector<int16_t> bits_of(const kelva_explanation& e) {
    std::vector<int16_t> bits;
    for (const kelva_decisive_leaf& leaf : e.leaves) bits.push_back(leaf.bit);
    return bits;
}

// Every bit outside the decisive set drawn afresh `draws` times: the tree
// and its table must keep their output.
void expect_sufficient(kelva_node* tree, const fast_tree* table, const std::vector<uint8_t>& bits,
                       const kelva_explanation& e, std::mt19937& gen, int draws, const std::string& where) {
    std::vector<bool> held(bits.size(), false);
    for (const kelva_decisive_leaf& leaf : e.leaves) held[static_cast<size_t>(leaf.bit)] = true;
    for (int d = 0; d < draws; ++d) {
        std::vector<uint8_t> other = bits;
        for (size_t i = 0; i < other.size(); ++i)
            if (!held[i]) other[i] = static_cast<uint8_t>(gen() & 1u);
        wide_input in(other);
        ASSERT_EQ(kelva_evaluate(tree, &in.v), e.value) << where << ", draw " << d;
        if (table) {
            ASSERT_EQ(kelva_fast_evaluate(table, &in.v), e.value) << where << ", draw " << d;
        }
    }
}

}  // namespace

TEST(Explain, KnownTreesGiveTheLeavesThatDecide) {
    struct known {
        const char* tree;
        unsigned input;  // bit i of the input vector
        int value;
        std::vector<int16_t> bits;
    };
    const std::vector<known> cases = {
        {"0 1 &;", 0b00, 0, {0}},              // both children decide: the left one
        {"0 1 &;", 0b01, 0, {1}},              // only the right child gives 0
        {"0 1 &;", 0b11, 1, {0, 1}},           // an AND at 1 needs both
        {"0 1 |;", 0b11, 1, {0}},
        {"0 1 |;", 0b10, 1, {1}},
        {"0 1 |;", 0b00, 0, {0, 1}},
        {"0 1 | 2 &;", 0b000, 0, {2}},         // the right child's set is smaller
        {"0 1 2 | &;", 0b000, 0, {0}},         // the left child's set is smaller
        {"0 1 & 2 3 & |;", 0b1111, 1, {0, 1}}, // as large: the left one
        {"0 1 L;", 0b10, 0, {0}},              // LEFT and RIGHT: only the passed child
        {"0 1 R;", 0b10, 1, {1}},
        {"!0 1 &;", 0b11, 0, {0}},             // a complemented leaf at 0
        {"3;", 0b1000, 1, {3}},
        {"0 1 2 & R 3 L 4 |;", 0b00110, 1, {1, 2}},  // LEFT and RIGHT under an OR
        {"0 1 2 & R 3 L 4 |;", 0b10110, 1, {4}},
    };
    for (const known& c : cases) {
        kelva_node* tree = parse(c.tree);
        ASSERT_NE(tree, nullptr) << c.tree;
        const input in(c.input, 8);
        const std::string before = text_of(tree);
        const kelva_explanation e = kelva_explain(tree, &in.v);
        EXPECT_EQ(e.value, c.value) << c.tree << " on " << c.input;
        EXPECT_EQ(bits_of(e), c.bits) << c.tree << " on " << c.input;
        fast_table t(tree);
        const kelva_explanation f = kelva_fast_explain(t.table, &in.v);
        EXPECT_EQ(f.value, c.value) << c.tree << " on " << c.input;
        EXPECT_EQ(f.leaves, e.leaves) << c.tree << " on " << c.input;
        EXPECT_EQ(text_of(tree), before);
        kelva_free_tree(tree);
    }
}

TEST(Explain, DecisiveLeavesAloneFixTheOutputOfRandomTrees) {
    struct shape {
        int16_t variables;
        int32_t leaves;
    };
    // One leaf and a few, more leaves than bits (bits read twice), and the
    // sizes runs use.
    const std::vector<shape> shapes = {{1, 1}, {2, 2}, {3, 3}, {4, 7}, {24, 16}, {8, 64}, {40, 512}, {64, 2048}};
    std::mt19937 gen(7);
    for (const shape& s : shapes) {
        for (uint32_t seed = 1; seed <= 6; ++seed) {
            kelva_srand(seed * 101 + static_cast<uint32_t>(s.leaves));
            kelva_node* tree = kelva_make_tree(s.variables, s.leaves);
            for (int round = 0; round < 3; ++round) {
                if (round == 1 && s.variables <= 12) {  // trained: kinds skewed toward a function
                    training_set set(s.variables, [seed](unsigned x) { return ((x * seed) >> 1) & 1u; });
                    kelva_train(tree, set.inputs.data(), set.outputs.data(), 0, set.count(), set.count(), 3, 0);
                }
                if (round == 2) tree = kelva_fold(tree);
                fast_table t(tree);
                for (int row = 0; row < 12; ++row) {
                    std::vector<uint8_t> bits(static_cast<size_t>(s.variables));
                    for (uint8_t& b : bits) b = static_cast<uint8_t>(gen() & 1u);
                    const wide_input in(bits);
                    const std::string where = std::to_string(s.leaves) + " leaves, seed " + std::to_string(seed) +
                                              ", round " + std::to_string(round) + ", row " + std::to_string(row);
                    const kelva_explanation e = kelva_explain(tree, &in.v);
                    ASSERT_EQ(e.value, kelva_evaluate(tree, &in.v)) << where;
                    ASSERT_FALSE(e.leaves.empty()) << where;
                    const kelva_explanation f = kelva_fast_explain(t.table, &in.v);
                    ASSERT_EQ(f.value, e.value) << where;
                    ASSERT_EQ(f.leaves, e.leaves) << where;
                    expect_sufficient(tree, t.table, bits, e, gen, 16, where);
                }
            }
            kelva_free_tree(tree);
        }
    }
}

// Each leaf reads a bit of its own, so that sets of leaves are sets of bits:
// no smaller set of bits fixes the output than the decisive leaves'.
TEST(Explain, NoSmallerSetOfBitsFixesTheOutput) {
    constexpr int width = 7;
    for (uint32_t seed = 1; seed <= 30; ++seed) {
        kelva_srand(seed);
        kelva_node* tree = kelva_make_tree(width, 2 + static_cast<int32_t>(seed % (width - 1)));
        std::vector<int> truth(1u << width);
        for (unsigned y = 0; y < truth.size(); ++y) truth[y] = reference_output(tree, y);
        for (unsigned x = 0; x < (1u << width); ++x) {
            const input in(x, width);
            const kelva_explanation e = kelva_explain(tree, &in.v);
            size_t smallest = width + 1;
            for (unsigned held = 0; held < (1u << width); ++held) {
                bool fixes = true;
                for (unsigned y = 0; y < (1u << width) && fixes; ++y)
                    if (((y ^ x) & held) == 0) fixes = truth[y] == e.value;
                if (fixes) smallest = std::min(smallest, static_cast<size_t>(__builtin_popcount(held)));
            }
            const std::vector<int16_t> bits = bits_of(e);
            EXPECT_EQ(std::set<int16_t>(bits.begin(), bits.end()).size(), bits.size()) << "seed " << seed;
            ASSERT_EQ(bits.size(), smallest) << "seed " << seed << ", input " << x << ": " << text_of(tree);
        }
        kelva_free_tree(tree);
    }
}

// Chains deeper than the call stack could follow: the tree of 150,001
// leaves, and a table of as many entries as a piece holds.
TEST(Explain, ChainsOfAnyDepthAreExplained) {
    struct chain {
        std::string ops;
        int leaves;
        bool with_table;
    };
    const std::vector<chain> chains = {{"&", 150'001, false}, {"&|", 150'001, false}, {"|&RL", 150'001, false},
                                       {"&|", 8'000, true},   {"&&|", 8'000, true}};
    constexpr int width = 16;
    std::mt19937 gen(3);
    for (const chain& c : chains) {
        std::string text = "0 ";
        for (int k = 1; k < c.leaves; ++k)
            text += std::to_string(k % width) + " " + c.ops[size_t(k - 1) % c.ops.size()];
        kelva_node* tree = parse(text + ";\n");
        ASSERT_NE(tree, nullptr);
        fast_tree* table = c.with_table ? kelva_make_fast(tree) : nullptr;
        for (unsigned value : {0xFFFFu, 0x0000u, 0x5A3Cu}) {
            std::vector<uint8_t> bits(width);
            for (int i = 0; i < width; ++i) bits[size_t(i)] = (value >> i) & 1u;
            const wide_input in(bits);
            const kelva_explanation e = kelva_explain(tree, &in.v);
            const std::string where = c.ops + " chain on " + std::to_string(value);
            ASSERT_EQ(e.value, kelva_evaluate(tree, &in.v)) << where;
            if (c.ops == "&" && value == 0xFFFFu) {
                EXPECT_EQ(e.leaves.size(), size_t(c.leaves)) << where;
            }
            if (table) {
                ASSERT_EQ(kelva_fast_explain(table, &in.v).leaves, e.leaves) << where;
            }
            expect_sufficient(tree, table, bits, e, gen, 4, where);
        }
        kelva_mem_free(table);
        kelva_free_tree(tree);
    }
}

// Many inputs at once give, input by input, what one input alone gives:
// random trees of every kind (trained and folded too), a batch of 64
// inputs and a short one, and scratch kept from tree to tree and batch to
// batch as a caller keeps it.
TEST(Explain, InputsAtOnceGiveWhatEachGivesAlone) {
    struct shape {
        int16_t variables;
        int32_t leaves;
    };
    const std::vector<shape> shapes = {{1, 1}, {3, 3}, {4, 7}, {24, 16}, {40, 512}, {64, 2048}};
    std::mt19937 gen(11);
    kelva_explain_scratch one;
    kelva_explain_rows_scratch many;
    std::vector<kelva_decisive_leaf> alone, at_once;
    for (const shape& s : shapes) {
        for (uint32_t seed = 1; seed <= 3; ++seed) {
            kelva_srand(seed * 37 + static_cast<uint32_t>(s.leaves));
            kelva_node* tree = kelva_make_tree(s.variables, s.leaves);
            for (int round = 0; round < 3; ++round) {
                if (round == 1 && s.variables <= 12) {
                    training_set set(s.variables, [seed](unsigned x) { return ((x * seed) >> 2) & 1u; });
                    kelva_train(tree, set.inputs.data(), set.outputs.data(), 0, set.count(), set.count(), 3, 0);
                }
                if (round == 2) tree = kelva_fold(tree);
                const kelva_explainer explainer = kelva_explainer_of_tree(tree);
                ASSERT_TRUE(kelva_explain_reads_inside(explainer, s.variables));
                EXPECT_FALSE(kelva_explain_reads_inside(explainer, 0));
                for (int rows : {64, 5}) {
                    std::vector<wide_input> inputs;
                    std::vector<uint64_t> words(static_cast<size_t>(s.variables), 0);
                    for (int r = 0; r < rows; ++r) {
                        std::vector<uint8_t> bits(static_cast<size_t>(s.variables));
                        for (size_t b = 0; b < bits.size(); ++b) {
                            bits[b] = static_cast<uint8_t>(gen() & 1u);
                            words[b] |= static_cast<uint64_t>(bits[b]) << r;
                        }
                        inputs.emplace_back(bits);
                    }
                    const uint64_t values = kelva_explain_values(explainer, words.data(), many);
                    for (int r = 0; r < rows; ++r) {
                        const std::string where = std::to_string(s.leaves) + " leaves, seed " + std::to_string(seed) +
                                                  ", round " + std::to_string(round) + ", row " + std::to_string(r);
                        const int value = kelva_explain_into(explainer, &inputs[static_cast<size_t>(r)].v, one, alone);
                        ASSERT_EQ(value, kelva_explain(tree, &inputs[static_cast<size_t>(r)].v).value) << where;
                        ASSERT_EQ(static_cast<int>((values >> r) & 1), value) << where;
                        kelva_explain_row(explainer, r, many, at_once);
                        ASSERT_EQ(at_once, alone) << where;
                    }
                }
            }
            kelva_free_tree(tree);
        }
    }
}

namespace {

// Columns of random-walk codes side by side: column c's bits follow
// column c - 1's in the input.
struct coded_columns {
    std::vector<kelva_code> codes;
    std::vector<int16_t> column_of_bit;
    std::vector<size_t> first;
    coded_columns(std::initializer_list<std::array<int16_t, 3>> shapes) {  // levels, width, distance
        for (const auto& s : shapes) {
            kelva_code code{};
            EXPECT_EQ(kelva_random_walk(&code, 0.0, 1.0, s[0], s[1], s[2]), 0);
            first.push_back(column_of_bit.size());
            column_of_bit.insert(column_of_bit.end(), static_cast<size_t>(s[1]), static_cast<int16_t>(codes.size()));
            codes.push_back(code);
        }
    }
    ~coded_columns() {
        for (kelva_code& code : codes) kelva_release_code(&code);
    }
    coded_columns(const coded_columns&) = delete;
    coded_columns& operator=(const coded_columns&) = delete;
    std::vector<const kelva_code*> pointers() const {
        std::vector<const kelva_code*> p;
        for (const kelva_code& code : codes) p.push_back(&code);
        return p;
    }
    // The input bits of a row of levels.
    std::vector<uint8_t> bits_of_levels(const std::vector<int>& levels) const {
        std::vector<uint8_t> bits(column_of_bit.size());
        for (size_t c = 0; c < codes.size(); ++c)
            for (int16_t b = 0; b < codes[c].width; ++b)
                bits[first[c] + size_t(b)] = bitvec_get(b, &codes[c].vectors[levels[c]]) ? 1 : 0;
        return bits;
    }
};

}  // namespace

// Folded by the codes, an explanation holds no more leaves than before, and
// they still fix the output for every row of levels that agrees with them:
// each column drawn afresh among the levels whose vectors keep the held bits.
TEST(Explain, FoldedByTheCodesTheLeavesFixTheOutputOfEveryRowOfLevels) {
    const coded_columns columns{{12, 6, 1}, {16, 16, 1}, {9, 5, 2}, {2, 1, 1}};
    const int16_t width = static_cast<int16_t>(columns.column_of_bit.size());
    std::mt19937 gen(11);
    int fewer = 0;
    for (int32_t leaves : {1, 4, 32, 256, 1024}) {
        for (uint32_t seed = 1; seed <= 6; ++seed) {
            kelva_srand(seed * 31 + static_cast<uint32_t>(leaves));
            kelva_node* tree = kelva_make_tree(width, leaves);
            if (seed % 2 == 0) tree = kelva_fold(tree);
            const kelva_explainer plain = kelva_explainer_of_tree(tree);
            kelva_explainer folded = kelva_explainer_of_tree(tree);
            kelva_explainer_fold_columns(folded, kelva_columns_of_codes(columns.column_of_bit, columns.pointers()));
            for (int row = 0; row < 20; ++row) {
                std::vector<int> levels;
                for (const kelva_code& code : columns.codes) levels.push_back(int(gen() % unsigned(code.vector_count)));
                const wide_input in(columns.bits_of_levels(levels));
                const std::string where = std::to_string(leaves) + " leaves, seed " + std::to_string(seed) + ", row " +
                                          std::to_string(row);
                const kelva_explanation e = kelva_explain_with(folded, &in.v);
                const kelva_explanation before = kelva_explain_with(plain, &in.v);
                ASSERT_EQ(e.value, kelva_evaluate(tree, &in.v)) << where;
                ASSERT_LE(e.leaves.size(), before.leaves.size()) << where;
                // The same through the rows-at-once path, the row as row 0 of a batch.
                ASSERT_TRUE(kelva_explain_reads_inside(folded, width)) << where;
                std::vector<uint64_t> words(static_cast<size_t>(width));
                for (size_t b = 0; b < words.size(); ++b) words[b] = in.bytes[b / 8] >> (b % 8) & 1;
                kelva_explain_rows_scratch batch;
                std::vector<kelva_decisive_leaf> at_once;
                ASSERT_EQ(static_cast<int>(kelva_explain_values(folded, words.data(), batch) & 1), e.value) << where;
                kelva_explain_row(folded, 0, batch, at_once);
                ASSERT_EQ(at_once, e.leaves) << where;
                fewer += e.leaves.size() < before.leaves.size();
                std::vector<int> held(columns.column_of_bit.size(), -1);
                for (const kelva_decisive_leaf& leaf : e.leaves) held[size_t(leaf.bit)] = in.bytes[size_t(leaf.bit) / 8] >> (leaf.bit % 8) & 1;
                for (int draw = 0; draw < 16; ++draw) {
                    std::vector<int> other = levels;
                    for (size_t c = 0; c < columns.codes.size(); ++c) {
                        const kelva_code& code = columns.codes[c];
                        std::vector<int> keeping;  // the levels whose vectors agree with the held bits
                        for (int k = 0; k < code.vector_count; ++k) {
                            bool agrees = true;
                            for (int16_t b = 0; b < code.width && agrees; ++b) {
                                const int h = held[columns.first[c] + size_t(b)];
                                agrees = h < 0 || h == (bitvec_get(b, &code.vectors[k]) ? 1 : 0);
                            }
                            if (agrees) keeping.push_back(k);
                        }
                        ASSERT_FALSE(keeping.empty()) << where;
                        other[c] = keeping[gen() % keeping.size()];
                    }
                    const wide_input drawn(columns.bits_of_levels(other));
                    ASSERT_EQ(kelva_evaluate(tree, &drawn.v), e.value) << where << ", draw " << draw;
                }
            }
            kelva_free_tree(tree);
        }
    }
    EXPECT_GT(fewer, 0);  // the codes do make parts of random trees constant
}

// A part that the codes make constant needs no leaf: bit 0 of a column
// whose every vector has it at 1, and x | !x.
TEST(Explain, APartConstantForEveryVectorOfItsCodeNeedsNoLeaf) {
    const coded_columns columns{{8, 4, 1}, {8, 4, 1}};
    // Bits 0 .. 3 are column 0's, 4 .. 7 column 1's.
    std::vector<int16_t> always_one;
    for (int16_t b = 0; b < 4; ++b) {
        bool one = true;
        for (int k = 0; k < 8; ++k) one = one && bitvec_get(b, &columns.codes[0].vectors[k]);
        if (one) always_one.push_back(b);
    }
    struct known {
        std::string tree;
        std::vector<int16_t> bits;  // for every row whose bit 5 is 1
    };
    std::vector<known> cases = {{"5 4 !4 | &;", {5}}, {"4 !4 | 5 &;", {5}}};
    if (!always_one.empty()) {
        const std::string b = std::to_string(always_one.front());
        cases.push_back({b + " 5 &;", {5}});
        cases.push_back({"!" + b + " 5 |;", {5}});
    }
    for (int level = 0; level < 8; ++level) {
        for (int other = 0; other < 8; ++other) {
            const wide_input in(columns.bits_of_levels({level, other}));
            if (!(in.bytes[0] >> 5 & 1)) continue;
            for (const known& c : cases) {
                kelva_node* tree = parse(c.tree);
                ASSERT_NE(tree, nullptr) << c.tree;
                kelva_explainer folded = kelva_explainer_of_tree(tree);
                kelva_explainer_fold_columns(folded, kelva_columns_of_codes(columns.column_of_bit, columns.pointers()));
                const kelva_explanation e = kelva_explain_with(folded, &in.v);
                EXPECT_EQ(e.value, 1) << c.tree;
                EXPECT_EQ(bits_of(e), c.bits) << c.tree;
                kelva_free_tree(tree);
            }
        }
    }
}
