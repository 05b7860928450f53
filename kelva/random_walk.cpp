// Random-walk codes: the first vector at random, each next one its
// predecessor with exactly `distance` bits flipped, never a vector twice.
//
// Width-1 codes need no walk: their two vectors are copies of two shared
// one-bit vectors (bit 0 clear, bit 0 set), made by the first width-1 code
// and kept until the program ends.

#include <cstring>

#include "kelva/kelva.h"
#include "kelva/reset.h"
#include "kelva/vector_array.h"

namespace {

constexpr int max_tries = 50;
constexpr uint32_t yield_interval_ms = 1000;

bitvec* shared_clear = nullptr;
bitvec* shared_set = nullptr;

// A working block of `count` elements, given back however the walk ends.
template <class T>
struct work_block {
    T* items;
    explicit work_block(std::size_t count)
        : items(static_cast<T*>(take_piece(count * sizeof(T)))) {}
    ~work_block() { kelva_mem_free(items); }
    work_block(const work_block&) = delete;
    work_block& operator=(const work_block&) = delete;
    T& operator[](std::size_t i) { return items[i]; }
};

}  // namespace

void kelva_shared_vectors_forget() {
    shared_clear = nullptr;
    shared_set = nullptr;
}

bitvec* kelva_walk_vectors(int16_t vector_count, int16_t width, int16_t distance) {
    bool usable = true;
    if (!(vector_count >= 1)) {
        kelva_assert_failed(kelva_line_walk_count);
        usable = false;
    }
    if (!(width >= 1)) {
        kelva_assert_failed(kelva_line_walk_width);
        usable = false;
    }
    if (!(distance >= 1 && distance <= width)) {
        kelva_assert_failed(kelva_line_walk_distance);
        usable = false;
    }
    // Without these the blocks have no size and `distance` distinct flips
    // may not exist: the walk fails at once.
    if (!usable) return nullptr;

    const std::size_t count = static_cast<std::size_t>(vector_count);
    const std::size_t bits = static_cast<std::size_t>(width);

    vector_array result(count);
    // Weight head w: first vector with w one-bits; link i: the next vector
    // after i with the same weight; -1 for none.
    work_block<int16_t> heads(bits + 1);
    work_block<int16_t> links(count);
    work_block<uint8_t> current(bits);
    work_block<uint8_t> candidate(bits);
    work_block<uint8_t> flipped(bits);
    for (std::size_t w = 0; w <= bits; ++w) heads[w] = -1;
    for (std::size_t i = 0; i < count; ++i) links[i] = -1;

    int weight = 0;
    for (std::size_t i = 0; i < bits; ++i) {
        current[i] = static_cast<uint8_t>(kelva_rand() % 2);
        weight += current[i];
    }
    result.put(0, bitvec_from_bytes(current.items, width));
    heads[weight] = 0;

    for (int16_t level = 1; level < vector_count; ++level) {
        kelva_yield(yield_interval_ms);
        bool accepted = false;
        int candidate_weight = weight;
        for (int attempt = 0; attempt < max_tries && !accepted; ++attempt) {
            std::memcpy(candidate.items, current.items, bits);
            std::memset(flipped.items, 0, bits);
            candidate_weight = weight;
            for (int16_t flip = 0; flip < distance; ++flip) {
                int r;
                do {
                    r = kelva_rand() % width;
                } while (flipped[r]);
                flipped[r] = 1;
                candidate[r] = static_cast<uint8_t>(1 - candidate[r]);
                candidate_weight += candidate[r] ? 1 : -1;
            }
            bitvec* made = bitvec_from_bytes(candidate.items, width);

            // Only earlier vectors of the same weight can equal the candidate.
            int16_t h = heads[candidate_weight];
            if (h == -1) {
                result.put(level, made);
                heads[candidate_weight] = level;
                links[level] = -1;
                accepted = true;
                continue;
            }
            for (;;) {
                if (bitvec_same(&result.items[h], made)) {
                    bitvec_delete(made);
                    break;
                }
                if (links[h] == -1) {
                    result.put(level, made);
                    links[h] = level;
                    links[level] = -1;
                    accepted = true;
                    break;
                }
                h = links[h];
            }
        }
        if (!accepted) return nullptr;
        std::memcpy(current.items, candidate.items, bits);
        weight = candidate_weight;
    }
    return result.hand_over();
}

int16_t kelva_random_walk(kelva_code* code, double low, double high, int16_t vector_count,
                          int16_t width, int16_t distance) {
    if (!(low < high)) kelva_assert_failed(kelva_line_code_range);
    if (!(vector_count >= 2)) kelva_assert_failed(kelva_line_code_count);
    if (!(width >= 1)) kelva_assert_failed(kelva_line_code_width);
    if (!(distance >= 1)) kelva_assert_failed(kelva_line_code_distance);

    code->width = width;
    code->low = static_cast<float>(low);
    code->high = static_cast<float>(high);

    if (width == 1) {
        auto* pair = static_cast<bitvec*>(take_piece(2 * sizeof(bitvec)));
        if (!shared_clear) {
            shared_clear = bitvec_new(1);
            shared_set = bitvec_new(1);
            bitvec_put(0, shared_clear, 0);
            bitvec_put(0, shared_set, 1);
        }
        pair[0] = *shared_clear;
        pair[1] = *shared_set;
        code->vectors = pair;
        code->vector_count = 2;
        code->step = static_cast<float>(high - low);
        return 0;
    }

    code->vectors = kelva_walk_vectors(vector_count, width, distance);
    code->vector_count = vector_count;
    code->step = static_cast<float>((high - low) / (vector_count - 1));
    return code->vectors ? 0 : 1;
}
