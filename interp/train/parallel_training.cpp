// Speculative training of the record's trees on several threads; see the
// header for the scheme.
//
// The life of a task (one training of one tree from one start):
//
//            start_task            a pool thread             the training
//   (none) ─────────────► queued ─────────────► running ─────────────► finished ──► committed
//                           │        takes it      │          returns     │  commit (main thread,
//                           │                      │                      │  start proved right)
//                    cancel │               cancel │ (stops at its        │ cancel
//                           ▼                      ▼  next example)       ▼
//                       dropped ◄──────────────────┴──────────────────────┘
//                           ▲
//                           │ hand_back (main thread)
//                        failed ◄── the training threw (no memory): run_task's failed call
//
// - start_task (main): makes the task and its tree image, queues it.
// - run_task (pool thread): a cancelled task is finished at once as
//   stopped; otherwise running, trained, then finished.
// - cancel (main): raises the task's cancelled flag and forgets it; the
//   pool thread ends it at its next example or when it takes it.
// - commit (main): writes a finished task's counters into the library tree.
// - hand_back (main): a failed task is forgotten and one training fewer
//   runs at once; when it was the earliest tree's, the main thread trains
//   that tree itself (train_here), as it does any earliest tree that has
//   no task from its start (take_back_earliest).
//
// Invariants:
// - A task's tree, start, base state and skips never change once queued;
//   its image belongs to the pool thread from then on, which frees it.
// - running, finished, failed, the reports and the results are written by
//   the pool thread under lock_. Once finished is set, the thread never
//   writes the task again: finished means frozen, so the main thread reads
//   the results of a task it saw finished without the lock.
// - Only a task whose start equals the shuffles that the committed trees
//   ran is committed, so the trees and the generator end as in a
//   sequential run whatever the threads did; every other choice (which
//   tree trains ahead, from where, when it is cancelled) only costs time.
// - Only the main thread touches library memory, the library trees, the
//   generator, the platform layer and the fields marked main thread only.
//
// In builds with assertions (debug and sanitizer builds) the scheduler
// checks these at every change of a task's state or of its own
// (state_holds, task_holds), and that the functions marked "under the
// lock" hold it and those of the main thread run on it.
#include "interp/train/parallel_training.h"


#include <algorithm>
#include <atomic>
#include <cassert>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "interp/prog_record.h"
#include "interp/train/speculation.h"
#include "interp/train/training_pool.h"
#include "interp/train/tree_image.h"
#include "kelva/kelva.h"
#include "kelva/kelva_internal.h"
#include "platform/memory_budget.h"

void (*parallel_training_before_task)(int32_t tree) = nullptr;

namespace {

// The encoded training set copied to the heap, so that training threads
// read no library memory.
struct heap_examples {
    std::vector<uint8_t> bytes;
    std::vector<bitvec> inputs, outputs;

    heap_examples(const bitvec* in, const bitvec* out, int32_t count) {
        size_t total = 0;
        for (int32_t r = 0; r < count; ++r) total += bytes_of(in[r]) + bytes_of(out[r]);
        bytes.resize(total);
        size_t at = 0;
        auto copy = [&](const bitvec& v, std::vector<bitvec>& into) {
            std::memcpy(bytes.data() + at, v.bits, bytes_of(v));
            into.push_back(bitvec{v.length, bytes.data() + at});
            at += bytes_of(v);
        };
        for (int32_t r = 0; r < count; ++r) copy(in[r], inputs);
        for (int32_t r = 0; r < count; ++r) copy(out[r], outputs);
    }

    static size_t bytes_of(const bitvec& v) { return v.length > 0 ? (static_cast<size_t>(v.length) + 7) / 8 : 0; }
};

// One training of one tree from one start.
struct task {
    // Constant once queued.
    int32_t tree = 0;
    int64_t first_shuffle = 0;  // the global number of its first epoch shuffle
    uint32_t base_state = 0;    // generator state at the earliest tree's first shuffle
    int64_t skips = 0;          // shuffles from there to first_shuffle
    // The tree before training, shared with the tree's other tasks and
    // never written; the pool thread lets go of it once it has made its own.
    std::shared_ptr<const std::vector<node_head>> image;
    // Raised by the main thread, read by the pool thread.
    std::atomic<bool> cancelled{false};

