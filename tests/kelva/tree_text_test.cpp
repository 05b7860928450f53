// The tree text format: writing, reading, every reader message with its
// offset, and the file-level store and load.
#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "platform/recording.h"
#include "tests/support/message_box.h"
#include "tree_test_util.h"

using namespace tree_test;

// Drives the reader and the writer against each other: short texts are parsed into trees, the
// trees are inspected or written back, and the result is compared with the one spelling the writer
// uses. Failures are observed through a recording_scope, which must be alive before the call so
// that it catches the message boxes. Trees that come back belong to the test, which frees them
// with kelva_free_tree. The TreeFile tests repeat the round trip through named files in a scratch
// directory.
TEST(TreeText, WritesPostfix) {
    kelva_node* leaf = node_alloc(LEAF);
    leaf->bit_index = 7;
    leaf->complement = 1;
    EXPECT_EQ(text_of(leaf), "!7 ;\n");
    // The widest numbers a leaf holds, written as "%d" writes them.
    leaf->bit_index = -32768;
    EXPECT_EQ(text_of(leaf), "!-32768 ;\n");
    leaf->bit_index = 32767;
    leaf->complement = 0;
    EXPECT_EQ(text_of(leaf), "32767 ;\n");
    kelva_free_tree(leaf);

    kelva_node* tree = parse("!0 1 2 |&");
    EXPECT_EQ(text_of(tree), "!0 1 2 |&;\n");
    kelva_free_tree(tree);

    // The writer puts a space after a leaf and nothing after an operator, so the spaces typed
    // after L, R and & vanish. The text stands for ((10 L 11) R 12) | (13 & !14).
    tree = parse("10 11 L 12 R 13 !14 & |");
    EXPECT_EQ(text_of(tree), "10 11 L12 R13 !14 &|;\n");
    kelva_free_tree(tree);
}

TEST(TreeText, ReadsKindsWithSaturatedCounters) {
    kelva_node* tree = parse("0 1 &2 3 &|;");
    ASSERT_NE(tree, nullptr);
    EXPECT_EQ(tree->kind, OR);
    EXPECT_EQ(tree->left->kind, AND);
    EXPECT_EQ(tree->right->kind, AND);
    // The operand written first becomes the left child; swapped operands would go unnoticed with &
    // and |, but would change what L and R mean.
    EXPECT_EQ(tree->right->left->bit_index, 2);
    EXPECT_EQ(tree->right->right->bit_index, 3);
    kelva_free_tree(tree);

    struct row {
        const char* text;
        int kind, left_only, right_only;
    };
    // A counter starts at 63 where the kind gives 1 when just that side is 1, and at 0 where it
    // gives 0: | does so for both sides, & for neither, L and R for one each.
    const row rows[] = {{"0 1&", AND, 0, 0}, {"0 1|", OR, 63, 63}, {"0 1L", LEFT, 63, 0}, {"0 1R", RIGHT, 0, 63}};
    for (const row& r : rows) {
        kelva_node* t = parse(r.text);
        ASSERT_NE(t, nullptr);
        EXPECT_EQ(t->kind, r.kind) << r.text;
        EXPECT_EQ(t->left_only_count, r.left_only) << r.text;
        EXPECT_EQ(t->right_only_count, r.right_only) << r.text;
        // Reading evaluates nothing, so both remembered child values must still be unset.
        EXPECT_EQ(t->left_value, NOT_EVALUATED);
        EXPECT_EQ(t->right_value, NOT_EVALUATED);
        kelva_free_tree(t);
    }
}

TEST(TreeText, AcceptedSpellings) {
    struct row {
        const char* text;
        const char* written;
    };
    // Carriage returns and line feeds count as blanks, even between "!" and its digits. Each row
    // is compared with the writer's spelling, which drops leading zeros and adds the closing ";".
    const row rows[] = {
        {"!7 ;", "!7 ;\n"},
        {"! 7;", "!7 ;\n"},
        {"!\r\n\t7;", "!7 ;\n"},
        {"0 1 &", "0 1 &;\n"},  // the last tree needs no ";"
        {"1 2 &3 4 &|", "1 2 &3 4 &|;\n"},
        {"  0\r\n 1\r\n&;\r\n", "0 1 &;\n"},
        {"007 12345 |", "7 12345 |;\n"},
        {"32767 00000000000000000000001 &", "32767 1 &;\n"},  // the largest bit index, leading zeros
    };
    for (const row& r : rows) {
        // A new scope for each row keeps the boxes of one text from being counted against the
        // next.
        recording_scope rec;
        kelva_node* t = parse(r.text);
        ASSERT_NE(t, nullptr) << r.text;
        EXPECT_EQ(text_of(t), r.written) << r.text;
        EXPECT_TRUE(rec.backend.boxes().empty()) << r.text;
        kelva_free_tree(t);
    }
}

