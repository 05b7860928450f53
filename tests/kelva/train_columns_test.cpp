// The column path of training against the plain path: random trees on
// random data, example by example and epoch by epoch, and the cases that
// must go to the plain path.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "kelva/train_columns.h"
#include "kelva/train_core.h"
#include "platform/recording.h"
#include "tree_test_util.h"

using namespace tree_test;

namespace {

// Random examples over `width` bits. The desired bit is a small function of
// a few inputs (which a tree can learn, so min correct is reached) or noise
// (which it cannot).
struct random_set {
    std::vector<std::vector<uint8_t>> in_bytes, out_bytes;
    std::vector<bitvec> inputs, outputs;
    random_set(int width, int count, bool learnable, uint32_t seed) {
        model_rand r{seed};
        for (int i = 0; i < count; ++i) {
            std::vector<uint8_t> in(size_t((width + 7) / 8), 0);
            for (int b = 0; b < width; ++b)
                if (r.next() & 1) in[size_t(b / 8)] |= uint8_t(1u << (b % 8));
            auto bit = [&](int b) { return (in[size_t(b / 8)] >> (b % 8)) & 1; };
            int desired = learnable ? (bit(0) & bit(1 % width)) | (bit(2 % width) ^ bit(width / 2)) : r.next() & 1;
            in_bytes.push_back(in);
            out_bytes.push_back({uint8_t(desired << 1)});  // output bit 1
        }
        for (int i = 0; i < count; ++i) {
            inputs.push_back(bitvec{int16_t(width), in_bytes[size_t(i)].data()});
            outputs.push_back(bitvec{2, out_bytes[size_t(i)].data()});
        }
    }
    int16_t count() const { return int16_t(inputs.size()); }
};

// Two equal trees: a random one, or the text of a trained and folded one
// read back (only AND and OR, counters at 0 and 63).
struct twin_trees {
    kelva_node* plain;
    kelva_node* columns;
    twin_trees(int width, int leaves, bool folded, uint32_t seed, const random_set& set) {
        kelva_srand(seed);
        plain = kelva_make_tree(int16_t(width), int16_t(leaves));
        if (folded) {
            kelva_train(plain, set.inputs.data(), set.outputs.data(), 1, set.count(), set.count(), 2, 0);
            plain = kelva_fold(plain);
            std::string text = text_of(plain);
            kelva_free_tree(plain);
            plain = parse(text);
            columns = parse(text);
        } else {
            kelva_srand(seed);
            columns = kelva_make_tree(int16_t(width), int16_t(leaves));
        }
    }
    ~twin_trees() {
        kelva_free_tree(plain);
        kelva_free_tree(columns);
    }
};

std::string state_of(kelva_node* tree) {
    std::string out = text_of(tree);
    for (int c : counters_of(tree)) out += std::to_string(c) + ",";
    return out;
}

int plain_correct(kelva_node* tree, const random_set& set) {
    int n = 0;
    for (int i = 0; i < set.count(); ++i)
        n += kelva_evaluate(tree, &set.inputs[size_t(i)]) == bitvec_get(1, &set.outputs[size_t(i)]);
    return n;
}

struct case_size {
    int width, leaves, count, epochs;
};

#ifdef QZ_SANITIZE
const case_size sizes[] = {{5, 2, 1, 3}, {9, 33, 63, 4}, {24, 200, 130, 3}, {40, 300, 64, 3}, {12, 40, 1600, 2}};
#else
const case_size sizes[] = {{5, 2, 1, 3},      {9, 33, 63, 6},      {24, 200, 130, 6},
                           {40, 300, 64, 6},  {48, 2048, 400, 4},  {16, 700, 1000, 4},
                           {96, 4096, 501, 3}, {128, 16384, 250, 2}, {20, 100, 257, 4},
                           {16, 300, 2000, 3}};
#endif

}  // namespace

