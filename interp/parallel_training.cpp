// Speculative training of the record's trees on several threads; see the
// header for the scheme.
#include "interp/parallel_training.h"

#include <malloc.h>
#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "interp/prog_record.h"
#include "kelva/kelva.h"
#include "kelva/train_core.h"
#include "platform/memory_budget.h"

namespace {

// What training threads see of a tree: its nodes in pre-order, each as the
// first bytes of its record (an inner node's counters, kind and child
// outputs; a leaf's bit, kind and complement). Four bytes a node where the
// library's nodes take 8 (leaf) or 24.
struct node_head {
    unsigned char bytes[4];
};
constexpr size_t node_head_size = sizeof(node_head);
static_assert(offsetof(kelva_node, complement) + sizeof(uint8_t) <= node_head_size);
static_assert(node_head_size <= kelva_leaf_size && kelva_leaf_size % alignof(kelva_node) == 0);

node_head head_of(const kelva_node& node) {
    node_head head;
    std::memcpy(head.bytes, &node, node_head_size);
    return head;
}

// The nodes of a library tree, taken on the main thread.
std::vector<node_head> image_of(const kelva_node* root) {
    std::vector<node_head> image;
    std::vector<const kelva_node*> pending{root};
    while (!pending.empty()) {
        const kelva_node* node = pending.back();
        pending.pop_back();
        image.push_back(head_of(*node));
        if (node->kind != LEAF) {
            pending.push_back(node->right);
            pending.push_back(node->left);
        }
    }
    return image;
}

// A tree on the heap that a training thread trains, made from an image:
// its nodes in pre-order in one block, a leaf taking only the bytes a leaf
// is allocated with (as in the node pools), the children of an inner node
// pointing into the same block.
class work_tree {
public:
    explicit work_tree(const std::vector<node_head>& image) {
        size_t bytes = 0;
        for (const node_head& head : image) bytes += size_of(head);
        // Room for a whole record past the last node, so that every node lies
        // within the block however it is read.
        block_ = std::make_unique<unsigned char[]>(bytes + sizeof(kelva_node));
        std::vector<kelva_node**> slots{nullptr};
        size_t at = 0;
        for (const node_head& head : image) {
            auto* node = reinterpret_cast<kelva_node*>(block_.get() + at);
            std::memcpy(static_cast<void*>(node), head.bytes, node_head_size);
            at += size_of(head);
            kelva_node** slot = slots.back();
            slots.pop_back();
            if (slot) *slot = node;
            if (node->kind != LEAF) {
                slots.push_back(&node->right);
                slots.push_back(&node->left);
            }
        }
        end_ = at;
    }

    kelva_node* root() { return reinterpret_cast<kelva_node*>(block_.get()); }

    // The inner nodes' heads in pre-order: all that training changes.
    std::vector<node_head> inner_heads() const {
        std::vector<node_head> heads;
        for (size_t at = 0; at < end_;) {
            const auto* node = reinterpret_cast<const kelva_node*>(block_.get() + at);
            if (node->kind != LEAF) heads.push_back(head_of(*node));
            at += node->kind == LEAF ? kelva_leaf_size : sizeof(kelva_node);
        }
        return heads;
    }

    static size_t size_of(const node_head& head) {
        kelva_node node{};
        std::memcpy(static_cast<void*>(&node), head.bytes, node_head_size);
        return node.kind == LEAF ? kelva_leaf_size : sizeof(kelva_node);
    }

private:
    std::unique_ptr<unsigned char[]> block_;
    size_t end_ = 0;
};

// Writes what training changes (the kind, the counters and the child
// outputs of every inner node) from a trained tree's inner heads into the
// library tree it was made from. Training never writes a leaf.
void write_heads(const std::vector<node_head>& heads, kelva_node* root) {
    std::vector<kelva_node*> pending{root};
    size_t next = 0;
    while (!pending.empty()) {
        kelva_node* node = pending.back();
        pending.pop_back();
        if (node->kind == LEAF) continue;
        kelva_node from{};
        std::memcpy(static_cast<void*>(&from), heads[next++].bytes, node_head_size);
        node->kind = from.kind;
        node->left_only_count = from.left_only_count;
        node->right_only_count = from.right_only_count;
        node->left_value = from.left_value;
        node->right_value = from.right_value;
        pending.push_back(node->right);
        pending.push_back(node->left);
    }
}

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

// One training of one tree from one start, on a training thread.
struct task {
    int32_t tree = 0;
    int64_t start = 0;        // the global number of its first epoch shuffle
    uint32_t base_state = 0;  // generator state at `base`
    int64_t skips = 0;        // shuffles from there to `start`
    std::vector<node_head> image;  // the tree before training; the thread frees it once it has made its own
    std::atomic<bool> cancelled{false};

