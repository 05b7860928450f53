// Training: epochs of shuffled examples, each evaluated and then adapted
// along the nodes responsible for the output, with progress shown in the
// status display.
#include <cstdio>
#include <cstring>
#include <utility>

#include "kelva/kelva.h"
#include "kelva/tree_nodes.h"
#include "platform/platform.h"

namespace {

void set_line(int line, const char* text) {
    std::snprintf(kelva_status_lines[line], sizeof kelva_status_lines[line], "%s", text);
}

// Whether `value` from one child alone fixes the node's output at `desired`.
bool fixes_output(uint8_t kind, int value, int desired) {
    return value == desired && ((value == 1 && kind == OR) || (value == 0 && kind == AND));
}

}  // namespace

void adapt_node(kelva_node* node, const bitvec* v, int desired) {
    if (node->kind == LEAF) return;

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
    if (!fixes_output(kind, rv, desired)) adapt_node(node->left, v, desired);
    if (!fixes_output(kind, lv, desired)) adapt_node(node->right, v, desired);
}

int train_example(kelva_node* tree, const bitvec* v, int desired) {
    kelva_evaluate(tree, v);
    adapt_node(tree, v, desired);
    int ok = kelva_evaluate(tree, v) == desired ? 1 : 0;
    if (!ok) adapt_node(tree, v, desired);
    return ok;
}

int16_t kelva_train(kelva_node* tree, const bitvec* inputs, const bitvec* outputs,
                    int16_t output_bit, int16_t count, int16_t min_correct, int16_t epochs,
                    int16_t verbosity) {
    int16_t reached = 0;
    const bool show = verbosity >= 1;
    if (show) {
        set_line(0, "Beginning Training...");
        set_line(1, " ");
        set_line(2, " ");
        platform_status_show(kelva_status_lines);
    }

    // The order of the examples, carried from one epoch's shuffle to the next.
    scratch_table order(count);
    for (int i = 0; i < count; ++i) order[i] = static_cast<int16_t>(i);

    char epoch_text[60];
    char estimated_text[60];
    for (int epoch = 0; epoch < epochs; ++epoch) {
        int estimated = 0;
        if (show) std::snprintf(epoch_text, sizeof epoch_text, "Epoch : %d                    ", epoch);

        // A shuffle needs two distinct places; a smaller set keeps its order.
        if (count >= 2) {
            for (int s = 0; s < count; ++s) {
                int a = kelva_rand() % count;
                int b;
                do b = kelva_rand() % count;
                while (b == a);
                std::swap(order[a], order[b]);
            }
        }

        for (int k = 0; k < count; ++k) {
            if (kelva_stop_requested) return 0;
            int i = order[k];
            kelva_yield(1000);
            int desired = bitvec_get(output_bit, &outputs[i]);
            if (train_example(tree, &inputs[i], desired)) {
                ++estimated;
                if (estimated == min_correct) {
                    reached = 1;
                    break;
                }
            }
        }

        if (show)
            std::snprintf(estimated_text, sizeof estimated_text, "Estimated number correct was %d   ",
                          estimated);

        // The actual count: a clean pass, once the estimate reached the
        // minimum and in the last epoch.
        const bool clean_pass = reached || epoch == epochs - 1;
        int actual = 0;
        if (clean_pass)
            for (int i = 0; i < count; ++i)
                if (kelva_evaluate(tree, &inputs[i]) == bitvec_get(output_bit, &outputs[i])) ++actual;
        if (show) {
            if (clean_pass) {
                std::snprintf(kelva_status_lines[2], sizeof kelva_status_lines[2],
                              "Actual number correct was %d   ", actual);
            } else {
                std::memset(kelva_status_lines[2], ' ', 35);
                kelva_status_lines[2][35] = '\0';
            }
            set_line(0, epoch_text);
            set_line(1, estimated_text);
            platform_status_scroll_and_paint(kelva_status_lines);
        }
        if (clean_pass && actual >= min_correct) break;
    }

    if (show) platform_status_hide();
    return reached;
}
