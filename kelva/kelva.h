// kelva: adaptive logic trees, bit vectors, random-walk codes, their text
// formats, the diagnostic printers, library memory, start-up and yielding.
//
// Conventions a caller may rely on:
// - Operations that can fail give 0 for success and 1 for failure, or a
//   pointer that is null on failure. Makers never give null for lack of
//   memory: they show "Could not allocate requested memory" (caption "kelva")
//   and end the program with exit code 0 through the platform layer.
// - A failed internal check shows "..\kelva, Line N" (caption "Assertion
//   Failed") and execution goes on.
// - Every message box goes through platform/platform.h.
// - Every random draw comes from kelva_rand().
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

// ---------------------------------------------------------------- records

// A bit vector: bit i lives in bits[i / 8] under the mask 1 << (i % 8).
// Bits at and past `length` in the last byte are always 0. A copy of the
// record shares the storage.
struct bitvec {
    int16_t length;
    uint8_t* bits;
};

// The code of one real-valued variable: `vector_count` levels between `low`
// and `high`, level k standing for low + k * step, each with a vector of
// `width` bits. A width-1 code holds copies of two shared one-bit vectors
// (bit 0 and bit 1) whose storage it does not own.
struct kelva_code {
    int16_t vector_count;
    int16_t width;
    float low;
    float high;
    float step;
    bitvec* vectors;
};

// Node kinds. For the four inner kinds, bit 0 is the output for inputs
// (left 0, right 1) and bit 1 the output for (left 1, right 0).
enum kelva_kind : uint8_t { AND = 0, RIGHT = 1, LEFT = 2, OR = 3, LEAF = 4 };

// Value of left_value / right_value for a child the last evaluation skipped.
constexpr uint8_t NOT_EVALUATED = 2;

// A tree node. Inner nodes (kinds AND..OR) use the two counters and both
// child references; leaves use bit_index and complement only and are
// allocated at the shorter size kelva_leaf_size (everything from `left` on
// does not exist for a leaf). The kind always equals what the counters say:
// 2 * (left_only_count >= 32) + (right_only_count >= 32).
struct kelva_node {
    union {
        struct {
            int8_t right_only_count;  // case left 0, right 1: output 1 at 32 or more
            int8_t left_only_count;   // case left 1, right 0: output 1 at 32 or more
        };
        int16_t bit_index;            // leaf: the input bit it reads
    };
    uint8_t kind : 3;
    uint8_t right_value : 2;          // output of `right` in the last evaluation, or NOT_EVALUATED
    uint8_t left_value : 2;           // output of `left` in the last evaluation, or NOT_EVALUATED
    uint8_t complement;               // leaf: 1 when it outputs the complement of its bit
    kelva_node* left;                 // inner nodes only
    kelva_node* right;                // inner nodes only
};

// Bytes a leaf takes in its pool.
constexpr unsigned kelva_leaf_size = offsetof(kelva_node, left);

// One entry of a compiled tree. `next[v]` is the index of the entry the
// walk goes to when this entry's value is v; fast_none ends the walk with
// output v. The last entry of a table is the terminal entry: bit -1, both
// next fast_none. Indexes keep entries small, so one piece of library
// memory holds a table of over 8,000 entries.
constexpr int16_t fast_none = -1;
struct fast_entry {
    int16_t next[2];
    int16_t bit;
    uint16_t complement;  // 1: the entry's value is the complement of the bit
};

// A compiled tree: one block of library memory, released by kelva_mem_free.
struct fast_tree {
    fast_entry entries[1];  // n + 1 entries in fact
};

// ---------------------------------------------------------- library memory

// A zero-filled piece of at least `size` bytes (with flags 0x42, what every
// caller passes), or null when it cannot be served. Pieces never move.
void* kelva_mem_alloc(uint16_t flags, uint16_t size);
// Releases a piece: null when released, `piece` unchanged when it is not a
// live piece of the manager (null included).
void* kelva_mem_free(void* piece);

// Out-of-memory convention: the message, then the end of the program.
[[noreturn]] void kelva_out_of_memory();

// What was being asked of library memory when it ran out, for a program to
// tell its user what to lower (qz writes it after the message above).
// A purpose names what is being made, for the span of a scope, with the
// limit that applies to it when the maker knows it ("620 trees of 8000
// leaves (9919380 tree nodes)", "256 blocks of 64 KB hold about 1048320
// tree nodes"); the innermost one is told. A refusal is what the library
// itself found it could not serve ("all 256 blocks of 64 KB are in use");
// kelva_mem_alloc and kelva_take_records record theirs. One thread.
struct kelva_mem_purpose {
    explicit kelva_mem_purpose(std::string what, std::string limit = {});
    ~kelva_mem_purpose();
    kelva_mem_purpose(const kelva_mem_purpose&) = delete;
    kelva_mem_purpose& operator=(const kelva_mem_purpose&) = delete;
};
void kelva_mem_refused(std::string why);
// The refusal of a piece of `bytes`, more than a block holds.
std::string kelva_mem_piece_refusal(unsigned long bytes);
// All of library memory, in words: "256 blocks of 64 KB".
extern const char* const kelva_mem_extent;
// About how many pieces of `bytes` each all of library memory holds.
long kelva_mem_capacity(size_t bytes);
// "out of library memory making <what>: <limit or refusal>", in as much as
// is known.
std::string kelva_mem_exhausted_text();
// kelva_mem_alloc(0x42, size), ending the program when it gives null.
void* kelva_mem_take(uint16_t size);
// An array of `count` zero-filled records of `record_bytes` each, for the
// record arrays kept by value (code vectors, training examples, tree
// groups). Its limit is that of library memory for the records in their
// compact stored size `compact_bytes` (6 for a bit vector record, 4 for a
// reference), so an array that fits there fits whatever the width of a
// pointer here: one piece of library memory where it fits, the program's
// heap otherwise. A larger array ends the program as exhausted memory
// does. Null for a count of 0 or less.
constexpr long kelva_compact_vector_record = 6;
constexpr long kelva_compact_reference = 4;
void* kelva_take_records(long count, size_t record_bytes, long compact_bytes);
// Gives back what kelva_take_records gave (null does nothing).
void kelva_release_records(void* array);
// Assertion convention: "..\kelva, Line <line>", caption "Assertion Failed".
void kelva_assert_failed(int line);