    // Under the scheduler's lock.
    bool running = false;
    bool finished = false;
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
    size_t pages = 0, resident = 0;
    if (std::FILE* statm = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(statm, "%zu %zu", &pages, &resident) != 2) resident = 0;
        std::fclose(statm);
    }
    const long page = sysconf(_SC_PAGESIZE);
    const size_t held = page > 0 ? resident * static_cast<size_t>(page) : 0;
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
    size_t leaves = 0, inner = 0, pairs = 0;
    std::vector<bool> read(2 * static_cast<size_t>(input_bits > 0 ? input_bits : 0) + 2, false);
    std::vector<const kelva_node*> pending{tree};
    while (!pending.empty()) {
        const kelva_node* node = pending.back();
        pending.pop_back();
        if (node->kind == LEAF) {
            ++leaves;
            size_t pair = 2 * static_cast<size_t>(node->bit_index) + (node->complement ? 1 : 0);
            if (pair < read.size() && !read[pair]) {
                read[pair] = true;
                ++pairs;
            }
        } else {
            ++inner;
            pending.push_back(node->right);
            pending.push_back(node->left);
        }
    }
    const size_t result = inner * node_head_size;
    training_bytes bytes;
    bytes.running = leaves * kelva_leaf_size + (inner + 1) * sizeof(kelva_node) + result +
                    kelva_train_heap_bytes(inner, pairs, input_bits, examples);
    bytes.held = (leaves + inner) * node_head_size + result;
    return bytes;
}

// How many trainings at once the budget allows (at least 1, at most
// `jobs`): each takes what it runs with, and the two trees of the window
// that come with each thread what they hold. Without the memory bound,
// `jobs`.
int trainings_that_fit(const prog_record& p, int jobs) {
    if (!training_memory_bound()) return jobs;
    size_t most = 1;
    for (int16_t i = 0; i < p.output_bits; ++i)
        for (int16_t j = 0; j < p.vote_count; ++j) {
            training_bytes b = bytes_of_training(p.trees[i][j], p.input_bits, p.training_size);
            most = std::max(most, b.running + 2 * b.held);
        }
    return static_cast<int>(std::clamp<size_t>(speculation_budget() / most, 1, static_cast<size_t>(jobs)));
}

constexpr double start_ahead_threshold = 0.5;  // least likelihood for a start ahead to be right
constexpr auto main_wait = std::chrono::milliseconds(10);

class scheduler {
public:
    scheduler(int jobs, const parallel_training_events& events)
        : p_(prog),
          n_(static_cast<int32_t>(p_.output_bits) * p_.vote_count),
          jobs_(trainings_that_fit(p_, static_cast<int>(std::min<int64_t>(jobs < 1 ? 1 : jobs, n_)))),
          events_(events),
          examples_(p_.train_inputs, p_.train_outputs, p_.training_size),
          current_(static_cast<size_t>(n_)) {}

    ~scheduler() { shut_down(); }
    scheduler(const scheduler&) = delete;
    scheduler& operator=(const scheduler&) = delete;

    int32_t run();

private:
    void worker();
    void train(task& t);
    void shut_down();