// Example by example the same answers, epoch by epoch the same kinds,
// counters and clean-pass counts, on learnable data and noise, for random
// and folded trees, on whole-set columns and on the window (sets smaller
// than one window, a last window cut short, several windows); after every
// example of the first epoch and at every epoch's end, every column is what
// its children and kind give.
TEST(TrainColumns, SameAsThePlainPathAfterEveryEpoch) {
    uint32_t seed = 1;
    for (column_layout layout : {column_layout::whole_set, column_layout::window})
        for (const case_size& size : sizes)
            for (bool learnable : {true, false})
                for (bool folded : {false, true}) {
                    ++seed;
                    random_set set(size.width, size.count, learnable, seed);
                    twin_trees trees(size.width, size.leaves, folded, seed, set);
                    auto trainer = column_trainer::make(trees.columns, set.inputs.data(), set.outputs.data(), 1,
                                                        set.count(), layout);
                    ASSERT_NE(trainer, nullptr);
                    ASSERT_EQ(trainer->layout(), layout);
                    model_rand draw{seed};
                    std::vector<int32_t> order(size_t(set.count()));
                    for (int epoch = 0; epoch < size.epochs; ++epoch) {
                        for (int32_t& i : order) i = int32_t(draw.next() % uint32_t(set.count()));
                        trainer->begin_epoch();
                        for (int k = 0; k < set.count(); ++k) {
                            int i = order[size_t(k)];
                            int desired = bitvec_get(1, &set.outputs[size_t(i)]);
                            ASSERT_EQ(trainer->train_place(order.data(), k, desired),
                                      train_example(trees.plain, &set.inputs[size_t(i)], desired))
                                << "leaves " << size.leaves << " epoch " << epoch << " example " << k;
                            if (epoch == 0) {
                                ASSERT_TRUE(trainer->columns_consistent())
                                    << "leaves " << size.leaves << " example " << k;
                            }
                        }
                        ASSERT_TRUE(trainer->columns_consistent()) << "leaves " << size.leaves << " epoch " << epoch;
                        trainer->sync();
                        ASSERT_EQ(state_of(trees.columns), state_of(trees.plain))
                            << "leaves " << size.leaves << " epoch " << epoch;
                        ASSERT_EQ(trainer->correct_count(), plain_correct(trees.plain, set));
                    }
                }
}

// kelva_train takes the column path; what it leaves and reports each epoch
// is what the plain epochs give: the same shuffles, estimates, clean
// passes, the early end once min correct is confirmed, and the generator's
// state after.
TEST(TrainColumns, WholeTrainingMatchesThePlainEpochs) {
    struct run {
        std::vector<std::string> states;
        std::vector<std::string> reports;
        int16_t reached = 0;
        uint32_t rng_after = 0;
    };
    auto report_text = [](const train_epoch_report& r) {
        return std::to_string(r.epoch) + " " + std::to_string(r.estimated) + " " + std::to_string(r.actual) +
               (r.clean_pass ? " clean" : "");
    };
    uint32_t seed = 50;
    int runs = 0, reached = 0;
    for (const case_size& size : sizes)
        for (bool learnable : {true, false}) {
            ++seed;
            random_set set(size.width, size.count, learnable, seed);
            twin_trees trees(size.width, size.leaves, false, seed, set);
            // Reached on learnable data, not on noise.
            int16_t min_correct = int16_t(learnable ? size.count * 3 / 4 : size.count);

            run columns;
            struct observed {
                run* r;
                kelva_node* tree;
                decltype(report_text)* text;
            } context{&columns, trees.columns, &report_text};
            train_hooks observer;
            observer.context = &context;
            observer.epoch_done = [](void* c, const train_epoch_report& report) {
                auto* o = static_cast<observed*>(c);
                o->r->states.push_back(state_of(o->tree));
                o->r->reports.push_back((*o->text)(report));
            };
            kelva_srand(seed);
            columns.reached = kelva_train_observed(trees.columns, set.inputs.data(), set.outputs.data(), 1,
                                                   set.count(), min_correct, int16_t(size.epochs), 0, observer)
                                  .reached;
            columns.rng_after = kelva_rand_state();

            // The epochs as the plain path runs them.
            run plain;
            uint32_t state = seed;
            std::vector<int> order(size_t(set.count()));
            for (int i = 0; i < set.count(); ++i) order[size_t(i)] = i;
            for (int epoch = 0; epoch < size.epochs; ++epoch) {
                if (set.count() >= 2)
                    for (int s = 0; s < set.count(); ++s) {
                        int a = kelva_rand_on(&state) % set.count(), b;
                        do b = kelva_rand_on(&state) % set.count();
                        while (b == a);
                        std::swap(order[size_t(a)], order[size_t(b)]);
                    }
                int estimated = 0;
                for (int k = 0; k < set.count(); ++k) {
                    int i = order[size_t(k)];
                    if (train_example(trees.plain, &set.inputs[size_t(i)], bitvec_get(1, &set.outputs[size_t(i)])) &&
                        ++estimated == min_correct) {
                        plain.reached = 1;
                        break;
                    }
                }
                bool clean = plain.reached || epoch == size.epochs - 1;
                int actual = clean ? plain_correct(trees.plain, set) : 0;
                plain.states.push_back(state_of(trees.plain));
                plain.reports.push_back(report_text({int16_t(epoch), int16_t(estimated), int16_t(actual), clean}));
                if (clean && actual >= min_correct) break;
            }
            plain.rng_after = state;

            EXPECT_EQ(columns.reports, plain.reports) << "leaves " << size.leaves;
            EXPECT_EQ(columns.states, plain.states) << "leaves " << size.leaves;
            EXPECT_EQ(columns.reached, plain.reached) << "leaves " << size.leaves;
            EXPECT_EQ(columns.rng_after, plain.rng_after) << "leaves " << size.leaves;
            ++runs;
            reached += plain.reached;
        }
    // Both endings occur: min correct confirmed early, and all epochs run.
    EXPECT_GT(reached, 0);
    EXPECT_LT(reached, runs);
}

