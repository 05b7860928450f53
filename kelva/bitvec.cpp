// Bit vectors: the record and its packed storage are two pieces of library
// memory. Bits at and past `length` in the last byte stay 0, so whole bytes
// can be compared.
#include <cstring>

#include "kelva/kelva.h"
#include "kelva/kelva_internal.h"
#include "kelva/memory.h"

namespace {

// Storage bytes of a vector of `length` bits (an unsigned shift, as the
// record's layout fixes it).
uint16_t storage_bytes(int16_t length) {
    // Rounds up to whole bytes: 8 bits give 15 >> 3 = 1, 9 bits give 16 >> 3 = 2.
    return static_cast<uint16_t>(static_cast<uint16_t>(length + 7) >> 3);
}

// The storage is not filled here; each caller must write all its bytes, including the unused bits
// of the last one.
bitvec* take_vector(int16_t length) {
    auto* v = static_cast<bitvec*>(kelva_mem_take(sizeof(bitvec)));
    v->length = length;
    v->bits = static_cast<uint8_t*>(kelva_mem_take(storage_bytes(length)));
    return v;
}

}  // namespace

bitvec* bitvec_new(int16_t length) {
    if (!(length >= 1)) kelva_assert_failed(kelva_line_vector_length);
    bitvec* v = take_vector(length);
    std::memset(v->bits, 0, storage_bytes(length));
    return v;
}

bitvec* bitvec_from_bytes(const uint8_t* values, int16_t length) {
    bitvec* v = take_vector(length);
    uint16_t bytes = storage_bytes(length);
    for (uint16_t k = 0; k < bytes; ++k) {
        uint8_t byte = 0;
        // Each input byte holds one bit and must be 0 or 1, since a larger value would spill into
        // higher bits. The values 1, 0, 1 give the byte 5; stopping at `length` leaves the rest 0.
        for (int j = 0; j < 8 && 8 * k + j < length; ++j)
            byte = static_cast<uint8_t>(byte | (values[8 * k + j] << j));
        v->bits[k] = byte;
    }
    return v;
}

bitvec* bitvec_clone(const bitvec* v) {
    bitvec* copy = take_vector(v->length);
    std::memcpy(copy->bits, v->bits, storage_bytes(v->length));
    return copy;
}

namespace {

// The total length of the vectors, and whether it is whole: no negative
// length and a sum that does not wrap.
int16_t joined_length(int16_t count, bitvec* const* vectors, bool& whole) {
    int16_t total = 0;
    int sum = 0;
    whole = true;
    for (int16_t k = 0; k < count; ++k) {
        total = static_cast<int16_t>(total + vectors[k]->length);
        sum += vectors[k]->length;
        whole = whole && vectors[k]->length >= 0;
    }
    whole = whole && sum == total;
    return total;
}

// Each vector's bytes shifted into place in `to_bits` (the `bytes` of the
// storage of a whole total), its bits past its length left out.
void shift_into(uint8_t* to_bits, uint16_t bytes, int16_t count, bitvec* const* vectors) {
    std::memset(to_bits, 0, bytes);
    int next = 0;
    for (int16_t k = 0; k < count; ++k) {
        const bitvec* v = vectors[k];
        const uint16_t from = storage_bytes(v->length);
        const int shift = next & 7;
        uint8_t* to = to_bits + (next >> 3);
        for (uint16_t b = 0; b < from; ++b) {
            unsigned byte = v->bits[b];
            if (b + 1 == from && (v->length & 7)) byte &= (1u << (v->length & 7)) - 1;
            to[b] = static_cast<uint8_t>(to[b] | (byte << shift));
            if (shift && (byte >> (8 - shift)) != 0) to[b + 1] = static_cast<uint8_t>(to[b + 1] | (byte >> (8 - shift)));
        }
        next += v->length;
    }
}

}  // namespace

