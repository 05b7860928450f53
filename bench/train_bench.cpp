// Training, phase by phase, on the column path and on the plain path, for
// trees of 256 to 16,384 leaves and training sets of 250 to 4,000 examples:
// setting up the columns, one epoch of examples, and the clean pass. The
// counters give the work per example: on the plain path the node
// operations of the two evaluations, the lazy evaluations of the walks and
// the walks; on the column path the walks' visits and the columns computed
// again.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "kelva/kelva.h"
#include "kelva/train_columns.h"
#include "kelva/tree_nodes.h"

namespace {

constexpr int width = 64;

// Examples over 64 bits whose desired bit is partly learnable: whether more
// than half of bits 0 .. 15 are set, flipped where bits 20 and 40 both are.
struct example_set {
    std::vector<std::vector<uint8_t>> bytes;
    std::vector<uint8_t> out_bytes;
    std::vector<bitvec> inputs, outputs;
    explicit example_set(int count) : out_bytes(size_t(count)) {
        kelva_srand(3);
        for (int i = 0; i < count; ++i) {
            std::vector<uint8_t> in(width / 8);
            for (auto& b : in) b = uint8_t(kelva_rand() & 0xFF);
            int low = __builtin_popcount(in[0] | (in[1] << 8));
            out_bytes[size_t(i)] = uint8_t((low > 8) ^ ((in[2] >> 4) & (in[5]) & 1));
            bytes.push_back(in);
        }
        for (int i = 0; i < count; ++i) {
            inputs.push_back(bitvec{width, bytes[size_t(i)].data()});
            outputs.push_back(bitvec{1, &out_bytes[size_t(i)]});
        }
    }
    int count() const { return int(inputs.size()); }
    int desired(int i) const { return out_bytes[size_t(i)]; }
};

// The order of one epoch: a fixed shuffle per epoch number.
std::vector<int> epoch_order(int count, uint32_t epoch) {
    std::vector<int> order(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) order[size_t(i)] = i;
    uint32_t s = epoch * 2654435761u + 1;
    for (int i = count - 1; i > 0; --i) {
        s = s * 214013u + 2531011u;
        std::swap(order[size_t(i)], order[(s >> 8) % uint32_t(i + 1)]);
    }
    return order;
}

// The plain path's node operations for one example, counted on a copy of
// its rules: evaluations, lazy evaluations inside the walks, walk visits.
struct op_counter {
    uint64_t evaluation = 0, walk = 0;
    int evaluate(kelva_node* n, const bitvec* v) {
        ++evaluation;
        if (n->kind == LEAF) return bitvec_get(n->bit_index, v) != n->complement;
        if (n->kind == RIGHT) {
            n->left_value = NOT_EVALUATED;
            return n->right_value = uint8_t(evaluate(n->right, v));
        }
        n->right_value = NOT_EVALUATED;
        int lv = n->left_value = uint8_t(evaluate(n->left, v));
        if (n->kind == LEFT || lv == (n->kind & 1)) return lv;
        return n->right_value = uint8_t(evaluate(n->right, v));
    }
    void adapt(kelva_node* n, const bitvec* v, int desired) {
        if (n->kind == LEAF) return;
        ++walk;
        int lv = n->left_value == NOT_EVALUATED ? (n->left_value = uint8_t(evaluate(n->left, v))) : n->left_value;
        int rv = n->right_value == NOT_EVALUATED ? (n->right_value = uint8_t(evaluate(n->right, v))) : n->right_value;
        if (lv != rv) {
            int8_t& c = lv ? n->left_only_count : n->right_only_count;
            if (desired) {
                if (c < kelva_count_max) ++c;
            } else if (c > 0) {
                --c;
            }
            n->kind = kind_from_counts(n);
        }
        auto fixes = [&](int value) { return value == desired && n->kind == (value ? OR : AND); };
        if (!fixes(rv)) adapt(n->left, v, desired);
        if (!fixes(lv)) adapt(n->right, v, desired);
    }
    int train(kelva_node* tree, const bitvec* v, int desired) {
        evaluate(tree, v);
        adapt(tree, v, desired);
        int ok = evaluate(tree, v) == desired;
        if (!ok) adapt(tree, v, desired);
        return ok;
    }
};

// A tree of `leaves` leaves trained for two epochs first, so that the
// measured epochs see counters away from their start.
kelva_node* warm_tree(const example_set& set, int leaves) {
    kelva_srand(7);
    kelva_node* tree = kelva_make_tree(width, int16_t(leaves));
    for (uint32_t e = 0; e < 2; ++e)
        for (int i : epoch_order(set.count(), e)) train_example(tree, &set.inputs[size_t(i)], set.desired(i));
    return tree;
}

void sizes(benchmark::internal::Benchmark* b) {
    for (int leaves : {256, 1024, 4096, 16384})
        for (int examples : {250, 1000, 4000}) b->Args({leaves, examples});
}

void BM_ColumnSetup(benchmark::State& state) {
    example_set set(int(state.range(1)));
    kelva_node* tree = warm_tree(set, int(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(
            column_trainer::make(tree, set.inputs.data(), set.outputs.data(), 0, int16_t(set.count()), column_layout::whole_set));
    kelva_free_tree(tree);
}
BENCHMARK(BM_ColumnSetup)->Apply(sizes)->Unit(benchmark::kMicrosecond);

// One epoch on the column path; items are example-epochs.
void BM_EpochColumns(benchmark::State& state) {
    example_set set(int(state.range(1)));
    kelva_node* tree = warm_tree(set, int(state.range(0)));
    auto trainer = column_trainer::make(tree, set.inputs.data(), set.outputs.data(), 0, int16_t(set.count()), column_layout::whole_set);
    uint32_t epoch = 2;
    for (auto _ : state) {
        for (int i : epoch_order(set.count(), epoch)) trainer->train_example(i, set.desired(i));
        ++epoch;
    }
    auto work = trainer->work();
    double examples = double(state.iterations()) * set.count();
    state.SetItemsProcessed(int64_t(examples));
    state.counters["visits"] = double(work.visits) / examples;
    state.counters["columns"] = double(work.columns) / examples;
    trainer.reset();
    kelva_free_tree(tree);
}
BENCHMARK(BM_EpochColumns)->Apply(sizes)->Unit(benchmark::kMicrosecond);

// One epoch in each layout of the columns (a window trainer builds its
// windows inside the epoch, whole-set columns are built once before), for
// the choice between them: arguments leaves, examples, layout (0 whole
// set, 1 window).
void BM_EpochLayouts(benchmark::State& state) {
    example_set set(int(state.range(1)));
    kelva_node* tree = warm_tree(set, int(state.range(0)));
    const auto layout = state.range(2) ? column_layout::window : column_layout::whole_set;
    uint32_t epoch = 2;
    auto trainer = column_trainer::make(tree, set.inputs.data(), set.outputs.data(), 0, set.count(), layout);
    for (auto _ : state) {
        std::vector<int> shuffled = epoch_order(set.count(), epoch);
        std::vector<int32_t> order(shuffled.begin(), shuffled.end());
        trainer->begin_epoch();
        for (int32_t k = 0; k < set.count(); ++k) trainer->train_place(order.data(), k, set.desired(order[size_t(k)]));
        ++epoch;
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * set.count());
    trainer.reset();
    kelva_free_tree(tree);
}
BENCHMARK(BM_EpochLayouts)
    ->ArgsProduct({{64, 256, 1024, 4096, 16384}, {256, 512, 768, 1024, 1536, 2048, 3072, 4096, 8192}, {0, 1}})
    ->Unit(benchmark::kMicrosecond);

// One epoch on the plain path; the node operations are counted on the
// same epochs of a twin tree.
void BM_EpochPlain(benchmark::State& state) {
    example_set set(int(state.range(1)));
    kelva_node* tree = warm_tree(set, int(state.range(0)));
    kelva_node* twin = warm_tree(set, int(state.range(0)));
    uint32_t epoch = 2;
    op_counter ops;
    for (auto _ : state) {
        std::vector<int> order = epoch_order(set.count(), epoch);
        for (int i : order) train_example(tree, &set.inputs[size_t(i)], set.desired(i));
        state.PauseTiming();
        for (int i : order) ops.train(twin, &set.inputs[size_t(i)], set.desired(i));
        state.ResumeTiming();
        ++epoch;
    }
    double examples = double(state.iterations()) * set.count();
    state.SetItemsProcessed(int64_t(examples));
    state.counters["evaluation_ops"] = double(ops.evaluation) / examples;
    state.counters["walk_ops"] = double(ops.walk) / examples;
    kelva_free_tree(tree);
    kelva_free_tree(twin);
}
BENCHMARK(BM_EpochPlain)->Apply(sizes)->Unit(benchmark::kMicrosecond);

// The clean pass: a popcount of the root's column against one evaluation
// per example.
void BM_CleanPassColumns(benchmark::State& state) {
    example_set set(int(state.range(1)));
    kelva_node* tree = warm_tree(set, int(state.range(0)));
    auto trainer = column_trainer::make(tree, set.inputs.data(), set.outputs.data(), 0, int16_t(set.count()), column_layout::whole_set);
    for (auto _ : state) benchmark::DoNotOptimize(trainer->correct_count());
    trainer.reset();
    kelva_free_tree(tree);
}
BENCHMARK(BM_CleanPassColumns)->Apply(sizes);

void BM_CleanPassPlain(benchmark::State& state) {
    example_set set(int(state.range(1)));
    kelva_node* tree = warm_tree(set, int(state.range(0)));
    for (auto _ : state) {
        int actual = 0;
        for (int i = 0; i < set.count(); ++i) actual += kelva_evaluate(tree, &set.inputs[size_t(i)]) == set.desired(i);
        benchmark::DoNotOptimize(actual);
    }
    kelva_free_tree(tree);
}
BENCHMARK(BM_CleanPassPlain)->Apply(sizes)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