    kelva_node* tree_at(int32_t t) const { return p_.trees[t / p_.vote_count][t % p_.vote_count]; }
    void begin_tree();
    void plan();
    void start_task(int32_t t, int64_t start);
    void cancel(int32_t t);
    double likely_full(size_t epochs_done) const;
    int16_t trees_training() const;
    void show_new_reports();
    void commit();
    void wait_a_little();

    prog_record& p_;
    const int32_t n_;
    int jobs_;  // the threads that train
    const parallel_training_events events_;
    const heap_examples examples_;

    std::mutex lock_;
    std::condition_variable work_ready_, news_;
    std::deque<std::shared_ptr<task>> queue_;
    bool closing_ = false;
    std::vector<std::thread> threads_;
    std::atomic<int32_t> earliest_{0};  // w_, for the threads' wake-ups

    // Main thread only (the tasks' shared fields under the lock).
    std::vector<std::shared_ptr<task>> current_;  // per tree: the latest task, null for none
    // Committed trees that ran more than e epochs, and of those the ones that
    // ran all epochs; as long as the most epochs a committed tree ran (past
    // it, both counts are 0).
    std::vector<int> longer_than_;
    std::vector<int> full_longer_than_;
    int32_t w_ = 0;                      // the earliest tree not committed
    int64_t w_start_ = 0;                // its first shuffle's number
    uint32_t w_state_ = 0;               // the generator state there
    size_t shown_ = 0;                   // epochs of tree w_ shown
    train_order_reservation reservation_;
    parallel_training_stats stats_;  // under the lock
};

void scheduler::worker() {
    for (;;) {
        std::shared_ptr<task> t;
        {
            std::unique_lock<std::mutex> guard(lock_);
            work_ready_.wait(guard, [&] { return closing_ || !queue_.empty(); });
            if (closing_) return;
            t = std::move(queue_.front());
            queue_.pop_front();
            if (t->cancelled.load(std::memory_order_relaxed)) {
                t->finished = true;
                t->outcome.stopped = true;
                continue;
            }
            t->running = true;
        }
        train(*t);
        news_.notify_all();
    }
}

void scheduler::train(task& t) {
    auto tree = std::make_unique<work_tree>(t.image);
    std::vector<node_head>().swap(t.image);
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
            std::lock_guard<std::mutex> guard(c->self->lock_);
            c->t->reports.push_back(report);
        }
        // Only the earliest tree's epochs are shown as they come.
        if (c->t->tree == c->self->earliest_.load(std::memory_order_relaxed)) c->self->news_.notify_all();
    };
    hooks.context = &c;
    int16_t bit = static_cast<int16_t>(t.tree / p_.vote_count);
    train_outcome outcome =
        kelva_train_tree(tree->root(), examples_.inputs.data(), examples_.outputs.data(), bit, p_.training_size,
                         p_.min_correct, p_.max_epochs, &state, hooks);
    std::vector<node_head> trained = tree->inner_heads();
    tree.reset();

    std::lock_guard<std::mutex> guard(lock_);
    t.outcome = outcome;
    t.end_state = state;
    t.trained = std::move(trained);
    t.examples = c.examples;
    stats_.examples_trained += c.examples;
    t.running = false;
    t.finished = true;
}

void scheduler::shut_down() {
    {
        std::lock_guard<std::mutex> guard(lock_);
        closing_ = true;
        for (int32_t t = 0; t < n_; ++t) cancel(t);
        queue_.clear();
    }
    work_ready_.notify_all();
    for (std::thread& thread : threads_) thread.join();
    threads_.clear();
    last_stats = stats_;
    if (!reservation_.pieces.empty()) kelva_release_order_table(&reservation_);
}

// Likelihood that a tree that finished `epochs_done` epochs without
// stopping runs all epochs, from the trees committed so far (1 before any).
double scheduler::likely_full(size_t epochs_done) const {
    if (epochs_done >= longer_than_.size()) return 1.0;
    return (full_longer_than_[epochs_done] + 1.0) / (longer_than_[epochs_done] + 1.0);
}

