// Training on several threads gives what training on one gives: every file,
// every message and status line, the trees' log and the generator's state
// after training, for trees that all run all epochs and trees that stop
// early at different epochs; a second run in the same process; a stop.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <new>
#include <set>
#include <system_error>
#include <string>
#include <vector>

#include "interp/train/parallel_training.h"
#include "interp/prog_record.h"
#include "interp/test/results.h"
#include "interp/run.h"
#include "interp/train/training_pool.h"
#include "interp/train/training.h"
#include "kelva/kelva.h"
#include "kelva/train_core.h"
#include "platform/memory_budget.h"
#include "platform/recording.h"
#include "tests/interp/stopping_backend.h"
#include "tests/support/test_files.h"

namespace {

// y = x * x on 12 points; 30 trees (6 output bits, 5 votes) of 48 leaves.
// "@" stands for the directory, MIN for the min correct count.
const std::string squares_script =
    "function domain dimension = 1\n"
    "quantization = 12 8\n"
    "coding = 12:2 6:2\n"
    "training set size = 12\n"
    "training set = 0 0  1 1  2 4  3 9  4 16  5 25  6 36  7 49  8 64  9 81  10 100  11 121\n"
    "test set size = 3\n"
    "test set = 0.5 0.25  3.5 12.25  6.5 42.25\n"
    "save coding to \"@codes\"\n"
    "tree size = 48 vote = 5 max epochs = 6 min correct = MIN\n"
    "save tree to \"@trees\"\n";

// Every tree runs all 6 epochs: 13 correct of 12 is never reached.
const std::string all_epochs_script =
    replace_all(replace_all(squares_script, "MIN", "13"), "save tree", "save folded tree");
// Trees stop at every epoch from the first to the last.
const std::string early_stops_script = replace_all(squares_script, "MIN", "12");

// The twelve points 134 times over: 1,608 examples, past the size where
// training builds its columns in windows of the epoch's order.
std::string many_squares_script() {
    const std::string points = "0 0  1 1  2 4  3 9  4 16  5 25  6 36  7 49  8 64  9 81  10 100  11 121\n";
    std::string set;
    for (int copy = 0; copy < 134; ++copy) set += copy ? "  " + points : points;
    std::string text = replace_all(squares_script, "MIN", "1608");
    text = replace_all(text, "training set size = 12", "training set size = 1608");
    return replace_all(text, points, set);
}

struct run_record {
    int16_t result = 0;
    std::vector<std::string> calls;  // every message box and status call, pumps left out
    std::vector<std::string> files;  // result, trees, codes
    std::vector<int> epochs;         // per tree, from the log
    std::vector<std::string> log;
    uint32_t generator_after = 0;

    bool operator==(const run_record&) const = default;
};

void PrintTo(const run_record& r, std::ostream* os) { *os << "run with result " << r.result; }

class ParallelTraining : public ::testing::Test {
protected:
    temp_dir dir;

    void TearDown() override {
        set_training_jobs(1);
        set_training_memory_bound(true);
        platform_set_memory_budget(0);
        prog_stop_requested = 0;
        kelva_stop_requested = 0;
    }

    std::string script(const std::string& name, const std::string& text) {
        write_file(dir.file(name), replace_all(text, "@", dir.path + "/"));
        return dir.file(name);
    }

