// Training: epochs of shuffled examples, each evaluated and then adapted
// along the nodes responsible for the output, with progress shown in the
// status display.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <utility>
#include <vector>

#include "kelva/kelva.h"
#include "kelva/train_columns.h"
#include "kelva/train_core.h"
#include "kelva/tree_nodes.h"
#include "kelva/walk_stack.h"
#include "platform/platform.h"

namespace {

void set_line(int line, const char* text) {
    std::snprintf(kelva_status_lines[line], sizeof kelva_status_lines[line], "%s", text);
}

// Whether `value` from one child alone fixes the node's output at `desired`.
bool fixes_output(uint8_t kind, int value, int desired) {
    return value == desired && ((value == 1 && kind == OR) || (value == 0 && kind == AND));
}

// One epoch's shuffle of the order table: `count` swaps of two distinct
// places. A set of fewer than two keeps its order and draws nothing.
// Each place is one draw mod count, or two past 32,768 examples.
template <typename Swap>
void shuffle(uint32_t* state, int32_t count, Swap swap) {
    if (count < 2) return;
    for (int32_t s = 0; s < count; ++s) {
        int32_t a = kelva_draw_below_on(state, count);
        int32_t b;
        do b = kelva_draw_below_on(state, count);
        while (b == a);
        swap(a, b);
    }
}

}  // namespace

void adapt_node(kelva_node* root, const bitvec* v, int desired) {
    // Pre-order over the responsible nodes: a node, then its left subtree,
    // then its right one. Both choices of a node are made before its left
    // subtree is visited, which changes nothing the choices read.
    walk_stack<kelva_node*> pending;
    pending.push(root);
    while (!pending.empty()) {
        kelva_node* node = pending.pop();
        if (node->kind == LEAF) continue;

        // The child outputs the evaluation recorded; a child it skipped is
        // evaluated now, the left one first.
        int lv = node->left_value;
        if (lv == NOT_EVALUATED) {
            lv = kelva_evaluate(node->left, v);
            node->left_value = static_cast<uint8_t>(lv);
        }
        int rv = node->right_value;
        if (rv == NOT_EVALUATED) {
            rv = kelva_evaluate(node->right, v);
            node->right_value = static_cast<uint8_t>(rv);
        }

        if (lv != rv) {
            int8_t& counter = lv == 1 ? node->left_only_count : node->right_only_count;
            if (desired == 1) {
                if (counter < kelva_count_max) ++counter;
            } else if (counter > 0) {
                --counter;
            }
            node->kind = kind_from_counts(node);
        }

        uint8_t kind = node->kind;
        if (!fixes_output(kind, lv, desired)) pending.push(node->right);
        if (!fixes_output(kind, rv, desired)) pending.push(node->left);
    }
}

int train_example(kelva_node* tree, const bitvec* v, int desired) {
    kelva_evaluate(tree, v);
    adapt_node(tree, v, desired);
    int ok = kelva_evaluate(tree, v) == desired ? 1 : 0;
    if (!ok) adapt_node(tree, v, desired);
    return ok;
}

namespace {

// The plain path: every example evaluated and adapted node by node. A
// trainer's `sync` brings the tree up to date before anyone else sees it.
struct plain_trainer {
    kelva_node* tree;
    const bitvec* inputs;
    const bitvec* outputs;
    int16_t output_bit;
    int32_t count;

    void begin_epoch() {}
    int train_place(const int32_t* order, int32_t k, int desired) {
        return ::train_example(tree, &inputs[order[k]], desired);
    }
    void sync() {}
    int32_t correct_count() const {
        int32_t actual = 0;
        for (int32_t i = 0; i < count; ++i)
            if (kelva_evaluate(tree, &inputs[i]) == bitvec_get(output_bit, &outputs[i])) ++actual;
        return actual;
    }
};

// The epochs, with either path's trainer.
template <class Trainer>
train_outcome train_epochs(Trainer& trainer, const bitvec* outputs, int16_t output_bit, int32_t count,
                           int32_t min_correct, int32_t epochs, uint32_t* rng_state, const train_hooks& hooks) {
    train_outcome outcome{0, 0, false};
    int16_t reached = 0;

    // The order of the examples, carried from one epoch's shuffle to the next.
    std::vector<int32_t> order(count > 0 ? static_cast<size_t>(count) : 0);
    for (int32_t i = 0; i < count; ++i) order[i] = i;

    for (int32_t epoch = 0; epoch < epochs; ++epoch) {
        int32_t estimated = 0;
        outcome.epochs_run = epoch + 1;
        shuffle(rng_state, count, [&](int32_t a, int32_t b) { std::swap(order[a], order[b]); });
        trainer.begin_epoch();

        for (int32_t k = 0; k < count; ++k) {
            if (hooks.before_example && !hooks.before_example(hooks.context)) {
                trainer.sync();
                outcome.stopped = true;
                return outcome;
            }
            int32_t i = order[k];
            int desired = bitvec_get(output_bit, &outputs[i]);
            if (trainer.train_place(order.data(), k, desired)) {
                ++estimated;
                if (estimated == min_correct) {
                    reached = 1;
                    break;
                }
            }
        }

        // The actual count: a clean pass, once the estimate reached the
        // minimum and in the last epoch.
        const bool clean_pass = reached || epoch == epochs - 1;
        int32_t actual = clean_pass ? trainer.correct_count() : 0;
        trainer.sync();
        if (hooks.epoch_done) hooks.epoch_done(hooks.context, {epoch, estimated, actual, clean_pass});
        if (clean_pass && actual >= min_correct) break;
    }
    outcome.reached = reached;
    return outcome;
}

}  // namespace

