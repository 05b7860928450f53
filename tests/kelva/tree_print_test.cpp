// The two diagnostic printers: exact bytes of "kelva.out" and
// "fasttree.out", and the boxes when a file cannot be created.
#include <gtest/gtest.h>

#include <filesystem>

#include "platform/recording.h"
#include "tests/support/message_box.h"
#include "tree_test_util.h"

using namespace tree_test;

// Each test parses a tree from postfix text, prints it and compares the whole output file byte for
// byte, so spacing and the \r\n line ends are part of the contract. The printers write to fixed
// relative names, which the tests read back from the current directory. The last test makes those
// names impossible to create and checks the boxes shown instead.
class TreePrint : public scratch_dir {};

TEST_F(TreePrint, TreeLiesOnItsSide) {
    // The root is AND with left !0 and right OR of 1 and 2. The right subtree is printed above its
    // parent and the left below, three spaces per level, so leaf 2 at depth 2 comes first with six
    // spaces.
    kelva_node* tree = parse("!0 1 2 |&");
    kelva_print(tree);
    EXPECT_EQ(read_file("kelva.out"),
              "      LEAF : 2\r\n"
              "   OR\r\n"
              "      LEAF : 1\r\n"
              "AND\r\n"
              "   ~LEAF : 0\r\n");
    kelva_free_tree(tree);

    tree = parse("0 1 L 2 3 R |");
    kelva_print(tree);
    EXPECT_EQ(read_file("kelva.out"),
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
    // The seven-line tree goes first, so any bytes left over from it would show after the single
    // leaf line.
    kelva_print(big);
    kelva_print(leaf);
    EXPECT_EQ(read_file("kelva.out"), "~LEAF : 12\r\n");
    kelva_free_tree(big);
    kelva_free_tree(leaf);
}

TEST_F(TreePrint, FastTreeEntries) {
    kelva_node* tree = parse("3 !5 &");
    // An entry tests one bit and next gives the entry to visit for each result, with -1 ending the
    // walk. Here a failed bit 3 ends at once, since AND is already settled, and a passed one goes
    // on to entry 1.
    fast_tree* table = kelva_make_fast(tree);
    kelva_fast_print(table);
    EXPECT_EQ(read_file("fasttree.out"),
              "[  0] bit=3, next[0]=-1, next[1]=1\r\n"
              "[  1] bit=!5, next[0]=-1, next[1]=-1\r\n");
    kelva_mem_free(table);
    kelva_free_tree(tree);

    // OR of two ANDs: the first pair's failure jumps to the second pair.
    tree = parse("0 1 & 2 !3 & |");
    table = kelva_make_fast(tree);
    kelva_fast_print(table);
    EXPECT_EQ(read_file("fasttree.out"),
              "[  0] bit=0, next[0]=2, next[1]=1\r\n"
              "[  1] bit=1, next[0]=2, next[1]=-1\r\n"
              "[  2] bit=2, next[0]=-1, next[1]=3\r\n"
              "[  3] bit=!3, next[0]=-1, next[1]=-1\r\n");
    kelva_mem_free(table);
    kelva_free_tree(tree);
}

TEST_F(TreePrint, UncreatableFilesShowABox) {
    // Directories holding the two names keep files of those names from being created.
    std::filesystem::create_directory("kelva.out");
    std::filesystem::create_directory("fasttree.out");
    kelva_node* tree = parse("0 1 &");
    fast_tree* table = kelva_make_fast(tree);
    recording_scope rec;
    kelva_print(tree);
    kelva_fast_print(table);
    auto boxes = rec.backend.boxes();
    EXPECT_THAT(boxes, ElementsAre(box("Cannot open KELVA.OUT", "kelva_print", mb_icon::none),
                                   box("Cannot open FASTTREE.OUT", "kelva_fast_print", mb_icon::none)));
    for (const auto& b : boxes) {
        EXPECT_EQ(b.buttons, mb_buttons::ok);
        EXPECT_FALSE(b.has_owner);
    }
    kelva_mem_free(table);
    kelva_free_tree(tree);
}
