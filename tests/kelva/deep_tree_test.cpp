// Trees far deeper than the call stack could follow: a left chain of
// 300,000 nodes read, evaluated, written back, compiled, folded and
// released, with the results a chain must give.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tree_test_util.h"

using namespace tree_test;

namespace {

constexpr int chain_leaves = 150'001;  // 300,001 nodes
constexpr int width = 16;

// "0 1 &2 |3 L..." with the operators of `ops` in turn, as the writer
// spells it: the leaves read bits 0 .. width - 1 in turn.
std::string chain_text(const std::string& ops, int leaves) {
    std::string text = "0 ";
    for (int k = 1; k < leaves; ++k) {
        text += std::to_string(k % width);
        text += ' ';
        text += ops[size_t(k - 1) % ops.size()];
    }
    return text + ";\n";
}

// The chain's output on `value`, one operator at a time.
int chain_output(const std::string& ops, int leaves, unsigned value) {
    int out = value & 1u;
    for (int k = 1; k < leaves; ++k) {
        int leaf = (value >> (k % width)) & 1u;
        switch (ops[size_t(k - 1) % ops.size()]) {
        case '&': out = out & leaf; break;
        case '|': out = out | leaf; break;
        case 'R': out = leaf; break;
        default: break;  // L keeps the left value
        }
    }
    return out;
}

}  // namespace

TEST(DeepTree, ChainReadsEvaluatesWritesAndFolds) {
    const std::string ops = "&|L";
    const std::string text = chain_text(ops, chain_leaves);
    kelva_node* tree = parse(text);
    ASSERT_NE(tree, nullptr);
    EXPECT_EQ(text_of(tree), text);

    for (unsigned value : {0xFFFFu, 0x0000u, 0x1234u, 0xFFFEu, 0x8001u}) {
        input in(value, width);
        EXPECT_EQ(kelva_evaluate(tree, &in.v), chain_output(ops, chain_leaves, value)) << value;
    }
    // On all ones every node sees its left child; an OR's right is skipped.
    input ones(0xFFFFu, width);
    kelva_evaluate(tree, &ones.v);
    EXPECT_EQ(tree->left_value, 1);
    EXPECT_EQ(tree->right_value, NOT_EVALUATED);  // the root is a LEFT

    // Folding drops every LEFT with its right leaf; the AND and OR remain.
    std::string folded_text = "0 ";
    for (int k = 1; k < chain_leaves; ++k) {
        char op = ops[size_t(k - 1) % ops.size()];
        if (op == 'L') continue;
        folded_text += std::to_string(k % width) + ' ' + op;
    }
    folded_text += ";\n";
    tree = kelva_fold(tree);
    EXPECT_EQ(text_of(tree), folded_text);
    input in(0x1234u, width);
    EXPECT_EQ(kelva_evaluate(tree, &in.v), chain_output(ops, chain_leaves, 0x1234u));
    kelva_free_tree(tree);
}

TEST(DeepTree, ChainThatPassesOneLeafCompilesToOneEntry) {
    // Every LEFT passes its left child: only the first leaf takes part.
    kelva_node* tree = parse(chain_text("L", chain_leaves));
    ASSERT_NE(tree, nullptr);
    fast_tree* table = kelva_make_fast(tree);
    EXPECT_EQ(table->entries[0].bit, 0);
    EXPECT_EQ(table->entries[0].next[0], fast_none);
    EXPECT_EQ((&table->entries[0])[1].bit, -1);
    kelva_mem_free(table);
    kelva_free_tree(kelva_fold(tree));
}

TEST(DeepTree, RightChainFoldsToItsLastLeaf) {
    // A chain of RIGHT nodes folds to its last leaf; every other node goes.
    kelva_node* tree = parse(chain_text("R", chain_leaves));
    ASSERT_NE(tree, nullptr);
    kelva_node* last_leaf = tree->right;
    kelva_node* folded = kelva_fold(tree);
    EXPECT_EQ(folded, last_leaf);
    EXPECT_EQ(text_of(folded), std::to_string((chain_leaves - 1) % width) + " ;\n");
    kelva_free_tree(folded);
}