    // Under the scheduler's lock; frozen once finished.
    bool running = false;
    bool finished = false;
    bool failed = false;  // the training threw; never finished then
    std::vector<train_epoch_report> reports;
    train_outcome outcome{};
    uint32_t end_state = 0;
    std::vector<node_head> trained;  // the inner heads after training
    int64_t examples = 0;
};

parallel_training_stats last_stats;

// The heap that trainings ahead may take at once: the run's memory budget
// less what the process holds now (its current resident size, so that a
// second run in the same process does not count the first one's peak).
size_t speculation_budget() {
    const size_t held = platform_resident_bytes();
    const size_t budget = platform_memory_budget();
    return budget > held ? budget - held : 0;
}

// The heap one training of `tree` takes while it runs (its work tree, the
// core's tables, its result), and what a tree in the window ahead holds
// before and after (its image, its result).
struct training_bytes {
    size_t running = 0;
    size_t held = 0;
};

training_bytes bytes_of_training(const kelva_node* tree, int16_t input_bits, int32_t examples) {
    const kelva_training_census census = kelva_census_of_training(tree, input_bits, examples);
    const size_t result = census.inner * node_head_size;
    training_bytes bytes;
    bytes.running = census.leaves * kelva_leaf_size + (census.inner + 1) * sizeof(kelva_node) + result +
                    census.heap_bytes;
    bytes.held = (census.leaves + census.inner) * node_head_size + result;
    return bytes;
}

// How many trainings at once the budget allows (at least 1, at most
// `jobs`): each takes what it runs with, and the two trees of the window
// that come with each thread what they hold. Without the memory bound,
// `jobs`.
int trainings_that_fit(const prog_record& p, int jobs, bool memory_bound) {
    if (!memory_bound) return jobs;
    size_t most = 1;
    for_each_tree(p, tree_order::testing, [&](int16_t, int16_t, const kelva_node* tree) {
        const training_bytes b = bytes_of_training(tree, p.input_bits, p.training_size);
        most = std::max(most, b.running + 2 * b.held);
    });
    return static_cast<int>(std::clamp<size_t>(speculation_budget() / most, 1, static_cast<size_t>(jobs)));
}

constexpr auto main_wait = std::chrono::milliseconds(10);

// A mutex that, in builds with assertions, knows which thread holds it, so
// that a function that must run under it can assert so.
class owned_mutex {
public:
    void lock() {
        m_.lock();
#ifndef NDEBUG
        holder_.store(std::this_thread::get_id(), std::memory_order_relaxed);
#endif
    }
    void unlock() {
#ifndef NDEBUG
        holder_.store(std::thread::id(), std::memory_order_relaxed);
#endif
        m_.unlock();
    }
    // Waits on `news` for at most `d`, the mutex held before and after
    // (released meanwhile), as std::condition_variable::wait_for does.
    template <class Duration>
    void wait_for(std::condition_variable& news, Duration d) {
#ifndef NDEBUG
        holder_.store(std::thread::id(), std::memory_order_relaxed);
#endif
        std::unique_lock<std::mutex> held(m_, std::adopt_lock);
        news.wait_for(held, d);
        held.release();
#ifndef NDEBUG
        holder_.store(std::this_thread::get_id(), std::memory_order_relaxed);
#endif
    }
#ifndef NDEBUG
    // Only the holder sees its own id here: another thread's read may be
    // stale, but never its own id.
    bool held_here() const { return holder_.load(std::memory_order_relaxed) == std::this_thread::get_id(); }
#endif

private:
    std::mutex m_;
#ifndef NDEBUG
    std::atomic<std::thread::id> holder_{};
#endif
};

class scheduler {
public:
    scheduler(int jobs, bool memory_bound, const parallel_training_events& events)
        : p_(prog),
          n_(static_cast<int32_t>(p_.output_bits) * p_.vote_count),
          events_(events),
          memory_bound_(memory_bound),
          jobs_(static_cast<int>(std::min<int64_t>(jobs < 1 ? 1 : jobs, n_))),
          current_(static_cast<size_t>(n_)),
          images_(static_cast<size_t>(n_)) {}

