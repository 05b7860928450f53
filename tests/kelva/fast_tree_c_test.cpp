// Fast trees as C tables: the entries kelva_make_fast places, trees of any
// size and depth, and leaves that read outside the input.
#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>

#include "tree_test_util.h"

using namespace tree_test;

namespace {

// One table of the written text: its element type and values.
struct c_table {
    std::string type;
    std::vector<unsigned long> values;
};

c_table table_in(const std::string& text, const std::string& name) {
    c_table t;
    const std::string opening = "static const ";
    for (size_t at = text.find(opening); at != std::string::npos; at = text.find(opening, at + 1)) {
        size_t line_end = text.find('\n', at);
        size_t name_at = text.find(" " + name + "[", at);
        if (name_at > line_end) continue;
        t.type = text.substr(at + opening.size(), name_at - at - opening.size());
        size_t open = text.find('{', name_at), close = text.find("};", name_at);
        std::stringstream body(text.substr(open + 1, close - open - 1));
        std::string item;
        while (std::getline(body, item, ',')) t.values.push_back(std::stoul(item));
        return t;
    }
    ADD_FAILURE() << "no table " << name;
    return t;
}

// The trees written as C tables, read back.
struct written {
    std::string text;
    c_table entries, first;

    written(const std::vector<const kelva_node*>& trees, int input_bits) {
        char* buffer = nullptr;
        size_t size = 0;
        FILE* f = open_memstream(&buffer, &size);
        EXPECT_EQ(kelva_write_fast_c(f, trees.data(), int(trees.size()), input_bits, "m"), 0);
        std::fclose(f);
        text.assign(buffer, size);
        std::free(buffer);
        entries = table_in(text, "m_entries");
        first = table_in(text, "m_first");
    }

    // Tree t's output for the input bits, walked as the tables say.
    int walk(size_t t, const std::vector<int>& bits) const {
        unsigned long base = first.values[t], e = 0;
        for (;;) {
            unsigned long at = 3 * (base + e);
            int value = bits[entries.values[at] >> 1] ^ int(entries.values[at] & 1);
            e = entries.values[at + 1 + unsigned(value)];
            if (e == 0) return value;
        }
    }
};

std::vector<int> bits_of(unsigned value, int width) {
    std::vector<int> bits(size_t(width) + 1, 0);  // the last: the bit outside the input
    for (int i = 0; i < width; ++i) bits[size_t(i)] = int((value >> i) & 1u);
    return bits;
}

}  // namespace

// Tree after tree, the tables hold exactly the entries of the library's own
// fast tree (the terminal entry left out, "none" as 0), the first entries
// of the trees in turn, and types no wider than the values need.
TEST(FastTreeC, TablesHoldTheFastTreesEntries) {
    std::vector<kelva_node*> trees;
    for (uint32_t seed = 1; seed <= 12; ++seed) {
        kelva_srand(seed);
        kelva_node* tree = kelva_make_tree(6, int16_t(1 + (seed * 17) % 90));
        training_set set(6, [seed](unsigned x) { return ((x * seed) >> 3) & 1u; });
        kelva_train(tree, set.inputs.data(), set.outputs.data(), 0, set.count(), set.count(), 3, 0);
        trees.push_back(seed % 2 ? kelva_fold(tree) : tree);
    }
    written w(std::vector<const kelva_node*>(trees.begin(), trees.end()), 6);
    EXPECT_EQ(w.entries.type, "unsigned char");
    ASSERT_EQ(w.first.values.size(), trees.size() + 1);
    EXPECT_EQ(w.first.values.front(), 0u);
    EXPECT_EQ(w.entries.values.size(), 3 * w.first.values.back());

    for (size_t t = 0; t < trees.size(); ++t) {
        fast_tree* fast = kelva_make_fast(trees[t]);
        const fast_entry* e = fast->entries;
        unsigned long n = w.first.values[t + 1] - w.first.values[t];
        for (unsigned long i = 0; i < n; ++i) {
            const unsigned long* row = &w.entries.values[3 * (w.first.values[t] + i)];
            ASSERT_GE(e[i].bit, 0) << "tree " << t << " has more entries than its fast tree";
            EXPECT_EQ(row[0], 2ul * unsigned(e[i].bit) + e[i].complement);
            for (int v = 0; v < 2; ++v)
                EXPECT_EQ(row[1 + v], e[i].next[v] == fast_none ? 0ul : unsigned(e[i].next[v]));
        }
        EXPECT_EQ(e[n].bit, -1) << "tree " << t << " has fewer entries than its fast tree";
        for (unsigned x = 0; x < 64; ++x) {
            input in(x, 6);
            ASSERT_EQ(w.walk(t, bits_of(x, 6)), kelva_evaluate(trees[t], &in.v)) << "tree " << t << " input " << x;
        }
        kelva_mem_free(fast);
        kelva_free_tree(trees[t]);
    }
}

