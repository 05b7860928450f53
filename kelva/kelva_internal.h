// Internal to the library and the programs built with it (the interpreter,
// the tests): what they need of the library beyond kelva/kelva.h, which is
// all a library user gets. Not installed. The interpreter includes the
// library through this header and kelva/kelva.h alone; the headers below
// are part of its contract:
//   kelva/walk_stack.h  the tree walks without recursion
//                       (for_each_node_preorder, walk_post_order);
//   kelva/train_core.h  one tree's training with its hooks and the
//                       generator's state as a value (kelva_train_observed,
//                       kelva_train_tree), for training on several threads;
//   kelva/explain.h     the decisive leaves of a tree for one input;
//   kelva/fast_table.h  trees compiled to flat tables on the heap, walked
//                       for many inputs at once (predictions on threads).
#pragma once

#include <cstddef>
#include <string>

#include "kelva/explain.h"
#include "kelva/fast_table.h"
#include "kelva/kelva.h"
#include "kelva/train_core.h"
#include "kelva/walk_stack.h"

// ---------------------------------------------------------- library memory

// What was being asked of library memory when it ran out, for a program to
// tell its user what to lower (qz writes it after the message above).
// A purpose names what is being made, for the span of a scope, with the
// limit that applies to it when the maker knows it ("620 trees of 8000
// leaves (9919380 tree nodes)", "256 blocks of 64 KB hold about 1048320
// tree nodes"); the innermost one is told. A refusal is what the library
// itself found it could not serve ("all 256 blocks of 64 KB are in use");
// kelva_mem_alloc and kelva_take_records record theirs.
struct kelva_mem_purpose {
    explicit kelva_mem_purpose(std::string what, std::string limit = {});
    ~kelva_mem_purpose();
    kelva_mem_purpose(const kelva_mem_purpose&) = delete;
    kelva_mem_purpose& operator=(const kelva_mem_purpose&) = delete;
};
// What the innermost purpose makes, or null; takes no memory (for an end
// that has none left to format a message with).
const char* kelva_mem_purpose_what();
// Records `why` as the refusal that kelva_mem_exhausted_text tells, in
// place of any earlier one: for a maker that refuses a request itself.
void kelva_mem_refused(std::string why);
// The refusal of a piece of `bytes`, more than a block holds.
std::string kelva_mem_piece_refusal(unsigned long bytes);
// All of library memory, in words: "256 blocks of 64 KB", or as many
// blocks as the total set holds.
std::string kelva_mem_extent();
// About how many pieces of `bytes` each all of library memory holds.
long kelva_mem_capacity(size_t bytes);
// Library memory's total, in bytes. Thread-safe.
size_t kelva_mem_total();
// What library memory holds now: its open blocks whole, and its arrays on
// the heap.
size_t kelva_mem_in_use();
// Pieces given back many at a time: free(piece) as kelva_mem_free(piece)
// (null, a piece that is not live, or memory of no block is passed over),
// with the free runs of the blocks they leave coalesced, and the blocks
// that hold no piece then given back, once the batch ends. Library memory
// is then as the same kelva_mem_free's, in any order, leave it. While a
// batch is open nothing else may take or give back library memory; one
// batch at a time, on the thread that owns library memory.
class kelva_mem_release_batch {
public:
    kelva_mem_release_batch();
    ~kelva_mem_release_batch();
    kelva_mem_release_batch(const kelva_mem_release_batch&) = delete;
    kelva_mem_release_batch& operator=(const kelva_mem_release_batch&) = delete;
    void free(void* piece);
};
// An array of `count` zero-filled records of `record_bytes` each, not bound
// by a piece: one piece of library memory where it fits, the program's heap
// otherwise (counted toward a total set above the default). An array past
// the total ends the program as exhausted memory does. Null for a count of
// 0. Released by kelva_release_records.
void* kelva_take_array(size_t count, size_t record_bytes);
// Bytes that arrays past a piece may still take before kelva_take_array
// refuses one for the total: what the total leaves beside what is in use,
// or SIZE_MAX within the default total (where the heap arrays stand beside
// the blocks). So that a caller can stop before it gathers more than fits.
size_t kelva_mem_array_room();
// The compact stored size of a bit vector record, for kelva_take_records.
constexpr long kelva_compact_vector_record = 6;
// The compact stored size of a reference, for kelva_take_records.
constexpr long kelva_compact_reference = 4;
// An array of `count` zero-filled records of `record_bytes` each, for the
// record arrays kept by value (code vectors, training examples, tree
// groups). Its limit is that of library memory for the records in their
// compact stored size `compact_bytes` (6 for a bit vector record, 4 for a
// reference), so an array that fits there fits whatever the width of a
// pointer here: one piece of library memory where it fits, the program's
// heap otherwise (as kelva_take_array). A larger array ends the program as
// exhausted memory does. Null for a count of 0 or less. Released by
// kelva_release_records.
void* kelva_take_records(long count, size_t record_bytes, long compact_bytes);
// Gives back what kelva_take_records gave (null does nothing).
void kelva_release_records(void* array);

// ------------------------------------------------------------------- codes

// The walk alone: an array of `vector_count` vector records of `width` bits,
// as kelva_take_records gives it, each record owning its storage (a piece of
// library memory). The caller owns all of it; put in a code, it goes back
// with kelva_release_code. Null, with nothing left taken, after a failed
// check (count >= 1, width >= 1, 1 <= distance <= width) or when 50 tries
// found no new vector for a level.
bitvec* kelva_walk_vectors(int16_t vector_count, int16_t width, int16_t distance);
// kelva_encode without the warning, for levels found on several threads:
// the same level, and `outside` set where kelva_encode shows its warning
// for `x`. Reads the code only.
int16_t kelva_encode_silent(double x, const kelva_code* code, bool& outside);

// ------------------------------------------------------------- bit vectors

// The `count` vectors joined as bitvec_join joins them, into a record the
// caller keeps (an array's element), in two steps so that the bits may be
// filled on other threads. bitvec_join_place takes the storage, one piece
// of library memory released with kelva_mem_free(into.bits): library
// memory is left as bitvec_join followed by kelva_mem_free of its record
// leaves it, the same piece in the same place, without taking its scratch
// and record where their places can be told; out of memory ends the
// program. It gives true when the bits are still to be filled, false when
// they are already. bitvec_join_fill then fills them from the same
// vectors: it takes no memory and writes only into's storage, so that
// joins of distinct records may be filled at once on any threads.
bool bitvec_join_place(bitvec& into, int16_t count, bitvec* const* vectors);
void bitvec_join_fill(bitvec& into, int16_t count, bitvec* const* vectors);

// -------------------------------------------------------------------- runs

// Gives every block of library memory back whole, with the node pools'
// free lists and the shared one-bit vectors in it: the start of a run in a
// process that may have made others (the interpreter's record reset), so
// that a run never depends on the blocks an earlier one kept. Nothing of
// the library may be in use: no tree, code or vector stays valid.
void kelva_mem_give_back_all();

// ------------------------------------------------------------------- tests

// Every open block's live pieces and free runs, "slot: +offset:size ...
// -offset:size ... free N", one line a block in slot order: for tests that
// compare two ways of reaching a state of library memory.
std::string kelva_mem_layout();

// Puts the library back in the state of a new process, so that many tests
// can run in one process in any order: forgets the stop flag, the start-up
// latch, the fixed seed and the generator's state, the time of the last
// yield, the status lines, the node pools, the shared one-bit vectors, and
// every block of library memory, which is given back whole. No pointer into
// library memory stays valid. Not for use while a tree, code or vector of
// the library is still in use.
void kelva_reset_for_tests();
