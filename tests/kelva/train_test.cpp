// Training: adaptation of single nodes, the epoch loop, its status texts,
// the stop flag, the yield and the draws of the shuffle.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kelva/train_core.h"
#include "platform/recording.h"
#include "tree_test_util.h"

using namespace tree_test;

namespace {

// Sets the counters of the inner nodes in pre-order (left_only, right_only
// pairs) and the kinds they give.
void set_counters(kelva_node* tree, const std::vector<int>& counts) {
    size_t k = 0;
    each_node(tree, [&](kelva_node* n) {
        if (n->kind == LEAF) return;
        n->left_only_count = int8_t(counts[k++]);
        n->right_only_count = int8_t(counts[k++]);
        n->kind = kind_from_counts(n);
    });
}

std::string spaces(int n) { return std::string(size_t(n), ' '); }

std::string status(const std::string& a, const std::string& b, const std::string& c) {
    return a + "\n" + b + "\n" + c;
}

std::vector<recorded_call> status_calls(const recording_backend& b) {
    std::vector<recorded_call> out;
    for (const auto& c : b.calls)
        if (c.service.rfind("status_", 0) == 0) out.push_back(c);
    return out;
}

}  // namespace

// One adaptation after an evaluation. Inputs: bit 0 = 1, bit 1 = 0, bit 2
// = 1, bit 3 = 0, so each child node over (0, 1) or (2, 3) sees the
// left-only case and moves its left_only_count when it is adapted.
TEST(TrainAdapt, MovesTheResponsibleCounters) {
    struct row {
        const char* name;
        const char* text;
        std::vector<int> before;
        unsigned input;
        int desired;
        std::vector<int> after;
    };
    const row rows[] = {
        // AND with left 1, right 0, desired 1: becomes LEFT, both children adapted.
        {"and_to_left", "0 1 L 2 3 & &", {31, 31, 32, 31, 31, 31}, 5, 1, {32, 31, 33, 31, 32, 31}},
        // OR with both children 1, desired 1: nothing moves, nobody adapted.
        {"or_settled", "0 1 L 2 3 L |", {32, 32, 32, 31, 32, 31}, 5, 1, {32, 32, 32, 31, 32, 31}},
        // OR with both children 1, desired 0: both children are responsible.
        {"or_both_wrong", "0 1 L 2 3 L |", {32, 32, 32, 31, 32, 31}, 5, 0, {32, 32, 31, 31, 31, 31}},
        // AND whose left gave 0, desired 0: the right is evaluated, gives 0, spared.
        {"and_settled", "0 1 & 2 3 & &", {31, 31, 31, 31, 31, 31}, 5, 0, {31, 31, 31, 31, 31, 31}},
        // AND with left 0 and right 1, desired 1: right_only_count moves;
        // the left child is responsible, the right one (left 0 under RIGHT) too.
        {"and_to_right", "0 1 & 2 3 L &", {31, 31, 31, 31, 32, 31}, 5, 1, {31, 32, 32, 31, 33, 31}},
        // Saturation at both bounds.
        {"top", "0 1 &", {63, 0}, 1, 1, {63, 0}},
        {"bottom", "0 1 &", {63, 0}, 2, 0, {63, 0}},
        {"down_from_top", "0 1 &", {63, 0}, 1, 0, {62, 0}},
    };
    for (const row& r : rows) {
        kelva_node* tree = parse(r.text);
        ASSERT_NE(tree, nullptr) << r.name;
        set_counters(tree, r.before);
        input in(r.input, 4);
        kelva_evaluate(tree, &in.v);
        adapt_node(tree, &in.v, r.desired);
        EXPECT_EQ(counters_of(tree), r.after) << r.name;
        each_node(tree, [&](kelva_node* n) {
            if (n->kind != LEAF) {
                EXPECT_EQ(n->kind, kind_from_counts(n)) << r.name;
            }
        });
        kelva_free_tree(tree);
    }
}

TEST(TrainAdapt, SkippedChildIsEvaluatedDuringAdaptation) {
    kelva_node* tree = parse("0 1 & 2 3 & &");
    set_counters(tree, {31, 31, 31, 31, 31, 31});
    input in(5, 4);
    kelva_evaluate(tree, &in.v);
    ASSERT_EQ(tree->right_value, NOT_EVALUATED);
    adapt_node(tree, &in.v, 0);
    EXPECT_EQ(tree->right_value, 0);
    EXPECT_EQ(tree->right->left_value, 1);
    EXPECT_EQ(tree->right->right_value, 0);
    kelva_free_tree(tree);
}

