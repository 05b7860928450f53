// Internal to the library (and its tests): the node pools and the kind rule
// shared by building, reading and training.
#pragma once

#include "kelva/kelva.h"

// Threshold at which a counter makes its input case output 1, and the
// counters' bounds under training.
constexpr int kelva_count_threshold = 32;
constexpr int kelva_count_max = 63;

// A node of the shape for `kind` (a leaf for LEAF, else an inner node) with
// its kind set. Every other field holds whatever it held before; the caller
// sets the fields it uses. Never null: a refused block ends the program.
kelva_node* node_alloc(uint8_t kind);

// Gives `node` back to the free list of its shape; it is the next one
// node_alloc hands out for that shape.
void node_release(kelva_node* node);

// The kind the two counters of an inner node give:
// 2 * (left_only_count >= 32) + (right_only_count >= 32).
inline uint8_t kind_from_counts(const kelva_node* node) {
    return static_cast<uint8_t>(2 * (node->left_only_count >= kelva_count_threshold) +
                                (node->right_only_count >= kelva_count_threshold));
}

// One adaptation step of training: moves the counters of the nodes below
// `node` responsible for its output one step toward `desired`, using the
// child outputs the latest evaluation recorded.
void adapt_node(kelva_node* node, const bitvec* v, int desired);

// Evaluates, adapts, evaluates again (and adapts once more when still
// wrong); 1 when the second evaluation gave `desired`.
int train_example(kelva_node* tree, const bitvec* v, int desired);