// ---------------------------------------------------------- random numbers

void kelva_srand(uint32_t seed);
int kelva_rand();  // 0 .. 32767
// What the generator was last seeded with: kelva_srand's argument, or the
// tick count's low 16 bits when start-up seeded it (1 before either).
uint32_t kelva_seed();

// ------------------------------------------------------------- bit vectors

bitvec* bitvec_new(int16_t length);
bitvec* bitvec_from_bytes(const uint8_t* values, int16_t length);
bitvec* bitvec_clone(const bitvec* v);
bitvec* bitvec_join(int16_t count, bitvec* const* vectors);
void bitvec_put(int16_t index, bitvec* v, int16_t value);
int16_t bitvec_distance(const bitvec* a, const bitvec* b);
int bitvec_same(const bitvec* a, const bitvec* b);
int bitvec_write(FILE* stream, const bitvec* v);
void bitvec_delete(bitvec* v);

// 1 when bit `index` is set, else 0. Inline: the innermost step of
// evaluation and training. An index outside 0 .. length - 1 (a negative one
// too) shows the assertion and gives 0.
inline int bitvec_get(int16_t index, const bitvec* v) {
    if (static_cast<uint16_t>(index) < static_cast<uint16_t>(v->length)) [[likely]]
        return (v->bits[static_cast<uint16_t>(index) >> 3] >> (index & 7)) & 1;
    kelva_assert_failed(1835);
    return 0;
}

// ------------------------------------------------------------------- codes

int16_t kelva_random_walk(kelva_code* code, double low, double high,
                          int16_t vector_count, int16_t width, int16_t distance);
bitvec* kelva_walk_vectors(int16_t vector_count, int16_t width, int16_t distance);
int16_t kelva_encode(double x, const kelva_code* code);
int16_t kelva_decode(const bitvec* v, const kelva_code* code);
int kelva_write_code(FILE* stream, const kelva_code* code);
kelva_code* kelva_read_code(FILE* stream, kelva_code* code);
// Gives back what a code owns: the storage of its vectors (except for a
// width-1 code, whose vectors are shared) and its array; `vectors` becomes
// null. A code without vectors is left as it is.
void kelva_release_code(kelva_code* code);

// ------------------------------------------------------------------- trees

kelva_node* kelva_make_tree(int16_t variables, int16_t leaves);
int kelva_evaluate(kelva_node* tree, const bitvec* v);
void kelva_free_tree(kelva_node* tree);
kelva_node* kelva_fold(kelva_node* tree);
int16_t kelva_train(kelva_node* tree, const bitvec* inputs, const bitvec* outputs,
                    int16_t output_bit, int16_t count, int16_t min_correct,
                    int16_t epochs, int16_t verbosity);
int kelva_write(FILE* stream, const kelva_node* tree);
kelva_node* kelva_read(FILE* stream);
int kelva_store(const kelva_node* tree, const char* file_name);
kelva_node* kelva_load(const char* file_name);
fast_tree* kelva_make_fast(const kelva_node* tree);
int kelva_fast_evaluate(const fast_tree* table, const bitvec* v);
void kelva_print(const kelva_node* tree);
void kelva_fast_print(const fast_tree* table);

// Writes `count` trees (at least 1), each compiled as kelva_make_fast
// compiles it, as two C99 tables of the smallest unsigned types that hold
// their values, for a program that evaluates them without the library:
//   static const T <name>_entries[3 * entries] = {...};
//   static const U <name>_first[count + 1] = {...};
// Tree t has the entries first[t] .. first[t + 1] - 1, and its walk starts
// at the first. Entry e of tree t is entries[3 * (first[t] + e) + 0 .. 2]:
// the input bit it reads times 2, plus 1 when it gives the complement of
// the bit; then, for either value, the entry of the same tree (counted from
// its first) where the walk goes on, or 0 where the walk ends with that
// value (no walk comes back to its first entry). A leaf reading a bit
// outside 0 .. input_bits - 1 reads bit input_bits instead, which the
// program must keep 0 (bitvec_get gives 0 outside the vector).
// The entries live in the program's heap, not in library memory: a tree of
// any size is written. Compiling never recurses on a tree's depth. The trees
// are not changed. 0 when everything was written, 1 when a write failed or
// count is below 1 (then nothing is written).
int kelva_write_fast_c(FILE* stream, const kelva_node* const* trees, int count, int input_bits,
                       const char* name);

// ----------------------------------------------- start-up, status, yielding

// Once per process: seeds the generator from the low 16 bits of the tick
// count (unless kelva_srand was called first), refuses real mode.
void kelva_startup();
// Raises kelva_stop_requested; it is never cleared. Training reads it before
// every example. Safe in a signal handler and from any thread.
void kelva_request_stop();
// Lets the user interface handle one waiting message when more than
// interval_ms have passed since the last time it looked.
void kelva_yield(uint32_t interval_ms);

// The three status lines, NUL-terminated, at most 59 characters each.
extern char kelva_status_lines[3][60];
// The stop flag: a lock-free atomic, so that a signal handler may raise it
// and training threads read it.
extern std::atomic<int16_t> kelva_stop_requested;
static_assert(std::atomic<int16_t>::is_always_lock_free);