// What the plain path must train: where it would show an assertion, meet a
// node it does not know, or where the columns would pass the memory cap.
TEST(TrainColumns, LeavesToThePlainPath) {
    random_set set(8, 20, true, 3);
    auto make = [&](kelva_node* tree, int16_t output_bit = 1, int16_t count = 20) {
        return column_trainer::make(tree, set.inputs.data(), set.outputs.data(), output_bit, count) != nullptr;
    };
    struct row {
        const char* text;
        bool columns;
    };
    const row rows[] = {{"0 7 &", true}, {"0 8 &", false}, {"!7 3 | 2 L", true}, {"7", true}, {"9", false}};
    for (const row& r : rows) {
        kelva_node* tree = parse(r.text);
        EXPECT_EQ(make(tree), r.columns) << r.text;
        kelva_free_tree(tree);
    }
    kelva_node* tree = parse("0 1 &");
    EXPECT_FALSE(make(tree, 2));   // past the output vectors
    EXPECT_FALSE(make(tree, -1));  // a negative output bit
    EXPECT_FALSE(make(tree, 1, 0));
    tree->left->complement = 2;
    EXPECT_FALSE(make(tree));
    tree->left->complement = 1;
    tree->left->kind = 5;
    EXPECT_FALSE(make(tree));
    tree->left->kind = LEAF;
    EXPECT_TRUE(make(tree));
    tree->left_only_count = 64;  // a counter training never leaves 0 .. 63 for
    EXPECT_FALSE(make(tree));
    tree->left_only_count = -1;
    EXPECT_FALSE(make(tree));
    tree->left_only_count = 40;  // counters of a LEFT under the kind AND
    EXPECT_FALSE(make(tree));
    tree->left_only_count = 0;
    kelva_free_tree(tree);

    // Whole-set columns up to 1,024 examples and, below 2,048, up to 1,024
    // plus a quarter of the columns (inner nodes and leaves' pairs; at most
    // 16 pairs here); the window past them. Any size takes a column path.
    std::vector<uint8_t> byte(1, 0);
    std::vector<uint8_t> out(1, 0);
    struct size_case {
        int32_t leaves, examples;
        column_layout layout;
    };
    const size_case size_cases[] = {{4, 1024, column_layout::whole_set},    {4, 1030, column_layout::window},
                                    {16384, 1024, column_layout::whole_set}, {4, 1, column_layout::whole_set},
                                    {769, 16384, column_layout::window},     {4, 100000, column_layout::window},
                                    {4096, 1500, column_layout::whole_set},  {1024, 1500, column_layout::window},
                                    {16384, 2047, column_layout::whole_set}, {16384, 2048, column_layout::window}};
    for (size_case c : size_cases) {
        std::vector<bitvec> many(static_cast<size_t>(c.examples), bitvec{8, byte.data()});
        std::vector<bitvec> many_out(static_cast<size_t>(c.examples), bitvec{1, out.data()});
        kelva_srand(1);
        kelva_node* big = kelva_make_tree(8, int16_t(c.leaves));
        auto trainer = column_trainer::make(big, many.data(), many_out.data(), 0, c.examples);
        ASSERT_NE(trainer, nullptr) << c.leaves << " leaves, " << c.examples << " examples";
        EXPECT_EQ(trainer->layout(), c.layout) << c.leaves << " leaves, " << c.examples << " examples";
        trainer.reset();
        kelva_free_tree(big);
    }
}

