// Trees: evaluation, fast evaluation and one training epoch on trees of
// 256, 4,096 and 32,767 leaves over 16 to 128 input bits.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <vector>

#include "kelva/fast_table.h"
#include "kelva/kelva.h"

namespace {

constexpr int example_count = 512;

// Examples over `width` bits with a target of a few input bits, the kind of
// function a coded variable gives a tree to learn.
struct example_set {
    std::vector<bitvec> inputs, outputs;
    example_set(int width, uint32_t seed) {
        kelva_srand(seed);
        for (int i = 0; i < example_count; ++i) {
            bitvec* in = bitvec_new(int16_t(width));
            for (int b = 0; b < width; ++b) bitvec_put(int16_t(b), in, kelva_rand() & 1);
            int target = (bitvec_get(0, in) & bitvec_get(1, in)) | (bitvec_get(2, in) ^ bitvec_get(width / 2, in));
            bitvec* out = bitvec_new(1);
            bitvec_put(0, out, int16_t(target));
            inputs.push_back(*in);
            outputs.push_back(*out);
            in_records.push_back(in);
            out_records.push_back(out);
        }
    }
    ~example_set() {
        for (bitvec* v : in_records) bitvec_delete(v);
        for (bitvec* v : out_records) bitvec_delete(v);
    }
    int16_t count() const { return int16_t(inputs.size()); }
    std::vector<bitvec*> in_records, out_records;
};

void train(kelva_node* tree, const example_set& set, int epochs) {
    kelva_train(tree, set.inputs.data(), set.outputs.data(), 0, set.count(), int16_t(set.count() + 1),
                int16_t(epochs), 0);
}

int passed_leaves(const kelva_node* n) {
    switch (n->kind) {
    case LEAF: return 1;
    case LEFT: return passed_leaves(n->left);
    case RIGHT: return passed_leaves(n->right);
    default: return passed_leaves(n->left) + passed_leaves(n->right);
    }
}

int node_count(const kelva_node* n) { return n->kind == LEAF ? 1 : 1 + node_count(n->left) + node_count(n->right); }

// Arguments: leaves, input width, epochs trained before measuring.
void tree_args(benchmark::internal::Benchmark* b) {
    for (int leaves : {256, 4096, 32767})
        for (int width : {16, 128})
            for (int trained : {0, 10}) b->Args({leaves, width, trained});
}

// The examples and the tree of one benchmark: made with the benchmark's
// leaves over its input width, then trained for its epochs.
struct trained_tree {
    example_set set;
    kelva_node* tree;
    explicit trained_tree(const benchmark::State& state) : set(int(state.range(1)), 1) {
        kelva_srand(7);
        tree = kelva_make_tree(int16_t(state.range(1)), int16_t(state.range(0)));
        train(tree, set, int(state.range(2)));
    }
    ~trained_tree() { kelva_free_tree(tree); }
    trained_tree(const trained_tree&) = delete;
    trained_tree& operator=(const trained_tree&) = delete;
};

// One example through `evaluate` per iteration, round the set.
template <class Evaluate>
void evaluate_examples(benchmark::State& state, const example_set& set, Evaluate evaluate) {
    size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(evaluate(&set.inputs[i]));
        if (++i == set.inputs.size()) i = 0;
    }
    state.SetItemsProcessed(state.iterations());
}

// Whether the tree's fast table fits one piece of library memory; a
// benchmark skips a tree whose table does not.
bool fast_table_fits(benchmark::State& state, const kelva_node* tree) {
    if ((passed_leaves(tree) + 1) * sizeof(fast_entry) <= kelva_mem_largest_piece) return true;
    state.SkipWithError("table larger than one piece of library memory");
    return false;
}

void BM_Evaluate(benchmark::State& state) {
    trained_tree t(state);
    evaluate_examples(state, t.set, [&](const bitvec* v) { return kelva_evaluate(t.tree, v); });
}
BENCHMARK(BM_Evaluate)->Apply(tree_args);

// The same trees folded first: no LEFT or RIGHT nodes left.
void BM_EvaluateFolded(benchmark::State& state) {
    trained_tree t(state);
    t.tree = kelva_fold(t.tree);
    evaluate_examples(state, t.set, [&](const bitvec* v) { return kelva_evaluate(t.tree, v); });
    state.counters["nodes"] = node_count(t.tree);
}
BENCHMARK(BM_EvaluateFolded)->Apply(tree_args);

