// Which later trees parallel training starts ahead, and from where: a pure
// function of the trees' tasks and of the trees committed so far, so that
// every interleaving can be put to it as a table.
//
// Tree k's first epoch shuffle is number (epochs run by trees 0 .. k - 1).
// A tree ahead starts where the trees before it end if each unfinished one
// runs all epochs; a finished one counts the epochs it ran.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// How many committed trees ran more than e epochs, and how many of those
// ran all of them; as long as the most epochs a committed tree ran (past
// it, both counts are 0), so that a large most of epochs costs nothing.
struct committed_epochs {
    std::vector<int> longer_than;
    std::vector<int> full_longer_than;

    // Counts a committed tree that ran `epochs_run` epochs; a stopped one
    // does not count.
    void note(int32_t epochs_run, bool stopped, int32_t max_epochs);

    // Likelihood that a tree that finished `epochs_done` epochs without
    // stopping runs all epochs (1 before any tree was committed).
    double likely_full(size_t epochs_done) const;
};

// Least likelihood for a start ahead to be right.
constexpr double start_ahead_threshold = 0.5;

// What the policy sees of one tree's latest task.
struct speculated_tree {
    enum class state : uint8_t { none, training, finished };  // training: queued or running
    state at = state::none;
    int64_t start = 0;        // its first shuffle's number
    size_t epochs_done = 0;   // epochs it reported so far
    int32_t epochs_run = 0;   // when finished
    bool stopped = false;     // when finished
};

struct speculation_view {
    int32_t earliest = 0;        // the earliest tree not committed
    int64_t earliest_start = 0;  // its first shuffle's number
    int32_t tree_count = 0;
    int jobs = 1;                // trainings at once
    int32_t max_epochs = 0;
    // Trees earliest, earliest + 1, ... up to earliest + 2 * jobs (or the
    // last tree): the window the policy looks at.
    std::vector<speculated_tree> window;
};

// One step of a plan, carried out in order: a task given up (its start no
// longer holds, or the earliest tree needs its thread), or a task started.
struct speculation_step {
    enum class kind : uint8_t { cancel, start };
    kind what;
    int32_t tree;
    int64_t start;  // for a start

    bool operator==(const speculation_step&) const = default;
};

// The window of trees the policy plans for: earliest .. the returned tree,
// exclusive.
int32_t speculation_window_end(int32_t earliest, int32_t tree_count, int jobs);

// The steps that bring the window in line: tree `earliest` trains from
// earliest_start; a later tree from where the trees before it would end. A
// task whose start no longer holds is cancelled; a tree gets a task while
// fewer than `jobs` train and its start is at least start_ahead_threshold
// likely right; the earliest tree, when every job is busy, takes the
// thread of the latest tree still training.
std::vector<speculation_step> plan_speculation(const speculation_view& view, const committed_epochs& committed);
