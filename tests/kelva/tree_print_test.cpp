// The two diagnostic printers: exact bytes of "kelva.out" and
// "fasttree.out", and the boxes when a file cannot be created.
#include <gtest/gtest.h>

#include <filesystem>

#include "platform/recording.h"
#include "tree_test_util.h"

using namespace tree_test;

class TreePrint : public scratch_dir {};

TEST_F(TreePrint, TreeLiesOnItsSide) {
    kelva_node* tree = parse("!0 1 2 |&");
    kelva_print(tree);
    EXPECT_EQ(file_bytes("kelva.out"),
              "      LEAF : 2\r\n"
              "   OR\r\n"
              "      LEAF : 1\r\n"
              "AND\r\n"
              "   ~LEAF : 0\r\n");
    kelva_free_tree(tree);

    tree = parse("0 1 L 2 3 R |");
    kelva_print(tree);
    EXPECT_EQ(file_bytes("kelva.out"),
              "      LEAF : 3\r\n"
              "   RIGHT\r\n"
              "      LEAF : 2\r\n"
              "OR\r\n"
              "      LEAF : 1\r\n"
              "   LEFT\r\n"
              "      LEAF : 0\r\n");
    kelva_free_tree(tree);
}

TEST_F(TreePrint, SingleLeafReplacesTheEarlierFile) {
    kelva_node* big = parse("0 1 & 2 3 & |");
    kelva_node* leaf = parse("!12");
    kelva_print(big);
    kelva_print(leaf);
    EXPECT_EQ(file_bytes("kelva.out"), "~LEAF : 12\r\n");
    kelva_free_tree(big);
    kelva_free_tree(leaf);
}

TEST_F(TreePrint, FastTreeEntries) {
    kelva_node* tree = parse("3 !5 &");
    fast_tree* table = kelva_make_fast(tree);
    kelva_fast_print(table);
    EXPECT_EQ(file_bytes("fasttree.out"),
              "[  0] bit=3, next[0]=-1, next[1]=1\r\n"
              "[  1] bit=!5, next[0]=-1, next[1]=-1\r\n");
    kelva_mem_free(table);
    kelva_free_tree(tree);

    // OR of two ANDs: the first pair's failure jumps to the second pair.
    tree = parse("0 1 & 2 !3 & |");
    table = kelva_make_fast(tree);
    kelva_fast_print(table);
    EXPECT_EQ(file_bytes("fasttree.out"),
              "[  0] bit=0, next[0]=2, next[1]=1\r\n"
              "[  1] bit=1, next[0]=2, next[1]=-1\r\n"
              "[  2] bit=2, next[0]=-1, next[1]=3\r\n"
              "[  3] bit=!3, next[0]=-1, next[1]=-1\r\n");
    kelva_mem_free(table);
    kelva_free_tree(tree);
}

TEST_F(TreePrint, UncreatableFilesShowABox) {
    std::filesystem::create_directory("kelva.out");
    std::filesystem::create_directory("fasttree.out");
    kelva_node* tree = parse("0 1 &");
    fast_tree* table = kelva_make_fast(tree);
    recording_scope rec;
    kelva_print(tree);
    kelva_fast_print(table);
    auto boxes = rec.backend.boxes();
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[0].text, "Cannot open KELVA.OUT");
    EXPECT_EQ(boxes[0].caption, "kelva_print");
    EXPECT_EQ(boxes[1].text, "Cannot open FASTTREE.OUT");
    EXPECT_EQ(boxes[1].caption, "kelva_fast_print");
    for (const auto& b : boxes) {
        EXPECT_EQ(b.icon, mb_icon::none);
        EXPECT_EQ(b.buttons, mb_buttons::ok);
        EXPECT_FALSE(b.has_owner);
    }
    kelva_mem_free(table);
    kelva_free_tree(tree);
}