    // One run with `jobs` on the generator as it stands.
    run_record run(const std::string& script_path, int jobs) {
        recording_scope rec;
        set_training_jobs(jobs);
        run_record out;
        out.result = run_prog(nullptr, script_path.c_str(), dir.file("result").c_str());
        out.generator_after = kelva_rand_state();
        for (const recorded_call& call : rec.backend.calls)
            if (call.service != "pump") out.calls.push_back(call.service + "|" + call.caption + "|" + call.text);
        for (const char* name : {"result", "trees", "codes"}) out.files.push_back(read_file(dir.file(name)));
        for (const trained_tree& t : results.training) {
            out.epochs.push_back(t.epochs);
            out.log.push_back(format_text("%d %d %d %d %d", t.output_bit, t.vote, t.epochs, t.estimated,
                                          t.actual ? *t.actual : -1));
        }
        return out;
    }
};

TEST_F(ParallelTraining, EveryJobCountGivesTheBytesOfOneJob) {
    struct fixture {
        const char* name;
        const std::string& text;
    };
    const std::string many_squares = many_squares_script();
    const fixture fixtures[] = {
        {"all_epochs", all_epochs_script}, {"early_stops", early_stops_script}, {"many_squares", many_squares}};
    for (const fixture& f : fixtures) {
        std::string path = script(std::string(f.name) + ".qz", f.text);
        std::set<int> epochs_seen;
        for (uint32_t seed : {1u, 99u, 2024u}) {
            kelva_srand(seed);
            run_record one = run(path, 1);
            ASSERT_EQ(one.result, 1) << f.name;
            ASSERT_EQ(one.epochs.size(), 30u) << f.name;
            epochs_seen.insert(one.epochs.begin(), one.epochs.end());
            for (int jobs : {2, 3, 8}) {
                kelva_srand(seed);
                run_record many = run(path, jobs);
                EXPECT_EQ(many.calls, one.calls) << f.name << " seed " << seed << " jobs " << jobs;
                EXPECT_EQ(many.files, one.files) << f.name << " seed " << seed << " jobs " << jobs;
                EXPECT_EQ(many.log, one.log) << f.name << " seed " << seed << " jobs " << jobs;
                EXPECT_EQ(many.generator_after, one.generator_after) << f.name << " seed " << seed << " jobs " << jobs;
                EXPECT_EQ(many.result, 1);
            }
        }
        // The fixtures show what they are for.
        if (f.text == all_epochs_script) {
            EXPECT_EQ(epochs_seen, (std::set<int>{6}));
        } else if (f.text == many_squares) {
            EXPECT_GT(epochs_seen.size(), 1u);
        } else {
            EXPECT_EQ(epochs_seen, (std::set<int>{1, 2, 3, 4, 5, 6}));
        }
    }
    EXPECT_GT(last_parallel_training_stats().trainings, 0);
}

// Until a tree trains past its first epoch the trees train on the main
// thread and no training runs ahead: a run whose trees all end in their
// first epoch starts none, one whose first tree goes on starts them at its
// first epoch's end. Either way the bytes are those of one job.
TEST_F(ParallelTraining, TreesTrainAheadOnlyOnceATreeGoesPastItsFirstEpoch) {
    struct fixture {
        const char* name;
        std::string text;
        bool ahead;
    };
    const fixture fixtures[] = {{"first_epoch", replace_all(squares_script, "MIN", "1"), false},
                                {"all_epochs", all_epochs_script, true}};
    for (const fixture& f : fixtures) {
        std::string path = script(std::string(f.name) + ".qz", f.text);
        kelva_srand(7);
        run_record one = run(path, 1);
        if (!f.ahead) {
            ASSERT_EQ(std::set<int>(one.epochs.begin(), one.epochs.end()), std::set<int>{1}) << f.name;
        }
        kelva_srand(7);
        EXPECT_EQ(run(path, 8), one) << f.name;
        EXPECT_EQ(last_parallel_training_stats().trainings > 0, f.ahead) << f.name;
    }
}

// Trees of the early-stops fixture train ahead from starts that the trees
// before them prove wrong: those trainings are thrown away, never committed.
// (Whether a thrown-away training ran examples before it was cancelled
// depends on when the threads took it: the main thread trains an earliest
// tree itself whenever no thread has begun it.)
TEST_F(ParallelTraining, StartsThatProveWrongAreDiscarded) {
    std::string path = script("early.qz", early_stops_script);
    // Four trainings at once, whatever memory the machine has free now.
    set_training_memory_bound(false);
    kelva_srand(99);
    run_record one = run(path, 1);
    kelva_srand(99);
    EXPECT_EQ(run(path, 4), one);
    const parallel_training_stats stats = last_parallel_training_stats();
    EXPECT_GT(stats.trainings_discarded, 0);
    EXPECT_LE(stats.examples_committed, stats.examples_trained);
}

// Which trainings the threads cannot get memory for: a failed one hands its
// tree back, and the run ends with the bytes of one job.
std::array<std::atomic<int>, 64> attempts;
int (*failing)(int32_t tree, int attempt) = nullptr;
void fail_as_told(int32_t tree) {
    const int attempt = attempts[static_cast<size_t>(tree)]++;
    if (failing(tree, attempt)) throw std::bad_alloc();
}

TEST_F(ParallelTraining, ATrainingThreadWithoutMemoryHandsItsTreeBack) {
    std::string path = script("short.qz", early_stops_script);
    set_training_memory_bound(false);
    kelva_srand(2024);
    run_record one = run(path, 1);
    struct failure_case {
        const char* what;
        int (*fails)(int32_t tree, int attempt);
    };
    const failure_case cases[] = {
        {"the first tree, always: the main thread trains it", [](int32_t tree, int) { return int{tree == 0}; }},
        {"every first try", [](int32_t, int attempt) { return int{attempt == 0}; }},
        {"every odd tree, always", [](int32_t tree, int) { return tree % 2; }},
        {"everything: the main thread trains every tree", [](int32_t, int) { return 1; }},
    };
    for (const failure_case& c : cases) {
        SCOPED_TRACE(c.what);
        for (auto& a : attempts) a = 0;
        failing = c.fails;
        parallel_training_before_task = fail_as_told;
        kelva_srand(2024);
        run_record many = run(path, 4);
        parallel_training_before_task = nullptr;
        EXPECT_EQ(many, one);
    }
}

TEST_F(ParallelTraining, ThreadsThatCannotStartLeaveTheTreesToTheMainThread) {
    std::string path = script("nothreads.qz", all_epochs_script);
    set_training_memory_bound(false);
    kelva_srand(8);
    run_record one = run(path, 1);
    static int starts_left;
    training_pool::before_thread_start = [] {
        if (starts_left-- <= 0) throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    };
    for (int allowed : {0, 1, 2}) {
        SCOPED_TRACE(allowed);
        starts_left = allowed;
        kelva_srand(8);
        EXPECT_EQ(run(path, 4), one);
        EXPECT_EQ(last_parallel_training_stats().trainings > 0, allowed >= 1);
    }
    training_pool::before_thread_start = nullptr;
}

// Folded trees, loaded and trained further, have every shape a tree can
// have: the threads' copies of them train as the trees themselves do.
TEST_F(ParallelTraining, LoadedTreesOfAnyShapeTrainAsOnOneJob) {
    kelva_srand(5);
    ASSERT_EQ(run(script("fold.qz", all_epochs_script), 1).result, 1);
    std::filesystem::rename(dir.file("trees"), dir.file("folded"));
    std::string path = script("load.qz", replace_all(replace_all(early_stops_script, "tree size = 48",
                                                                 "tree load tree from \"@folded\""),
                                                     "save coding to \"@codes\"", ""));
    kelva_srand(6);
    run_record one = run(path, 1);
    ASSERT_EQ(one.result, 1);
    for (int jobs : {2, 8}) {
        kelva_srand(6);
        EXPECT_EQ(run(path, jobs), one) << jobs;
    }
}

// With the memory bound, trees train at once only as far as the budget
// left beside what the process holds allows; without it, as many as the
// jobs. The bytes are those of one job either way.
TEST_F(ParallelTraining, TheMemoryBoundKeepsTrainingsInsideTheBudget) {
    std::string path = script("bound.qz", all_epochs_script);
    kelva_srand(11);
    run_record one = run(path, 1);
    struct fixture {
        bool bound;
        size_t budget;
        bool on_threads;
    };
    const fixture fixtures[] = {
        {true, 1, false},               // nothing left beside the process: one tree at a time
        {true, size_t{1} << 40, true},  // room for every job
        {false, 1, true},               // --jobs N: the budget does not hold it back
    };
    for (const fixture& f : fixtures) {
        set_training_memory_bound(f.bound);
        platform_set_memory_budget(f.budget);
        kelva_srand(11);
        EXPECT_EQ(run(path, 4), one) << f.bound << " " << f.budget;
        EXPECT_EQ(last_parallel_training_stats().trainings > 0, f.on_threads) << f.bound << " " << f.budget;
    }
}

// `rows` test rows, the pairs or quadruples of `row_values` over and over.
std::string test_set(int rows, const std::vector<std::string>& row_values) {
    std::string out = format_text("test set size = %d\ntest set =", rows);
    for (int r = 0; r < rows; ++r) out += " " + row_values[static_cast<size_t>(r) % row_values.size()];
    return out + "\n";
}

// The squares' script with `rows` test rows.
std::string squares_tested_on(const std::string& text, int rows) {
    return replace_all(text, "test set size = 3\ntest set = 0.5 0.25  3.5 12.25  6.5 42.25\n",
                       test_set(rows, {"0.5 0.25", "3.5 12.25", "6.5 42.25"}));
}

// The test's votes counted on threads give the bytes of one thread: the
// result file, every test example as the report takes it (values, levels,
// computed values and every bit's votes) and the messages, for one
// codomain column and for two, whose output bits follow each other. The
// sets are large enough for eight threads to count them.
TEST_F(ParallelTraining, TestingOnThreadsGivesWhatOneThreadGives) {
    std::string two_columns =
        "function domain dimension = 2 codomain dimension = 2\n"
        "quantization = 8 8 8 8\n"
        "coding = 8:2 8:2 6:2 6:2\n"
        "smallest = 0 0 0 0 largest = 7 7 14 49\n"
        "training set size = 16\n"
        "training set =";
    for (int x = 0; x < 8; x += 2)
        for (int y = 1; y < 8; y += 2) two_columns += format_text(" %d %d %d %d", x, y, x + y, x * y);
    two_columns += "\n" + test_set(300, {"0 0 0 0", "1 2 3 2", "3 3 6 9", "5 1 6 5", "6 6 12 36", "7 7 14 49"});
    two_columns +=
        "save coding to \"@codes\"\n"
        "tree size = 40 vote = 3 max epochs = 5 min correct = 16\n"
        "save tree to \"@trees\"\n";
    struct fixture {
        const char* name;
        std::string text;
    };
    const fixture fixtures[] = {{"one_column", squares_tested_on(early_stops_script, 300)},
                                {"two_columns", two_columns}};
    auto examples = [] {
        std::string out;
        for (const tested_example& e : results.examples) {
            for (double v : e.values) out += format_text("%g ", v);
            for (int v : e.levels) out += format_text("%d ", v);
            for (double v : e.computed) out += format_text("%g ", v);
            for (int v : e.computed_levels) out += format_text("%d ", v);
            for (int v : e.votes) out += format_text("%d ", v);
            out += "\n";
        }
        return out;
    };
    for (const fixture& f : fixtures) {
        std::string path = script(std::string(f.name) + ".qz", f.text);
        kelva_srand(21);
        run_record one = run(path, 1);
        ASSERT_EQ(one.result, 1) << f.name;
        const std::string one_examples = examples();
        ASSERT_FALSE(results.examples.empty()) << f.name;
        for (int jobs : {2, 8}) {
            kelva_srand(21);
            EXPECT_EQ(run(path, jobs), one) << f.name << " " << jobs;
            EXPECT_EQ(examples(), one_examples) << f.name << " " << jobs;
        }
    }
}

// A test too small to pay for a thread's start is counted on the main
// thread: three rows of thirty trees start no thread, three hundred do.
// The trees all end in their first epoch, so training starts none.
TEST_F(ParallelTraining, ASmallTestStartsNoThread) {
    static int starts;
    training_pool::before_thread_start = [] { ++starts; };
    const std::string first_epoch = replace_all(squares_script, "MIN", "1");
    for (int rows : {3, 300}) {
        SCOPED_TRACE(rows);
        std::string path = script("small_test.qz", squares_tested_on(first_epoch, rows));
        kelva_srand(4);
        run_record one = run(path, 1);
        starts = 0;
        kelva_srand(4);
        EXPECT_EQ(run(path, 8), one);
        EXPECT_EQ(starts > 0, rows == 300);
    }
    training_pool::before_thread_start = nullptr;
}

// Two runs in one process, as two Runs in the editor: the second starts on
// the generator where the first left it.
TEST_F(ParallelTraining, ASecondRunContinuesFromTheSameGeneratorState) {
    std::string first = script("first.qz", early_stops_script);
    std::string second = script("second.qz", all_epochs_script);
    std::vector<run_record> by_jobs;
    for (int jobs : {1, 4}) {
        kelva_srand(7);
        run(first, jobs);
        by_jobs.push_back(run(second, jobs));
    }
    EXPECT_EQ(by_jobs[1], by_jobs[0]);
}

// A stop raises both flags as the first tree begins: the run ends before
// testing and keeps the files it would have replaced.
TEST_F(ParallelTraining, AStopEndsTheRunAsASequentialStopDoes) {
    std::string path = script("stop.qz", replace_all(all_epochs_script, "max epochs = 6", "max epochs = 30000"));
    write_file(dir.file("trees"), "old trees\n");
    write_file(dir.file("codes"), "old codes\n");
    stopping_backend backend;
    platform_backend* previous = &platform_current();
    platform_install(&backend);
    set_training_jobs(4);
    kelva_srand(3);
    int16_t result = run_prog(nullptr, path.c_str(), dir.file("result").c_str());
    platform_install(previous);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(read_file(dir.file("trees")), "old trees\n");
    EXPECT_EQ(read_file(dir.file("codes")), "old codes\n");
    EXPECT_FALSE(std::filesystem::exists(dir.file("result")));
    for (const recorded_call& box : backend.boxes()) EXPECT_NE(box.text, "Testing program");
    // The first tree showed its start; no tree after it began.
    std::vector<std::string> shows;
    for (const recorded_call& call : backend.calls)
        if (call.service == "status_show") shows.push_back(call.text);
    EXPECT_EQ(shows.size(), 1u);
}

// The library's flag alone stops the tree that trains at its next example;
// the later trees then begin and stop at once, and the run goes on to save
// and test, as on one core.
TEST_F(ParallelTraining, TheLibraryFlagAloneStopsEveryTreeAndTheRunGoesOn) {
    struct library_stop : recording_backend {
        uint32_t clock = 0;
        uint32_t tick_count() override { return clock += 2000; }
        void status_show(const char (*lines)[60]) override {
            recording_backend::status_show(lines);
            kelva_request_stop();
        }
    };
    std::string path = script("lib.qz", replace_all(all_epochs_script, "max epochs = 6", "max epochs = 30000"));
    for (int jobs : {1, 4}) {
        kelva_stop_requested = 0;
        library_stop backend;
        platform_backend* previous = &platform_current();
        platform_install(&backend);
        set_training_jobs(jobs);
        int16_t result = run_prog(nullptr, path.c_str(), dir.file("result").c_str());
        platform_install(previous);
        EXPECT_EQ(result, 1) << jobs;
        // Thirty trees began; none ended with its status hidden.
        int shows = 0, hides = 0;
        for (const recorded_call& call : backend.calls) {
            shows += call.service == "status_show";
            hides += call.service == "status_hide";
        }
        EXPECT_EQ(shows, 30) << jobs;
        EXPECT_EQ(hides, 0) << jobs;
        EXPECT_TRUE(results.training.empty()) << jobs;
    }
}

}  // namespace
