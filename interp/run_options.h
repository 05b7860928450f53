// What one run, prediction or check runs with: one record filled by whoever
// starts it (qz's command line, the editor's relay, the Python module) and
// applied by the run itself at its start, so that no caller sets the run's
// state piece by piece.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "interp/train/training.h"

struct run_options {
    // The generator's seed; none leaves the generator as it stands (seeded
    // once at the library's start from the tick count). The outputs that
    // record a seed (the C file, the report) take it from here.
    std::optional<uint32_t> seed;
    // Trees training (and rows predicted) at once; 0 is every core of the
    // affinity. The result is the same for every value.
    int jobs = 1;
    // Whether trees at once are also bounded by the memory budget.
    bool memory_bound = true;
    // Library memory's and training's budget in bytes for the span of the
    // run; none keeps the process's (platform_memory_budget).
    std::optional<std::size_t> memory_budget;
    // Training's progress, on the run's thread; null for none.
    training_progress_sink progress = nullptr;
    void* progress_context = nullptr;
    // Leave out the run's step boxes ("Processing program", "Testing
    // program", "Completed program").
    bool quiet = false;
};

// The record of a run that trains on every core the process may use, as
// many trees at once as the memory budget holds (qz without --jobs, the
// editor's Run).
run_options every_core_options();

// Applies `options` for a run on the calling thread: the memory budget,
// the seed, the jobs and the progress sink. Called by the run, prediction
// and check at their start, before the record is reset.
void begin_run_options(const run_options& options);

// Takes back what begin_run_options set that must not outlive the run:
// the progress sink, and a memory budget the options gave (the process's
// own again).
void end_run_options(const run_options& options);