// The trees training now: the earliest one, which is shown until it is
// committed, and every later one a thread trains.
int16_t scheduler::trees_training() const {
    int count = 1;
    for (int32_t t = w_ + 1; t < n_ && t < w_ + 2 * jobs_ + 1; ++t) {
        const task* k = current_[t].get();
        if (k && k->running) ++count;
    }
    return static_cast<int16_t>(count);
}

void scheduler::start_task(int32_t t, int64_t start) {
    auto k = std::make_shared<task>();
    k->tree = t;
    k->start = start;
    k->base_state = w_state_;
    k->skips = start - w_start_;
    k->image = image_of(tree_at(t));
    current_[t] = k;
    ++stats_.trainings;
    queue_.push_back(std::move(k));
    work_ready_.notify_one();
}

void scheduler::cancel(int32_t t) {
    if (!current_[t]) return;
    current_[t]->cancelled = true;
    ++stats_.trainings_discarded;
    current_[t].reset();
}

// Under the lock: which trees train from which start. Tree w_ starts where
// the committed trees ended; a later tree where the trees before it end if
// each unfinished one runs all epochs. A task whose start no longer holds
// is cancelled; a tree gets a task while a thread is free and its start is
// likely enough right; the earliest tree takes the thread of the latest one.
void scheduler::plan() {
    const int32_t last = std::min<int64_t>(n_, int64_t{w_} + 2 * jobs_);
    int64_t start = w_start_;
    double likelihood = 1.0;
    int active = 0;
    for (int32_t t = w_; t < last; ++t) {
        task* k = current_[t].get();
        if (k && k->start != start) {
            cancel(t);
            k = nullptr;
        }
        if (k && !k->finished) ++active;
        if (!k && likelihood >= start_ahead_threshold) {
            if (active >= jobs_ && t == w_) {
                // The earliest tree must train: the latest one that is still
                // training gives way.
                for (int32_t u = last - 1; u > t; --u)
                    if (current_[u] && !current_[u]->finished) {
                        cancel(u);
                        --active;
                        break;
                    }
            }
            if (active < jobs_) {
                start_task(t, start);
                k = current_[t].get();
                ++active;
            }
        }
        if (k && k->finished && !k->outcome.stopped) {
            start += k->outcome.epochs_run;
        } else {
            start += p_.max_epochs;
            likelihood *= likely_full(k ? k->reports.size() : 0);
        }
    }
}

void scheduler::begin_tree() {
    events_.tree_begins(events_.context, w_);
    if (!kelva_reserve_order_table(p_.training_size, &reservation_)) {
        reservation_ = {};
        shut_down();
        kelva_out_of_memory();
    }
}

// Shows the epochs of tree w_ that its task finished since the last look.
void scheduler::show_new_reports() {
    std::vector<train_epoch_report> fresh;
    int16_t training = 0;
    {
        std::lock_guard<std::mutex> guard(lock_);
        const task* k = current_[w_].get();
        if (!k || k->start != w_start_) return;
        fresh.assign(k->reports.begin() + static_cast<std::ptrdiff_t>(shown_), k->reports.end());
        training = trees_training();
    }
    for (const train_epoch_report& report : fresh) events_.epoch_done(events_.context, w_, report, training);
    shown_ += fresh.size();
}

// Puts the finished tree w_ in place and moves on to the next tree.
void scheduler::commit() {
    std::shared_ptr<task> k = std::move(current_[w_]);
    write_heads(k->trained, tree_at(w_));
    {
        std::lock_guard<std::mutex> guard(lock_);
        stats_.examples_committed += k->examples;
    }
    const train_outcome outcome = k->outcome;
    events_.tree_ends(events_.context, w_, outcome.epochs_run, outcome.stopped);
    kelva_release_order_table(&reservation_);
    if (!outcome.stopped && longer_than_.size() < static_cast<size_t>(outcome.epochs_run)) {
        longer_than_.resize(static_cast<size_t>(outcome.epochs_run), 0);
        full_longer_than_.resize(static_cast<size_t>(outcome.epochs_run), 0);
    }
    if (!outcome.stopped)
        for (size_t e = 0; e < static_cast<size_t>(outcome.epochs_run); ++e) {
            ++longer_than_[e];
            if (outcome.epochs_run == p_.max_epochs) ++full_longer_than_[e];
        }
    w_start_ += outcome.epochs_run;
    w_state_ = k->end_state;
    shown_ = 0;
    ++w_;
    earliest_.store(w_, std::memory_order_relaxed);
}

