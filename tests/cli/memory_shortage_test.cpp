// Memory that runs out anywhere ends qz with 3, the library's message and
// the line of what asked for it; every old file stays and no temporary is
// left. A run that gets its memory after all writes exactly the files of
// one that never lacked it.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "tests/cli/run_qz.h"
#include "tests/support/test_files.h"

namespace {

using namespace qz_faults;

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool sanitized = true;  // the sanitizers' own allocators and reserves stand in the way
#else
constexpr bool sanitized = false;
#endif

// Trains, saves, tests and writes a report and a C file: every kind of
// output, in few allocations.
const std::string small_run =
    "function domain dimension = 1\n"
    "quantization = 5 5\n"
    "coding = 6:2 6:2\n"
    "save coding to \"codes\"\n"
    "training set size = 4 training set = 0 0 1 1 2 4 3 9\n"
    "test set size = 2 test set = 0.5 0.25 2.5 6.25\n"
    "tree\n"
    "size = 8 vote = 3 max epochs = 3 min correct = 4\n"
    "save tree to \"trees\"\n";

const std::vector<std::string> outputs = {"codes", "trees", "out", "r.json", "m.c"};

// A directory with the script and an old text in every output.
void prepare(const temp_dir& dir, const std::string& script) {
    write_file(dir.file("s.qz"), script);
    for (const std::string& name : outputs) write_file(dir.file(name), "old " + name + "\n");
}

std::vector<std::string> run_args(const std::string& jobs) {
    return {"run", "s.qz", "out", "--jobs", jobs, "--seed", "3", "--quiet", "--report", "r.json", "--export-c", "m.c"};
}

// What a run that ended for lack of memory must have left, or one that
// completed: the report's timings aside, the files of a run without faults.
void expect_all_or_nothing(const temp_dir& dir, const outcome& o, const std::map<std::string, std::string>& old_files,
                           const std::map<std::string, std::string>& new_files) {
    ASSERT_TRUE(o.status == 0 || o.status == 3) << "status " << o.status << " signal " << o.signal << "\n" << o.err;
    if (o.status == 3) {
        EXPECT_EQ(contents(dir), old_files);
        EXPECT_NE(o.err.find("kelva: Could not allocate requested memory\nqz: out of "), std::string::npos) << o.err;
        EXPECT_EQ(o.err.back(), '\n');
        // The last line names what asked for the memory.
        const std::string last = o.err.substr(o.err.rfind('\n', o.err.size() - 2) + 1);
        EXPECT_TRUE(last.find(" making ") != std::string::npos || last.rfind("qz: out of memory starting qz", 0) == 0)
            << o.err;
    } else {
        std::map<std::string, std::string> seen = contents(dir);
        seen.erase("r.json");
        EXPECT_EQ(seen, new_files);
    }
}

class QzMemoryShortage : public ::testing::TestWithParam<const char*> {
protected:
    void SetUp() override {
        if (!fs::exists(qz_path)) GTEST_SKIP() << "qz is not built: " << qz_path;
        if (sanitized) GTEST_SKIP() << "the sanitizers serve the allocations themselves";
    }
};

using QzMemoryShortageOfText = QzMemoryShortage;

// Every allocation of a small run fails in turn, once.
TEST_P(QzMemoryShortage, AnyAllocationThatFailsEndsWithThreeOrIsMetInFull) {
    const std::string jobs = GetParam();
    temp_dir reference;
    prepare(reference, small_run);
    const std::string count_file = reference.file("count");
    outcome counted = run_qz(reference, run_args(jobs),
                             qz_start({"LD_PRELOAD=" QZ_FAILING_NEW, "QZ_COUNT_NEW_TO=" + count_file}));
    ASSERT_EQ(counted.status, 0) << counted.err;
    const long total = std::stol(read_file(count_file));
    fs::remove(count_file);
    std::map<std::string, std::string> new_files = contents(reference);
    new_files.erase("r.json");
    ASSERT_GT(total, 100);

    // A few runs at once, each in a directory of its own.
    constexpr long at_once = 6;
    for (long first = 1; first <= total; first += at_once) {
        std::vector<std::unique_ptr<temp_dir>> dirs;
        std::vector<std::pair<pid_t, std::string>> running;
        std::vector<std::map<std::string, std::string>> before;
        for (long n = first; n < first + at_once && n <= total; ++n) {
            dirs.push_back(std::make_unique<temp_dir>());
            prepare(*dirs.back(), small_run);
            before.push_back(contents(*dirs.back()));
            const std::string logs = new_logs_name();
            qz_start start({"LD_PRELOAD=" QZ_FAILING_NEW, "QZ_FAIL_NEW_AT=" + std::to_string(n)});
            running.emplace_back(start_qz_in(dirs.back()->path, run_args(jobs), start, logs), logs);
        }
        for (size_t i = 0; i < running.size(); ++i) {
            SCOPED_TRACE("allocation " + std::to_string(first + static_cast<long>(i)) + " of " + std::to_string(total));
            outcome o = finish_qz_in(running[i].first, qz_start(), running[i].second);
            expect_all_or_nothing(*dirs[i], o, before[i], new_files);
            if (HasFatalFailure() || HasFailure()) return;
        }
    }
}

// Under limits of the address space from where qz barely starts to where
// a larger run has all it needs.
TEST_P(QzMemoryShortage, AnAddressSpaceLimitEndsWithThreeOrIsMetInFull) {
    const std::string jobs = GetParam();
    std::string script = replace_all(small_run, "quantization = 5 5\ncoding = 6:2 6:2",
                                     "quantization = 64 64\ncoding = 80:8 80:8");
    std::string rows;
    for (int x = 0; x < 300; ++x) rows += " " + std::to_string(x / 50.0) + " " + std::to_string(x * x / 2500.0);
    script = replace_all(script, "training set size = 4 training set = 0 0 1 1 2 4 3 9",
                         "training set size = 300 training set =" + rows);
    script = replace_all(script, "size = 8 vote = 3 max epochs = 3 min correct = 4",
                         "size = 200 vote = 3 max epochs = 2 min correct = 300");
    temp_dir reference;
    prepare(reference, script);
    ASSERT_EQ(run_qz(reference, run_args(jobs)).status, 0);
    std::map<std::string, std::string> new_files = contents(reference);
    new_files.erase("r.json");

    int completed = 0;
    for (rlim_t kb = 6 * 1024; kb <= 24 * 1024; kb += 512) {
        SCOPED_TRACE("ulimit -v " + std::to_string(kb));
        temp_dir dir;
        prepare(dir, script);
        const std::map<std::string, std::string> before = contents(dir);
        qz_start limited;
        limited.address_space = kb * 1024;
        outcome o = run_qz(dir, run_args(jobs), limited);
        if (o.status == 127) continue;  // too little to load qz at all
        expect_all_or_nothing(dir, o, before, new_files);
        completed += o.status == 0;
        if (HasFailure()) return;
    }
    EXPECT_GT(completed, 0);  // the sweep reaches limits where the run completes
}

// A tree file of 420 KB (six untrained trees of 20,000 leaves): a text that
// finds no room to grow part way is never written short, at whichever
// limit of the address space, in steps of 128 KB.
TEST_F(QzMemoryShortageOfText, ALongSaveFileIsWholeOrTheRunEndsWithThree) {
    const std::string script = replace_all(small_run, "size = 8 vote = 3 max epochs = 3 min correct = 4",
                                           "size = 20000 vote = 1 max epochs = 0");
    temp_dir reference;
    prepare(reference, script);
    ASSERT_EQ(run_qz(reference, run_args("1")).status, 0);
    std::map<std::string, std::string> new_files = contents(reference);
    new_files.erase("r.json");
    ASSERT_GT(new_files["trees"].size(), 200000u);

    int completed = 0, short_of_memory = 0;
    for (rlim_t kb = 4 * 1024; kb <= 16 * 1024; kb += 128) {
        SCOPED_TRACE("ulimit -v " + std::to_string(kb));
        temp_dir dir;
        prepare(dir, script);
        const std::map<std::string, std::string> before = contents(dir);
        qz_start limited;
        limited.address_space = kb * 1024;
        outcome o = run_qz(dir, run_args("1"), limited);
        if (o.status == 127) continue;  // too little to load qz at all
        expect_all_or_nothing(dir, o, before, new_files);
        completed += o.status == 0;
        short_of_memory += o.status == 3;
        if (HasFailure()) return;
    }
    EXPECT_GT(completed, 0);
    EXPECT_GT(short_of_memory, 0);
}

INSTANTIATE_TEST_SUITE_P(Jobs, QzMemoryShortage, ::testing::Values("1", "4"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                             return std::string("jobs_") + info.param;
                         });

}  // namespace
