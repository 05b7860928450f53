// Runs the qz program itself.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/test_files.h"

// POSIX leaves it to the program to declare this variable; it is passed on so that qz runs with
// the environment of the tests.
extern char** environ;

namespace {

const std::string qz_path = QZ_BINARY_DIR "/cli/qz";

// Single quotes keep the shell from interpreting anything inside them. A quote within the word
// closes the quoting, adds an escaped quote and opens it again, so it's becomes 'it'\''s'.
std::string quoted(const std::string& word) {
    std::string out = "'";
    for (char ch : word) out += ch == '\'' ? std::string("'\\''") : std::string(1, ch);
    return out + "'";
}

struct outcome {
    // Stays -1 unless qz exits by itself, so being killed or ended by a signal cannot be mistaken
    // for an exit status.
    int status = -1;
    std::string out;
    std::string err;
};

// Starts qz in `dir` with its output and errors going to files there.
pid_t start_qz(const temp_dir& dir, const std::vector<std::string>& args) {
    // With exec the shell is replaced by qz, so the returned pid is that of qz itself, and signals
    // and the exit status belong to it and not to a shell in between.
    std::string command = "cd " + quoted(dir.path) + " && exec " + quoted(qz_path);
    for (const std::string& a : args) command += " " + quoted(a);
    // Files cannot fill up and block qz the way an unread pipe could, and a test can read them
    // while qz is still running.
    command += " >.stdout 2>.stderr";
    const char* argv[] = {"/bin/sh", "-c", command.c_str(), nullptr};
    pid_t pid = -1;
    if (posix_spawn(&pid, "/bin/sh", nullptr, nullptr, const_cast<char**>(argv), environ) != 0) return -1;
    return pid;
}

// Waits for qz to end; one that has not ended after `patience_s` seconds is
// killed (and gives the status -1), so that a fault cannot hang the suite.
outcome finish_qz(const temp_dir& dir, pid_t pid, int patience_s = 600) {
    outcome o;
    int wstatus = 0;
    pid_t ended = 0;
    // Polls every 10 milliseconds, a hundred times per second of patience. The test for a positive
    // pid matters, because waitpid takes -1 to mean any child.
    for (int i = 0; pid > 0 && i < patience_s * 100; ++i) {
        ended = waitpid(pid, &wstatus, WNOHANG);
        // Also leaves the loop when waitpid fails with -1, in which case the status stays -1.
        if (ended != 0) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (pid > 0 && ended == 0) {
        kill(pid, SIGKILL);
        // After the kill this waits without a limit, which reaps the process and makes sure that
        // it no longer writes to its output files.
        waitpid(pid, &wstatus, 0);
    } else if (ended == pid && WIFEXITED(wstatus)) {
        o.status = WEXITSTATUS(wstatus);
    }
    o.out = read_file(dir.file(".stdout"));
    o.err = read_file(dir.file(".stderr"));
    // The output files are removed once they are read, so that tests which list the directory find
    // only what they or qz put there.
    std::filesystem::remove(dir.file(".stdout"));
    std::filesystem::remove(dir.file(".stderr"));
    return o;
}

outcome qz(const temp_dir& dir, const std::vector<std::string>& args) { return finish_qz(dir, start_qz(dir, args)); }

// Shared by most tests here. The codomain coding is 10 bits wide and there are 3 votes, which
// makes the 30 trees that the progress test counts.
const std::string smooth_script =
    "# y = x * x\n"
    "function domain dimension = 1\n"
    "quantization = 8 8\n"
    "coding = 10:3 10:3\n"
    "save coding to \"codes\"\n"
    "training set size = 8\n"
    "training set = 0 0  1 1  2 4  3 9  4 16  5 25  6 36  7 49\n"
    "test set size = 3\n"
    "test set = 0.5 0.25  3.5 12.25  6.5 42.25\n"
    "tree\n"
    "size = 40 vote = 3 max epochs = 10 min correct = 8\n"
    "save tree to \"trees\"\n";

class QzCommandLine : public ::testing::Test {
protected:
    temp_dir dir;
    void SetUp() override {
        // Skipping in SetUp also keeps the test body from running, so a build without the program
        // does not show up as failures.
        if (!std::filesystem::exists(qz_path)) GTEST_SKIP() << "qz is not built: " << qz_path;
    }
};

TEST_F(QzCommandLine, HelpAndVersion) {
    outcome help = qz(dir, {"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("qz run SCRIPT OUTPUT"), std::string::npos);
    outcome version = qz(dir, {"--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out, "qz 0.1.0\n");
}

TEST_F(QzCommandLine, UsageErrorsExitWithTwoAndTouchNothing) {
    write_file(dir.file("s.qz"), smooth_script);
    std::filesystem::create_directory(dir.file("sub"));
    // The seed 4294967296 is two to the power 32, one more than fits into 32 bits. The last four
    // cases name the script itself as the output in different spellings, so comparing the two
    // arguments as text would not be enough to protect it.
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"frobnicate"},
        {"run", "s.qz"},
        {"run", "s.qz", "out", "extra"},
        {"run", "s.qz", "out", "--seed"},
        {"run", "s.qz", "out", "--seed", "x1"},
        {"run", "s.qz", "out", "--seed", "4294967296"},
        {"run", "s.qz", "out", "--loud"},
        {"run", "s.qz", "out", "--jobs"},
        {"run", "s.qz", "out", "--jobs", "0"},
        {"run", "s.qz", "out", "--jobs", "-2"},
        {"run", "s.qz", "out", "--jobs", "two"},
        {"run", "s.qz", "out", "--jobs", "1.5"},
        {"run", "s.qz", "out", "--jobs="},
        {"check"},
        {"check", "s.qz", "--quiet"},
        {"run", "s.qz", "s.qz"},
        {"run", "s.qz", "./s.qz"},
        {"run", "s.qz", "sub/../s.qz"},
        {"run", "s.qz", dir.file("s.qz")},
    };
    for (const auto& args : cases) {
        std::string shown;
        for (const auto& a : args) shown += a + " ";
        SCOPED_TRACE(shown);
        outcome o = qz(dir, args);
        EXPECT_EQ(o.status, 2);
        EXPECT_EQ(o.err.substr(0, 4), "qz: ");
    }
    // The script must have survived being named as its own output, and no usage error may get as
    // far as creating a result.
    EXPECT_EQ(read_file(dir.file("s.qz")), smooth_script);
    EXPECT_FALSE(std::filesystem::exists(dir.file("out")));
    EXPECT_FALSE(std::filesystem::exists(dir.file("trees")));
}

TEST_F(QzCommandLine, CheckReadsTheScriptOnly) {
    struct check_case {
        std::string script;
        int status;
        std::string err;
    };
    const std::vector<check_case> cases = {
        {smooth_script, 0, ""},
        {"function domain dimension = 1\nquantization = 4 4\n", 1, "qz read_prog(): parse error, line 3.\n"},
        {"function domain dimension = 1 quantization = 4 4 coding = 5:6 5:2\ntree size = 3\n", 1,
         "qz read_prog(): coding distance must not be greater than coding width, column 1.\n"},
    };
    for (const check_case& c : cases) {
        SCOPED_TRACE(c.script);
        write_file(dir.file("s.qz"), c.script);
        outcome o = qz(dir, {"check", "s.qz"});
        EXPECT_EQ(o.status, c.status);
        EXPECT_EQ(o.err, c.err);
    }
    EXPECT_FALSE(std::filesystem::exists(dir.file("codes")));
    EXPECT_FALSE(std::filesystem::exists(dir.file("trees")));
    outcome missing = qz(dir, {"check", "missing.qz"});
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.err, "QZ File Error: Can't open missing.qz \n");
}

TEST_F(QzCommandLine, ARunWritesItsMessagesAndTheResult) {
    write_file(dir.file("s.qz"), smooth_script);
    outcome o = qz(dir, {"run", "s.qz", "result.out", "--seed", "9"});
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(o.err, "QZ: Processing program\nQZ: Testing program\nQZ: Completed program\n");
    // The result file ends its lines with a carriage return and a newline, on this platform too.
    EXPECT_EQ(read_file(dir.file("result.out")).substr(0, 3), "1\r\n");

    // The option stands before the file names here and the seed is joined by an equals sign, so
    // both spellings are covered. Being quiet may change the messages but not the result.
    outcome quiet = qz(dir, {"run", "--quiet", "s.qz", "quiet.out", "--seed=9"});
    EXPECT_EQ(quiet.status, 0);
    EXPECT_EQ(quiet.err, "");
    EXPECT_EQ(read_file(dir.file("quiet.out")), read_file(dir.file("result.out")));
}

// Three ways to fail with the same exit status. They differ in how far the run gets: a script with
// errors is never processed, an output that cannot be opened is noticed only after testing, and a
// missing script does not even reach the completion message.
TEST_F(QzCommandLine, RunsThatCompleteWithoutAResultExitWithOne) {
    write_file(dir.file("errors.qz"), "function domain dimension = 1 quantization = 1 4 coding = 5:2 5:2\ntree size = 3\n");
    outcome errors = qz(dir, {"run", "errors.qz", "a.out"});
    EXPECT_EQ(errors.status, 1);
    EXPECT_EQ(errors.err,
              "qz read_prog(): must have at least 2 quantization levels, column 1.\nQZ: Completed program\n");
    EXPECT_FALSE(std::filesystem::exists(dir.file("a.out")));

    write_file(dir.file("s.qz"), smooth_script);
    outcome unwritable = qz(dir, {"run", "s.qz", "no/such/dir/b.out"});
    EXPECT_EQ(unwritable.status, 1);
    EXPECT_EQ(unwritable.err,
              "QZ: Processing program\nQZ: Testing program\nQZ File Error: Cannot open no/such/dir/b.out \n"
              "QZ: Completed program\n");

    outcome missing = qz(dir, {"run", "missing.qz", "c.out"});
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.err, "QZ File Error: Can't open missing.qz \n");
}

TEST_F(QzCommandLine, TheSameSeedGivesByteIdenticalFiles) {
    write_file(dir.file("s.qz"), smooth_script);
    std::vector<std::string> runs[2];
    for (auto& files : runs) {
        // The largest seed that is accepted, one below the value refused as a usage error. Both
        // runs write to the same names, so the files are read before the next run replaces them.
        ASSERT_EQ(qz(dir, {"run", "s.qz", "result.out", "--seed", "4294967295", "--quiet"}).status, 0);
        for (const char* name : {"result.out", "trees", "codes"}) files.push_back(read_file(dir.file(name)));
    }
    EXPECT_EQ(runs[0], runs[1]);
}

// On any number of cores (the default: all of them) a run writes the bytes
// and messages of a run on one.
TEST_F(QzCommandLine, EveryJobCountGivesTheFilesAndMessagesOfOne) {
    write_file(dir.file("s.qz"), smooth_script);
    // The empty entry is the default, and 64 jobs are more than the 30 trees there are to train.
    // The run with one job comes first, because the others are compared with it.
    const std::vector<std::vector<std::string>> job_options = {{"--jobs", "1"}, {}, {"--jobs=3"}, {"--jobs", "64"}};
    std::vector<std::string> first;
    for (const auto& option : job_options) {
        std::vector<std::string> args = {"run", "s.qz", "result.out", "--seed", "31"};
        args.insert(args.end(), option.begin(), option.end());
        outcome o = qz(dir, args);
        EXPECT_EQ(o.status, 0);
        // The messages are part of the comparison, so their order must not depend on which tree
        // finishes first.
        std::vector<std::string> seen = {o.err};
        for (const char* name : {"result.out", "trees", "codes"}) seen.push_back(read_file(dir.file(name)));
        if (first.empty())
            first = seen;
        else
            EXPECT_EQ(seen, first) << (option.empty() ? "default" : option.back());
    }
}

TEST_F(QzCommandLine, RunningOutOfLibraryMemoryExitsWithThree) {
    std::string script = "function domain dimension = 1 quantization = 5 5 coding = 6:2 6:2\n"
                         "training set size = 11000 training set =";
    for (int r = 0; r < 11000; ++r) script += " " + std::to_string(r % 7) + " " + std::to_string(r % 3);
    script += "\ntree size = 4 save tree to \"trees\"\n";
    write_file(dir.file("big.qz"), script);
    outcome o = qz(dir, {"run", "big.qz", "big.out", "--quiet"});
    // Status 3 keeps this apart from a failed run, which gives 1, and from a usage error, which
    // gives 2. The message appears although the run is quiet.
    EXPECT_EQ(o.status, 3);
    EXPECT_EQ(o.err, "kelva: Could not allocate requested memory\n");
    EXPECT_FALSE(std::filesystem::exists(dir.file("big.out")));
    // No unfinished save file is left behind.
    for (const auto& entry : std::filesystem::directory_iterator(dir.path))
        EXPECT_EQ(entry.path().filename(), "big.qz");
}

TEST_F(QzCommandLine, ProgressNamesTheTreeTheEpochAndTheCounts) {
    write_file(dir.file("s.qz"), smooth_script);
    outcome o = qz(dir, {"run", "s.qz", "result.out", "--quiet", "--progress"});
    EXPECT_EQ(o.status, 0);
    // Tree 1 is bit 0 with vote 0, and tree 30 is the last one, bit 9 with vote 2. Numbers within
    // the parentheses count from 0.
    EXPECT_NE(o.err.find("tree 1 of 30 (output bit 0, vote 0): epoch 0, estimated "), std::string::npos) << o.err;
    EXPECT_NE(o.err.find("tree 30 of 30 (output bit 9, vote 2): epoch "), std::string::npos) << o.err;
    EXPECT_NE(o.err.find(", actual "), std::string::npos);
    // Standard error is a file here, so progress must come as whole lines and not be written over
    // itself with carriage returns.
    EXPECT_EQ(o.err.find('\r'), std::string::npos);

    // On several cores the line also says how many trees train at once.
    outcome many = qz(dir, {"run", "s.qz", "result.out", "--quiet", "--progress", "--jobs", "4"});
    EXPECT_EQ(many.status, 0);
    EXPECT_NE(many.err.find(" training at once)\n"), std::string::npos) << many.err;
}

TEST_F(QzCommandLine, AnInterruptStopsTheRunBeforeTesting) {
    std::string script = "function domain dimension = 1 quantization = 8 8 coding = 12:3 12:3\n"
                         "training set size = 200 training set =";
    for (int r = 0; r < 200; ++r) script += " " + std::to_string(r % 17) + " " + std::to_string((r * 7) % 13);
    // One more correct example is asked for than the 200 there are, so that goal cannot be
    // reached. Together with the large number of epochs this keeps the training going until the
    // interrupt arrives.
    script += "\ntree size = 300 vote = 5 max epochs = 30000 min correct = 201 save tree to \"trees\"\n";
    write_file(dir.file("long.qz"), script);
    pid_t pid = start_qz(dir, {"run", "long.qz", "long.out", "--progress"});
    // This has to stop the test, because a kill with pid -1 would signal every process the user
    // may signal.
    ASSERT_GT(pid, 0);
    // Wait until training has begun, then interrupt.
    for (int i = 0; i < 6000 && read_file(dir.file(".stderr")).find("tree 1 of") == std::string::npos; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // Sent once the first progress line was seen or after about a minute of waiting. An interrupt
    // before training would not show that a running training can be stopped.
    kill(pid, SIGINT);
    outcome o = finish_qz(dir, pid, 120);
    // An interrupted run counts as failed, and neither the result nor the trees may be written, as
    // the checks below confirm.
    EXPECT_EQ(o.status, 1);
    EXPECT_NE(o.err.find("QZ: Processing program\n"), std::string::npos);
    EXPECT_EQ(o.err.find("Testing program"), std::string::npos);
    EXPECT_EQ(o.err.find("Completed program"), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(dir.file("long.out")));
    EXPECT_FALSE(std::filesystem::exists(dir.file("trees")));
}

}  // namespace
