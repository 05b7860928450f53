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
// - Sizes and counts are 16-bit (int16_t, at most 32,767), but for the
//   counts of a tree's leaves and of training (examples, min_correct,
//   epochs), which are 32-bit. Every piece of library memory lies in one of
//   its blocks of 64 KB (256 of them, unless the program gives it more:
//   kelva_mem_set_total).
// - Nothing here is thread-safe: the library belongs to one thread (the one
//   that runs the platform layer), except where a declaration says
//   otherwise (the stop flag).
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
// (left 0, right 1) and bit 1 the output for (left 1, right 0). The names
// are global, as code written against this header has always used them.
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

// The `next` of a fast_entry that ends the walk.
constexpr int16_t fast_none = -1;

// One entry of a compiled tree. `next[v]` is the index of the entry the
// walk goes to when this entry's value is v; fast_none ends the walk with
// output v. The last entry of a table is the terminal entry: bit -1, both
// next fast_none. Indexes keep entries small, so one piece of library
// memory holds a table of over 8,000 entries.
struct fast_entry {
    int16_t next[2];
    int16_t bit;
    uint16_t complement;  // 1: the entry's value is the complement of the bit
};

// A compiled tree: one piece of library memory, released by kelva_mem_free.
struct fast_tree {
    fast_entry entries[1];  // n + 1 entries in fact
};

// ---------------------------------------------------------- library memory

// Bytes a block's sub-heap covers. A piece never takes all of them: the
// largest piece library memory serves is kelva_mem_largest_piece bytes.
constexpr uint16_t kelva_mem_heap_size = 65520;
// The largest piece library memory serves.
constexpr uint16_t kelva_mem_largest_piece = kelva_mem_heap_size - 1;

// A zero-filled piece of at least `size` bytes (with flags 0x42, what every
// caller passes), or null when it cannot be served (any size above
// kelva_mem_largest_piece). Pieces never move.
void* kelva_mem_alloc(uint16_t flags, uint16_t size);
// Releases a piece: null when released, `piece` unchanged when it is not a
// live piece of the manager (null included).
void* kelva_mem_free(void* piece);

// Out-of-memory convention: the message, then the end of the program
// through platform_end_program(0); never returns.
[[noreturn]] void kelva_out_of_memory();

// Sets library memory's total to `bytes`, at least (and by default) 256
// blocks of 64 KB: the blocks it may open, and, above the default, the
// arrays the library places on the heap as well. Pieces keep their
// limit (kelva_mem_largest_piece). A program sets it once per run, from
// the memory it may use; blocks already open stay open.
void kelva_mem_set_total(size_t bytes);
// "out of library memory making <what>: <limit or refusal>", in as much as
// is known.
std::string kelva_mem_exhausted_text();
// "out of memory making <what>: the system gives no more memory", for the
// heap (the system's memory, not library memory) running out.
std::string kelva_heap_exhausted_text();
// kelva_mem_alloc(0x42, size), ending the program when it gives null: never
// null. Released by kelva_mem_free.
void* kelva_mem_take(uint16_t size);
// The line each failed check of the library names in its message, one for
// every check; the message is all a caller sees of a check.
enum kelva_check_line : int {
    kelva_line_walk_count = 390,         // kelva_random_walk's walk: a vector count below 1
    kelva_line_walk_width = 391,         // kelva_random_walk's walk: a width below 1
    kelva_line_walk_distance = 392,      // kelva_random_walk's walk: a distance outside 1 .. width
    kelva_line_tree_leaves = 596,        // kelva_make_tree: a leaf count below 1
    kelva_line_tree_variables = 597,     // kelva_make_tree: a variable count below 1
    kelva_line_fold_kind = 993,          // kelva_fold: a node of no known kind
    kelva_line_code_range = 1100,        // kelva_random_walk: low not below high
    kelva_line_code_count = 1101,        // kelva_random_walk: a level count below 2
    kelva_line_code_width = 1102,        // kelva_random_walk: a width below 1
    kelva_line_code_distance = 1103,     // kelva_random_walk: a distance below 1
    kelva_line_vector_length = 1570,     // bitvec_new: a length below 1
    kelva_line_distance_lengths = 1670,  // bitvec_distance: vectors of two lengths
    kelva_line_put_index = 1799,         // bitvec_put: an index outside the vector
    kelva_line_get_index = 1835,         // bitvec_get: an index outside the vector
    kelva_line_fast_room = 2594,         // kelva_make_fast: no entry left in the table
    kelva_line_fast_kind = 2621,         // kelva_make_fast, kelva_write_fast_c: a node of no known kind
};
// Assertion convention: "..\kelva, Line <line>", caption "Assertion Failed";
// execution goes on.
void kelva_assert_failed(int line);

// ---------------------------------------------------------- random numbers

