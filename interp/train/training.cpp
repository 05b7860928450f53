// Training of processing: the loop over the trees in training order, on
// one core or handed to the speculative scheduler, the training position,
// progress, and how each tree ended (in the run's results).
#include "interp/train/training.h"

#include <chrono>

#include "interp/train/parallel_training.h"
#include "interp/process.h"
#include "interp/prog_record.h"
#include "interp/test/results.h"
#include "kelva/kelva.h"
#include "kelva/kelva_internal.h"

namespace {

// Trains the trees of `prog` in index order and adds an entry to results.training for each tree
// that ends without a stop. The one-core route (train_one) and the scheduler's route
// (parallel_events) both report through tree_begins, epoch_ends and tree_ends. These three share
// the one `watch`: a begin resets it, an epoch updates it and an end reads it. So their calls must
// come in that order and for one tree at a time, even where several trees train at once.
int jobs_setting = 1;
bool memory_bound = true;
training_progress_sink progress_sink = nullptr;
void* progress_context = nullptr;

// What training shows and records while one tree trains.
struct tree_watch {
    int32_t tree = 0;
    int16_t bit = 0;
    int16_t vote = 0;
    int32_t epochs = 0;
    train_epoch_report last{};
};
tree_watch watch;

// Takes the tree's place from `watch`, so tree_begins must have set it. The epoch fields stay zero
// from the initialisation until epoch_ends fills them.
training_progress progress_of(training_progress::stage stage, int16_t trees_training) {
    training_progress out{};
    out.what = stage;
    out.tree_number = watch.tree + 1;
    out.tree_count = static_cast<int32_t>(prog.output_bits) * prog.vote_count;
    out.output_bit = watch.bit;
    out.vote = watch.vote;
    out.trees_training = trees_training;
    // The setting is an int but the field has 16 bits: 40000 jobs are shown as 32767, while the
    // scheduler is still given 40000.
    out.jobs = static_cast<int16_t>(jobs_setting > INT16_MAX ? INT16_MAX : jobs_setting);
    return out;
}

// Tree `tree` of the training order begins: its position, progress, status.
void tree_begins(int32_t tree, bool show_status) {
    const prog_record& p = prog;
    watch = tree_watch{};
    watch.tree = tree;
    // Votes run fastest: with a vote_count of 3, tree 7 is output bit 2, vote 1.
    watch.bit = static_cast<int16_t>(tree / p.vote_count);
    watch.vote = static_cast<int16_t>(tree % p.vote_count);
    if (progress_sink) progress_sink(progress_context, progress_of(training_progress::stage::begin, 1));
    if (show_status) kelva_status_begin();
}

void epoch_ends(const train_epoch_report& report, int16_t trees_training, bool show_status) {
    if (show_status) kelva_status_epoch(report);
    ++watch.epochs;
    watch.last = report;
    if (progress_sink) {
        training_progress out = progress_of(training_progress::stage::epoch, trees_training);
        out.epoch = report.epoch;
        out.estimated = report.estimated;
        out.actual = report.actual;
        out.clean_pass = report.clean_pass;
        progress_sink(progress_context, out);
    }
}

void tree_ends(bool stopped, bool show_status) {
    // A stopped tree leaves no entry, so results.training may hold fewer entries than there are
    // trees.
    if (stopped) return;
    if (show_status) kelva_status_end();
    trained_tree tree;
    tree.output_bit = watch.bit;
    tree.vote = watch.vote;
    tree.epochs = watch.epochs;
    tree.estimated = watch.last.estimated;
    // Without a clean pass in the last epoch, `actual` keeps the default of trained_tree.
    if (watch.last.clean_pass) tree.actual = watch.last.actual;
    results.training.push_back(tree);
}

// The epoch and end calls ignore their tree number and rely on the `watch` set by the latest
// begin.
const parallel_training_events parallel_events{
    [](void*, int32_t tree) { tree_begins(tree, true); },
    [](void*, int32_t, const train_epoch_report& report, int16_t training) { epoch_ends(report, training, true); },
    [](void*, int32_t, int32_t, bool stopped) { tree_ends(stopped, true); },
    nullptr,
};

// One tree on this thread, as kelva_train trains it.
void train_one(int32_t tree) {
    prog_record& p = prog;
    tree_begins(tree, false);
    train_hooks observer;
    observer.epoch_done = [](void*, const train_epoch_report& report) { epoch_ends(report, 1, false); };
    // watch.bit and watch.vote pick the tree to train, so tree_begins has to run before this call.
    train_outcome outcome = kelva_train_observed(p.trees[watch.bit][watch.vote], p.train_inputs, p.train_outputs,
                                                 watch.bit, p.training_size, p.min_correct, p.max_epochs, 1, observer);
    tree_ends(outcome.stopped, false);
}

}  // namespace

void set_training_jobs(int jobs) { jobs_setting = jobs < 1 ? 1 : jobs; }

int training_jobs() { return jobs_setting; }

void set_training_memory_bound(bool bound) { memory_bound = bound; }

bool training_memory_bound() { return memory_bound; }

void training_reset_for_tests() {
    jobs_setting = 1;
    memory_bound = true;
    progress_sink = nullptr;
    progress_context = nullptr;
    watch = tree_watch{};
}

void set_training_progress_sink(training_progress_sink sink, void* context) {
    progress_sink = sink;
    progress_context = context;
}

bool train_all_trees() {
    prog_record& p = prog;
    results.training.clear();
    // However training ends, its time is noted.
    struct training_end {
        std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
        ~training_end() {
            results.training_seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        }
    } end_of_training;
    const int32_t count = static_cast<int32_t>(p.output_bits) * p.vote_count;

    int32_t next = 0;
    // The scheduler returns the first tree left to train: if it returns 5 of 24, the loop below
    // trains trees 5 to 23. With one job, a stop already requested or no fit, the loop starts at
    // 0.
    if (jobs_setting > 1 && !prog_stop_requested && parallel_training_fits())
        next = train_in_parallel(jobs_setting, memory_bound, parallel_events);
    for (int32_t tree = next; tree < count; ++tree) {
        if (prog_stop_requested) return false;
        train_one(tree);
    }
    // A stop that comes during the last tree is not seen by the check in the loop, so the flag is
    // read again.
    return !prog_stop_requested;
}
