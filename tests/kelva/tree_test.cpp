// Tree nodes: pools, seeded building, lazy evaluation, release and folding.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/recording.h"
#include "tests/support/message_box.h"
#include "tree_test_util.h"

using namespace tree_test;

namespace {

// Follows tree nodes from allocation through seeded building, evaluation and folding to release.
// Expected results come from small models kept beside the tests: one replays the draws of a build,
// one evaluates by the recursive rule, one lists the nodes a fold gives back. The random generator
// and the node pools are shared by the tests, so seeded builds set the seed first, and the release
// tests take nodes from the pools straight after the step they check.
const char* op_text(int kind) {
    // Indexed by the drawn kind, 0 to 3, so the order of the texts must follow the numeric order
    // of the inner kinds.
    static const char* ops[] = {"&", "R", "L", "|"};
    return ops[kind];
}

// The text a seeded build must give: leaf layout, shuffle, then kinds drawn
// in pre-order over halving ranges.
std::string expected_build(uint32_t seed, int variables, int leaves) {
    model_rand r{seed};
    std::vector<std::pair<int, int>> entry;
    int c = 0;
    for (int i = 0; i < leaves; ++i) {
        // The complement flips at the start of each pass over the variables. It starts at 0 and
        // flips at leaf 0 already, so the first pass is complemented and the second plain.
        if (i % variables == 0) c = 1 - c;
        entry.emplace_back(i % variables, c);
    }
    // One swap per leaf, with both places drawn every time. Equal places are not drawn again, so
    // the number of draws depends on the leaf count alone.
    for (int i = 0; i < leaves; ++i) {
        int a = r.below(leaves);
        int b = r.below(leaves);
        std::swap(entry[a], entry[b]);
    }
    auto build = [&](auto&& self, int first, int last) -> std::string {
        if (first == last) {
            std::string leaf = entry[first].second ? "!" : "";
            leaf += std::to_string(entry[first].first);
            leaf += ' ';
            return leaf;
        }
        // The kind is drawn before either subtree is built; drawing it later would shift every
        // draw that follows.
        int kind = r.next() % 4;
        // The left half takes the odd leaf: for places 0 to 4 mid is 2, which gives three leaves
        // on the left and two on the right.
        int mid = first + (last - first) / 2;
        // The two calls stand in separate statements because C++ does not fix the order in which
        // the operands of + are evaluated, and the left subtree must draw first.
        std::string left = self(self, first, mid);
        std::string right = self(self, mid + 1, last);
        return left + right + op_text(kind);
    };
    return build(build, 0, leaves - 1) + ";\n";
}

int leaf_count(kelva_node* tree) { return count_kind(tree, LEAF); }

}  // namespace

TEST(TreeBuild, SeededBuildFollowsTheDrawOrder) {
    // Past 32,768 leaves every place of the shuffle takes two draws.
    const std::pair<int, int> sizes[] = {{3, 5},       {1, 2},       {4, 17},        {16, 255},
                                         {128, 1000},  {7, 32767},   {7, 32768},     {7, 32769},
                                         {20000, 40000}, {300, 100003}};
    for (auto [variables, leaves] : sizes) {
        for (uint32_t seed : {1u, 77u, 40000u}) {
            kelva_srand(seed);
            kelva_node* tree = kelva_make_tree(int16_t(variables), leaves);
            // The text shows leaf places, complements and kinds together, so one draw too many or
            // too few shows up as a difference.
            EXPECT_EQ(text_of(tree), expected_build(seed, variables, leaves))
                << variables << " variables, " << leaves << " leaves, seed " << seed;
            kelva_free_tree(tree);
        }
    }
}

TEST(TreeBuild, OneLeafStillShuffles) {
    kelva_srand(5);
    kelva_node* tree = kelva_make_tree(4, 1);
    ASSERT_EQ(tree->kind, LEAF);
    EXPECT_EQ(tree->bit_index, 0);
    EXPECT_EQ(tree->complement, 1);
    model_rand r{5};
    // The single round of the shuffle draws two places, both 0 modulo 1, and swaps the leaf with
    // itself. A leaf draws no kind, so the third draw is the next one due.
    r.next();
    r.next();
    EXPECT_EQ(kelva_rand(), r.next());
    kelva_free_tree(tree);
}

