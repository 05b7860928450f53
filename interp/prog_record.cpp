// The record's life: reset, release, folding, the stop flag.
#include "interp/prog_record.h"

#include "interp/hints.h"
#include "interp/test/results.h"
#include "kelva/kelva.h"
#include "kelva/kelva_internal.h"
#include "platform/memory_budget.h"
#include "platform/whole_file.h"

prog_record prog;
std::atomic<int16_t> prog_stop_requested{0};

namespace {

void release_examples(bitvec*& examples, int32_t count) {
    if (!examples) return;
    {
        kelva_mem_release_batch batch;
        for (int32_t r = 0; r < count; ++r) batch.free(examples[r].bits);
    }
    kelva_release_records(examples);
    examples = nullptr;
}

}  // namespace

bool stop_requested() { return prog_stop_requested != 0; }

void reset_prog_record() {
    kelva_startup();
    // A run that the program's end cut short (possible only where the end
    // returns, as under test) may have left blocks behind.
    release_prog_record();
    // Every run starts with library memory empty, whatever an earlier run
    // of the process kept in it.
    kelva_mem_give_back_all();
    // Library memory may take the run's memory budget, shared with the
    // trainings at once; never less than its own 256 blocks.
    kelva_mem_set_total(platform_memory_budget());
    prog = prog_record{};
    results_reset();
    hints_reset();
}

void release_prog_record() {
    prog_record& p = prog;
    // The FIFOs the run's checks hold open for its writes are the run's:
    // one that no write took is let go with the rest.
    whole_file_release_checked();

    if (p.trees) {
        for_each_tree(p, tree_order::testing, [](int16_t, int16_t, kelva_node*& tree) {
            if (tree) kelva_free_tree(tree);
        });
        for (int16_t i = 0; i < p.output_bits; ++i) kelva_release_records(p.trees[i]);
        kelva_release_records(p.trees);
        p.trees = nullptr;
    }

    release_examples(p.train_inputs, p.training_size);
    release_examples(p.train_outputs, p.training_size);

    for (int16_t c = 0; c < p.column_count; ++c) {
        float* training = p.training_values ? p.training_values[c] : nullptr;
        float* test = p.test_values ? p.test_values[c] : nullptr;
        // The reader's arrays pass to the record at the end of a set; one
        // that a stopped read left behind belongs to neither set.
        if (p.set_arrays && p.set_arrays[c] && p.set_arrays[c] != training && p.set_arrays[c] != test)
            kelva_release_records(p.set_arrays[c]);
        kelva_release_records(training);
        if (test != training) kelva_release_records(test);
        if (p.codes) kelva_release_code(&p.codes[c]);
    }

    kelva_release_records(p.coding_distances);
    kelva_release_records(p.codes);
    kelva_release_records(p.training_values);
    kelva_release_records(p.test_values);
    kelva_release_records(p.set_arrays);
    p.coding_distances = nullptr;
    p.codes = nullptr;
    p.training_values = nullptr;
    p.test_values = nullptr;
    p.set_arrays = nullptr;

    p.code_save_file.reset();
    p.code_load_file.reset();
    p.tree_save_file.reset();
    p.tree_load_file.reset();
}

void fold_all_trees() {
    for_each_tree(prog, tree_order::testing, [](int16_t, int16_t, kelva_node*& tree) {
        if (tree) tree = kelva_fold(tree);
    });
}
