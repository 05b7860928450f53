// The two tree walks: the order they visit, a visit that stops the walk,
// and a chain deeper than the stack's room in place.
#include "kelva/walk_stack.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/kelva/tree_test_util.h"

namespace {

using tree_test::parse;

// A leaf by its bit, an inner node by "*".
std::string name_of(const kelva_node* node) { return node->kind == LEAF ? std::to_string(node->bit_index) : "*"; }

TEST(TreeWalks, PreOrderAndPostOrderVisitEveryNodeInTheirOrder) {
    kelva_node* tree = parse("0 1 &2 3 &|;");
    ASSERT_NE(tree, nullptr);
    std::string pre, post;
    EXPECT_TRUE(for_each_node_preorder(tree, [&](const kelva_node* n) {
        pre += name_of(n);
        return true;
    }));
    EXPECT_TRUE(walk_post_order(tree, [&](const kelva_node* n) {
        post += name_of(n);
        return true;
    }));
    EXPECT_EQ(pre, "**01*23");
    EXPECT_EQ(post, "01*23**");
    // A visit that gives false ends the walk there.
    std::string seen;
    EXPECT_FALSE(for_each_node_preorder(tree, [&](const kelva_node* n) {
        seen += name_of(n);
        return n->kind != LEAF;
    }));
    EXPECT_EQ(seen, "**0");
    kelva_free_tree(tree);
}

TEST(TreeWalks, AChainDeeperThanTheStacksRoomIsWalkedWhole) {
    // 300 leaves joined one after the other: a chain 299 inner nodes deep.
    std::string text = "0 ";
    for (int i = 1; i < 300; ++i) text += std::to_string(i % 7) + " &";
    kelva_node* tree = parse(text + ";");
    ASSERT_NE(tree, nullptr);
    int nodes = 0;
    EXPECT_TRUE(for_each_node_preorder(tree, [&](const kelva_node*) { return ++nodes > 0; }));
    EXPECT_EQ(nodes, 599);
    kelva_free_tree(tree);
}

}  // namespace
