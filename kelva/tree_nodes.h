// Internal to the library (and its tests): the node pools and the kind rule
// shared by building, reading and training.
#pragma once

#include <cstdint>
#include <vector>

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

// A scratch table of 16-bit entries from library memory, in pieces of
// 16,384 entries, since one piece holds less than 65,536 bytes (a table of
// up to 32,767 entries takes one or two). Released when it goes out of scope.
class scratch_table {
public:
    explicit scratch_table(int32_t entries) {
        const int32_t count = entries < 1 ? 1 : entries;
        chunks_.reserve(static_cast<size_t>((count + chunk_entries - 1) / chunk_entries));
        for (int32_t taken = 0; taken < count; taken += chunk_entries) {
            const int32_t left = count - taken;
            chunks_.push_back(take(left < chunk_entries ? left : chunk_entries));
        }
    }
    ~scratch_table() {
        for (int16_t* chunk : chunks_) kelva_mem_free(chunk);
    }
    scratch_table(const scratch_table&) = delete;
    scratch_table& operator=(const scratch_table&) = delete;

    int16_t& operator[](int32_t i) { return chunks_[static_cast<size_t>(i >> chunk_shift)][i & (chunk_entries - 1)]; }

private:
    static constexpr int chunk_shift = 14;
    static constexpr int32_t chunk_entries = 1 << chunk_shift;
    static int16_t* take(int32_t entries) {
        return static_cast<int16_t*>(kelva_mem_take(static_cast<uint16_t>(entries * sizeof(int16_t))));
    }
    std::vector<int16_t*> chunks_;
};