train_outcome kelva_train_tree(kelva_node* tree, const bitvec* inputs, const bitvec* outputs,
                               int16_t output_bit, int32_t count, int32_t min_correct, int32_t epochs,
                               uint32_t* rng_state, const train_hooks& hooks) {
    // The column path whenever it takes the tree, the plain path otherwise.
    if (epochs > 0)
        if (auto columns = column_trainer::make(tree, inputs, outputs, output_bit, count))
            return train_epochs(*columns, outputs, output_bit, count, min_correct, epochs, rng_state, hooks);
    plain_trainer plain{tree, inputs, outputs, output_bit, count};
    return train_epochs(plain, outputs, output_bit, count, min_correct, epochs, rng_state, hooks);
}

void kelva_skip_shuffle(uint32_t* state, int32_t count) {
    shuffle(state, count, [](int32_t, int32_t) {});
}

int32_t kelva_order_table_entries(int32_t count) {
    if (count < 1) return 1;
    return count <= INT16_MAX ? count : 2 * count;
}

bool kelva_reserve_order_table(int32_t count, train_order_reservation* reservation) {
    // The pieces of a scratch table of that many entries, as scratch_table takes them.
    constexpr int32_t chunk_entries = 1 << 14;
    const int32_t entries = kelva_order_table_entries(count);
    for (int32_t taken = 0; taken < entries; taken += chunk_entries) {
        const int32_t left = entries - taken;
        void* piece = kelva_mem_alloc(0x42, static_cast<uint16_t>((left < chunk_entries ? left : chunk_entries) *
                                                                  sizeof(int16_t)));
        if (!piece) return false;
        reservation->pieces.push_back(piece);
    }
    return true;
}

void kelva_release_order_table(train_order_reservation* reservation) {
    for (void* piece : reservation->pieces) kelva_mem_free(piece);
    reservation->pieces.clear();
}

void kelva_status_begin() {
    set_line(0, "Beginning Training...");
    set_line(1, " ");
    set_line(2, " ");
    platform_status_show(kelva_status_lines);
}

void kelva_status_epoch(const train_epoch_report& report) {
    char epoch_text[60];
    char estimated_text[60];
    std::snprintf(epoch_text, sizeof epoch_text, "Epoch : %d                    ", report.epoch);
    std::snprintf(estimated_text, sizeof estimated_text, "Estimated number correct was %d   ",
                  report.estimated);
    if (report.clean_pass) {
        std::snprintf(kelva_status_lines[2], sizeof kelva_status_lines[2], "Actual number correct was %d   ",
                      report.actual);
    } else {
        std::memset(kelva_status_lines[2], ' ', 35);
        kelva_status_lines[2][35] = '\0';
    }
    set_line(0, epoch_text);
    set_line(1, estimated_text);
    platform_status_scroll_and_paint(kelva_status_lines);
}

void kelva_status_end() { platform_status_hide(); }

namespace {

// What kelva_train does before every example and after every epoch.
struct sequential_context {
    bool show;
    const train_hooks* observer;
    // The clock is read once every `every` examples: the number doubles
    // while readings come less than 10 ms apart and halves when they come
    // more than 40 ms apart, so that the yield looks at the clock about
    // every 10 to 80 ms however long an example takes.
    uint32_t every = 1;
    uint32_t left = 1;
    uint32_t last_read = 0;
    bool read_before = false;
};

bool sequential_before_example(void* context) {
    if (kelva_stop_requested) return false;
    auto* c = static_cast<sequential_context*>(context);
    if (--c->left > 0) return true;
    const uint32_t now = platform_tick_count();
    if (c->read_before) {
        const uint32_t elapsed = now - c->last_read;
        if (elapsed < 10 && c->every < (1u << 12))
            c->every *= 2;
        else if (elapsed > 40 && c->every > 1)
            c->every /= 2;
    }
    c->read_before = true;
    c->last_read = now;
    c->left = c->every;
    kelva_yield(1000);
    return true;
}

void sequential_epoch_done(void* context, const train_epoch_report& report) {
    auto* c = static_cast<sequential_context*>(context);
    if (c->show) kelva_status_epoch(report);
    if (c->observer && c->observer->epoch_done) c->observer->epoch_done(c->observer->context, report);
}

}  // namespace

train_outcome kelva_train_observed(kelva_node* tree, const bitvec* inputs, const bitvec* outputs,
                             int16_t output_bit, int32_t count, int32_t min_correct, int32_t epochs,
                             int16_t verbosity, const train_hooks& observer) {
    sequential_context context{verbosity >= 1, &observer};
    if (context.show) kelva_status_begin();

    // The order table's library memory, held for the span of training as
    // the table the core keeps on the heap.
    scratch_table order(kelva_order_table_entries(count));

    uint32_t state = kelva_rand_state();
    train_hooks hooks;
    hooks.before_example = sequential_before_example;
    hooks.epoch_done = sequential_epoch_done;
    hooks.context = &context;
    train_outcome outcome =
        kelva_train_tree(tree, inputs, outputs, output_bit, count, min_correct, epochs, &state, hooks);
    kelva_set_rand_state(state);
    // A stopped training leaves the status window shown.
    if (context.show && !outcome.stopped) kelva_status_end();
    return outcome;
}

int16_t kelva_train(kelva_node* tree, const bitvec* inputs, const bitvec* outputs,
                    int16_t output_bit, int32_t count, int32_t min_correct, int32_t epochs,
                    int16_t verbosity) {
    return kelva_train_observed(tree, inputs, outputs, output_bit, count, min_correct, epochs, verbosity,
                                train_hooks{})
        .reached;
}
