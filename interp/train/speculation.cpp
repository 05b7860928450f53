// Which later trees parallel training starts ahead, and from where.
#include "interp/train/speculation.h"

#include <algorithm>

// Stopped trees are left out, since their count says nothing about when a tree ends by itself.
// With max_epochs 3, trees that ran 3 and 1 epochs leave longer_than at {2, 1, 1} and
// full_longer_than at {1, 1, 1}.
void committed_epochs::note(int32_t epochs_run, bool stopped, int32_t max_epochs) {
    if (stopped) return;
    const size_t run = epochs_run > 0 ? static_cast<size_t>(epochs_run) : 0;
    if (longer_than.size() < run) {
        longer_than.resize(run, 0);
        full_longer_than.resize(run, 0);
    }
    for (size_t e = 0; e < run; ++e) {
        ++longer_than[e];
        if (epochs_run == max_epochs) ++full_longer_than[e];
    }
}

// Adding one to both counts avoids a zero division and keeps the result above 0: two trees that
// ended in their first of several epochs give 1/3 for epochs_done 0.
double committed_epochs::likely_full(size_t epochs_done) const {
    if (epochs_done >= longer_than.size()) return 1.0;
    return (full_longer_than[epochs_done] + 1.0) / (longer_than[epochs_done] + 1.0);
}

int32_t speculation_window_end(int32_t earliest, int32_t tree_count, int jobs) {
    // Widened before doubling, so a large `jobs` cannot overflow.
    return static_cast<int32_t>(std::min<int64_t>(tree_count, int64_t{earliest} + 2 * int64_t{jobs}));
}

std::vector<speculation_step> plan_speculation(const speculation_view& view, const committed_epochs& committed) {
    using state = speculated_tree::state;
    // A working copy, so that later iterations see the cancels and starts already planned.
    std::vector<speculated_tree> window = view.window;
    std::vector<speculation_step> steps;
    auto cancel = [&](size_t i) {
        steps.push_back({speculation_step::kind::cancel, view.earliest + static_cast<int32_t>(i), 0});
        window[i] = speculated_tree{};
    };
    int64_t start = view.earliest_start;
    double likelihood = 1.0;
    int active = 0;
    for (size_t i = 0; i < window.size(); ++i) {
        speculated_tree& k = window[i];
        // The cancel resets `k` to none, so the same pass can restart it from the right shuffle.
        if (k.at != state::none && k.start != start) cancel(i);
        if (k.at == state::training) ++active;
        if (k.at == state::none && likelihood >= start_ahead_threshold) {
            if (i == 0) {
                // The earliest tree must train: when every job is busy with
                // later trees, the latest one that is still training gives way.
                int busy = 0;
                // Counts from 1 because the earliest tree has no task here.
                for (size_t u = 1; u < window.size(); ++u) busy += window[u].at == state::training;
                for (size_t u = window.size() - 1; busy >= view.jobs && u > 0; --u)
                    if (window[u].at == state::training) {
                        cancel(u);
                        break;
                    }
            }
            if (active < view.jobs) {
                steps.push_back({speculation_step::kind::start, view.earliest + static_cast<int32_t>(i), start});
                k = speculated_tree{state::training, start};
                ++active;
            }
        }
        // An exact count adds no doubt, so likelihood stays as it is.
        if (k.at == state::finished && !k.stopped) {
            start += k.epochs_run;
        } else {
            start += view.max_epochs;
            // Doubt accumulates along the window: two unfinished trees at 2/3 each give 0.44,
            // below the threshold, so no tree after them is started.
            likelihood *= committed.likely_full(k.at == state::none ? 0 : k.epochs_done);
        }
    }
    return steps;
}