    ~scheduler() { shut_down(); }
    scheduler(const scheduler&) = delete;
    scheduler& operator=(const scheduler&) = delete;

    int32_t run();

private:
#ifndef NDEBUG
    bool state_holds() const;
    static bool task_holds(const task& t);
    bool on_main_thread() const { return std::this_thread::get_id() == main_thread_; }
#endif
    // state_holds from the main thread outside the lock; nothing without assertions.
    void check_state() {
#ifndef NDEBUG
        std::lock_guard guard(lock_);
        assert(state_holds());
#endif
    }
    const task* earliest_task() const;
    void run_task(const std::shared_ptr<task>& t);
    void task_failed(task& t);
    void shut_down();

    kelva_node* tree_at(int32_t t) const { return p_.trees[t / p_.vote_count][t % p_.vote_count]; }
    void begin_tree();
    void plan();
    std::shared_ptr<task> make_task(int32_t t, int64_t first_shuffle);
    void queue_task(std::shared_ptr<task> k);
    void cancel(int32_t t);
    int16_t trees_training() const;
    void show_new_reports();
    bool hand_back_failures();
    bool take_back_earliest();
    train_outcome train_here();
    train_outcome commit();
    void next_tree(const train_outcome& outcome, uint32_t end_state);
    void wait_a_little();
    void start_threads();

    // Constant.
    prog_record& p_;
    const int32_t n_;
    const parallel_training_events events_;
    const bool memory_bound_;

#ifndef NDEBUG
    const std::thread::id main_thread_ = std::this_thread::get_id();
#endif
    owned_mutex lock_;
    std::condition_variable news_;  // a task reported an epoch, finished or failed
    parallel_training_stats stats_;  // under lock_
    std::atomic<int32_t> earliest_{0};  // next_to_commit_, for the threads' wake-ups