// Seeds the generator; every later draw follows from `seed` alone, and
// start-up no longer seeds from the clock.
void kelva_srand(uint32_t seed);
// The next draw of the linear congruential generator, 0 .. 32767.
int kelva_rand();
// What the generator was last seeded with: kelva_srand's argument, or the
// tick count's low 16 bits when start-up seeded it (1 before either).
uint32_t kelva_seed();

// ------------------------------------------------------------- bit vectors

// The makers below give a vector whose record and storage are two pieces of
// library memory, owned by the caller and released by bitvec_delete; they
// never give null (out of memory ends the program).

// A vector of `length` bits, all 0. A length below 1 shows the assertion
// and goes on with the vector it can make.
bitvec* bitvec_new(int16_t length);
// A vector of `length` bits, bit i taken from values[i], which must be 0 or
// 1 (one byte per bit).
bitvec* bitvec_from_bytes(const uint8_t* values, int16_t length);
// A copy of `v` with storage of its own.
bitvec* bitvec_clone(const bitvec* v);
// The `count` vectors one after the other in a new vector (the first one's
// bits first); the vectors are not changed. Its length is the sum of
// theirs, which must stay within 16 bits.
bitvec* bitvec_join(int16_t count, bitvec* const* vectors);
// Sets bit `index` to 1 for a non-zero `value`, else to 0. An index outside
// 0 .. length - 1 shows the assertion and changes nothing.
void bitvec_put(int16_t index, bitvec* v, int16_t value);
// How many bits differ. Vectors of two lengths show the assertion and are
// compared over the shorter length.
int16_t bitvec_distance(const bitvec* a, const bitvec* b);
// 1 when both have the same length and bits, else 0.
int bitvec_same(const bitvec* a, const bitvec* b);
// Writes the bits as '0' and '1' characters, bit 0 first, nothing else. 0,
// or 1 when a write failed (what was written stays written).
int bitvec_write(FILE* stream, const bitvec* v);
// Releases a vector that a maker gave, record and storage; not for the
// vectors inside a code or an array (see kelva_release_code).
void bitvec_delete(bitvec* v);

// 1 when bit `index` is set, else 0. Inline: the innermost step of
// evaluation and training. An index outside 0 .. length - 1 (a negative one
// too) shows the assertion and gives 0.
inline int bitvec_get(int16_t index, const bitvec* v) {
    if (static_cast<uint16_t>(index) < static_cast<uint16_t>(v->length)) [[likely]]
        return (v->bits[static_cast<uint16_t>(index) >> 3] >> (index & 7)) & 1;
    kelva_assert_failed(kelva_line_get_index);
    return 0;
}

// ------------------------------------------------------------------- codes

// Makes `code` a random-walk code of `vector_count` levels over low .. high:
// the first vector at random, each next one the one before with exactly
// `distance` bits flipped, no vector twice. A width-1 code takes two levels,
// whatever the count and distance, with the two shared one-bit vectors.
// Each failed check (low < high, count >= 2, width >= 1, distance >= 1)
// shows its assertion and the walk goes on as far as it can. 0 when the
// code has its vectors; 1 when no walk could be made, with the fields set
// and `vectors` null. The code owns its vectors: kelva_release_code.
int16_t kelva_random_walk(kelva_code* code, double low, double high,
                          int16_t vector_count, int16_t width, int16_t distance);
// The level of `x`: the level whose value is the largest not above it. A
// value outside low .. high shows a warning (caption "kelva_encode") and
// gives the nearest end level; a width-1 code gives 1 above the middle of
// its range, else 0, without a warning.
int16_t kelva_encode(double x, const kelva_code* code);
// The level whose vector is nearest to `v` (the lowest of equally near
// ones); for a width-1 code, bit 0 of `v`.
int16_t kelva_decode(const bitvec* v, const kelva_code* code);
// Writes the code's text: the header line "vectors=N, width=W, range=L,H",
// then for a width above 1 one line of bits per level. L and H are written
// with the fewest digits, six to nine, that read back as the same floats. 0, or 1 when a write
// failed (what was written stays written).
int kelva_write_code(FILE* stream, const kelva_code* code);
// Reads one code's text from the stream's position into `code` and gives
// `code`; the code then owns its vectors (kelva_release_code). On a fault
// it shows the message (caption "kelva_read_code") with the offset and
// gives null: a header that is bad or out of range leaves `code` untouched;
// a fault in the vector lines leaves the counts, width, range and step set
// and `vectors` null, with nothing left taken. The stream stays open where
// reading stopped.
kelva_code* kelva_read_code(FILE* stream, kelva_code* code);
// Gives back what a code owns: the storage of its vectors (except for a
// width-1 code, whose vectors are shared) and its array; `vectors` becomes
// null. A code without vectors is left as it is.
void kelva_release_code(kelva_code* code);

// ------------------------------------------------------------------- trees