TEST(TrainExample, AdaptsAgainWhenStillWrong) {
    // AND over (1, 0) with desired 1: one step makes it LEFT (right), the
    // second adaptation is not needed. From 30 it takes both adaptations.
    kelva_node* tree = parse("0 1 &");
    input in(1, 2);
    set_counters(tree, {31, 31});
    EXPECT_EQ(train_example(tree, &in.v, 1), 1);
    EXPECT_EQ(counters_of(tree), (std::vector<int>{32, 31}));
    set_counters(tree, {30, 31});
    EXPECT_EQ(train_example(tree, &in.v, 1), 0);
    EXPECT_EQ(counters_of(tree), (std::vector<int>{32, 31}));
    kelva_free_tree(tree);
}

TEST(Train, StatusTextsOfEveryEpoch) {
    recording_scope rec;
    kelva_node* tree = parse("0");
    training_set set(2, [](unsigned x) { return x & 1u; });
    int16_t result = kelva_train(tree, set.inputs.data(), set.outputs.data(), 0, set.count(), 5, 3, 1);
    EXPECT_EQ(result, 0);
    auto calls = status_calls(rec.backend);
    ASSERT_EQ(calls.size(), 5u);
    EXPECT_EQ(calls[0].service, "status_show");
    EXPECT_EQ(calls[0].text, status("Beginning Training...", " ", " "));
    for (int e = 0; e < 3; ++e) {
        EXPECT_EQ(calls[1 + e].service, "status_scroll_and_paint");
        std::string third = e == 2 ? "Actual number correct was 4   " : spaces(35);
        EXPECT_EQ(calls[1 + e].text,
                  status("Epoch : " + std::to_string(e) + spaces(20),
                         "Estimated number correct was 4   ", third));
    }
    EXPECT_EQ(calls[4].service, "status_hide");
    kelva_free_tree(tree);
}

TEST(Train, StopsEarlyOnceAClearPassConfirms) {
    recording_scope rec;
    kelva_node* tree = parse("0");
    training_set set(3, [](unsigned x) { return x & 1u; });
    int16_t result = kelva_train(tree, set.inputs.data(), set.outputs.data(), 0, set.count(), 3, 10, 1);
    EXPECT_EQ(result, 1);
    auto calls = status_calls(rec.backend);
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[1].text, status("Epoch : 0" + spaces(20), "Estimated number correct was 3   ",
                                    "Actual number correct was 8   "));
    EXPECT_EQ(calls[2].service, "status_hide");
    kelva_free_tree(tree);
}

TEST(Train, QuietTrainingShowsNothing) {
    recording_scope rec;
    kelva_srand(4);
    kelva_node* tree = kelva_make_tree(3, 8);
    training_set set(3, [](unsigned x) { return x == 5; });
    kelva_train(tree, set.inputs.data(), set.outputs.data(), 0, set.count(), 8, 4, 0);
    EXPECT_TRUE(status_calls(rec.backend).empty());
    EXPECT_TRUE(rec.backend.boxes().empty());
    kelva_free_tree(tree);
}

TEST(Train, NoEpochsTouchesNothing) {
    recording_scope rec;
    kelva_srand(8);
    kelva_node* tree = kelva_make_tree(3, 8);
    std::vector<int> before = counters_of(tree);
    training_set set(3, [](unsigned x) { return x & 1u; });
    kelva_srand(99);
    EXPECT_EQ(kelva_train(tree, set.inputs.data(), set.outputs.data(), 0, set.count(), 1, 0, 1), 0);
    EXPECT_EQ(counters_of(tree), before);
    EXPECT_EQ(rec.backend.services(), (std::vector<std::string>{"status_show", "status_hide"}));
    model_rand r{99};
    EXPECT_EQ(kelva_rand(), r.next());
    kelva_free_tree(tree);
}

TEST(Train, StopFlagEndsBeforeTheFirstExample) {
    recording_scope rec;
    kelva_srand(12);
    kelva_node* tree = kelva_make_tree(3, 8);
    std::vector<int> before = counters_of(tree);
    training_set set(3, [](unsigned x) { return x & 1u; });
    kelva_stop_requested = 1;
    int16_t result = kelva_train(tree, set.inputs.data(), set.outputs.data(), 0, set.count(), 1, 5, 1);
    kelva_stop_requested = 0;
    EXPECT_EQ(result, 0);
    EXPECT_EQ(counters_of(tree), before);
    // Shown, never scrolled nor hidden.
    EXPECT_EQ(rec.backend.services(), (std::vector<std::string>{"status_show"}));
    kelva_free_tree(tree);
}