// The census that sizes a training counts every node of the tree, also past
// a node that sends it to the plain path, and counts the column tables only
// for a tree the column path takes (the order table always).
TEST(TrainColumns, CensusCountsTheWholeTreeAndThePathsHeap) {
    constexpr int width = 8;
    constexpr int32_t count = 20;
    const size_t order = count * sizeof(int32_t);
    struct row {
        const char* text;
        size_t inner, leaves;
        bool columns;
    };
    const row rows[] = {{"7", 0, 1, true},           {"0 7 &", 1, 2, true},         {"!7 3 | 2 L", 2, 3, true},
                        {"9 0 1 & |", 2, 3, false},  {"0 1 & 8 |", 2, 3, false},   {"9", 0, 1, false}};
    for (const row& r : rows) {
        kelva_node* tree = parse(r.text);
        const kelva_training_census census = kelva_census_of_training(tree, width, count);
        EXPECT_EQ(census.inner, r.inner) << r.text;
        EXPECT_EQ(census.leaves, r.leaves) << r.text;
        if (r.columns)
            EXPECT_GT(census.heap_bytes, order) << r.text;
        else
            EXPECT_EQ(census.heap_bytes, order) << r.text;
        EXPECT_EQ(kelva_census_of_training(tree, width, 0).heap_bytes, 0u) << r.text;
        kelva_free_tree(tree);
    }
    // A counter outside 0 .. 63 at the root: the plain path, every node counted.
    kelva_node* tree = parse("0 1 & 2 |");
    tree->left_only_count = 64;
    const kelva_training_census census = kelva_census_of_training(tree, width, count);
    EXPECT_EQ(census.inner, 2u);
    EXPECT_EQ(census.leaves, 3u);
    EXPECT_EQ(census.heap_bytes, order);
    kelva_free_tree(tree);
}

// A tree the plain path would assert on still trains there, with its
// messages: a leaf past the input width.
TEST(TrainColumns, PlainPathKeepsTheAssertionMessages) {
    recording_scope rec;
    random_set set(8, 4, true, 9);
    kelva_node* tree = parse("0 9 |");
    kelva_train(tree, set.inputs.data(), set.outputs.data(), 1, set.count(), 5, 1, 0);
    bool asserted = false;
    for (const auto& call : rec.backend.calls) asserted |= call.text == "..\\kelva, Line 1835";
    EXPECT_TRUE(asserted);
    kelva_free_tree(tree);
}

// A stop in the middle of an epoch leaves the tree as the plain path leaves
// it after the same examples, on whole-set columns and in a window.
TEST(TrainColumns, StopMidEpochLeavesThePlainPathsTree) {
    struct stop_case {
        int count, stop_after;
    };
    for (stop_case c : {stop_case{130, 0}, stop_case{130, 1}, stop_case{130, 57}, stop_case{130, 200},
                        stop_case{1700, 300}, stop_case{1700, 1800}}) {
        random_set set(24, c.count, true, 77);
        const int stop_after = c.stop_after;
        twin_trees trees(24, 200, false, 77, set);
        struct countdown {
            int left;
        } context{stop_after};
        train_hooks hooks;
        hooks.context = &context;
        hooks.before_example = [](void* c) { return static_cast<countdown*>(c)->left-- > 0; };
        uint32_t state = 5;
        train_outcome outcome =
            kelva_train_tree(trees.columns, set.inputs.data(), set.outputs.data(), 1, set.count(), c.count + 1, 3, &state, hooks);
        EXPECT_TRUE(outcome.stopped);

        // The same examples on the plain path: the shuffles as the core draws them.
        uint32_t plain_state = 5;
        std::vector<int> order(size_t(set.count()));
        for (int i = 0; i < set.count(); ++i) order[size_t(i)] = i;
        int done = 0;
        for (int epoch = 0; done < stop_after; ++epoch) {
            for (int s = 0; s < set.count(); ++s) {
                int a = kelva_rand_on(&plain_state) % set.count(), b;
                do b = kelva_rand_on(&plain_state) % set.count();
                while (b == a);
                std::swap(order[size_t(a)], order[size_t(b)]);
            }
            for (int k = 0; k < set.count() && done < stop_after; ++k, ++done) {
                int i = order[size_t(k)];
                train_example(trees.plain, &set.inputs[size_t(i)], bitvec_get(1, &set.outputs[size_t(i)]));
            }
        }
        EXPECT_EQ(state_of(trees.columns), state_of(trees.plain)) << c.count << " examples, " << stop_after;
    }
}