// Trees are made of nodes from the library's two node pools (leaves and
// inner nodes), which take blocks of library memory and keep them. A tree
// is owned by the caller and released whole by kelva_free_tree. No walk over
// a tree recurses on its depth.

// A random tree of `leaves` leaves over the input bits 0 .. variables - 1,
// balanced, every inner node of a random kind with counters just at its
// kind's side of the threshold. The leaves' shuffle draws a place with one
// kelva_rand mod leaves, or, above 32,768 leaves, with two (the first the
// high part, times 32768). A count below 1 shows its assertion; the tree is
// then the one leaf over bit 0. Never null.
kelva_node* kelva_make_tree(int16_t variables, int32_t leaves);
// The tree's output (0 or 1) for input `v`, evaluating lazily: a child
// that cannot change its parent's output is not evaluated. Writes into the
// tree: every inner node on the way records its children's values (or
// NOT_EVALUATED), which training reads.
int kelva_evaluate(kelva_node* tree, const bitvec* v);
// Gives every node of the tree back to its pool.
void kelva_free_tree(kelva_node* tree);
// Consumes `tree` and gives the new root of the same function: every LEFT
// (RIGHT) node is replaced by its left (right) subtree, whose other subtree
// is released. `tree` must not be used afterwards, only the root returned.
kelva_node* kelva_fold(kelva_node* tree);
// Trains `tree` in place on `count` examples for the given bit of the
// outputs, for at most `epochs` epochs of shuffled examples, until a clean
// pass counts `min_correct`; the shuffles draw from kelva_rand (a place
// with one draw mod count, or with two above 32,768 examples, as
// kelva_make_tree draws). At
// verbosity 1 or more the status display shows each epoch. Reads the stop
// flag before every example and lets the user interface handle a message at
// most once a second. 1 when the estimate
// reached min_correct in the epoch that ended training, else 0 (a stop
// included; the status display then stays as it was).
int16_t kelva_train(kelva_node* tree, const bitvec* inputs, const bitvec* outputs,
                    int16_t output_bit, int32_t count, int32_t min_correct,
                    int32_t epochs, int16_t verbosity);
// Writes the tree's text in postfix: each leaf as its bit (after '!' for a
// complement) and a space, each inner node's operator (& R L |) after its
// two subtrees; then ";" and a line feed. 0, or 1 when a write failed (what
// was written stays written).
int kelva_write(FILE* stream, const kelva_node* tree);
// Reads one tree's text from the stream's position up to its ';' or the
// end of the stream. A new tree owned by the caller, or null after the
// message of the first fault (caption "kelva_read" or "get_token", with
// the offset); nothing is left taken then. At most 100 subtrees may be
// pending at once.
kelva_node* kelva_read(FILE* stream);
// Writes the tree's text to the file, created or emptied first, in place.
// -1 (after a message, caption "kelva_store") when the file cannot be
// opened; 0 otherwise, a failed write included.
int kelva_store(const kelva_node* tree, const char* file_name);
// Reads the first tree of the file as kelva_read does; null after a message
// (caption "kelva_load") when the file cannot be opened.
kelva_node* kelva_load(const char* file_name);
// The tree compiled into a table of entries, one piece of library memory
// owned by the caller (kelva_mem_free); the tree is not changed. A table
// larger than a piece ends the program as exhausted memory does.
fast_tree* kelva_make_fast(const kelva_node* tree);
// The compiled tree's output (0 or 1) for `v`, the same as kelva_evaluate
// gives; writes nothing.
int kelva_fast_evaluate(const fast_tree* table, const bitvec* v);
// Draws the tree sideways into "kelva.out" in the current directory
// (replaced whole, "\r\n" line ends); when the file cannot be made, a
// message (caption "kelva_print") and nothing written.
void kelva_print(const kelva_node* tree);
// Lists the table's entries into "fasttree.out" in the current directory,
// as kelva_print writes its file (caption "kelva_fast_print").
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

// Once per process (later calls do nothing): seeds the generator from the low 16 bits of the tick
// count (unless kelva_srand was called first), refuses real mode.
void kelva_startup();
// Raises kelva_stop_requested; it is never cleared. Training reads it before
// every example. Safe in a signal handler and from any thread.
void kelva_request_stop();
// Lets the user interface handle one waiting message when more than
// interval_ms have passed since the last time it looked; otherwise does
// nothing.
void kelva_yield(uint32_t interval_ms);

// The three status lines, NUL-terminated, at most 59 characters each,
// written by training and shown through the platform layer.
extern char kelva_status_lines[3][60];
// The stop flag: a lock-free atomic, so that a signal handler may raise it
// and training threads read it.
extern std::atomic<int16_t> kelva_stop_requested;
// A signal handler may touch the flag only if it is lock-free.
static_assert(std::atomic<int16_t>::is_always_lock_free);