    // Main thread only (the tasks' own fields as the task says).
    int jobs_;  // trainings at once
    // The examples the threads read and the threads, from the first tree
    // that trains past its first epoch on.
    std::unique_ptr<const heap_examples> examples_;
    std::unique_ptr<training_pool> pool_;
    std::vector<std::shared_ptr<task>> current_;  // per tree: the latest task, null for none
    // Per tree: its image once a task took it, null for none; forgotten at its commit.
    std::vector<std::shared_ptr<const std::vector<node_head>>> images_;
    committed_epochs committed_;
    int32_t next_to_commit_ = 0;          // the earliest tree not committed
    int64_t first_shuffle_ = 0;           // its first shuffle's number
    uint32_t state_at_first_shuffle_ = 0;  // the generator state there
    size_t shown_ = 0;                    // epochs of next_to_commit_ shown
    train_order_reservation reservation_;
    // Before the first tree that trains past its first epoch, trees train
    // on this thread alone (train_here) and no thread is started: most
    // trees of a small run end in their first epoch, where threads would
    // only cost time. That tree's first epoch starts the pool.
    bool earliest_here_ = false;  // the earliest tree trains on this thread now
    bool no_threads_ = false;     // the pool was tried and got no thread
};

#ifndef NDEBUG
// A task's own states: queued (none of the three), running, finished or
// failed, one at a time. Under the lock.
bool scheduler::task_holds(const task& t) {
    assert(t.running + t.finished + t.failed <= 1);
    assert(t.tree >= 0 && t.skips >= 0);
    return true;
}

// The scheduler's state as the invariants above and the diagram have it.
// Main thread, under the lock.
bool scheduler::state_holds() const {
    assert(on_main_thread() && lock_.held_here());
    assert(next_to_commit_ >= 0 && next_to_commit_ <= n_);
    assert(earliest_.load(std::memory_order_relaxed) == next_to_commit_);
    assert(jobs_ >= 1 && (!pool_ || (jobs_ <= pool_->most() && examples_)));
    assert(!(pool_ && no_threads_));
    // The committed trees hold no task; the earliest tree trained here has none.
    assert(next_to_commit_ == 0 || !current_[next_to_commit_ - 1]);
    assert(next_to_commit_ == n_ || !earliest_here_ || !current_[next_to_commit_]);
    // Tasks run only on the pool's threads.
    assert(pool_ || std::all_of(current_.begin(), current_.end(), [](const auto& k) { return !k; }));
    for (int32_t t = next_to_commit_; t < n_; ++t) {
        const task* k = current_[t].get();
        if (!k) continue;
        assert(k->tree == t && !k->cancelled.load(std::memory_order_relaxed));
        assert(task_holds(*k));
    }
    // The earliest tree's epochs shown are epochs its task from the right start reported.
    if (const task* k = earliest_task()) assert(shown_ <= k->reports.size());
    assert(stats_.trainings_discarded <= stats_.trainings);
    assert(stats_.examples_committed <= stats_.examples_trained);
    assert(reservation_.pieces.empty() || next_to_commit_ < n_);
    return true;
}
#endif

// The earliest tree's task when it starts where the committed trees ended
// (the only task that can be committed), null otherwise. Under the lock.
const task* scheduler::earliest_task() const {
    assert(lock_.held_here());
    if (next_to_commit_ >= n_) return nullptr;
    const task* k = current_[next_to_commit_].get();
    return k && k->first_shuffle == first_shuffle_ ? k : nullptr;
}

void scheduler::run_task(const std::shared_ptr<task>& shared) {
    task& t = *shared;
    {
        std::lock_guard guard(lock_);
        assert(task_holds(t) && !t.running && !t.finished && !t.failed);
        if (t.cancelled.load(std::memory_order_relaxed)) {
            t.finished = true;
            t.outcome.stopped = true;
            return;
        }
        t.running = true;
    }
    if (parallel_training_before_task) parallel_training_before_task(t.tree);
    auto tree = std::make_unique<work_tree>(*t.image);
    t.image.reset();
    uint32_t state = t.base_state;
    for (int64_t s = 0; s < t.skips; ++s) kelva_skip_shuffle(&state, p_.training_size);

    struct context {
        scheduler* self;
        task* t;
        int64_t examples;
    } c{this, &t, 0};
    train_hooks hooks;
    hooks.before_example = [](void* raw) {
        auto* c = static_cast<context*>(raw);
        if (kelva_stop_requested.load(std::memory_order_relaxed) || c->t->cancelled.load(std::memory_order_relaxed))
            return false;
        ++c->examples;
        return true;
    };
    hooks.epoch_done = [](void* raw, const train_epoch_report& report) {
        auto* c = static_cast<context*>(raw);
        {
            std::lock_guard guard(c->self->lock_);
            assert(c->t->running);
            c->t->reports.push_back(report);
        }
        // Only the earliest tree's epochs are shown as they come.
        if (c->t->tree == c->self->earliest_.load(std::memory_order_relaxed)) c->self->news_.notify_all();
    };
    hooks.context = &c;
    int16_t bit = static_cast<int16_t>(t.tree / p_.vote_count);
    train_outcome outcome =
        kelva_train_tree(tree->root(), examples_->inputs.data(), examples_->outputs.data(), bit, p_.training_size,
                         p_.min_correct, p_.max_epochs, &state, hooks);
    std::vector<node_head> trained = tree->inner_heads();
    tree.reset();

    {
        std::lock_guard guard(lock_);
        assert(task_holds(t) && t.running);
        t.outcome = outcome;
        t.end_state = state;
        t.trained = std::move(trained);
        t.examples = c.examples;
        stats_.examples_trained += c.examples;
        t.running = false;
        t.finished = true;
        assert(task_holds(t));
    }
    news_.notify_all();
}

// On the pool thread whose training threw: the task goes back to the main
// thread (hand_back_failures).
void scheduler::task_failed(task& t) {
    {
        std::lock_guard guard(lock_);
        // Only a training throws, and a finished task never runs again.
        assert(task_holds(t) && !t.finished);
        t.running = false;
        t.failed = true;
    }
    news_.notify_all();
}

void scheduler::shut_down() {
    {
        std::lock_guard guard(lock_);
        for (int32_t t = 0; t < n_; ++t) cancel(t);
        assert(state_holds());
    }
    pool_.reset();
    last_stats = stats_;
    if (!reservation_.pieces.empty()) kelva_release_order_table(&reservation_);
}

// The trees training now: the earliest one, which is shown until it is
// committed, and every later one a thread trains. Under the lock.
int16_t scheduler::trees_training() const {
    assert(lock_.held_here());
    int count = 1;
    for (int32_t t = next_to_commit_ + 1; t < n_ && t < next_to_commit_ + 2 * jobs_ + 1; ++t) {
        const task* k = current_[t].get();
        if (k && k->running) ++count;
    }
    return static_cast<int16_t>(count);
}

// A task for tree t from `first_shuffle`, its image taken (outside the lock).
std::shared_ptr<task> scheduler::make_task(int32_t t, int64_t first_shuffle) {
    assert(on_main_thread() && !lock_.held_here());
    assert(t >= next_to_commit_ && t < n_ && first_shuffle >= first_shuffle_);
    auto k = std::make_shared<task>();
    k->tree = t;
    k->first_shuffle = first_shuffle;
    k->base_state = state_at_first_shuffle_;
    k->skips = first_shuffle - first_shuffle_;
    // A tree's image is taken once and shared by its tasks: the library
    // tree does not change until it is committed.
    std::shared_ptr<const std::vector<node_head>>& image = images_[static_cast<size_t>(t)];
    if (!image) image = std::make_shared<const std::vector<node_head>>(tree_image_of(tree_at(t)));
    k->image = image;
    return k;
}

// Under the lock.
void scheduler::queue_task(std::shared_ptr<task> k) {
    assert(on_main_thread() && lock_.held_here() && pool_);
    assert(!current_[k->tree] && !(k->tree == next_to_commit_ && earliest_here_));
    current_[k->tree] = k;
    ++stats_.trainings;
    pool_->submit({[this, k] { run_task(k); }, [this, k](std::exception_ptr) { task_failed(*k); }});
    // A thread the pool could not start leaves fewer trainings at once.
    jobs_ = std::max(1, std::min(jobs_, pool_->most()));
}

// Under the lock.
void scheduler::cancel(int32_t t) {
    assert(on_main_thread() && lock_.held_here());
    if (!current_[t]) return;
    current_[t]->cancelled = true;
    ++stats_.trainings_discarded;
    current_[t].reset();
}

// Which trees train from which start (plan_speculation): the tasks' states
// are read under the lock, the plan made and the new trees' images taken
// outside it, and the plan carried out under it again. A task that
// finished meanwhile only makes the plan cost time: its start is checked
// again when it is committed.
void scheduler::plan() {
    speculation_view view;
    view.earliest = next_to_commit_;
    view.earliest_start = first_shuffle_;
    view.tree_count = n_;
    view.jobs = jobs_;
    view.max_epochs = p_.max_epochs;
    const int32_t end = speculation_window_end(next_to_commit_, n_, jobs_);
    {
        std::lock_guard guard(lock_);
        assert(state_holds());
        for (int32_t t = next_to_commit_; t < end; ++t) {
            speculated_tree seen;
            if (t == next_to_commit_ && earliest_here_) {
                seen.at = speculated_tree::state::training;
                seen.start = first_shuffle_;
                seen.epochs_done = shown_;
            } else if (const task* k = current_[t].get()) {
                using state = speculated_tree::state;
                seen.at = k->finished ? state::finished : state::training;
                seen.start = k->first_shuffle;
                seen.epochs_done = k->reports.size();
                seen.epochs_run = k->outcome.epochs_run;
                seen.stopped = k->outcome.stopped;
            }
            view.window.push_back(seen);
        }
    }
    const std::vector<speculation_step> steps = plan_speculation(view, committed_);
    std::vector<std::shared_ptr<task>> made;
    for (const speculation_step& step : steps)
        if (step.what == speculation_step::kind::start) made.push_back(make_task(step.tree, step.start));
    std::lock_guard guard(lock_);
    size_t next_made = 0;
    for (const speculation_step& step : steps) {
        if (step.tree == next_to_commit_ && earliest_here_) {
            // The earliest tree is this thread's; the plan never moves it.
            next_made += step.what == speculation_step::kind::start;
        } else if (step.what == speculation_step::kind::cancel)
            cancel(step.tree);
        else
            queue_task(std::move(made[next_made++]));
    }
    assert(next_made == made.size() && state_holds());
}

void scheduler::begin_tree() {
    events_.tree_begins(events_.context, next_to_commit_);
    if (!kelva_reserve_order_table(p_.training_size, &reservation_)) {
        reservation_ = {};
        shut_down();
        kelva_out_of_memory();
    }
}

// Shows the epochs of the earliest tree that its task finished since the last look.
void scheduler::show_new_reports() {
    std::vector<train_epoch_report> fresh;
    int16_t training = 0;
    {
        std::lock_guard guard(lock_);
        const task* k = earliest_task();
        if (!k) return;
        assert(shown_ <= k->reports.size());
        fresh.assign(k->reports.begin() + static_cast<std::ptrdiff_t>(shown_), k->reports.end());
        training = trees_training();
    }
    for (const train_epoch_report& report : fresh)
        events_.epoch_done(events_.context, next_to_commit_, report, training);
    shown_ += fresh.size();
}

// Forgets every task that failed, one training fewer at once for each (at
// least one); true when the earliest tree's was among them.
bool scheduler::hand_back_failures() {
    bool earliest = false;
    std::lock_guard guard(lock_);
    for (int32_t t = next_to_commit_; t < n_; ++t) {
        const task* k = current_[t].get();
        if (!k || !k->failed) continue;
        earliest = earliest || t == next_to_commit_;
        jobs_ = std::max(1, jobs_ - 1);
        cancel(t);
    }
    assert(state_holds());
    return earliest;
}

// Whether the earliest tree has no task from its start that a thread has
// begun; its task (from a wrong start, or not begun) is cancelled then.
bool scheduler::take_back_earliest() {
    std::lock_guard guard(lock_);
    const task* k = earliest_task();
    if (k && (k->running || k->finished || k->failed)) return false;
    cancel(next_to_commit_);
    assert(state_holds());
    return true;
}

// Trains the earliest tree on this thread, in the library tree itself, as
// a sequential run does, the plan for the trees ahead made again as each
// epoch ends: the epochs its failed task showed are not shown again.
// Memory that even this cannot get ends the program as exhausted memory
// does.
train_outcome scheduler::train_here() {
    struct context {
        scheduler* self;
        size_t epochs = 0;
        uint32_t left = 1;
    } c{this};
    train_hooks hooks;
    hooks.before_example = [](void* raw) {
        if (kelva_stop_requested) return false;
        auto* c = static_cast<context*>(raw);
        if (--c->left == 0) {
            c->left = 256;
            kelva_yield(1000);
        }
        return true;
    };
    hooks.epoch_done = [](void* raw, const train_epoch_report& report) {
        auto* c = static_cast<context*>(raw);
        scheduler& s = *c->self;
        if (++c->epochs <= s.shown_) return;
        int16_t training = 0;
        {
            std::lock_guard guard(s.lock_);
            training = s.trees_training();
        }
        s.events_.epoch_done(s.events_.context, s.next_to_commit_, report, training);
        ++s.shown_;
        const bool goes_on =
            !(report.clean_pass && report.actual >= s.p_.min_correct) && report.epoch + 1 < s.p_.max_epochs;
        if (!goes_on || s.no_threads_ || kelva_stop_requested || prog_stop_requested) return;
        // The trees ahead follow this tree's epochs as they would a task's.
        if (s.pool_)
            s.plan();
        else
            s.start_threads();
    };
    hooks.context = &c;
    check_state();
    assert(!current_[next_to_commit_]);
    earliest_here_ = true;
    if (pool_ && !kelva_stop_requested && !prog_stop_requested) plan();
    uint32_t state = state_at_first_shuffle_;
    const int16_t bit = static_cast<int16_t>(next_to_commit_ / p_.vote_count);
    train_outcome outcome = kelva_train_tree(tree_at(next_to_commit_), p_.train_inputs, p_.train_outputs, bit,
                                             p_.training_size, p_.min_correct, p_.max_epochs, &state, hooks);
    earliest_here_ = false;
    next_tree(outcome, state);
    return outcome;
}

// The pool, and the trees ahead of the earliest one, which goes on
// training on this thread. The pool starts one thread here and the others
// on a thread of its own, which this thread does not wait for: they come
// up idle, so that the tasks then wake them wherever the system has room.
// Room for only one training at once, a pool without threads or no heap
// for the examples' copy leave the trees after the earliest one to the
// sequential loop.
void scheduler::start_threads() {
    assert(on_main_thread() && !pool_ && !no_threads_ && earliest_here_);
    jobs_ = trainings_that_fit(p_, jobs_, memory_bound_);
    try {
        if (jobs_ >= 2) {
            examples_ = std::make_unique<const heap_examples>(p_.train_inputs, p_.train_outputs, p_.training_size);
            pool_ = std::make_unique<training_pool>(1, jobs_);
            pool_->start_the_rest();
        }
    } catch (const std::bad_alloc&) {
        pool_.reset();
    }
    if (!pool_ || pool_->threads() == 0) {
        pool_.reset();
        examples_.reset();
        jobs_ = 1;
        no_threads_ = true;
        check_state();
        return;
    }
    plan();
}

// Puts the finished earliest tree in place and moves on to the next tree.
train_outcome scheduler::commit() {
    std::shared_ptr<task> k;
    {
        std::lock_guard guard(lock_);
        // Only a finished task from the right start is committed.
        assert(earliest_task() && earliest_task()->finished);
        k = std::move(current_[next_to_commit_]);
        stats_.examples_committed += k->examples;
    }
    // Finished, so frozen: its results are read without the lock.
    write_inner_heads(k->trained, tree_at(next_to_commit_));
    next_tree(k->outcome, k->end_state);
    return k->outcome;
}

// The earliest tree has trained with `outcome`, leaving the generator at
// `end_state`: it ends, and the next tree becomes the earliest.
void scheduler::next_tree(const train_outcome& outcome, uint32_t end_state) {
    assert(on_main_thread() && !current_[next_to_commit_]);
    events_.tree_ends(events_.context, next_to_commit_, outcome.epochs_run, outcome.stopped);
    kelva_release_order_table(&reservation_);
    images_[static_cast<size_t>(next_to_commit_)].reset();
    committed_.note(outcome.epochs_run, outcome.stopped, p_.max_epochs);
    first_shuffle_ += outcome.epochs_run;
    state_at_first_shuffle_ = end_state;
    shown_ = 0;
    ++next_to_commit_;
    earliest_.store(next_to_commit_, std::memory_order_relaxed);
    check_state();
}

void scheduler::wait_a_little() {
    {
        std::lock_guard guard(lock_);
        const task* k = earliest_task();
        if (!(k && (k->finished || k->failed || k->reports.size() > shown_))) lock_.wait_for(news_, main_wait);
    }
    kelva_yield(1000);
}

int32_t scheduler::run() {
    state_at_first_shuffle_ = kelva_rand_state();
    // One training at a time is the sequential loop's work.
    if (n_ == 0 || jobs_ < 2) return 0;
    begin_tree();
    // This thread alone until a tree trains past its first epoch.
    while (!pool_) {
        const train_outcome ended = train_here();
        if (ended.stopped || next_to_commit_ == n_ || prog_stop_requested || no_threads_) {
            shut_down();
            kelva_set_rand_state(state_at_first_shuffle_);
            return next_to_commit_;
        }
        begin_tree();
    }

    bool stopping = false;
    for (;;) {
        if (!stopping && (kelva_stop_requested || prog_stop_requested)) {
            // Every tree but the earliest stops at once; the earliest ends as
            // in a sequential run: at its next example, or at its end when only
            // the run's flag is up.
            stopping = true;
            std::lock_guard guard(lock_);
            for (int32_t t = next_to_commit_ + 1; t < n_; ++t) cancel(t);
            assert(state_holds());
        }
        // A failed training of the earliest tree leaves it to this thread.
        bool here = hand_back_failures();
        std::optional<train_outcome> ended;
        if (!here) {
            show_new_reports();
            bool finished = false;
            {
                std::lock_guard guard(lock_);
                const task* k = earliest_task();
                finished = k && k->finished;
            }
            if (finished) {
                show_new_reports();
                ended = commit();
            }
        }
        // So does an earliest tree whose task from its start no thread has
        // begun (or that has none): this thread trains it at once rather
        // than wait for a pool thread.
        if (!ended && !here && !stopping) here = take_back_earliest();
        if (ended) {
            // Committed: the next tree below.
        } else if (here) {
            ended = train_here();
        } else if (stopping) {
            bool needed = false;
            {
                std::lock_guard guard(lock_);
                if (!earliest_task()) cancel(next_to_commit_);
                needed = !current_[next_to_commit_];
            }
            if (needed) {
                std::shared_ptr<task> k = make_task(next_to_commit_, first_shuffle_);
                std::lock_guard guard(lock_);
                queue_task(std::move(k));
                assert(state_holds());
            }
        } else {
            plan();
        }
        if (ended) {
            if (stopping || ended->stopped || next_to_commit_ == n_ || prog_stop_requested) break;
            begin_tree();
            continue;
        }
        wait_a_little();
    }
    shut_down();
    platform_trim_heap();
    kelva_set_rand_state(state_at_first_shuffle_);
    return next_to_commit_;
}

}  // namespace

bool parallel_training_fits() {
    const prog_record& p = prog;
    if (static_cast<int32_t>(p.output_bits) * p.vote_count < 2) return false;
    if (p.training_size > 0 && (!p.train_inputs || !p.train_outputs)) return false;
    for (int32_t r = 0; r < p.training_size; ++r)
        if (p.train_inputs[r].length != p.input_bits || p.train_outputs[r].length != p.output_bits) return false;
    return for_each_tree(p, tree_order::testing, [&](int16_t, int16_t, const kelva_node* tree) {
        return for_each_node_preorder(tree, [&](const kelva_node* node) {
            return node->kind != LEAF || (node->bit_index >= 0 && node->bit_index < p.input_bits);
        });
    });
}

parallel_training_stats last_parallel_training_stats() { return last_stats; }

int32_t train_in_parallel(int jobs, bool memory_bound, const parallel_training_events& events) {
    scheduler s(jobs, memory_bound, events);
    return s.run();
}