TEST(TreeText, ReaderMessagesAndOffsets) {
    std::string many_leaves;
    // The remainder keeps each leaf to one digit and a blank; 101 of them is one more than the
    // reader can hold pending.
    for (int i = 0; i < 101; ++i) many_leaves += std::to_string(i % 10) + " ";
    std::string hundred_leaves;
    for (int i = 0; i < 100; ++i) hundred_leaves += "1 ";
    struct row {
        std::string text, message, caption;
    };
    // The offset counts the characters read up to and including the offending one: in "0 &;" the
    // "&" is the third, hence 3. The end of the text adds nothing, so a lone "!" gives 1. For a
    // number too large it stops after the last digit: "0 40000" is 7 characters. The caption tells
    // a bad token (get_token) from good tokens in a wrong order (kelva_read).
    const row rows[] = {
        {"0 &;", "too few arguments for &, offset 3\n", "kelva_read"},
        {"|", "too few arguments for |, offset 1\n", "kelva_read"},
        {"0 1;", "unexpected ';', offset 4\n", "kelva_read"},
        {";", "unexpected ';', offset 1\n", "kelva_read"},
        {"0 1 & 2 3 | ;", "unexpected ';', offset 13\n", "kelva_read"},
        {"0 1 & x;", "unexpected symbol: 'x', offset 7\n", "get_token"},
        {"0 1 l", "unexpected symbol: 'l', offset 5\n", "get_token"},
        {"0 1 r", "unexpected symbol: 'r', offset 5\n", "get_token"},
        {"!x", "expecting digit after '!', offset 2\n", "get_token"},
        {"0 ! ;", "expecting digit after '!', offset 5\n", "get_token"},
        {"!", "expecting digit after '!', offset 1\n", "get_token"},
        {"", "unexpected EOF\n", "kelva_read"},
        {" \r\n\t ", "unexpected EOF\n", "kelva_read"},
        {"0 1 & 2", "unexpected EOF\n", "kelva_read"},
        {many_leaves, "kelva_read: stack overflow\n", "kelva_read"},
        // A bit index the 16-bit token cannot hold; the offset is after its digits.
        {"32768", "number out of range, offset 5\n", "get_token"},
        {"0 40000 &;", "number out of range, offset 7\n", "get_token"},
        {"!70000 ;", "number out of range, offset 6\n", "get_token"},
        {"1 " + std::string(3000, '9') + " |", "number out of range, offset 3002\n", "get_token"},
    };
    for (const row& r : rows) {
        recording_scope rec;
        EXPECT_EQ(parse(r.text), nullptr) << r.text;
        auto boxes = rec.backend.boxes();
        // One failure gives exactly one box; the assertion also guards the indexing below.
        ASSERT_EQ(boxes.size(), 1u) << r.text;
        EXPECT_THAT(boxes[0], box(r.message, r.caption, mb_icon::warning)) << r.text;
        EXPECT_EQ(boxes[0].buttons, mb_buttons::ok);
        EXPECT_FALSE(boxes[0].has_owner);
    }
    // A hundred pending subtrees still fit.
    recording_scope rec;
    // Each operator replaces two pending subtrees by one, so 99 of them bring 100 leaves down to a
    // single tree.
    std::string ops(99, '&');
    kelva_node* t = parse(hundred_leaves + ops);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(count_kind(t, LEAF), 100);
    kelva_free_tree(t);
}

TEST(TreeText, SuccessiveTreesFromOneStream) {
    std::string text = "0 1 &;\n2 3 |;\n";
    FILE* f = fmemopen(text.data(), text.size(), "r");
    recording_scope rec;
    kelva_node* a = kelva_read(f);
    kelva_node* b = kelva_read(f);
    // Both trees are used up by now and just a line feed is left, which reads as the end of the
    // file and not as an empty tree.
    kelva_node* c = kelva_read(f);
    std::fclose(f);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(text_of(a), "0 1 &;\n");
    EXPECT_EQ(text_of(b), "2 3 |;\n");
    EXPECT_EQ(c, nullptr);
    EXPECT_THAT(rec.backend.boxes(), ElementsAre(box("unexpected EOF\n", "kelva_read", mb_icon::warning)));
    kelva_free_tree(a);
    kelva_free_tree(b);
}

TEST(TreeText, ErrorReleasesEveryNodeMade) {
    // The errors strike with different things pending: three leaves, two finished trees, two trees
    // and a leaf, and last an operator that finds one tree where it needs two. No text uses more
    // than six leaves or six operators, so eight nodes of each sort suffice.
    const char* texts[] = {"5 6 7 x", "5 6 & 7 8 | ;", "5 6 & 7 8 & 9", "0 1 & 2 3 & 4 5 & & & &"};
    for (const char* text : texts) {
        // Hand the reader known nodes: last released, first reused.
        std::vector<kelva_node*> leaves, inner;
        for (int i = 0; i < 8; ++i) leaves.push_back(node_alloc(LEAF));
        for (int i = 0; i < 8; ++i) inner.push_back(node_alloc(AND));
        // Releasing backwards makes the first node of the vector the next one to be handed out.
        for (auto it = leaves.rbegin(); it != leaves.rend(); ++it) node_release(*it);
        for (auto it = inner.rbegin(); it != inner.rend(); ++it) node_release(*it);
        recording_scope rec;
        ASSERT_EQ(parse(text), nullptr) << text;
        std::set<kelva_node*> given_back_leaves, given_back_inner;
        // Had the reader kept a node, one of these eight allocations would bring a stranger in its
        // place and the sets would differ. Sets are compared because the order in which nodes are
        // given back does not matter.
        for (int i = 0; i < 8; ++i) given_back_leaves.insert(node_alloc(LEAF));
        for (int i = 0; i < 8; ++i) given_back_inner.insert(node_alloc(AND));
        EXPECT_EQ(given_back_leaves, std::set<kelva_node*>(leaves.begin(), leaves.end())) << text;
        EXPECT_EQ(given_back_inner, std::set<kelva_node*>(inner.begin(), inner.end())) << text;
        // The nodes are held again after the check, so they are released before the next text.
        for (kelva_node* n : leaves) node_release(n);
        for (kelva_node* n : inner) node_release(n);
    }
}