// The shuffle draws a, then b until b differs from a, count times per
// epoch; a one-leaf tree draws nothing else.
TEST(Train, ShuffleDrawOrder) {
    for (int width : {1, 2}) {
        training_set set(width, [](unsigned x) { return x & 1u; });
        if (width == 2) {  // three examples, to make the modulus odd
            set.inputs.pop_back();
            set.outputs.pop_back();
        }
        int count = set.count();
        kelva_node* tree = parse("0");
        kelva_srand(777);
        kelva_train(tree, set.inputs.data(), set.outputs.data(), 0, int16_t(count), 100, 3, 0);
        model_rand r{777};
        for (int epoch = 0; epoch < 3; ++epoch)
            for (int s = 0; s < count; ++s) {
                int a = r.next() % count;
                while (r.next() % count == a) {
                }
            }
        EXPECT_EQ(kelva_rand(), r.next()) << count << " examples";
        kelva_free_tree(tree);
    }
}

// Past 32,768 examples each place of the shuffle is two draws, the first
// the high part: r = first * 32768 + second, then r mod count.
TEST(Train, LargeShuffleDrawsTwicePerPlace) {
    // Known answers from seed 1, whose first draws are 41, 18467, 6334, 26500.
    struct known {
        int32_t n;
        int32_t place;
        int draws;
    };
    for (known k : {known{2, 1, 1}, known{32768, 41, 1}, known{32769, 18426, 2}, known{40000, 1955, 2},
                    known{INT32_MAX, 1361955, 2}}) {
        uint32_t state = 1;
        EXPECT_EQ(kelva_draw_below_on(&state, k.n), k.place) << k.n;
        model_rand r{1};
        for (int d = 0; d < k.draws; ++d) r.next();
        EXPECT_EQ(state, r.state) << k.n;
    }

    // The training order of 40,000 examples: a, then b until it differs.
    const int count = 40000;
    std::vector<bitvec> inputs(count), outputs(count);
    std::vector<uint8_t> bit(count);
    for (int i = 0; i < count; ++i) {
        bit[i] = uint8_t(i % 3 == 0);
        inputs[i] = bitvec{1, &bit[i]};
        outputs[i] = bitvec{1, &bit[i]};
    }
    kelva_node* tree = parse("0");
    kelva_srand(4242);
    kelva_train(tree, inputs.data(), outputs.data(), 0, count, count + 1, 2, 0);
    model_rand r{4242};
    for (int epoch = 0; epoch < 2; ++epoch)
        for (int s = 0; s < count; ++s) {
            int a = r.below(count);
            while (r.below(count) == a) {
            }
        }
    EXPECT_EQ(kelva_rand(), r.next());
    kelva_free_tree(tree);
}

TEST(Train, FewerThanTwoExamplesTrainWithoutShuffling) {
    training_set set(1, [](unsigned) { return 1u; });
    kelva_node* tree = parse("0 0 &");
    kelva_srand(50);
    EXPECT_EQ(kelva_train(tree, set.inputs.data() + 1, set.outputs.data() + 1, 0, 1, 1, 3, 0), 1);
    model_rand r{50};
    EXPECT_EQ(kelva_rand(), r.next());
    kelva_free_tree(tree);
}

TEST(Train, YieldsAtMostOncePerSecond) {
    recording_scope rec;
    kelva_node* tree = parse("0 1 &");
    training_set set(4, [](unsigned x) { return x & 1u; });
    rec.backend.now_ms = 1000000007u;
    kelva_yield(1000);  // settles the time of the last look
    rec.backend.now_ms += 1001;
    rec.backend.waiting_messages = 5;
    rec.backend.calls.clear();
    kelva_train(tree, set.inputs.data(), set.outputs.data(), 0, set.count(), 100, 3, 0);
    EXPECT_EQ(rec.backend.pumped, 1);
    kelva_free_tree(tree);
}

// The clock is looked at less often while examples are quick, and before
// every example once they are slow (readings 50 ms apart): the yield still
// comes as soon as its second is up.
TEST(Train, ReadsTheClockLessOftenWhileExamplesAreQuick) {
    struct counting_clock : recording_backend {
        uint32_t step = 0;
        int reads = 0;
        uint32_t tick_count() override {
            ++reads;
            return now_ms += step;
        }
    };
    struct row {
        uint32_t step;
        int least, most;
    };
    const int examples = 16 * 100;  // 100 epochs of the 16 examples below
    for (const row& r : {row{0, 1, 40}, row{50, examples, 3 * examples}}) {
        counting_clock clock;
        clock.step = r.step;
        platform_backend* previous = &platform_current();
        platform_install(&clock);
        kelva_node* tree = parse("0 1 &");
        training_set set(4, [](unsigned x) { return x & 1u; });
        kelva_train(tree, set.inputs.data(), set.outputs.data(), 0, set.count(), 100, 100, 0);
        platform_install(previous);
        EXPECT_GE(clock.reads, r.least) << r.step;
        EXPECT_LE(clock.reads, r.most) << r.step;
        kelva_free_tree(tree);
    }
}

