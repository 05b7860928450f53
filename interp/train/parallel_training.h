// Speculative training of the record's trees on several threads.
//
// Tree k's epoch shuffles start where the shuffles of trees 0 .. k - 1
// ended, which depends on how many epochs each ran. Threads train later
// trees ahead on private heap copies of the tree (the examples are one
// heap copy that all threads read), each from the generator state it would
// start from if the unfinished trees before it ran all their epochs; the
// main thread commits the trees in training order, copying a training's
// counters into the tree only when its start proved right, and trains
// again at once from the corrected state when an earlier tree stopped
// early. Trees after a tree that is likely to stop early are not started
// ahead (the likelihood comes from the trees committed so far). No thread
// starts before a tree trains past its first epoch: until then the main
// thread trains the trees one after another, as most trees of a small run
// end in their first epoch. The pool then starts its other threads on a
// thread of its own while the main thread goes on training.
//
// Memory: a tree waiting to train or trained ahead is held in 4 bytes a
// node (a trained one in 4 bytes an inner node); a copy to train in and the
// training's tables live only while it trains. Trainings at once are as
// many as `jobs` and, with the memory bound, as the run's memory
// budget less the process's current resident size holds; the heap the
// threads freed goes back to the system at the end.
//
// Training threads touch no library memory, no node pool and no platform
// service. The main thread keeps the yield, takes each tree's order table
// from library memory, shows the status of the earliest tree still
// training with the texts a sequential run shows, and reports progress,
// all at the points a sequential run does.
#pragma once

#include <cstdint>

#include "interp/train/training.h"

// Called on the main thread as the earliest tree still training changes
// and as its epochs end; `tree` is the place in the training order.
struct parallel_training_events {
    void (*tree_begins)(void* context, int32_t tree);
    void (*epoch_done)(void* context, int32_t tree, const struct train_epoch_report& report,
                       int16_t trees_training);
    void (*tree_ends)(void* context, int32_t tree, int32_t epochs_run, bool stopped);
    void* context;
};

// Whether the record's training can run on threads: more than one tree,
// and every tree reads only bits its examples have (a tree that would show
// an assertion message trains on the main thread).
bool parallel_training_fits();

// Trains trees 0 .. n - 1 of the record with up to `jobs` threads and
// gives the place of the first tree not trained: the tree count when all
// were, fewer after a stop (kelva_stop_requested or prog_stop_requested),
// where the tree at which the stop was seen has been dealt with as a
// sequential run deals with it (trained to its end, or stopped at its next
// example). The generator ends as after the sequential training of the
// same trees. Gives 0, having done nothing, for one job; when memory
// allows only one training at a time or the pool gets no thread, the trees
// trained on the main thread until then (the memory is looked at, and the
// pool started, as the first tree trains past its first epoch).
//
// A training thread that cannot get memory (or that cannot be started)
// hands its tree back: fewer trees train at once, and the earliest tree
// trains on the main thread when its thread failed; only a shortage there
// ends the program (std::bad_alloc, or kelva_out_of_memory for library
// memory).
int32_t train_in_parallel(int jobs, bool memory_bound, const parallel_training_events& events);

// For tests: called on the training thread as a training of `tree` begins;
// throwing std::bad_alloc stands for memory the thread cannot get.
extern void (*parallel_training_before_task)(int32_t tree);

// What the last train_in_parallel of the process did, for benchmarks and
// tests: the examples trained on threads in all (each example of each
// epoch counts once), those of the trainings that were committed, and the
// trainings started and thrown away (cancelled, or from a start that
// proved wrong). Zero before any.
struct parallel_training_stats {
    int64_t examples_trained = 0;
    int64_t examples_committed = 0;
    int32_t trainings = 0;
    int32_t trainings_discarded = 0;
};
parallel_training_stats last_parallel_training_stats();
