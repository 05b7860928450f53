// Training of processing: every tree of the record on its output bit, in
// the training order (output bit by output bit, within a bit vote by vote),
// on one core or on several with the same result; the progress it reports;
// and what it records per tree.
#pragma once

#include <cstdint>

#include "platform/platform.h"

// How many trees may train at once: 1 trains one tree after the other on
// the calling thread; more trains later trees ahead on threads of their
// own and gives byte for byte what 1 gives (trees, generator state,
// messages, status lines, library memory). Values below 1 count as 1.
// The setting holds for the process until set again; 1 at start. A run
// sets it from its options (run_options.h); tests and benchmarks that
// train without a run set it here.
void set_training_jobs(int jobs);
int training_jobs();

// Whether trees training at once are also bounded by memory: as many as
// fit in the run's memory budget (platform_memory_budget) less what the
// process holds when training starts. On at start; qz's options turn it
// off when the number of jobs was asked for, so that `--jobs N` trains N
// trees at once wherever the trees allow. The result is the same either
// way.
void set_training_memory_bound(bool bound);
bool training_memory_bound();

// For tests: one job, the memory bound on, no progress sink, no tree
// watched, as in a new process.
void training_reset_for_tests();

// One step of training's progress, for a display. Reported on the thread
// that called process_prog, at the points where the status display changes.
struct training_progress {
    enum class stage : uint8_t { begin, epoch };
    stage what;
    int32_t tree_number;     // 1-based place in the training order
    int32_t tree_count;      // output_bits * vote_count
    int16_t output_bit;
    int16_t vote;
    // For stage::epoch: the epoch's counts; actual only when clean_pass.
    int32_t epoch;
    int32_t estimated;
    int32_t actual;
    bool clean_pass;
    int16_t trees_training;  // trees training at once now (1 on one core)
    int16_t jobs;            // the setting the training runs with
};
using training_progress_sink = void (*)(void* context, const training_progress& progress);
// Installs the one sink (null for none).
void set_training_progress_sink(training_progress_sink sink, void* context);

// Trains every tree of `prog` for prog.max_epochs epochs and notes how each
// ended in results.training (interp/test/results.h). False when prog_stop_requested ended it between trees
// (or a stop ended the trees training at once), as the sequential loop
// stops.
bool train_all_trees();