TEST(TreeText, RoundTripKeepsShapeKindsAndOutputs) {
    for (uint32_t seed = 1; seed <= 10; ++seed) {
        kelva_srand(seed);
        // The fixed seed makes a failure repeatable; the second argument runs from 9 to 90.
        kelva_node* tree = kelva_make_tree(5, int16_t(seed * 9));
        std::string text = text_of(tree);
        kelva_node* back = parse(text);
        ASSERT_NE(back, nullptr);
        EXPECT_EQ(text_of(back), text);
        // Five bits give 32 inputs, so the two trees are compared over their whole input space,
        // although the one read back has its counters set from the kinds alone.
        for (unsigned x = 0; x < 32; ++x) {
            input in(x, 5);
            ASSERT_EQ(kelva_evaluate(back, &in.v), kelva_evaluate(tree, &in.v));
        }
        kelva_free_tree(tree);
        kelva_free_tree(back);
    }
}

TEST(TreeText, FailedWriteGivesOne) {
    kelva_node* tree = parse("0 1 &");
    char buffer[4];
    FILE* f = fmemopen(buffer, sizeof buffer, "r");  // a stream that refuses writes
    // A failed write is 1, apart from the -1 that kelva_store gives when the file cannot be
    // opened.
    EXPECT_EQ(kelva_write(f, tree), 1);
    std::fclose(f);
    kelva_free_tree(tree);
}

// The fixture makes a temporary directory current, so the plain file names below stay inside it.
class TreeFile : public scratch_dir {};

TEST_F(TreeFile, StoreThenLoad) {
    recording_scope rec;
    kelva_node* tree = parse("!0 1 2 |&");
    EXPECT_EQ(kelva_store(tree, "t.tree"), 0);
    EXPECT_EQ(read_file("t.tree"), "!0 1 2 |&;\n");
    kelva_node* back = kelva_load("t.tree");
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(text_of(back), "!0 1 2 |&;\n");
    // The store replaces what the file held.
    EXPECT_EQ(kelva_store(back, "t.tree"), 0);
    // Had the second store appended, the line would stand here twice.
    EXPECT_EQ(read_file("t.tree"), "!0 1 2 |&;\n");
    EXPECT_TRUE(rec.backend.boxes().empty());
    kelva_free_tree(tree);
    kelva_free_tree(back);
}

TEST_F(TreeFile, LoadReadsCrLfFiles) {
    // Binary mode keeps the bytes as given, with no translation of line ends.
    std::ofstream("crlf.tree", std::ios::binary) << "0 1 &\r\n2 |;\r\n";
    kelva_node* tree = kelva_load("crlf.tree");
    ASSERT_NE(tree, nullptr);
    EXPECT_EQ(text_of(tree), "0 1 &2 |;\n");
    kelva_free_tree(tree);
}

TEST_F(TreeFile, OpenFailures) {
    recording_scope rec;
    kelva_node* tree = parse("0");
    // A failed store leaves the tree with the caller, who still frees it at the end.
    EXPECT_EQ(kelva_store(tree, "no/such/dir/t.tree"), -1);
    EXPECT_EQ(kelva_load("missing.tree"), nullptr);
    // The stream is a temporary, closed at the end of this statement, so the text is on disk
    // before the load.
    std::ofstream("bad.tree") << "0 1 ;";
    EXPECT_EQ(kelva_load("bad.tree"), nullptr);
    auto boxes = rec.backend.boxes();
    // Failures to open are reported by the function called, without a line feed; a bad text is
    // reported by the reader, whose offset 5 is the ";" in "0 1 ;".
    EXPECT_THAT(boxes, ElementsAre(box("Unable to open no/such/dir/t.tree", "kelva_store", mb_icon::warning),
                                   box("Unable to open missing.tree", "kelva_load", mb_icon::warning),
                                   box("unexpected ';', offset 5\n", "kelva_read", mb_icon::warning)));
    for (const auto& b : boxes) {
        EXPECT_EQ(b.buttons, mb_buttons::ok);
        EXPECT_FALSE(b.has_owner);
    }
    kelva_free_tree(tree);
}