void scheduler::wait_a_little() {
    {
        std::unique_lock<std::mutex> guard(lock_);
        const task* k = current_[w_].get();
        if (!(k && k->start == w_start_ && (k->finished || k->reports.size() > shown_)))
            news_.wait_for(guard, main_wait);
    }
    kelva_yield(1000);
}

int32_t scheduler::run() {
    w_state_ = kelva_rand_state();
    // One training at a time is the sequential loop's work.
    if (n_ == 0 || jobs_ < 2) return 0;
    {
        // The stop signals go to the main thread, which keeps the yield:
        // training threads start with them blocked.
        sigset_t stops, previous;
        sigemptyset(&stops);
        for (int number : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&stops, number);
        pthread_sigmask(SIG_BLOCK, &stops, &previous);
        try {
            for (int i = 0; i < jobs_; ++i) threads_.emplace_back([this] { worker(); });
        } catch (const std::system_error&) {
            // Fewer threads than asked for; none at all leaves every tree to
            // the sequential loop.
        }
        pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    }
    if (threads_.empty()) return 0;
    jobs_ = static_cast<int>(threads_.size());
    begin_tree();

    bool stopping = false;
    for (;;) {
        if (!stopping && (kelva_stop_requested || prog_stop_requested)) {
            // Every tree but the earliest stops at once; the earliest ends as
            // in a sequential run: at its next example, or at its end when only
            // the run's flag is up.
            stopping = true;
            std::lock_guard<std::mutex> guard(lock_);
            for (int32_t t = w_ + 1; t < n_; ++t) cancel(t);
        }
        {
            std::lock_guard<std::mutex> guard(lock_);
            if (stopping) {
                task* k = current_[w_].get();
                if (k && k->start != w_start_) cancel(w_);
                if (!current_[w_]) start_task(w_, w_start_);
            } else {
                plan();
            }
        }
        show_new_reports();
        bool done = false;
        {
            std::lock_guard<std::mutex> guard(lock_);
            const task* k = current_[w_].get();
            done = k && k->start == w_start_ && k->finished;
        }
        if (done) {
            show_new_reports();
            const bool stopped = current_[w_]->outcome.stopped;
            commit();
            if (stopping || stopped || w_ == n_ || prog_stop_requested) break;
            begin_tree();
            continue;
        }
        wait_a_little();
    }
    shut_down();
    malloc_trim(0);
    kelva_set_rand_state(w_state_);
    return w_;
}

}  // namespace

bool parallel_training_fits() {
    const prog_record& p = prog;
    if (static_cast<int32_t>(p.output_bits) * p.vote_count < 2) return false;
    if (p.training_size > 0 && (!p.train_inputs || !p.train_outputs)) return false;
    for (int32_t r = 0; r < p.training_size; ++r)
        if (p.train_inputs[r].length != p.input_bits || p.train_outputs[r].length != p.output_bits) return false;
    for (int16_t i = 0; i < p.output_bits; ++i)
        for (int16_t j = 0; j < p.vote_count; ++j) {
            std::vector<const kelva_node*> pending{p.trees[i][j]};
            while (!pending.empty()) {
                const kelva_node* node = pending.back();
                pending.pop_back();
                if (node->kind == LEAF) {
                    if (node->bit_index < 0 || node->bit_index >= p.input_bits) return false;
                } else {
                    pending.push_back(node->left);
                    pending.push_back(node->right);
                }
            }
        }
    return true;
}

parallel_training_stats last_parallel_training_stats() { return last_stats; }

int32_t train_in_parallel(int jobs, const parallel_training_events& events) {
    scheduler s(jobs, events);
    return s.run();
}