TEST(Train, LearnsAndRepeatsUnderTheSameSeed) {
    training_set set(6, [](unsigned x) { return ((x & 1u) && (x & 2u)) || (x & 4u); });
    std::vector<int> first;
    for (int run = 0; run < 2; ++run) {
        kelva_srand(2718);
        kelva_node* tree = kelva_make_tree(6, 128);
        int16_t reached =
            kelva_train(tree, set.inputs.data(), set.outputs.data(), 0, set.count(), set.count(), 40, 0);
        EXPECT_EQ(reached, 1);
        int correct = 0;
        for (size_t i = 0; i < set.inputs.size(); ++i)
            correct += kelva_evaluate(tree, &set.inputs[i]) == bitvec_get(0, &set.outputs[i]);
        EXPECT_EQ(correct, set.count());
        if (run == 0)
            first = counters_of(tree);
        else
            EXPECT_EQ(counters_of(tree), first);
        kelva_free_tree(tree);
    }
}

// The core on a state of its own trains as kelva_train does from the global
// state, reports every epoch, and ends where the global state ends; the
// skip gives the same state without training.
TEST(TrainCore, MatchesTrainingOnTheGlobalGenerator) {
    training_set set(5, [](unsigned x) { return (x & 3u) == 3u || (x & 16u); });
    for (int16_t min_correct : {int16_t(20), set.count()}) {
        kelva_srand(31337);
        kelva_node* sequential = kelva_make_tree(5, 64);
        kelva_srand(31337);
        kelva_node* core = kelva_make_tree(5, 64);
        uint32_t start = kelva_rand_state();

        int16_t reached =
            kelva_train(sequential, set.inputs.data(), set.outputs.data(), 0, set.count(), min_correct, 12, 0);
        uint32_t end = kelva_rand_state();

        std::vector<train_epoch_report> reports;
        train_hooks hooks;
        hooks.epoch_done = [](void* c, const train_epoch_report& r) {
            static_cast<std::vector<train_epoch_report>*>(c)->push_back(r);
        };
        hooks.context = &reports;
        uint32_t state = start;
        train_outcome outcome = kelva_train_tree(core, set.inputs.data(), set.outputs.data(), 0, set.count(),
                                                 min_correct, 12, &state, hooks);
        EXPECT_EQ(outcome.reached, reached);
        EXPECT_FALSE(outcome.stopped);
        EXPECT_EQ(state, end);
        EXPECT_EQ(text_of(core), text_of(sequential));
        EXPECT_EQ(counters_of(core), counters_of(sequential));
        ASSERT_EQ(size_t(outcome.epochs_run), reports.size());
        for (size_t e = 0; e < reports.size(); ++e) EXPECT_EQ(reports[e].epoch, int16_t(e));
        EXPECT_TRUE(reports.back().clean_pass);

        uint32_t skipped = start;
        for (int e = 0; e < outcome.epochs_run; ++e) kelva_skip_shuffle(&skipped, set.count());
        EXPECT_EQ(skipped, end);
        kelva_free_tree(sequential);
        kelva_free_tree(core);
    }
}

TEST(TrainCore, StopsWhenTheHookSaysSoAndCountsTheEpochBegun) {
    training_set set(3, [](unsigned x) { return x & 1u; });
    kelva_node* tree = parse("0 1 &");
    int calls = 0;
    train_hooks hooks;
    hooks.before_example = [](void* c) { return ++*static_cast<int*>(c) <= 10; };
    hooks.context = &calls;
    uint32_t state = 5;
    train_outcome outcome =
        kelva_train_tree(tree, set.inputs.data(), set.outputs.data(), 0, set.count(), 100, 5, &state, hooks);
    EXPECT_TRUE(outcome.stopped);
    EXPECT_EQ(outcome.reached, 0);
    EXPECT_EQ(outcome.epochs_run, 2);  // 8 examples, then the third of the second epoch
    uint32_t expected = 5;
    kelva_skip_shuffle(&expected, set.count());
    kelva_skip_shuffle(&expected, set.count());
    EXPECT_EQ(state, expected);
    kelva_free_tree(tree);
}
