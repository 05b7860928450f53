// Fast trees: table layout, the terminal entry, and agreement with the
// tree they were compiled from.
#include <gtest/gtest.h>

#include <vector>

#include "platform/recording.h"
#include "tests/support/message_box.h"
#include "tree_test_util.h"

using namespace tree_test;

namespace {

// Owns a compiled table for the length of a test. The tree is only read while compiling, so either
// may be released first.
struct fast_table {
    fast_tree* table;
    explicit fast_table(const kelva_node* tree) : table(kelva_make_fast(tree)) {}
    ~fast_table() { kelva_mem_free(table); }
    // Valid for 0 .. size(); index size() is the terminal entry.
    const fast_entry* at(int i) const { return &(&table->entries[0])[i]; }
    int size() const {
        // Counts up to the first negative bit, so the terminal entry is not included and must be
        // present for the loop to stop.
        int n = 0;
        while ((&table->entries[0])[n].bit >= 0) ++n;
        return n;
    }
};

// Every walk goes to higher entries only, and the terminal entry is blank.
void expect_well_formed(const fast_table& t) {
    int n = t.size();
    for (int i = 0; i < n; ++i)
        for (int16_t next : t.at(i)->next)
            if (next != fast_none) {
                // Jumps that only go forward mean a walk cannot loop. They must also stay below n:
                // a walk ends through fast_none, never by landing on the terminal entry.
                EXPECT_GT(next, i);
                EXPECT_LT(next, n);
            }
    EXPECT_EQ(t.at(n)->bit, -1);
    EXPECT_EQ(t.at(n)->next[0], fast_none);
    EXPECT_EQ(t.at(n)->next[1], fast_none);
}

}  // namespace

TEST(FastTree, SingleLeaf) {
    kelva_node* tree = parse("!2");
    fast_table t(tree);
    ASSERT_EQ(t.size(), 1);
    EXPECT_EQ(t.at(0)->bit, 2);
    EXPECT_EQ(t.at(0)->complement, 1);
    EXPECT_EQ(t.at(0)->next[0], fast_none);
    EXPECT_EQ(t.at(0)->next[1], fast_none);
    expect_well_formed(t);
    // Input 4 has bit 2 set, which the complement turns into 0; input 0 gives 1.
    input on(4, 3), off(0, 3);
    EXPECT_EQ(kelva_fast_evaluate(t.table, &on.v), 0);
    EXPECT_EQ(kelva_fast_evaluate(t.table, &off.v), 1);
    kelva_free_tree(tree);
}

TEST(FastTree, AndAndOrBecomeJumps) {
    kelva_node* and_tree = parse("3 !5 &");
    fast_table a(and_tree);
    ASSERT_EQ(a.size(), 2);
    EXPECT_EQ(a.at(0)->bit, 3);
    // A 0 on the left settles an AND, so the walk ends with that value; a 1 goes on to the right
    // leaf at entry 1. The OR below is the mirror image.
    EXPECT_EQ(a.at(0)->next[0], fast_none);
    EXPECT_EQ(a.at(0)->next[1], 1);
    EXPECT_EQ(a.at(1)->bit, 5);
    EXPECT_EQ(a.at(1)->complement, 1);
    EXPECT_EQ(a.at(1)->next[0], fast_none);
    EXPECT_EQ(a.at(1)->next[1], fast_none);

    kelva_node* or_tree = parse("3 5 |");
    fast_table o(or_tree);
    ASSERT_EQ(o.size(), 2);
    EXPECT_EQ(o.at(0)->next[0], 1);
    EXPECT_EQ(o.at(0)->next[1], fast_none);
    kelva_free_tree(and_tree);
    kelva_free_tree(or_tree);
}

TEST(FastTree, PassNodesCompileOnlyTheirPassedChild) {
    // The left child is leaf 7 alone; the five leaves on the right can't affect the output and
    // must get no entries. The second tree swaps the sides.
    kelva_node* left = parse("7 0 1 & 2 3 | | 4 & L");
    fast_table l(left);
    EXPECT_EQ(l.size(), 1);
    EXPECT_EQ(l.at(0)->bit, 7);
    kelva_node* right = parse("0 1 & 2 3 | | 4 & 7 R");
    fast_table r(right);
    EXPECT_EQ(r.size(), 1);
    EXPECT_EQ(r.at(0)->bit, 7);
    kelva_free_tree(left);
    kelva_free_tree(right);
}

TEST(FastTree, AgreesWithEvaluationOverAllInputs) {
    for (uint32_t seed = 1; seed <= 40; ++seed) {
        kelva_srand(seed);
        int width = 4 + int(seed % 3);
        kelva_node* tree = kelva_make_tree(int16_t(width), int16_t(1 + (seed * 13) % 200));
        // Round 0 takes the tree as made, round 1 after training and round 2 after folding. The
        // table is compiled anew each time because the tree has changed.
        for (int round = 0; round < 3; ++round) {
            if (round == 1) {
                training_set set(width, [seed](unsigned x) { return ((x * seed) >> 2) & 1u; });
                kelva_train(tree, set.inputs.data(), set.outputs.data(), 0, set.count(),
                            set.count(), 4, 0);
            }
            // Folding may return another node as the root, so the old pointer must be replaced.
            if (round == 2) tree = kelva_fold(tree);
            fast_table t(tree);
            expect_well_formed(t);
            for (unsigned x = 0; x < (1u << width); ++x) {
                input in(x, width);
                ASSERT_EQ(kelva_fast_evaluate(t.table, &in.v), kelva_evaluate(tree, &in.v))
                    << "seed " << seed << " round " << round << " input " << x;
            }
        }
        kelva_free_tree(tree);
    }
}