bitvec* bitvec_join(int16_t count, bitvec* const* vectors) {
    bool whole;
    const int16_t total = joined_length(count, vectors, whole);
    // The scratch of one byte per bit is taken and given back either way,
    // so that library memory ends as it always did.
    auto* scratch = static_cast<uint8_t*>(kelva_mem_take(static_cast<uint16_t>(total)));
    bitvec* joined;
    if (whole) {
        joined = take_vector(total);
        shift_into(joined->bits, storage_bytes(total), count, vectors);
    } else {
        int next = 0;
        for (int16_t k = 0; k < count; ++k)
            for (int16_t i = 0; i < vectors[k]->length && next < total; ++i)
                scratch[next++] = static_cast<uint8_t>(bitvec_get(i, vectors[k]));
        joined = bitvec_from_bytes(scratch, total);
    }
    kelva_mem_free(scratch);
    return joined;
}

bool bitvec_join_place(bitvec& into, int16_t count, bitvec* const* vectors) {
    bool whole;
    const int16_t total = joined_length(count, vectors, whole);
    if (whole) {
        // bitvec_join's scratch and record, then the storage: only the
        // storage is kept, where it would be with the other two taken.
        const uint16_t scratch[] = {static_cast<uint16_t>(total), static_cast<uint16_t>(sizeof(bitvec))};
        if (auto* bits = static_cast<uint8_t*>(kelva_mem_take_after_scratch(storage_bytes(total), scratch))) {
            into.length = total;
            into.bits = bits;
            return true;
        }
    }
    bitvec* joined = bitvec_join(count, vectors);
    into = *joined;
    kelva_mem_free(joined);
    return false;
}

void bitvec_join_fill(bitvec& into, int16_t count, bitvec* const* vectors) {
    shift_into(into.bits, storage_bytes(into.length), count, vectors);
}

void bitvec_put(int16_t index, bitvec* v, int16_t value) {
    // The unsigned comparison also catches negative indexes: -1 becomes 65535. A bad index is
    // reported and the vector stays as it was.
    if (static_cast<uint16_t>(index) >= static_cast<uint16_t>(v->length)) {
        kelva_assert_failed(kelva_line_put_index);
        return;
    }
    // Index 10 means bit 2 of byte 1, so the mask is 4.
    uint8_t mask = static_cast<uint8_t>(1u << (index & 7));
    if (value)
        v->bits[index >> 3] |= mask;
    else
        v->bits[index >> 3] &= static_cast<uint8_t>(~mask);
}

// Counts the differing bits, which kelva_decode uses to find the nearest level: 101 against 110
// gives 2.
int16_t bitvec_distance(const bitvec* a, const bitvec* b) {
    int16_t length = a->length;
    if (a->length != b->length) {
        kelva_assert_failed(kelva_line_distance_lengths);
        if (b->length < length) length = b->length;  // count the common indexes only
    }
    int16_t d = 0;
    for (int16_t i = 0; i < length; ++i)
        if (bitvec_get(i, a) != bitvec_get(i, b)) ++d;
    return d;
}

// Vectors of different lengths are simply unequal here, without the report that bitvec_distance
// makes.
int bitvec_same(const bitvec* a, const bitvec* b) {
    if (a->length != b->length) return 0;
    uint16_t bytes = storage_bytes(a->length);
    for (uint16_t k = 0; k < bytes; ++k)
        if (a->bits[k] != b->bits[k]) return 0;
    return 1;
}

// Gives 0 on success and 1 at the first failed write; the line end is left to the caller.
int bitvec_write(FILE* stream, const bitvec* v) {
    for (int16_t i = 0; i < v->length; ++i)
        if (std::fprintf(stream, "%s", bitvec_get(i, v) ? "1" : "0") == -1) return 1;
    return 0;
}

void bitvec_delete(bitvec* v) {
    // The bits go first, because their pointer is read from the record. Only for a vector with a
    // record of its own: those in a code's array are released by kelva_release_code.
    kelva_mem_free(v->bits);
    kelva_mem_free(v);
}
