// The votes of testing on several threads; see the header.
#include "interp/test/parallel_testing.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <new>

#include "interp/prog_record.h"
#include "interp/train/training_pool.h"
#include "kelva/kelva.h"

namespace {

// The walks of a tree (one row, one tree) that pay for starting a thread
// to count votes: a walk costs about a tenth of a microsecond, a thread's
// start and hand-off some tens.
constexpr int64_t walks_per_thread = 1024;

// Whether every node below `tree` is of a known kind and every leaf reads a
// bit below `length`.
bool tree_fits(const kelva_node* tree, int16_t length) {
    std::vector<const kelva_node*> pending{tree};
    while (!pending.empty()) {
        const kelva_node* node = pending.back();
        pending.pop_back();
        if (node->kind == LEAF) {
            if (node->bit_index < 0 || node->bit_index >= length) return false;
        } else if (node->kind > LEAF) {
            return false;
        } else {
            pending.push_back(node->right);
            pending.push_back(node->left);
        }
    }
    return true;
}

// Down the left children, a node waiting in `waiting`
// until its left child's value settles it (AND on a 0, OR on a 1, LEFT on
// either) or sends the walk to its right child, whose value is then the
// node's; a RIGHT node is its right child's value. Any depth.
int evaluate_with(const kelva_node* node, const uint8_t* bits, std::vector<const kelva_node*>& waiting) {
    waiting.clear();
    for (;;) {
        while (node->kind != LEAF) {
            if (node->kind != RIGHT) {
                waiting.push_back(node);
                node = node->left;
            } else {
                node = node->right;
            }
        }
        const int bit = (bits[node->bit_index >> 3] >> (node->bit_index & 7)) & 1;
        int value = bit != node->complement ? 1 : 0;
        for (;;) {
            if (waiting.empty()) return value;
            const kelva_node* parent = waiting.back();
            waiting.pop_back();
            if (parent->kind == LEFT || value == (parent->kind & 1)) continue;
            node = parent->right;
            break;
        }
    }
}

// The votes of rows first .. last - 1.
void count_rows(const std::vector<uint8_t>& inputs, size_t input_bytes, int32_t first, int32_t last,
                std::vector<int16_t>& votes) {
    const prog_record& p = prog;
    std::vector<const kelva_node*> waiting;
    for (int32_t r = first; r < last; ++r) {
        const uint8_t* bits = inputs.data() + static_cast<size_t>(r) * input_bytes;
        for (int16_t b = 0; b < p.output_bits; ++b) {
            int16_t ones = 0;
            for (int16_t j = 0; j < p.vote_count; ++j) ones += evaluate_with(p.trees[b][j], bits, waiting);
            votes[static_cast<size_t>(r) * static_cast<size_t>(p.output_bits) + b] = ones;
        }
    }
}

}  // namespace

int evaluate_reading(const kelva_node* tree, const uint8_t* bits) {
    std::vector<const kelva_node*> waiting;
    return evaluate_with(tree, bits, waiting);
}

bool parallel_testing_fits(int16_t input_length) {
    const prog_record& p = prog;
    if (!p.trees) return false;
    for (int16_t b = 0; b < p.output_bits; ++b)
        if (!p.trees[b]) return false;
    return for_each_tree(p, tree_order::testing, [&](int16_t, int16_t, const kelva_node* tree) {
        return tree && tree_fits(tree, input_length);
    });
}

std::vector<int16_t> count_votes_on_threads(const std::vector<uint8_t>& inputs, size_t input_bytes,
                                            int32_t rows, int jobs) {
    const prog_record& p = prog;
    std::vector<int16_t> votes(static_cast<size_t>(rows) * static_cast<size_t>(std::max<int16_t>(p.output_bits, 0)));
    // A thread for every walks_per_thread walks of a tree at least: a
    // smaller test is done on this thread, sooner than threads start.
    const int64_t walks = int64_t{rows} * p.output_bits * p.vote_count;
    const int32_t threads = static_cast<int32_t>(std::clamp<int64_t>(walks / walks_per_thread, 1, std::max(jobs, 1)));
    if (threads == 1) {
        count_rows(inputs, input_bytes, 0, rows, votes);
        return votes;
    }
    // Pieces of rows small enough that the threads end together.
    const int32_t piece = std::max<int32_t>(1, rows / (4 * threads));
    const int32_t pieces = (rows + piece - 1) / piece;

    std::mutex lock;
    std::condition_variable done;
    int32_t pending = pieces;  // under lock
    // A piece's own entry, set on its thread before it counts itself done.
    std::vector<char> failed(static_cast<size_t>(pieces), 1);
    auto finish = [&lock, &done, &pending] {
        std::lock_guard<std::mutex> guard(lock);
        if (--pending == 0) done.notify_all();
    };
    {
        training_pool pool(threads);
        int32_t queued = 0;
        try {
            for (; pool.threads() > 0 && queued < pieces; ++queued) {
                const int32_t k = queued;
                failed[static_cast<size_t>(k)] = 0;
                training_pool::job job;
                job.run = [&, k] {
                    count_rows(inputs, input_bytes, k * piece, std::min(rows, (k + 1) * piece), votes);
                    finish();
                };
                job.failed = [&failed, &finish, k](std::exception_ptr) {
                    failed[static_cast<size_t>(k)] = 1;
                    finish();
                };
                pool.submit(std::move(job));
            }
        } catch (const std::bad_alloc&) {
            // The piece that could not be queued, and those after it, are
            // done below.
            failed[static_cast<size_t>(queued)] = 1;
        }
        std::unique_lock<std::mutex> guard(lock);
        pending -= pieces - queued;
        done.wait(guard, [&pending] { return pending == 0; });
    }
    // The pieces no thread did, on this thread.
    for (int32_t k = 0; k < pieces; ++k)
        if (failed[static_cast<size_t>(k)])
            count_rows(inputs, input_bytes, k * piece, std::min(rows, (k + 1) * piece), votes);
    return votes;
}