TEST(FastTree, TableStaysValidAfterTheTreeIsReleased) {
    kelva_node* tree = parse("0 1 | 2 &");
    fast_table t(tree);
    kelva_free_tree(tree);
    // Input 5 sets bits 0 and 2, so (1 | 0) & 1 gives 1.
    input in(5, 3);
    EXPECT_EQ(kelva_fast_evaluate(t.table, &in.v), 1);
}

// A table is one piece of library memory; one that no piece can hold is
// refused as out of memory rather than cut short.
TEST(FastTree, TooLargeATableEndsAsOutOfMemory) {
    kelva_srand(3);
    kelva_node* tree = kelva_make_tree(16, 8192);
    // With every inner node an AND no leaf is passed over, so all 8192 leaves need an entry and
    // the terminal one makes 8193. The counts are zeroed to agree with the kind.
    each_node(tree, [](kelva_node* n) {
        if (n->kind == LEAF) return;
        n->left_only_count = n->right_only_count = 0;
        n->kind = AND;
    });
    recording_scope rec;
    // Under the recording the program's end arrives as an exception, so the test can go on to look
    // at the box and still release the tree.
    EXPECT_THROW(kelva_make_fast(tree), program_ended);
    auto boxes = rec.backend.boxes();
    EXPECT_THAT(boxes, ElementsAre(box("Could not allocate requested memory", "kelva", mb_icon::error)));
    EXPECT_EQ(kelva_mem_exhausted_text(),
              "out of library memory: a fast tree of 8193 entries, " + std::to_string(8193 * sizeof(fast_entry)) +
                  " bytes in one piece, where a block holds 65520");
    EXPECT_EQ(rec.backend.calls.back().text, "0");
    kelva_free_tree(tree);
}

namespace {

// The compiler as the recursive rule states it: the passed leaves, and
// their entries placed downward from the last, right subtree first.
int model_count(const kelva_node* node) {
    // A passing node counts only the child it passes; the default covers AND and OR, where both
    // sides can be read.
    switch (node->kind) {
    case LEAF: return 1;
    case LEFT: return model_count(node->left);
    case RIGHT: return model_count(node->right);
    default: return model_count(node->left) + model_count(node->right);
    }
}

// exit0 and exit1 say where the walk goes once this subtree's value is 0 or 1. next_free moves
// down by one per leaf, so once the right subtree is placed, next_free + 1 is its first entry, the
// target the left subtree needs. For "3 !5 &", leaf 5 goes to entry 1, then leaf 3 to entry 0 with
// exit1 = 1.
void model_place(const kelva_node* node, int16_t exit0, int16_t exit1, std::vector<fast_entry>& e, int& next_free) {
    switch (node->kind) {
    case LEAF:
        e[size_t(next_free)] = fast_entry{{exit0, exit1}, node->bit_index, node->complement};
        --next_free;
        break;
    case AND:
        model_place(node->right, exit0, exit1, e, next_free);
        model_place(node->left, exit0, int16_t(next_free + 1), e, next_free);
        break;
    // A left 1 settles an OR and takes the outer exit; a left 0 goes on to the right subtree.
    case OR:
        model_place(node->right, exit0, exit1, e, next_free);
        model_place(node->left, int16_t(next_free + 1), exit1, e, next_free);
        break;
    case LEFT: model_place(node->left, exit0, exit1, e, next_free); break;
    default: model_place(node->right, exit0, exit1, e, next_free); break;
    }
}

}  // namespace

TEST(FastTree, EntriesFollowTheRecursiveRule) {
    for (uint32_t seed = 1; seed <= 25; ++seed) {
        kelva_srand(seed);
        kelva_node* tree = kelva_make_tree(9, int16_t(seed * seed * 9));
        int n = model_count(tree);
        // One entry more than there are leaves, all blank at first. Placing starts at n - 1, so
        // the last stays blank and is compared with the terminal entry.
        std::vector<fast_entry> expected(size_t(n) + 1, fast_entry{{fast_none, fast_none}, -1, 0});
        int next_free = n - 1;
        model_place(tree, fast_none, fast_none, expected, next_free);
        fast_table t(tree);
        // Must stop on a mismatch, or the loop could read past the end of the table.
        ASSERT_EQ(t.size() + 1, int(expected.size())) << seed;
        for (size_t i = 0; i < expected.size(); ++i) {
            const fast_entry* e = t.at(int(i));
            EXPECT_EQ(e->next[0], expected[i].next[0]) << seed << " " << i;
            EXPECT_EQ(e->next[1], expected[i].next[1]) << seed << " " << i;
            EXPECT_EQ(e->bit, expected[i].bit) << seed << " " << i;
            EXPECT_EQ(e->complement, expected[i].complement) << seed << " " << i;
        }
        kelva_free_tree(tree);
    }
}
