/*
 * Turns one options record into the process-wide settings that training and the memory budget
 * read, and undoes the run-bound ones afterwards.
 */
#include "interp/run_options.h"

#include "kelva/kelva.h"
#include "platform/cores.h"
#include "platform/memory_budget.h"

run_options every_core_options() {
    run_options options;
    options.jobs = 0;
    options.memory_bound = true;
    return options;
}

void begin_run_options(const run_options& options) {
    if (options.memory_budget) platform_set_memory_budget(*options.memory_budget);
    if (options.seed) kelva_srand(*options.seed);
    set_training_jobs(options.jobs == 0 ? platform_available_cores() : options.jobs);
    set_training_memory_bound(options.memory_bound);
    set_training_progress_sink(options.progress, options.progress_context);
}

void end_run_options(const run_options& options) {
    set_training_progress_sink(nullptr, nullptr);
    // A record without a budget changed none, so there is nothing to give back.
    if (options.memory_budget) platform_set_memory_budget(0);
}