TEST(TreeBuild, ThreeVariablesFiveLeaves) {
    kelva_srand(123);
    kelva_node* tree = kelva_make_tree(3, 5);
    EXPECT_EQ(leaf_count(tree->left), 3);
    EXPECT_EQ(leaf_count(tree->right), 2);
    // The shuffle only moves leaves about, so this set holds for any seed: leaves 0 to 2 read bits
    // 0 to 2 complemented, then leaves 3 and 4 read bits 0 and 1 plain.
    std::multiset<std::pair<int, int>> leaves, expected{{0, 1}, {1, 1}, {2, 1}, {0, 0}, {1, 0}};
    each_node(tree, [&](kelva_node* n) {
        if (n->kind == LEAF) leaves.emplace(n->bit_index, n->complement);
    });
    EXPECT_EQ(leaves, expected);
    kelva_free_tree(tree);
}

TEST(TreeBuild, MoreVariablesThanLeavesReadsLowBitsComplemented) {
    kelva_srand(9);
    kelva_node* tree = kelva_make_tree(100, 10);
    std::set<int> bits;
    each_node(tree, [&](kelva_node* n) {
        if (n->kind != LEAF) return;
        // With 100 variables the first pass never ends within ten leaves, so the complement does
        // not flip back to 0.
        EXPECT_EQ(n->complement, 1);
        bits.insert(n->bit_index);
    });
    EXPECT_EQ(bits, (std::set<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
    kelva_free_tree(tree);
}

TEST(TreeBuild, NewInnerNodesSitBesideTheThreshold) {
    kelva_srand(31);
    kelva_node* tree = kelva_make_tree(8, 300);
    int inner = 0;
    std::set<int> kinds;
    each_node(tree, [&](kelva_node* n) {
        if (n->kind == LEAF) return;
        ++inner;
        kinds.insert(n->kind);
        bool right_on = n->kind == RIGHT || n->kind == OR;
        bool left_on = n->kind == LEFT || n->kind == OR;
        // A count of 32 switches its side on and 31 leaves it off, so a single step of training
        // can change the kind of a new node.
        EXPECT_EQ(n->right_only_count, right_on ? 32 : 31);
        EXPECT_EQ(n->left_only_count, left_on ? 32 : 31);
        EXPECT_EQ(kind_from_counts(n), n->kind);
        EXPECT_EQ(n->left_value, NOT_EVALUATED);
        EXPECT_EQ(n->right_value, NOT_EVALUATED);
    });
    // A binary tree has one inner node fewer than leaves, so 300 leaves give 299.
    EXPECT_EQ(inner, 299);
    EXPECT_EQ(kinds.size(), 4u);
    kelva_free_tree(tree);
}

TEST(TreeBuild, SameSeedSameTree) {
    kelva_srand(2024);
    kelva_node* a = kelva_make_tree(32, 4096);
    kelva_srand(2024);
    kelva_node* b = kelva_make_tree(32, 4096);
    kelva_srand(2025);
    kelva_node* c = kelva_make_tree(32, 4096);
    EXPECT_EQ(text_of(a), text_of(b));
    // The third tree shows that the text depends on the seed; without it, a build that ignored the
    // generator would pass the first comparison.
    EXPECT_NE(text_of(a), text_of(c));
    kelva_free_tree(a);
    kelva_free_tree(b);
    kelva_free_tree(c);
}

TEST(TreeBuild, CountsBelowOneReportAndGiveOneLeaf) {
    recording_scope rec;
    kelva_node* tree = kelva_make_tree(0, 0);
    auto boxes = rec.backend.boxes();
    // Both arguments are zero and each gets its own box. The build then carries on as for one
    // leaf, so the caller still receives a tree it has to free.
    EXPECT_THAT(boxes, ElementsAre(box("..\\kelva, Line 596", "Assertion Failed", mb_icon::error),
                                   box("..\\kelva, Line 597", "Assertion Failed", mb_icon::error)));
    ASSERT_EQ(tree->kind, LEAF);
    EXPECT_EQ(tree->bit_index, 0);
    kelva_free_tree(tree);
}

TEST(TreePool, LastReleasedFirstReused) {
    for (uint8_t kind : {uint8_t(LEAF), uint8_t(AND)}) {
        kelva_node* a = node_alloc(kind);
        kelva_node* b = node_alloc(kind);
        node_release(a);
        node_release(b);
        // The node released second comes back first, then the other one. Both kinds are tried
        // because leaves and inner nodes come from separate pools.
        EXPECT_EQ(node_alloc(kind), b);
        EXPECT_EQ(node_alloc(kind), a);
        EXPECT_EQ(a->kind, kind);
        node_release(a);
        node_release(b);
    }
}

TEST(TreePool, LeavesTakeTheShortShape) {
    // Two blocks' worth: neighbours handed out from one block lie one node
    // size apart (in either direction, after earlier releases).
    std::vector<kelva_node*> leaves, inner;
    for (int i = 0; i < 2048; ++i) leaves.push_back(node_alloc(LEAF));
    for (int i = 0; i < 2048; ++i) inner.push_back(node_alloc(OR));
    // One neighbouring pair at the right distance is enough, because nodes released earlier may
    // come back in scattered order and the whole run need not be evenly spaced.
    auto has_step = [](const std::vector<kelva_node*>& v, std::ptrdiff_t step) {
        for (size_t i = 1; i < v.size(); ++i)
            if (std::abs(reinterpret_cast<char*>(v[i]) - reinterpret_cast<char*>(v[i - 1])) == step)
                return true;
        return false;
    };
    EXPECT_TRUE(has_step(leaves, kelva_leaf_size));
    EXPECT_TRUE(has_step(inner, sizeof(kelva_node)));
    for (kelva_node* n : leaves) node_release(n);
    for (kelva_node* n : inner) node_release(n);
}

// Each inner kind over leaves 0 and 1, for every input: the output and the
// records each evaluation leaves.
TEST(TreeEvaluate, RecordsWhatItSaw) {
    struct row {
        const char* text;
        unsigned input;
        int output, left_value, right_value;
    };
    // Bit 0 of the input feeds leaf 0 and bit 1 feeds leaf 1. OR on input 2 sees left 0, which
    // does not settle it, so the right is read and gives 1; on input 1 the left already settles it
    // and the right stays NOT_EVALUATED.
    const row rows[] = {
        {"0 1 &", 0, 0, 0, NOT_EVALUATED}, {"0 1 &", 2, 0, 0, NOT_EVALUATED},
        {"0 1 &", 1, 0, 1, 0},             {"0 1 &", 3, 1, 1, 1},
        {"0 1 |", 1, 1, 1, NOT_EVALUATED}, {"0 1 |", 3, 1, 1, NOT_EVALUATED},
        {"0 1 |", 0, 0, 0, 0},             {"0 1 |", 2, 1, 0, 1},
        {"0 1 L", 1, 1, 1, NOT_EVALUATED}, {"0 1 L", 2, 0, 0, NOT_EVALUATED},
        {"0 1 R", 1, 0, NOT_EVALUATED, 0}, {"0 1 R", 2, 1, NOT_EVALUATED, 1},
        {"!0 !1 &", 0, 1, 1, 1},
    };
    for (const row& r : rows) {
        kelva_node* tree = parse(r.text);
        ASSERT_NE(tree, nullptr);
        // Stale records from another input must be overwritten.
        input other(r.input ^ 3u, 2);
        // Both bits are flipped for this first run. For AND on input 0 it runs on 3 and leaves
        // right_value at 1, which the real run must set back to NOT_EVALUATED.
        kelva_evaluate(tree, &other.v);
        input in(r.input, 2);
        EXPECT_EQ(kelva_evaluate(tree, &in.v), r.output) << r.text << " on " << r.input;
        EXPECT_EQ(tree->left_value, r.left_value) << r.text << " on " << r.input;
        EXPECT_EQ(tree->right_value, r.right_value) << r.text << " on " << r.input;
        kelva_free_tree(tree);
    }
}

TEST(TreeEvaluate, MatchesTheKindsOverAllInputs) {
    for (uint32_t seed = 1; seed <= 20; ++seed) {
        kelva_srand(seed);
        int width = 4 + int(seed % 3);
        kelva_node* tree = kelva_make_tree(int16_t(width), int16_t(3 + seed * 7));
        // Widths run from 4 to 6 bits, so trying every input takes at most 64 evaluations per
        // tree.
        for (unsigned x = 0; x < (1u << width); ++x) {
            input in(x, width);
            ASSERT_EQ(kelva_evaluate(tree, &in.v), reference_output(tree, x)) << seed << " " << x;
        }
        kelva_free_tree(tree);
    }
}

TEST(TreeFold, LeftRootGivesItsFoldedLeftAndReleasesTheRest) {
    kelva_node* tree = parse("0 1 L 2 3 & 4 | L");
    ASSERT_NE(tree, nullptr);
    // The pointers are taken before the fold, since afterwards the root and the right subtree
    // belong to the pools and the links can no longer be followed.
    kelva_node* root = tree;
    kelva_node* kept_leaf = tree->left->left;
    kelva_node* right_last_leaf = tree->right->right;
    kelva_node* folded = kelva_fold(tree);
    EXPECT_EQ(folded, kept_leaf);
    // The root went back last, the right subtree's last leaf last among leaves.
    EXPECT_EQ(node_alloc(AND), root);
    EXPECT_EQ(node_alloc(LEAF), right_last_leaf);
    node_release(right_last_leaf);
    node_release(root);
    kelva_free_tree(folded);
}

TEST(TreeFold, WithoutLeftOrRightNothingChanges) {
    kelva_node* tree = parse("0 1 & 2 !3 | &");
    std::string before = text_of(tree);
    EXPECT_EQ(kelva_fold(tree), tree);
    EXPECT_EQ(text_of(tree), before);
    kelva_free_tree(tree);
}

TEST(TreeFold, SameOutputsAndNoPassNodes) {
    for (uint32_t seed = 100; seed < 130; ++seed) {
        kelva_srand(seed);
        int width = 4 + int(seed % 3);
        // The sizes run from 41 to 60 leaves for seeds 100 to 119 and from 1 to 10 after that, so
        // seed 120 gives a lone leaf with nothing to fold.
        kelva_node* tree = kelva_make_tree(int16_t(width), int16_t(1 + seed % 60));
        // Odd seeds are trained briefly first, so that trees whose kinds were moved by adaptation
        // are folded as well as freshly drawn ones.
        if (seed % 2) {
            training_set set(width, [](unsigned x) { return (x & 1u) != ((x >> 2) & 1u); });
            kelva_train(tree, set.inputs.data(), set.outputs.data(), 0, set.count(), set.count(), 3, 0);
        }
        // The outputs are recorded up front because the fold consumes the tree, and there is no
        // unfolded copy to compare with later.
        std::vector<int> before;
        for (unsigned x = 0; x < (1u << width); ++x) {
            input in(x, width);
            before.push_back(kelva_evaluate(tree, &in.v));
        }
        kelva_node* folded = kelva_fold(tree);
        EXPECT_EQ(count_kind(folded, LEFT) + count_kind(folded, RIGHT), 0);
        for (unsigned x = 0; x < (1u << width); ++x) {
            input in(x, width);
            ASSERT_EQ(kelva_evaluate(folded, &in.v), before[x]) << seed << " " << x;
        }
        kelva_free_tree(folded);
    }
}

namespace {

// Evaluation as the recursive rule states it, writing the records.
int model_evaluate(kelva_node* node, const bitvec* v) {
    switch (node->kind) {
    // The complement inverts the bit: bit 0 with complement 1 gives 1.
    case LEAF: return bitvec_get(node->bit_index, v) != node->complement;
    case RIGHT:
        node->left_value = NOT_EVALUATED;
        return node->right_value = uint8_t(model_evaluate(node->right, v));
    default: {
        // Cleared before the left is evaluated, so the early return below leaves the right marked
        // as not evaluated.
        node->right_value = NOT_EVALUATED;
        int lv = node->left_value = uint8_t(model_evaluate(node->left, v));
        // LEFT takes the left value as it is. Otherwise 1 settles OR and 0 settles AND: for AND
        // the comparison asks whether lv is 0, for OR whether it is 1. A skipped right subtree is
        // not entered, so the nodes inside it keep their records from earlier inputs.
        if (node->kind == LEFT || lv == (node->kind == OR)) return lv;
        return node->right_value = uint8_t(model_evaluate(node->right, v));
    }
    }
}

std::vector<int> records_of(kelva_node* tree) {
    std::vector<int> out;
    each_node(tree, [&](kelva_node* x) {
        if (x->kind != LEAF) {
            out.push_back(x->left_value);
            out.push_back(x->right_value);
        }
    });
    return out;
}

// The nodes in the order a recursive fold releases them.
void model_fold_releases(kelva_node* node, std::vector<kelva_node*>& out) {
    // Lists a dropped subtree children first, left before right, the node itself last.
    auto free_all = [&](auto&& self, kelva_node* n) -> void {
        if (n->kind != LEAF) {
            self(self, n->left);
            self(self, n->right);
        }
        out.push_back(n);
    };
    switch (node->kind) {
    case LEAF: break;
    // The node itself survives, but pass nodes below it are still folded away, the left side
    // first.
    case AND:
    case OR:
        model_fold_releases(node->left, out);
        model_fold_releases(node->right, out);
        break;
    // The kept side is folded first, then the dropped side is released whole, and the node goes
    // last. For 0 1 L this lists leaf 1 and then the LEFT node, while leaf 0 is kept.
    case LEFT:
        model_fold_releases(node->left, out);
        free_all(free_all, node->right);
        out.push_back(node);
        break;
    default:
        model_fold_releases(node->right, out);
        free_all(free_all, node->left);
        out.push_back(node);
        break;
    }
}

}  // namespace

// Twin trees, one evaluated by the library and one by the rule, over a run
// of inputs: the same outputs and the same records everywhere, the stale
// records of skipped subtrees included.
TEST(TreeEvaluate, RecordsFollowTheRecursiveRule) {
    for (uint32_t seed = 1; seed <= 12; ++seed) {
        int width = 6;
        int leaves = int(2 + seed * seed * 5);
        kelva_srand(seed);
        kelva_node* tree = kelva_make_tree(int16_t(width), int16_t(leaves));
        // Seeding again gives the twin the same shape and kinds, so the two record lists can be
        // compared place by place.
        kelva_srand(seed);
        kelva_node* twin = kelva_make_tree(int16_t(width), int16_t(leaves));
        // The inputs come from a model generator of their own, which leaves the global one
        // untouched.
        model_rand r{seed};
        for (int k = 0; k < 40; ++k) {
            input in(unsigned(r.next()), width);
            ASSERT_EQ(kelva_evaluate(tree, &in.v), model_evaluate(twin, &in.v)) << seed << " " << k;
            // Compared after every input rather than once at the end, because a later evaluation
            // could overwrite a wrong record before it was seen.
            ASSERT_EQ(records_of(tree), records_of(twin)) << seed << " " << k;
        }
        kelva_free_tree(tree);
        kelva_free_tree(twin);
    }
}

// The pools hand nodes out last released first, so what a fold or a release
// gave back, in which order, shows in the nodes handed out next.
TEST(TreeFold, ReleasesInTheRecursiveOrder) {
    // Takes nodes out in the reverse of the expected release order, then releases them in that
    // order again, which leaves both pools as they were found. Leaves and inner nodes are checked
    // apart, since separate pools do not show how their releases were interleaved.
    auto expect_handed_back = [](const std::vector<kelva_node*>& leaves, const std::vector<kelva_node*>& inner) {
        for (auto it = leaves.rbegin(); it != leaves.rend(); ++it) ASSERT_EQ(node_alloc(LEAF), *it);
        for (auto it = inner.rbegin(); it != inner.rend(); ++it) ASSERT_EQ(node_alloc(AND), *it);
        for (kelva_node* n : leaves) node_release(n);
        for (kelva_node* n : inner) node_release(n);
    };
    for (uint32_t seed = 200; seed < 210; ++seed) {
        kelva_srand(seed);
        kelva_node* tree = kelva_make_tree(5, int16_t(20 + seed % 7 * 30));
        std::vector<kelva_node*> released, leaves, inner;
        // The model must walk the tree and the kinds must be sorted before the fold, while all the
        // nodes are still in use.
        model_fold_releases(tree, released);
        for (kelva_node* n : released) (n->kind == LEAF ? leaves : inner).push_back(n);
        kelva_node* folded = kelva_fold(tree);
        expect_handed_back(leaves, inner);

        // Release: left subtree, right subtree, then the node.
        leaves.clear();
        inner.clear();
        auto post_order = [&](auto&& self, kelva_node* n) -> void {
            if (n->kind != LEAF) {
                self(self, n->left);
                self(self, n->right);
            }
            (n->kind == LEAF ? leaves : inner).push_back(n);
        };
        // The folded tree is listed before it is freed, for the same reason; each list keeps the
        // release order within its own pool.
        post_order(post_order, folded);
        kelva_free_tree(folded);
        expect_handed_back(leaves, inner);
    }
}