// For comparison: the plain recursive evaluator, kinds told apart by a
// chain of compares, the same records written.
int recursive_evaluate(kelva_node* n, const bitvec* v) {
    uint8_t kind = n->kind;
    if (kind == LEAF) return bitvec_get(n->bit_index, v) != n->complement;
    if (kind == RIGHT) {
        n->left_value = NOT_EVALUATED;
        int rv = recursive_evaluate(n->right, v);
        n->right_value = uint8_t(rv);
        return rv;
    }
    n->right_value = NOT_EVALUATED;
    int lv = recursive_evaluate(n->left, v);
    n->left_value = uint8_t(lv);
    if (kind == LEFT || lv == (kind & 1)) return lv;
    int rv = recursive_evaluate(n->right, v);
    n->right_value = uint8_t(rv);
    return rv;
}

void BM_EvaluateFoldedRecursive(benchmark::State& state) {
    trained_tree t(state);
    t.tree = kelva_fold(t.tree);
    evaluate_examples(state, t.set, [&](const bitvec* v) { return recursive_evaluate(t.tree, v); });
}
BENCHMARK(BM_EvaluateFoldedRecursive)->Apply(tree_args);

void BM_FastEvaluate(benchmark::State& state) {
    trained_tree t(state);
    if (!fast_table_fits(state, t.tree)) return;
    fast_tree* table = kelva_make_fast(t.tree);
    evaluate_examples(state, t.set, [&](const bitvec* v) { return kelva_fast_evaluate(table, v); });
    state.counters["entries"] = passed_leaves(t.tree);
    kelva_mem_free(table);
}
BENCHMARK(BM_FastEvaluate)->Apply(tree_args);

// The examples' bits side by side, as the heap tables read them.
std::vector<uint8_t> example_bytes(const example_set& set, size_t& input_bytes) {
    input_bytes = (static_cast<size_t>(set.inputs[0].length) + 7) / 8;
    std::vector<uint8_t> bytes(set.inputs.size() * input_bytes);
    for (size_t i = 0; i < set.inputs.size(); ++i)
        std::copy_n(set.inputs[i].bits, input_bytes, bytes.data() + i * input_bytes);
    return bytes;
}

// The folded tree's heap table, one example at a time.
void BM_FastTableEvaluate(benchmark::State& state) {
    trained_tree t(state);
    t.tree = kelva_fold(t.tree);
    const fast_table table = fast_table_of(t.tree);
    size_t input_bytes = 0;
    const std::vector<uint8_t> bytes = example_bytes(t.set, input_bytes);
    size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(fast_table_evaluate(table, bytes.data() + i * input_bytes));
        if (++i == t.set.inputs.size()) i = 0;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FastTableEvaluate)->Apply(tree_args);

// The same table walking every example of the set together, as predictions
// on the jobs walk a block of rows; items are examples.
void BM_FastTableCount(benchmark::State& state) {
    trained_tree t(state);
    t.tree = kelva_fold(t.tree);
    const fast_table table = fast_table_of(t.tree);
    size_t input_bytes = 0;
    const std::vector<uint8_t> bytes = example_bytes(t.set, input_bytes);
    std::vector<int16_t> ones(t.set.inputs.size());
    for (auto _ : state) {
        fast_table_count(table, bytes.data(), input_bytes, t.set.inputs.size(), ones.data(), 1);
        benchmark::DoNotOptimize(ones.data());
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(t.set.inputs.size()));
}
BENCHMARK(BM_FastTableCount)->Apply(tree_args);

void BM_MakeFast(benchmark::State& state) {
    trained_tree t(state);
    if (!fast_table_fits(state, t.tree)) return;
    for (auto _ : state) kelva_mem_free(kelva_make_fast(t.tree));
}
BENCHMARK(BM_MakeFast)->Apply(tree_args);

// One epoch over 512 examples (shuffle, train every example, and the clean
// pass of the last epoch), on a tree that keeps learning across iterations.
void BM_TrainEpoch(benchmark::State& state) {
    trained_tree t(state);
    for (auto _ : state) train(t.tree, t.set, 1);
    state.SetItemsProcessed(state.iterations() * example_count);
}
BENCHMARK(BM_TrainEpoch)->Apply(tree_args)->Unit(benchmark::kMicrosecond);

void BM_MakeTree(benchmark::State& state) {
    kelva_srand(7);
    for (auto _ : state) kelva_free_tree(kelva_make_tree(int16_t(state.range(1)), int16_t(state.range(0))));
}
BENCHMARK(BM_MakeTree)->Args({256, 16})->Args({4096, 64})->Args({32767, 128})->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