// A table that no piece of library memory holds is written all the same,
// with wider types for its larger values.
TEST(FastTreeC, TreesTooLargeForAFastTreeAreWritten) {
    kelva_srand(3);
    kelva_node* tree = kelva_make_tree(16, 9000);
    each_node(tree, [](kelva_node* n) {
        if (n->kind == LEAF) return;
        n->left_only_count = n->right_only_count = n->right_only_count % 2 ? 63 : 0;  // OR and AND
        n->kind = kind_from_counts(n);
    });
    written w({tree}, 16);
    EXPECT_EQ(w.entries.type, "unsigned short");
    EXPECT_EQ(w.first.values.back(), w.entries.values.size() / 3);
    for (unsigned x : {0u, 0xFFFFu, 0x5A5Au, 0x1234u, 0xFEDCu}) {
        input in(x, 16);
        EXPECT_EQ(w.walk(0, bits_of(x, 16)), kelva_evaluate(tree, &in.v)) << x;
    }
    kelva_free_tree(tree);
}

// Compiling keeps its own stack: a chain far deeper than the program's
// stack would take as recursion compiles. The chain is ANDs whose right
// child continues it, so every entry but the last goes on to the next.
TEST(FastTreeC, DeepTreesCompileWithoutRecursion) {
    constexpr int depth = 200000;
    kelva_node* tree = parse("1");
    for (int i = 0; i < depth; ++i) {
        kelva_node* top = parse("0 1 &");
        kelva_free_tree(top->right);
        top->right = tree;
        tree = top;
    }
    written w({tree}, 2);
    EXPECT_EQ(w.entries.type, "unsigned long");
    ASSERT_EQ(w.first.values.back(), unsigned(depth) + 1);
    EXPECT_EQ(w.walk(0, {1, 1, 0}), 1);
    EXPECT_EQ(w.walk(0, {0, 1, 0}), 0);
    EXPECT_EQ(w.walk(0, {1, 0, 0}), 0);
    while (tree->kind != LEAF) {  // released link by link
        kelva_node* rest = tree->right;
        tree->right = parse("1");
        kelva_free_tree(tree);
        tree = rest;
    }
    kelva_free_tree(tree);
}

// bitvec_get gives 0 outside the vector: such a leaf reads the extra bit
// past the input, which the reader keeps 0. A negative bit index reads it
// too.
TEST(FastTreeC, LeavesOutsideTheInputReadTheZeroBit) {
    kelva_node* tree = parse("0 !9 & 3 |");
    tree->right->bit_index = -5;
    written w({tree}, 4);
    const std::vector<unsigned long>& e = w.entries.values;
    ASSERT_EQ(e.size(), 9u);
    EXPECT_EQ(e[0], 0u);
    EXPECT_EQ(e[3], 2u * 4 + 1);
    EXPECT_EQ(e[6], 2u * 4);
    EXPECT_EQ(w.walk(0, {1, 0, 0, 0, 0}), 1);
    EXPECT_EQ(w.walk(0, {0, 0, 0, 0, 0}), 0);
    kelva_free_tree(tree);
}

TEST(FastTreeC, NoTreesWriteNothing) {
    char* buffer = nullptr;
    size_t size = 0;
    FILE* f = open_memstream(&buffer, &size);
    EXPECT_EQ(kelva_write_fast_c(f, nullptr, 0, 4, "m"), 1);
    std::fclose(f);
    EXPECT_EQ(size, 0u);
    std::free(buffer);
}
