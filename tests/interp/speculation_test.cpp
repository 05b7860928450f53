// The speculation policy from tables: what it starts, from where, and what
// it gives up, for interleavings the whole-run tests cannot force.
#include "interp/train/speculation.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

void PrintTo(const speculation_step& s, std::ostream* os) {
    *os << (s.what == speculation_step::kind::start ? "start " : "cancel ") << s.tree;
    if (s.what == speculation_step::kind::start) *os << " at " << s.start;
}

namespace {

using state = speculated_tree::state;
using step = speculation_step;

speculated_tree training(int64_t start, size_t epochs_done = 0) { return {state::training, start, epochs_done}; }
speculated_tree finished(int64_t start, int32_t epochs_run, bool stopped = false) {
    return {state::finished, start, static_cast<size_t>(epochs_run), epochs_run, stopped};
}
step start(int32_t tree, int64_t at) { return {step::kind::start, tree, at}; }
step cancel(int32_t tree) { return {step::kind::cancel, tree, 0}; }

TEST(SpeculationPolicy, StartsCancelsAndGivesWayAsTheTreesStand) {
    struct plan_case {
        const char* what;
        int32_t earliest;
        int64_t earliest_start;
        int jobs;
        std::vector<speculated_tree> window;
        std::vector<step> steps;
    };
    // Ten trees of at most 6 epochs, nothing committed: every start ahead is likely.
    const std::vector<plan_case> cases = {
        {"a fresh start fills the jobs, each tree after all epochs of those before",
         0, 0, 2, {{}, {}, {}, {}}, {start(0, 0), start(1, 6)}},
        {"a tree that finished early moves the next start back",
         3, 18, 2, {finished(18, 2), {}, {}, {}}, {start(4, 20), start(5, 26)}},
        {"a task whose start no longer holds is cancelled and started again",
         3, 18, 2, {finished(18, 2), training(24), {}, {}}, {cancel(4), start(4, 20), start(5, 26)}},
        {"the earliest tree takes the thread of the latest one still training",
         0, 0, 2, {{}, training(6), training(12), {}}, {cancel(2), start(0, 0)}},
        {"with a job free the earliest tree takes that one",
         0, 0, 3, {{}, training(6), training(12), {}, {}, {}}, {start(0, 0)}},
        {"a stopped tree counts all its epochs for those after it",
         0, 0, 2, {finished(0, 1, true), {}, {}, {}}, {start(1, 6), start(2, 12)}},
        {"busy jobs leave later trees waiting",
         0, 0, 1, {training(0), {}}, {}},
        {"the window ends at the last tree",
         9, 54, 4, {{}}, {start(9, 54)}},
    };
    for (const plan_case& c : cases) {
        SCOPED_TRACE(c.what);
        speculation_view view{c.earliest, c.earliest_start, 10, c.jobs, 6, c.window};
        EXPECT_EQ(plan_speculation(view, committed_epochs{}), c.steps);
    }
}

TEST(SpeculationPolicy, TreesAfterOneLikelyToStopEarlyAreNotStarted) {
    // Three trees committed: each stopped after its first epoch.
    committed_epochs committed;
    for (int i = 0; i < 3; ++i) committed.note(1, false, 6);
    EXPECT_DOUBLE_EQ(committed.likely_full(0), 0.25);
    EXPECT_DOUBLE_EQ(committed.likely_full(1), 1.0);
    speculation_view view{3, 3, 10, 4, 6, std::vector<speculated_tree>(8)};
    EXPECT_EQ(plan_speculation(view, committed), std::vector<step>{start(3, 3)});
    // Once the earliest tree is past its first epoch, the next one is likely
    // to start right; the one after it is not.
    view.window[0] = training(3, 1);
    EXPECT_EQ(plan_speculation(view, committed), std::vector<step>{start(4, 9)});
    // A stopped tree counts nothing.
    committed_epochs none;
    none.note(4, true, 6);
    EXPECT_DOUBLE_EQ(none.likely_full(0), 1.0);
}

TEST(SpeculationPolicy, TheWindowIsTwiceTheJobsAhead) {
    EXPECT_EQ(speculation_window_end(0, 30, 4), 8);
    EXPECT_EQ(speculation_window_end(27, 30, 4), 30);
}

}  // namespace
