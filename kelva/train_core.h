// The training core under kelva_train, for the library and the interpreter:
// one tree's training with no global state, the generator's state as a
// value, and the main-thread pieces that kelva_train adds around the core
// (its order table in library memory, its status lines).
//
// Thread-safety: kelva_train_tree and kelva_rand_on may run on any thread
// for a tree, examples and generator state that no other thread writes
// meanwhile. Everything else here belongs to the thread that owns library
// memory and the platform layer (the main thread).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "kelva/kelva.h"

// What one epoch ended with. `actual` is the count of the clean pass, 0
// when the epoch made none (clean_pass false).
struct train_epoch_report {
    int32_t epoch;
    int32_t estimated;
    int32_t actual;
    bool clean_pass;
};

// Calls the core makes. Either function may be null (nothing to do). They
// run on the thread that runs the core.
struct train_hooks {
    // Before every example; false stops the training at once.
    bool (*before_example)(void* context) = nullptr;
    // After every epoch that ran to its end (not after a stop).
    void (*epoch_done)(void* context, const train_epoch_report& report) = nullptr;
    void* context = nullptr;
};

struct train_outcome {
    int16_t reached;     // what kelva_train returns: 1 when the estimate reached min_correct
                         // in the epoch that ended training; 0 on a stop
    int32_t epochs_run;  // epochs begun, each with its shuffle drawn (a stopped one included)
    bool stopped;        // before_example said stop
};

// Trains `tree` exactly as kelva_train does: epochs of shuffled examples,
// each evaluated and adapted, a clean pass once the estimate reached
// min_correct and in the last epoch, the end once a clean pass counts
// min_correct. The shuffles draw from *rng_state, advanced in place as
// kelva_rand advances the global state. The order table is on the heap;
// no library memory, no status line, and no platform call but the
// assertion of bitvec_get for a bit index outside an example. Writes only into
// `tree` and *rng_state.
train_outcome kelva_train_tree(kelva_node* tree, const bitvec* inputs, const bitvec* outputs,
                               int16_t output_bit, int32_t count, int32_t min_correct, int32_t epochs,
                               uint32_t* rng_state, const train_hooks& hooks);

// What one training of `tree` on `count` examples of `width` input bits
// takes, from the one pass over the tree that the column path makes before
// it takes memory: the tree's inner nodes and leaves, and about the heap
// bytes kelva_train_tree takes beside the tree (the column tables when the
// column path would take the tree, and the order table). Reads the tree
// only; any thread, for a tree no other thread writes meanwhile.
struct kelva_training_census {
    size_t inner = 0;
    size_t leaves = 0;
    size_t heap_bytes = 0;
};
kelva_training_census kelva_census_of_training(const kelva_node* tree, int width, int32_t count);

// kelva_train, with `observer.epoch_done` called after each epoch's status
// lines (its before_example is not used); gives the core's outcome, whose
// `reached` is what kelva_train returns. kelva_train is this with no
// observer.
train_outcome kelva_train_observed(kelva_node* tree, const bitvec* inputs, const bitvec* outputs,
                             int16_t output_bit, int32_t count, int32_t min_correct, int32_t epochs,
                             int16_t verbosity, const train_hooks& observer);

// ------------------------------------------------------------ generator

// The global generator's state, and setting it without counting as a
// fixed seed (start-up still seeds from the clock if no seed was set).
uint32_t kelva_rand_state();
void kelva_set_rand_state(uint32_t state);
// kelva_rand on a state of one's own: advances *state, gives 0 .. 32767.
inline int kelva_rand_on(uint32_t* state) {
    *state = *state * 214013u + 2531011u;
    return static_cast<int>((*state >> 16) & 0x7FFF);
}
// The largest modulus one draw serves: a draw below a larger one takes two.
constexpr int32_t kelva_one_draw_most = 32768;
// A draw of 0 .. n - 1 (n at least 1) on *state: one draw mod n while n is
// at most kelva_one_draw_most; above it two, r = first * 32768 + second (the
// first the high part), giving r mod n, so that every place of a large
// table can be drawn.
inline int32_t kelva_draw_below_on(uint32_t* state, int32_t n) {
    if (n <= kelva_one_draw_most) return kelva_rand_on(state) % n;
    const int32_t high = kelva_rand_on(state);
    const int32_t low = kelva_rand_on(state);
    return (high * 32768 + low) % n;
}
// Advances *state past one epoch's shuffle of `count` examples without
// shuffling anything: the draws of a shuffle depend on the state alone.
void kelva_skip_shuffle(uint32_t* state, int32_t count);

// ------------------------------------------------ main-thread pieces

// kelva_train's order table for `count` examples, taken from library
// memory for the span of one tree's training so that memory is used as a
// sequential run uses it: 16-bit indexes up to 32,767 examples (one or two
// pieces), 32-bit ones past it, in pieces of 32 KB. Empty when nothing is
// held; take and give back in the order kelva_train does.
struct train_order_reservation {
    std::vector<void*> pieces;
};
// The 16-bit entries of library memory that the order table of `count`
// examples takes (at least 1).
int32_t kelva_order_table_entries(int32_t count);
// False when a piece could not be taken (the pieces taken stay taken, as
// when kelva_train ends the program there).
bool kelva_reserve_order_table(int32_t count, train_order_reservation* reservation);
void kelva_release_order_table(train_order_reservation* reservation);

// kelva_train's status calls with verbosity 1: the "Beginning Training..."
// display, one epoch's three lines, and the hide at the end (a stopped
// training never hides).
void kelva_status_begin();
void kelva_status_epoch(const train_epoch_report& report);
void kelva_status_end();
