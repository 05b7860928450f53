// Internal to the library: pieces sized in size_t, and the vector array of
// a code while it is being made or read.
#pragma once

#include <cstddef>
#include <cstdint>

#include "kelva/kelva.h"
#include "kelva/kelva_internal.h"

// The largest size a request to library memory can carry (16 bits). A
// larger one must be refused before it is narrowed; one between this and
// kelva_mem_largest_piece is refused by library memory itself.
constexpr std::size_t largest_request = UINT16_MAX;

// A piece of library memory of `size` bytes. A request that no piece can
// hold ends the program as exhausted memory does, instead of wrapping.
inline void* take_piece(std::size_t size) {
    if (size > largest_request) {
        kelva_mem_refused(kelva_mem_piece_refusal(size));
        kelva_out_of_memory();
    }
    return kelva_mem_take(static_cast<uint16_t>(size));
}

// The vector array under construction: owns the storage of the vectors put
// into it until it is handed over, and gives everything back otherwise.
struct vector_array {
    bitvec* items;
    std::size_t filled = 0;
    explicit vector_array(std::size_t count)
        : items(static_cast<bitvec*>(
              kelva_take_records(static_cast<long>(count), sizeof(bitvec), kelva_compact_vector_record))) {}
    ~vector_array() {
        if (!items) return;
        for (std::size_t i = 0; i < filled; ++i) kelva_mem_free(items[i].bits);
        kelva_release_records(items);
    }
    vector_array(const vector_array&) = delete;
    vector_array& operator=(const vector_array&) = delete;

    // Entry i takes over the vector a maker returned; its record block goes
    // back, the storage stays with the entry.
    void put(std::size_t i, bitvec* made) {
        items[i] = *made;
        kelva_mem_free(made);
        filled = i + 1;
    }
    bitvec* hand_over() {
        bitvec* out = items;
        items = nullptr;
        return out;
    }
};
