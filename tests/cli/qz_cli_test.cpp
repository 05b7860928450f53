// Runs the qz program itself.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "kelva/kelva.h"
#include "tests/support/signals.h"
#include "tests/support/test_files.h"
#include "tests/support/unprivileged.h"

namespace {

// The macro has to expand to a string literal, since it is joined to "/cli/qz" by the
// preprocessor's literal concatenation. The path is used from child processes that have changed
// directory, so a relative build directory would not lead to the program there.
const std::string qz_path = QZ_BINARY_DIR "/cli/qz";

// What one run left behind. The status stays -1 unless the program ended by itself with an exit
// code, so -1 covers a run ended by a signal, one killed for taking too long and a fork that
// failed. Codes 125 and 127 can come from the child before qz has started at all.
struct outcome {
    int status = -1;
    std::string out;
    std::string err;
};

// What a run of qz is started with besides its arguments.
struct qz_setting {
    // Tests fill this struct by position, for example {logs.path, 2048, true, locked.program}, so
    // the order of the fields matters: one put between these would shift the values after it.
    std::string logs;                        // directory of .stdout and .stderr; the run's own when empty
    rlim_t file_size_limit = RLIM_INFINITY;  // RLIMIT_FSIZE, with SIGXFSZ ignored
    bool as_nobody = false;                  // as a user without write permission
    std::string program = qz_path;           // the qz that runs
    int err = -1;                            // standard error to this descriptor in place of .stderr
};

// Exit codes of a child that could not become nobody or could not start qz.
constexpr int cannot_drop = 125, cannot_exec = 127;

// start_qz and finish_qz each work out the directory through this function, so both must see the
// same `logs`. A run started with its own log directory and finished with the default setting
// would be looked for in `dir`. When `logs` is empty the default setting serves as well.
std::string logs_of(const temp_dir& dir, const qz_setting& setting) {
    return setting.logs.empty() ? dir.path : setting.logs;
}

// Starts qz in `dir` with its output and errors going to files (errors to
// `setting.err` when given).
pid_t start_qz(const temp_dir& dir, const std::vector<std::string>& args, const qz_setting& setting = {}) {
    // All strings and the argument array are made before the fork. The array holds pointers into
    // `setting.program` and `args`, which outlive the fork and the exec, and copies nothing. execv
    // wants the program's name first and a null pointer at the end, hence size() + 2 entries; it
    // does not change the strings, so casting the const away is harmless.
    const std::string logs = logs_of(dir, setting);
    std::vector<char*> argv{const_cast<char*>(setting.program.c_str())};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = ::fork();
    // The parent leaves here with the child's process id, or with -1 when the fork failed. Callers
    // pass either to finish_qz, which copes with -1. Everything below runs in the child, which
    // must end in execv or _exit and not return into the test program.
    if (pid != 0) return pid;
    // The files are opened while the child still has the rights of the test and stands in its
    // first directory. After the change of user below, a directory closed to that user would
    // refuse them.
    int out = ::open((logs + "/.stdout").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
    int err = setting.err >= 0 ? setting.err : ::open((logs + "/.stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
    // dup2 gives copies that stay open across execv even when the source descriptor is marked
    // close-on-exec, as the write end of err_pipe is. The change of directory makes the plain file
    // names in arguments and scripts mean files in `dir`.
    if (out < 0 || err < 0 || ::dup2(out, 1) < 0 || ::dup2(err, 2) < 0 || ::chdir(dir.path.c_str()) != 0)
        ::_exit(cannot_exec);
    if (setting.file_size_limit != RLIM_INFINITY) {
        // A write past RLIMIT_FSIZE raises SIGXFSZ, which ends a process by default. With the
        // signal ignored, which execv preserves, the write fails with EFBIG instead, and the tests
        // can expect the message "File too large".
        std::signal(SIGXFSZ, SIG_IGN);
        // Soft and hard limit are both lowered. The limit counts for each regular file the run
        // writes, which includes .stdout and .stderr.
        struct rlimit limit{setting.file_size_limit, setting.file_size_limit};
        if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(cannot_exec);
    }
    // Giving up the user comes after the steps that may need its rights. The exit code of its own
    // lets a test tell "this machine does not allow it", a reason to skip, from a qz that did not
    // start.
    if (setting.as_nobody && !become_unprivileged()) ::_exit(cannot_drop);
    // qz keeps a hang-up ignored when it starts ignored (as under nohup); the
    // tests run it as a terminal would, whatever ran them.
    default_signals_in_child();
    ::execv(setting.program.c_str(), argv.data());
    ::_exit(cannot_exec);
}

// Waits for qz to end; one that has not ended after `patience_s` seconds is
// killed (and gives the status -1), so that a fault cannot hang the suite.
// A run ended by a signal gives -1 as well.
outcome finish_qz(const temp_dir& dir, pid_t pid, int patience_s = 600, const qz_setting& setting = {}) {
    // The status starts as -1 and is set in just one branch below, so every other way out reports
    // -1 without code of its own.
    outcome o;
    int wstatus = 0;
    pid_t ended = 0;
    // The test of `pid` matters beyond a failed fork: waitpid with -1 would take the status of any
    // child, and kill with -1 would signal every process the user may signal. Each turn sleeps 10
    // ms, so there are 100 turns to a second: the default of 600 seconds makes 60000 polls.
    for (int i = 0; pid > 0 && i < patience_s * 100; ++i) {
        ended = waitpid(pid, &wstatus, WNOHANG);
        // Zero means still running. Both the child's id and an error (-1) end the loop; an error
        // matches neither branch below and leaves the status at -1.
        if (ended != 0) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (pid > 0 && ended == 0) {
        // SIGKILL cannot be caught or ignored, so the blocking wait that follows comes to an end,
        // and it takes away the zombie. Its status is dropped on purpose: a run that had to be
        // killed counts as -1.
        kill(pid, SIGKILL);
        waitpid(pid, &wstatus, 0);
    } else if (ended == pid && WIFEXITED(wstatus)) {
        // A qz that catches SIGTERM and then exits with 143 arrives here and gives 143. A process
        // that the signal itself ended is not WIFEXITED and keeps -1. The signal tests rest on
        // this difference.
        o.status = WEXITSTATUS(wstatus);
    }
    const std::string logs = logs_of(dir, setting);
    // Read once the run has ended, so the text is whole. When the run's errors went to an err_pipe
    // there is no .stderr from it, and the test takes them from err_pipe::rest() instead.
    o.out = read_file(logs + "/.stdout");
    o.err = read_file(logs + "/.stderr");
    // Removed so that tests can compare the directory's listing with exactly the files the run
    // should leave. Removing a file that does not exist returns false and raises no error, so runs
    // without a .stderr pass here too.
    std::filesystem::remove(logs + "/.stdout");
    std::filesystem::remove(logs + "/.stderr");
    return o;
}

// Standard error of a run as a pipe of one page, which the test reads.
// While the test does not read, the run waits at its first write that does
// not fit, so that a signal sent meanwhile finds the run where the test saw
// it, however fast the run and however slow the test. With `room` the page
// is filled but for that many bytes before the run starts (the filler is
// left out of what is read): writes that fit in the room go through, and the
// run waits at the next. (A pipe's page takes no more writes once full, even
// after part of it is read.)
class err_pipe {
public:
    // `room` must not exceed the page, or the unsigned subtraction below wraps round. With the
    // default the filler is empty and the run has the whole page.
    explicit err_pipe(size_t room = page_size()) {
        int ends[2];
        // Close-on-exec keeps both ends out of the qz that is started; it gets the write end just
        // as its standard error, through dup2 in start_qz.
        if (::pipe2(ends, O_CLOEXEC) != 0) std::abort();
        read_end_ = ends[0];
        write_end_ = ends[1];
        // The kernel rounds a pipe's size up and returns what it really set. Anything but exactly
        // one page would break wait_until_full, which takes the pipe as full when one page of
        // bytes is queued.
        if (::fcntl(write_end_, F_SETPIPE_SZ, static_cast<int>(page_size())) != static_cast<int>(page_size()))
            std::abort();
        // With a page of 4096 bytes and a room of 42, the filler is 4054 bytes. It goes in before
        // the run starts, so it is the first thing read back, and read_some can drop it by
        // counting.
        filler_ = page_size() - room;
        const std::string filler(filler_, '.');
        if (filler_ > 0 && ::write(write_end_, filler.data(), filler.size()) != static_cast<ssize_t>(filler_))
            std::abort();
    }
    ~err_pipe() {
        ::close(read_end_);
        // start() has closed this end already and set it to -1; it is still open here only when no
        // run was started.
        if (write_end_ >= 0) ::close(write_end_);
    }
    // Two objects holding the same descriptors would close them twice, and the second close could
    // hit a descriptor opened since by someone else.
    err_pipe(const err_pipe&) = delete;
    err_pipe& operator=(const err_pipe&) = delete;

    // Starts qz with its standard error here.
    pid_t start(const temp_dir& dir, const std::vector<std::string>& args, qz_setting setting = {}) {
        // `setting` is taken by value, so the caller's copy keeps its own `err` and can be used
        // afterwards for finish_qz or another run.
        setting.err = write_end_;
        // The fork has to come before the close below, as the child inherits the write end from
        // this process. Were it left open here, the pipe would not end when the run does, and
        // rest() would wait out its full patience.
        pid_t pid = start_qz(dir, args, setting);
        ::close(write_end_);  // the run's end of the pipe is the only one left
        // From here on the object cannot start a second run; each run needs an err_pipe of its
        // own.
        write_end_ = -1;
        return pid;
    }

    // Reads until `text` has come; false when the run's errors end first or
    // nothing comes for a minute.
    bool read_until(const std::string& text) {
        // The search goes over everything read so far, so a text that arrives split between two
        // reads is found, and one that came earlier counts at once. The minute is per read, not
        // for the whole wait: a run that keeps writing something else is followed on.
        while (text_.find(text) == std::string::npos)
            if (!read_some(60000)) return false;
        return true;
    }

    // Waits, reading nothing, until the page is full: every write of the run
    // that fit went through and the run waits at the next. False when run
    // `pid` ends first or the page is not full within a minute.
    bool wait_until_full(pid_t pid) const {
        // 60000 turns of 1 ms each make the minute.
        for (int i = 0; i < 60000; ++i) {
            int queued = 0;
            // FIONREAD gives the bytes queued in the pipe without taking any, and that includes
            // the filler. Reading them instead would make room and let the run go on past the
            // place where the test wants it held.
            if (::ioctl(read_end_, FIONREAD, &queued) == 0 && static_cast<size_t>(queued) == page_size()) return true;
            siginfo_t info{};
            // WNOWAIT looks at the ended child without collecting it, so finish_qz can still wait
            // for it and get its status. With WNOHANG the call also succeeds while the child is
            // running; si_pid is then 0, which tells the two apart.
            if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid != 0)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return false;
    }

    // Everything the run wrote to standard error, read to its end (at most
    // two minutes after the last byte).
    std::string rest() {
        // read_some returns false at the end of the pipe, which comes once the run, the last
        // holder of the write end, has gone. Reading on is also what frees a run that waits on the
        // full page, so this has to come before finish_qz. The text returned includes what
        // read_until had read earlier.
        while (read_some(120000)) {
        }
        return text_;
    }

private:
    // Asked of the system at run time, as the page is not 4096 bytes on every machine.
    static size_t page_size() { return static_cast<size_t>(::sysconf(_SC_PAGESIZE)); }

    // Reads what has come; false at the end or after `patience_ms` without any.
    bool read_some(int patience_ms) {
        pollfd ready{read_end_, POLLIN, 0};
        // Zero is the patience running out and a negative value an error; both stop the reading. A
        // closed write end wakes poll as well, and the read below then returns 0.
        if (::poll(&ready, 1, patience_ms) <= 0) return false;
        char buffer[4096];
        ssize_t n = ::read(read_end_, buffer, sizeof buffer);
        if (n <= 0) return false;
        // The filler may span several reads, so what is left of it is carried in `filler_`. With
        // 4054 bytes of filler and a first read of 4096, 4054 are skipped and 42 go into the text;
        // a first read of 1000 would add nothing and leave 3054 to skip.
        size_t skip = std::min(filler_, static_cast<size_t>(n));
        filler_ -= skip;
        text_.append(buffer + skip, static_cast<size_t>(n) - skip);
        return true;
    }

    // -1 stands for an end that is not open here.
    int read_end_ = -1, write_end_ = -1;
    size_t filler_ = 0;  // filler bytes not read yet
    // All that was read so far, without the filler; it grows and is not cleared.
    std::string text_;
};

outcome qz(const temp_dir& dir, const std::vector<std::string>& args) { return finish_qz(dir, start_qz(dir, args)); }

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

// googletest makes a new fixture for each test, so every test has an empty directory of its own. A
// skip in SetUp keeps the test's body from running, so a build without the program shows skipped
// tests, not failed ones.
class QzCommandLine : public ::testing::Test {
protected:
    temp_dir dir;
    void SetUp() override {
        if (!std::filesystem::exists(qz_path)) GTEST_SKIP() << "qz is not built: " << qz_path;
    }
};

TEST_F(QzCommandLine, HelpAndVersion) {
    outcome help = qz(dir, {"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("qz run SCRIPT OUTPUT"), std::string::npos);
    EXPECT_NE(help.out.find("qz check [--syntax-only] SCRIPT"), std::string::npos);
    outcome version = qz(dir, {"--version"});
    EXPECT_EQ(version.status, 0);
    // The version macro has to be a string literal too; the whole output is compared, so nothing
    // else may be printed with it.
    EXPECT_EQ(version.out, "qz " QZ_VERSION "\n");
}

TEST_F(QzCommandLine, UsageErrorsExitWithTwoAndTouchNothing) {
    write_file(dir.file("s.qz"), smooth_script);
    // "sub/../s.qz" resolves to the script only when "sub" exists. The script is named as the
    // output in four spellings (plain, with "./", through "sub" and by full path), so a comparison
    // of the text alone would not pass.
    std::filesystem::create_directory(dir.file("sub"));
    // 4294967296 is 2 to the 32nd, one more than the largest seed, 4294967295, which another test
    // uses. The first case is a call without any argument. A leading minus, a fraction, a missing
    // value and an empty value after "=" are each refused, so no number falls back to a default
    // silently.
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
        {"run", "s.qz", "out", "--memory"},
        {"run", "s.qz", "out", "--memory", "0"},
        {"run", "s.qz", "out", "--memory", "0G"},
        {"run", "s.qz", "out", "--memory", "4X"},
        {"run", "s.qz", "out", "--memory", "4GB"},
        {"run", "s.qz", "out", "--memory", "-1M"},
        {"run", "s.qz", "out", "--memory", "99999999999999T"},
        {"run", "s.qz", "out", "--memory="},
        {"check"},
        {"check", "s.qz", "--quiet"},
        {"check", "--syntax-only"},
        {"check", "--syntax-only", "s.qz", "--seed", "1"},
        {"run", "s.qz", "s.qz"},
        {"run", "s.qz", "./s.qz"},
        {"run", "s.qz", "sub/../s.qz"},
        {"run", "s.qz", dir.file("s.qz")},
        {"run", "s.qz", "out", "--report"},
        {"run", "s.qz", "out", "--report="},
    };
    for (const auto& args : cases) {
        std::string shown;
        for (const auto& a : args) shown += a + " ";
        SCOPED_TRACE(shown);
        outcome o = qz(dir, args);
        EXPECT_EQ(o.status, 2);
        // substr(0, 4) is fine on a shorter or empty text; the comparison then simply fails and
        // shows it. The words after the prefix are left open.
        EXPECT_EQ(o.err.substr(0, 4), "qz: ");
    }
    EXPECT_EQ(read_file(dir.file("s.qz")), smooth_script);
    EXPECT_FALSE(std::filesystem::exists(dir.file("out")));
    EXPECT_FALSE(std::filesystem::exists(dir.file("trees")));
}

// More levels than a wider code holds are the script's error, found before
// anything is made; a width-1 code has two levels whatever is given.
TEST_F(QzCommandLine, MoreLevelsThanACodeHoldsAreRefusedBeforeAnyMemory) {
    // The pairs lie on both sides of the bound: 10921 levels are refused at width 40 and accepted
    // at width 1, and 10920 are accepted at width 40. The second case puts the excess in the other
    // column, to show that the message counts columns from 1.
    const struct {
        const char *quantization, *coding;
        int status;
        std::string err;
    } cases[] = {
        {"10921 8", "40:1 10:3", 1,
         "QZ: Processing program\nqz process_prog(): too many quantization levels for a code: at most 10920 levels, "
         "column 1\n"},
        {"8 30000", "10:3 40:1", 1,
         "QZ: Processing program\nqz process_prog(): too many quantization levels for a code: at most 10920 levels, "
         "column 2\n"},
        {"10920 8", "40:1 10:3", 0, ""},
        {"10921 8", "1:1 10:3", 0, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.quantization + std::string(" ") + c.coding);
        write_file(dir.file("s.qz"), replace_all(replace_all(smooth_script, "quantization = 8 8",
                                                             std::string("quantization = ") + c.quantization),
                                                 "coding = 10:3 10:3", std::string("coding = ") + c.coding));
        // The exit status shows the order of the checks: running out of library memory would give
        // 3, so a status of 1 with this message means that the levels were looked at first.
        outcome o = qz(dir, {"run", "s.qz", "out", "--seed", "1", "--memory", "1M"});
        EXPECT_EQ(o.status, c.status) << o.err;
        // These runs are not quiet, so an accepted one has messages on standard error. The empty
        // `err` in the table therefore means "not compared", not "nothing written".
        if (c.status != 0) {
            EXPECT_EQ(o.err, c.err);
            EXPECT_EQ(dir.names(), std::vector<std::string>{"s.qz"});
        }
    }
}

// A --memory past the machine's memory and swap together is a usage error
// that names both; one up to their sum runs.
TEST_F(QzCommandLine, MemoryPastTheMachinesMemoryAndSwapIsRefused) {
    // The line reads like "MemTotal:  16384 kB". The offset steps past the name and its colon,
    // stoull skips the blanks and stops at the unit, and the factor turns units of 1024 bytes into
    // bytes.
    auto meminfo = [](const std::string& field) {
        const std::string text = read_file("/proc/meminfo");
        return std::stoull(text.substr(text.find(field + ":") + field.size() + 1)) * 1024;
    };
    const unsigned long long memory = meminfo("MemTotal"), swap = meminfo("SwapTotal");
    write_file(dir.file("s.qz"), smooth_script);
    // The smallest whole number of K past the sum. Both amounts are multiples of 1024, so the
    // division is exact: for 3072 bytes in all this asks for 4K, which the message must give as
    // 4096 bytes.
    const std::string past = std::to_string((memory + swap) / 1024 + 1) + "K";
    outcome o = qz(dir, {"run", "s.qz", "out", "--quiet", "--memory", past});
    EXPECT_EQ(o.status, 2);
    EXPECT_EQ(o.err.substr(0, o.err.find('\n')),
              "qz: --memory asks for " + std::to_string(((memory + swap) / 1024 + 1) * 1024) +
                  " bytes, more than the machine's memory and swap together (" + std::to_string(memory) +
                  " bytes of memory, " + std::to_string(swap) + " of swap)");
    EXPECT_FALSE(std::filesystem::exists(dir.file("out")));
    // Exactly the sum, one K less than above: the bound itself is still allowed.
    o = qz(dir, {"run", "s.qz", "out", "--quiet", "--memory", std::to_string((memory + swap) / 1024) + "K"});
    EXPECT_EQ(o.status, 0) << o.err;
}

TEST_F(QzCommandLine, CheckRunsEveryCheckBeforeTrainingAndSyntaxOnlyTheReader) {
    // A tree file of 30 lines, one for each of 10 output bits times 3 votes. The first 29 read bit
    // 9, the last input bit there is; the final one reads bit 10, so the fault is found only by
    // looking through the whole file.
    std::string wide;
    for (int t = 0; t < 29; ++t) wide += "9 ;\n";
    wide += "0 10 &;\n";
    write_file(dir.file("wide"), wide);
    // Turns the script into one that loads its trees: the save becomes a load, and the tree size
    // and the epochs, which belong to training, go out.
    const std::string loads_wide =
        replace_all(replace_all(smooth_script, "save tree to \"trees\"", "load tree from \"wide\""),
                    "size = 40 vote = 3 max epochs = 10", "vote = 3");
    // Each script has two expectations, since --syntax-only stops after reading. An error of the
    // reader shows in both; one that needs the sets, the tree file or the save paths shows in the
    // full check alone.
    struct check_case {
        std::string script;
        int status;
        std::string err;
        int syntax_status;
        std::string syntax_err;
    };
    const std::vector<check_case> cases = {
        {smooth_script, 0, "", 0, ""},
        {"function domain dimension = 1\nquantization = 4 4\n", 1, "qz read_prog(): parse error, line 3.\n", 1,
         "qz read_prog(): parse error, line 3.\n"},
        {"function domain dimension = 1 quantization = 4 4 coding = 5:6 5:2\ntree size = 3\n", 1,
         "qz read_prog(): coding distance must not be greater than coding width, column 1.\n", 1,
         "qz read_prog(): coding distance must not be greater than coding width, column 1.\n"},
        {replace_all(smooth_script, "test set = 0.5 0.25  3.5 12.25  6.5 42.25\n", ""), 1,
         "qz process_prog(): test set size given without a test set\n", 0, ""},
        {replace_all(smooth_script, "coding = 10:3 10:3\n", "coding = 10:3 10:3\nlargest = 7 6 smallest = 0 6\n"), 1, "qz process_prog(): largest value must be greater than smallest value, column 2\n", 0, ""},
        {loads_wide, 1, "qz process_prog(): a tree in file 'wide' reads bit 10, past the 10 input bits\n", 0, ""},
        {replace_all(loads_wide, "\"wide\"", "\"missing\""), 1,
         "qz File Error: missing: \n\tNo such file or directory\n", 0, ""},
        {replace_all(smooth_script, "\"trees\"", "\"no/dir/trees\""), 1,
         "qz File Error: no/dir/trees: \n\tNo such file or directory\n", 0, ""},
        {replace_all(smooth_script, "\"trees\"", "\"./s.qz\""), 1,
         "QZ File Error: the tree save file './s.qz' names the same file as the script 's.qz'\n", 0, ""},
        {replace_all(smooth_script, "\"trees\"", "\"codes\""), 1,
         "QZ File Error: the code save file 'codes' names the same file as the tree save file 'codes'\n", 0, ""},
        {replace_all(smooth_script, "max epochs = 10", ""), 0,
         "qz: warning: no max epochs, so the trees are not trained\n", 0, ""},
    };
    for (const check_case& c : cases) {
        SCOPED_TRACE(c.script);
        write_file(dir.file("s.qz"), c.script);
        // The two modes run on the same file one after the other, so nothing the first leaves
        // behind may affect the second. The listing after the loop checks that neither left
        // anything.
        outcome full = qz(dir, {"check", "s.qz"});
        EXPECT_EQ(full.status, c.status);
        EXPECT_EQ(full.err, c.err);
        outcome syntax = qz(dir, {"check", "--syntax-only", "s.qz"});
        EXPECT_EQ(syntax.status, c.syntax_status);
        EXPECT_EQ(syntax.err, c.syntax_err);
    }
    // Neither writes anything: no save file, no temporary.
    EXPECT_EQ(dir.names(), (std::vector<std::string>{"s.qz", "wide"}));
    EXPECT_EQ(read_file(dir.file("wide")), wide);
    for (const char* mode : {"", "--syntax-only"}) {
        std::vector<std::string> args = {"check", "missing.qz"};
        // The option goes between the command and the script; the empty string stands for the full
        // check.
        if (*mode) args.insert(args.begin() + 1, mode);
        outcome missing = qz(dir, args);
        EXPECT_EQ(missing.status, 1);
        EXPECT_EQ(missing.err, "QZ File Error: Can't open missing.qz \n");
    }
}

TEST_F(QzCommandLine, HintsGoToStandardOutputAfterAFailedRunOrACheck) {
    // `err` holds what standard error must be, unchanged by the hint: hints go to standard output,
    // so a program that reads the messages sees the same text as before.
    struct hint_case {
        std::string script;
        std::string err;   // the messages, as without hints
        std::string hint;  // standard output of the failed run and of the check
    };
    // Every value of the label is 0.
    const std::string constant_label = replace_all(
        replace_all(smooth_script, "0 0  1 1  2 4  3 9  4 16  5 25  6 36  7 49", "0 0  1 0  2 0  3 0  4 0  5 0  6 0  7 0"),
        "0.25  3.5 12.25  6.5 42.25", "0  3.5 0  6.5 0");
    const std::vector<hint_case> cases = {
        {smooth_script + "sise = 4\n", "qz read_prog(): parse error, line 13.\n",
         "qz: hint: line 13: expected max epochs, min correct, size, vote or a save statement\n"},
        {replace_all(smooth_script, "max epochs", "max epoch"), "qz read_prog(): parse error, line 11.\n",
         "qz: hint: line 11: expected epochs after max\n"},
        {replace_all(smooth_script, "save coding to", "save tree to"), "qz read_prog(): parse error, line 5.\n",
         "qz: hint: line 5: expected coding after save: the trees' files are named in the tree section\n"},
        {"\xef\xbb\xbf" + smooth_script, "qz read_prog(): unrecognized character '\xef', line 1.\n",
         "qz: hint: the script starts with a byte-order mark; save it without one\n"},
        {replace_all(smooth_script, "size = 40", "size = \xe2\x80\x9c" "40"),
         "qz read_prog(): unrecognized character '\xe2', line 11.\n",
         "qz: hint: line 11: the byte 0xE2 (a letter with an accent, or a typographic quote?) may stand only in a "
         "string or a comment\n"},
        {replace_all(smooth_script, "tree\n", "tree\r"), "qz read_prog(): unrecognized character '\r', line 10.\n",
         "qz: hint: line 10: a carriage return without a line feed; save the script with Unix or Windows line ends\n"},
        {constant_label, "qz process_prog(): largest value must be greater than smallest value, column 2\n",
         "qz: hint: column 2 has the value 0 in every row; with \"ranges from training set\" it takes the range 0 to 1 "
         "(the other columns' ranges then come from the training set alone), else smallest and largest must give "
         "every column's range\n"},
    };
    for (const hint_case& c : cases) {
        SCOPED_TRACE(c.script);
        write_file(dir.file("s.qz"), c.script);
        outcome run = qz(dir, {"run", "s.qz", "out", "--quiet"});
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.err, c.err);
        // With --quiet a failed run has nothing else on standard output, so the hint is compared
        // whole. For the check below just the start is compared, which leaves room for lines after
        // the hint.
        EXPECT_EQ(run.out, c.hint);
        outcome check = qz(dir, {"check", "s.qz"});
        EXPECT_EQ(check.err, c.err);
        EXPECT_EQ(check.out.substr(0, c.hint.size()), c.hint);
        outcome syntax = qz(dir, {"check", "--syntax-only", "s.qz"});
        // The reader alone gives no hints, not even for the scripts that it refuses.
        EXPECT_EQ(syntax.out, "");
    }
}

TEST_F(QzCommandLine, CheckNotesTheRangesAndMinCorrectAndARunDoesNot) {
    // Expected when the test set takes part in the ranges. The cases below that must not show it
    // take the ranges from the training set, give smallest and largest, or have no test set.
    const std::string ranges_note =
        "qz: note: the ranges include the test set; write \"ranges from training set\" to take them from the "
        "training set alone\n";
    // Meant for a script that leaves min correct out. The third case writes "min correct = 0"
    // itself and gets no note, so the note depends on the statement being absent and not on the
    // value.
    const std::string min_correct_note = "qz: note: min correct is 0: every tree runs all its epochs\n";
    // y = x * x is a regression target of 8 levels.
    const std::string levels_note = "qz: note: column 2: its 8 levels let the predictions take only 8 values; give it "
                                    "more levels (quantization) for finer ones\n";
    const std::string no_min_correct = replace_all(smooth_script, " min correct = 8", "");
    // The expected texts are joined in the order in which the notes must appear: ranges, then min
    // correct, then levels. Comparing the whole output catches a missing note, an extra one and a
    // change of order.
    const std::pair<std::string, std::string> cases[] = {
        {smooth_script, ranges_note + levels_note},
        {no_min_correct, ranges_note + min_correct_note + levels_note},
        {replace_all(smooth_script, "min correct = 8", "min correct = 0"), ranges_note + levels_note},
        {replace_all(smooth_script, "coding = 10:3 10:3\n", "coding = 10:3 10:3\nranges from training set\n"),
         levels_note},
        {replace_all(smooth_script, "coding = 10:3 10:3\n", "coding = 10:3 10:3\nsmallest = -1 ... largest = 50 ...\n"),
         levels_note},
        {replace_all(no_min_correct, "test set size = 3\ntest set = 0.5 0.25  3.5 12.25  6.5 42.25\n", ""),
         min_correct_note + levels_note},
        // Classes 0 .. 7: no note of levels.
        {replace_all(replace_all(smooth_script, "2 4  3 9  4 16  5 25  6 36  7 49", "2 2  3 3  4 4  5 5  6 6  7 7"),
                     "0.5 0.25  3.5 12.25  6.5 42.25", "0.5 0  3.5 3  6.5 6"),
         ranges_note},
    };
    for (const auto& [script, notes] : cases) {
        SCOPED_TRACE(script);
        write_file(dir.file("s.qz"), script);
        outcome check = qz(dir, {"check", "s.qz"});
        EXPECT_EQ(check.status, 0);
        EXPECT_EQ(check.out, notes);
        EXPECT_EQ(qz(dir, {"check", "--syntax-only", "s.qz"}).out, "");
        outcome run = qz(dir, {"run", "s.qz", "out", "--quiet", "--seed", "1"});
        EXPECT_EQ(run.status, 0);
        // At most the warning of a fit that learned nothing, never a note.
        EXPECT_TRUE(run.out.empty() || run.out.rfind("qz: warning: column 2: ", 0) == 0) << run.out;
        // Looks through the whole output, as the check above it settles only how the output
        // begins.
        EXPECT_EQ(run.out.find("note"), std::string::npos) << run.out;
    }
}

// The counts of five statements (the set sizes, the tree size, min correct,
// max epochs) are 32-bit; every other integer of a script is 16-bit.
TEST_F(QzCommandLine, IntegersOutsideSixteenBitsEndTheRunWithTheirLine) {
    struct integer_case {
        std::string from, to;
        int line;
    };
    // Most values are chosen by what a narrower type would make of them. 2147483648 is one more
    // than a signed 32-bit number holds, and -2147483649 one less. 65537 cut to 16 bits would be
    // 1, a quite believable vote, and 40001 would turn negative. `line` is the line of the edited
    // statement in smooth_script.
    const integer_case cases[] = {
        {"size = 40", "size = 2147483648", 11},
        {"min correct = 8", "min correct = 2147483648", 11},
        {"max epochs = 10", "max epochs = -2147483649", 11},
        {"training set size = 8", "training set size = 99999999999", 6},
        {"test set size = 3", "test set size = 2147483648", 8},
        {"vote = 3", "vote = 65537", 11},
        {"vote = 3", "vote = 40001", 11},
        {"quantization = 8 8", "quantization = 8 40000", 3},
        {"coding = 10:3", "coding = 40000:3", 4},
        {"domain dimension = 1", "domain dimension = 32768", 2},
        {"7 49\n", "7 70000\n", 7},
        {"0.5 0.25", "40000 0.25", 9},
    };
    for (const integer_case& c : cases) {
        SCOPED_TRACE(c.to);
        write_file(dir.file("s.qz"), replace_all(smooth_script, c.from, c.to));
        // The reader finds these, so run and check must give the same text, with no "Processing
        // program" before it.
        const std::string message = "qz read_prog(): integer out of range, line " + std::to_string(c.line) + ".\n";
        outcome run = qz(dir, {"run", "s.qz", "result.out"});
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.err, message);
        outcome check = qz(dir, {"check", "s.qz"});
        EXPECT_EQ(check.status, 1);
        EXPECT_EQ(check.err, message);
    }
    EXPECT_EQ(dir.names(), std::vector<std::string>{"s.qz"});
    // Written as a real, a value of a set may lie outside the integers' range.
    write_file(dir.file("s.qz"), replace_all(smooth_script, "0.5 0.25", "40000.0 0.25"));
    // The same value without its decimal point is refused in the table above. So the limit hangs
    // on how the number is written, not on its size.
    EXPECT_EQ(qz(dir, {"run", "s.qz", "result.out", "--quiet"}).status, 0);

    // The five counts read up to 2147483647.
    for (const char* count : {"size = 2147483647", "min correct = 2147483647", "max epochs = 2147483647",
                              "min correct = -2147483648"}) {
        // The statement is added after the complete script and read with --syntax-only, because a
        // tree of 2147483647 leaves must not really be made. The last value is the lower end of
        // the 32-bit range.
        write_file(dir.file("s.qz"), smooth_script + count + "\n");
        outcome read = qz(dir, {"check", "--syntax-only", "s.qz"});
        EXPECT_EQ(read.status, 0) << count;
        EXPECT_EQ(read.err, "") << count;
    }
    // 40000 does not fit in a signed 16-bit number. The error must be about the elements, three
    // rows where 40000 were promised, which shows that the size itself was read whole.
    write_file(dir.file("s.qz"), replace_all(smooth_script, "test set size = 3", "test set size = 40000"));
    outcome sized = qz(dir, {"check", "--syntax-only", "s.qz"});
    EXPECT_EQ(sized.status, 1);
    EXPECT_EQ(sized.err, "qz read_prog(): too few elements in test set.\n");
}

TEST_F(QzCommandLine, LoadedTreesWiderThanTheInputAreRefusedBeforeTesting) {
    // Ten input bits (0 .. 9), thirty trees; the last one reads bit 10.
    std::string trees;
    // "9 ;" reads the last input bit and is in order, so 29 good trees stand before the bad one.
    for (int t = 0; t < 29; ++t) trees += "9 ;\n";
    trees += "0 10 &;\n";
    write_file(dir.file("wide"), trees);
    write_file(dir.file("s.qz"), replace_all(replace_all(smooth_script, "save tree to \"trees\"", "load tree from \"wide\""),
                                             "size = 40 vote = 3 max epochs = 10", "vote = 3"));
    outcome o = qz(dir, {"run", "s.qz", "result.out"});
    EXPECT_EQ(o.status, 1);
    // "Testing program" is absent from the text: the run ends between reading the trees and using
    // them, and no result file is made.
    EXPECT_EQ(o.err, "QZ: Processing program\nqz process_prog(): a tree in file 'wide' reads bit 10, past the 10 input bits\n");
    EXPECT_FALSE(std::filesystem::exists(dir.file("result.out")));
}

TEST_F(QzCommandLine, ARunWritesItsMessagesAndTheResult) {
    write_file(dir.file("s.qz"), smooth_script);
    outcome o = qz(dir, {"run", "s.qz", "result.out", "--seed", "9"});
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(o.err, "QZ: Processing program\nQZ: Testing program\nQZ: Completed program\n");
    // The first line of a result file is the number of output columns, here 1, and its lines end
    // in carriage return and line feed. summary_from_files further down relies on both.
    EXPECT_EQ(read_file(dir.file("result.out")).substr(0, 3), "1\r\n");

    // The same run with the option before the names and the seed joined by "=", so that both ways
    // of writing options are covered. As the seed is equal, the result must be equal byte for
    // byte; --quiet may change the messages alone.
    outcome quiet = qz(dir, {"run", "--quiet", "s.qz", "quiet.out", "--seed=9"});
    EXPECT_EQ(quiet.status, 0);
    EXPECT_EQ(quiet.err, "");
    EXPECT_EQ(read_file(dir.file("quiet.out")), read_file(dir.file("result.out")));
}

TEST_F(QzCommandLine, RunsThatCompleteWithoutAResultExitWithOne) {
    // One quantization level is below the least of two. This error is followed by "Completed
    // program" on standard error, yet the status is 1: a caller has to go by the status and not by
    // that line.
    write_file(dir.file("errors.qz"), "function domain dimension = 1 quantization = 1 4 coding = 5:2 5:2\ntree size = 3\n");
    outcome errors = qz(dir, {"run", "errors.qz", "a.out"});
    EXPECT_EQ(errors.status, 1);
    EXPECT_EQ(errors.err,
              "qz read_prog(): must have at least 2 quantization levels, column 1.\nQZ: Completed program\n");
    EXPECT_FALSE(std::filesystem::exists(dir.file("a.out")));

    write_file(dir.file("s.qz"), smooth_script);
    // A result file that cannot be created is found out before anything runs.
    outcome unwritable = qz(dir, {"run", "s.qz", "no/such/dir/b.out"});
    EXPECT_EQ(unwritable.status, 1);
    EXPECT_EQ(unwritable.err, "QZ File Error: Cannot open no/such/dir/b.out \n");
    // The run fails on its output path before training, so the save files named in the script must
    // be missing as well.
    EXPECT_FALSE(std::filesystem::exists(dir.file("trees")));
    EXPECT_FALSE(std::filesystem::exists(dir.file("codes")));

    outcome missing = qz(dir, {"run", "missing.qz", "c.out"});
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.err, "QZ File Error: Can't open missing.qz \n");
}

TEST_F(QzCommandLine, TheSameSeedGivesByteIdenticalFiles) {
    write_file(dir.file("s.qz"), smooth_script);
    std::vector<std::string> runs[2];
    for (auto& files : runs) {
        // The largest seed there is. The second run writes over the files of the first, which is
        // why their contents are taken into memory after each run.
        ASSERT_EQ(qz(dir, {"run", "s.qz", "result.out", "--seed", "4294967295", "--quiet"}).status, 0);
        for (const char* name : {"result.out", "trees", "codes"}) files.push_back(read_file(dir.file(name)));
    }
    EXPECT_EQ(runs[0], runs[1]);
}

// On any number of cores (the default: all of them) a run writes the bytes
// and messages of a run on one.
TEST_F(QzCommandLine, EveryJobCountGivesTheFilesAndMessagesOfOne) {
    write_file(dir.file("s.qz"), smooth_script);
    const std::vector<std::vector<std::string>> job_options = {
        {"--jobs", "1"}, {}, {"--jobs=3"}, {"--jobs", "64"}, {"--memory", "20M"}, {"--memory=3g", "--jobs", "4"}};
    // Filled by the first option, --jobs 1, and the measure for all the others. That option
    // therefore has to stay first in the list.
    std::vector<std::string> first;
    for (const auto& option : job_options) {
        std::vector<std::string> args = {"run", "s.qz", "result.out", "--seed", "31"};
        args.insert(args.end(), option.begin(), option.end());
        outcome o = qz(dir, args);
        EXPECT_EQ(o.status, 0);
        // The messages go in beside the three files, so one comparison covers the output and what
        // the run said.
        std::vector<std::string> seen = {o.err};
        for (const char* name : {"result.out", "trees", "codes"}) seen.push_back(read_file(dir.file(name)));
        if (first.empty())
            first = seen;
        else
            EXPECT_EQ(seen, first) << (option.empty() ? "default" : option.back());
    }
}

TEST_F(QzCommandLine, RunningOutOfLibraryMemoryExitsWithThreeAndSaysWhatAskedForIt) {
    // Codes of 6 bits give 6 output bits, the factor in the tree counts below: 99 votes make 594
    // trees.
    const std::string columns = "function domain dimension = 1 quantization = 5 5 coding = 6:2 6:2\n";
    const std::string four = "training set size = 4 training set = 0 0 1 1 2 2 3 3\n";
    struct memory_case {
        std::string script;
        std::string memory;  // the --memory SIZE of the run
        std::string note;    // the line after the library's message
    };
    // The numbers can be worked out again. A tree of 10000 leaves has 2 * 10000 - 1 = 19999 nodes,
    // and 594 of them 11879406. 64M is 1024 blocks of 64 KB, or 67108864 bytes. A row of the
    // training set takes 4 bytes, so 20000000 rows are 80000000 and 2147483647 rows 8589934588.
    // The node capacity is computed from the sizes in the library's header, since these depend on
    // the platform.
    const memory_case cases[] = {
        {columns + four + "tree size = 10000 vote = 99 save tree to \"trees\"\n", "64M",
         "making 594 trees of 10000 leaves (11879406 tree nodes): 1024 blocks of 64 KB hold about " +
             std::to_string(2 * 1024 * 65520 / (kelva_leaf_size + sizeof(kelva_node))) + " tree nodes"},
        // A row of the tree table is one piece, whatever the total.
        {columns + four + "tree size = 2 vote = 16381\n", "64M",
         "making the table of 16381 trees for each of 6 output bits: an array of 16381 records, where one piece holds "
         "at most 16380"},
        {columns + "training set size = 20000000 training set = 1 2\ntree size = 4\n", "64M",
         "making a training set of 20000000 rows: an array of 80000000 bytes beside the 65536 in use, past "
         "library memory's total of 67108864 bytes"},
        // The largest set size a script may give, its bytes counted past 32 bits.
        {columns + "training set size = 2147483647 training set = 1 2\ntree size = 4\n", "64M",
         "making a training set of 2147483647 rows: an array of 8589934588 bytes beside the 65536 in use, past "
         "library memory's total of 67108864 bytes"},
        // Below the library's own 256 blocks, the budget gives them still.
        {columns + four + "tree size = 10000 vote = 99 save tree to \"trees\"\n", "1K",
         "making 594 trees of 10000 leaves (11879406 tree nodes): 256 blocks of 64 KB hold about " +
             std::to_string(2 * 256 * 65520 / (kelva_leaf_size + sizeof(kelva_node))) + " tree nodes"},
    };
    for (const memory_case& c : cases) {
        SCOPED_TRACE(c.note);
        write_file(dir.file("big.qz"), c.script);
        outcome o = qz(dir, {"run", "big.qz", "big.out", "--quiet", "--memory", c.memory});
        // Status 3 is kept for this case, apart from 1 for errors of scripts and files and 2 for
        // usage. The library's own line comes first and the program's explanation after it, and
        // --quiet hides neither.
        EXPECT_EQ(o.status, 3);
        EXPECT_EQ(o.err, "kelva: Could not allocate requested memory\nqz: out of library memory " + c.note +
                             "; use --memory, fewer trees or smaller trees\n");
        // No result and no unfinished save file is left behind.
        EXPECT_EQ(dir.names(), std::vector<std::string>{"big.qz"});
    }
}

TEST_F(QzCommandLine, ProgressNamesTheTreeTheEpochAndTheCounts) {
    write_file(dir.file("s.qz"), smooth_script);
    outcome o = qz(dir, {"run", "s.qz", "result.out", "--quiet", "--progress"});
    EXPECT_EQ(o.status, 0);
    // The script makes 10 output bits times 3 votes, 30 trees. Trees are counted from 1, bits and
    // votes from 0, so tree 1 is bit 0, vote 0 and tree 30 is bit 9, vote 2.
    EXPECT_NE(o.err.find("tree 1 of 30 (output bit 0, vote 0): epoch 0, estimated "), std::string::npos) << o.err;
    EXPECT_NE(o.err.find("tree 30 of 30 (output bit 9, vote 2): epoch "), std::string::npos) << o.err;
    EXPECT_NE(o.err.find(", actual "), std::string::npos);
    // Standard error is a file here, so progress has to come as plain lines, with no carriage
    // return to write over the last one.
    EXPECT_EQ(o.err.find('\r'), std::string::npos);

    // On several cores the line also says how many trees train at once.
    outcome many = qz(dir, {"run", "s.qz", "result.out", "--quiet", "--progress", "--jobs", "4"});
    EXPECT_EQ(many.status, 0);
    EXPECT_NE(many.err.find(" training at once)\n"), std::string::npos) << many.err;
}

// A script whose training lasts far longer than any test waits.
std::string long_training_script() {
    // The length comes from 12 output bits times 5 votes, 60 trees, of up to 30000 epochs each. No
    // tree can stop early: min correct asks for 201 right answers and there are 200 rows.
    std::string script = "function domain dimension = 1 quantization = 8 8 coding = 12:3 12:3\n"
                         "training set size = 200 training set =";
    // The two values repeat after 17 and 13 rows. Together they repeat after 221, so all 200 rows
    // differ.
    for (int r = 0; r < 200; ++r) script += " " + std::to_string(r % 17) + " " + std::to_string((r * 7) % 13);
    script += "\nsave coding to \"codes\"\n"
              "tree size = 300 vote = 5 max epochs = 30000 min correct = 201 save tree to \"trees\"\n";
    return script;
}

// Old files that a stopped run must leave as they were.
const std::vector<std::pair<std::string, std::string>> old_files = {
    {"codes", "old codes\n"}, {"trees", "old trees\n"}, {"long.out", "old result\n"}};

// The caller must have used the names of `old_files` and have written the script as long.qz. The
// listing is compared in full, so a leftover temporary file fails the test as surely as a changed
// old one.
void expect_old_files(const temp_dir& dir, const std::string& script) {
    for (const auto& [name, text] : old_files) EXPECT_EQ(read_file(dir.file(name)), text) << name;
    EXPECT_EQ(read_file(dir.file("long.qz")), script);
    // No temporary file is left beside them.
    EXPECT_EQ(dir.names(), (std::vector<std::string>{"codes", "long.out", "long.qz", "trees"}));
}

TEST_F(QzCommandLine, ASignalStopsTheRunKeepingEveryOldFile) {
    const std::string script = long_training_script();
    write_file(dir.file("long.qz"), script);
    struct signal_case {
        int signal;
        int status;  // -1: ended by the signal itself
    };
    // A caught signal ends in 128 plus its number: SIGINT is 2 and gives 130, SIGTERM 15 gives
    // 143, SIGHUP 1 gives 129. SIGKILL cannot be caught, so the run gets no chance to tidy up, and
    // still the old files must be whole and no temporary file visible.
    for (const signal_case& c : {signal_case{SIGINT, 130}, {SIGTERM, 143}, {SIGHUP, 129}, {SIGKILL, -1}}) {
        SCOPED_TRACE(c.signal);
        // Written again in every round, so a round that damaged them cannot pass the fault on to
        // the next signal.
        for (const auto& [name, text] : old_files) write_file(dir.file(name), text);
        // Once training shows, the run can get no more than a page of
        // progress ahead of the signal: training is still far from its end.
        err_pipe err;
        pid_t pid = err.start(dir, {"run", "long.qz", "long.out", "--progress"});
        ASSERT_GT(pid, 0);
        ASSERT_TRUE(err.read_until("tree 1 of"));
        kill(pid, c.signal);
        // Emptying the pipe comes before waiting for the run. It may be stuck in a write to the
        // full page, and then it could neither print its last message nor end until finish_qz
        // killed it.
        const std::string errors = err.rest();
        outcome o = finish_qz(dir, pid, 120);
        EXPECT_EQ(o.status, c.status);
        if (c.status > 0) {
            // The first message is 22 characters and a line feed, hence 23; "qz: interrupted" with
            // its line feed is 16. Between them lies an unknown amount of progress, so just the
            // two ends are compared.
            EXPECT_EQ(errors.substr(0, 23), "QZ: Processing program\n");
            EXPECT_EQ(errors.find("Testing program"), std::string::npos);
            EXPECT_EQ(errors.find("Completed program"), std::string::npos);
            EXPECT_EQ(errors.substr(errors.size() - 16), "qz: interrupted\n");
        }
        expect_old_files(dir, script);
    }
}

TEST_F(QzCommandLine, ASignalDuringTestingKeepsTheOldResultFile) {
    std::string script = "function domain dimension = 1 quantization = 32 32 coding = 48:3 48:3\n"
                         "training set size = 2 training set = 0 0 1 1\ntest set size = 200 test set =";
    // The training set has 2 rows and the script no epochs, so the run reaches its testing soon.
    // Testing then has 200 rows to put through 48 * 3 = 144 trees of 1500 leaves, which leaves
    // work to interrupt.
    for (int r = 0; r < 200; ++r) script += " " + std::to_string(r % 50) + " " + std::to_string((r * 7) % 50);
    script += "\ntree size = 1500 vote = 3\n";
    write_file(dir.file("t.qz"), script);
    for (int signal : {SIGTERM, SIGKILL}) {
        SCOPED_TRACE(signal);
        write_file(dir.file("t.out"), "old result\n");
        // Room for the two messages up to the end of "Testing program": the
        // run has begun testing and waits at the message's line end.
        err_pipe err(std::string("QZ: Processing program\nQZ: Testing program").size());
        pid_t pid = err.start(dir, {"run", "t.qz", "t.out"});
        ASSERT_GT(pid, 0);
        // The room is 42 bytes: 22 for the first message, 1 for its line feed and 19 for "QZ:
        // Testing program". The page becomes full exactly when the last of them is written. An
        // ASSERT, because a signal sent at any other moment would test something else.
        ASSERT_TRUE(err.wait_until_full(pid)) << "the run did not write up to its testing";
        kill(pid, signal);
        const std::string errors = err.rest();
        outcome o = finish_qz(dir, pid, 120);
        // For SIGTERM the text is known to the byte, since the run goes on writing once the pipe
        // is emptied. After SIGKILL it ends wherever the run stood, so the files alone are
        // compared.
        if (signal == SIGTERM) {
            EXPECT_EQ(o.status, 143);
            EXPECT_EQ(errors, "QZ: Processing program\nQZ: Testing program\nqz: interrupted\n");
        }
        EXPECT_EQ(read_file(dir.file("t.out")), "old result\n");
        EXPECT_EQ(dir.names(), (std::vector<std::string>{"t.out", "t.qz"}));
    }
}

TEST_F(QzCommandLine, WritesThatFailAreReportedWithTheFileAndExitWithOne) {
    write_file(dir.file("s.qz"), smooth_script);
    // Each write to /dev/full fails with "No space left on device", which gives a failing output
    // without filling a disk.
    if (std::filesystem::exists("/dev/full")) {
        // A device takes its text last, once the save files are in place.
        write_file(dir.file("trees"), "old trees\n");
        outcome full = qz(dir, {"run", "s.qz", "/dev/full", "--seed", "2"});
        EXPECT_EQ(full.status, 1);
        EXPECT_EQ(full.err, "QZ: Processing program\nQZ: Testing program\n"
                            "qz File Error: /dev/full: \n\tNo space left on device\nQZ: Completed program\n");
        // The failure comes at the very end, so the tree file is already the new one, unlike in
        // the case of the size limit below.
        EXPECT_NE(read_file(dir.file("trees")), "old trees\n");
        EXPECT_EQ(dir.names(), (std::vector<std::string>{"codes", "s.qz", "trees"}));
    }
    // The tree file outgrows the limit; the code file, saved after it, is not written.
    write_file(dir.file("trees"), "old trees\n");
    write_file(dir.file("codes"), "old codes\n");
    write_file(dir.file("r.out"), "old result\n");
    temp_dir logs;
    // A limit of 2048 bytes with the logs in a directory of their own. As the logs are not in
    // `dir`, the same setting must go to start_qz and to finish_qz.
    qz_setting limited{logs.path, 2048};
    outcome big = finish_qz(dir, start_qz(dir, {"run", "s.qz", "r.out", "--seed", "2"}, limited), 600, limited);
    EXPECT_EQ(big.status, 1);
    // "Testing program" is missing: the trees are saved after training, and the failure ends the
    // run there. The codes and the result come later and keep their old text.
    EXPECT_EQ(big.err, "QZ: Processing program\nqz File Error: trees: \n\tFile too large\n");
    EXPECT_EQ(read_file(dir.file("trees")), "old trees\n");
    EXPECT_EQ(read_file(dir.file("codes")), "old codes\n");
    EXPECT_EQ(read_file(dir.file("r.out")), "old result\n");
    EXPECT_EQ(dir.names(), (std::vector<std::string>{"codes", "r.out", "s.qz", "trees"}));
}

TEST_F(QzCommandLine, ASaveFileNamingTheScriptIsRefusedBeforeAnythingIsWritten) {
    // "./s.qz" differs from "s.qz" as text but is the same file, so names have to be compared by
    // what they lead to. If this slipped through, the run would replace its own script with trees.
    const std::string script = replace_all(smooth_script, "save tree to \"trees\"", "save tree to \"./s.qz\"");
    write_file(dir.file("s.qz"), script);
    outcome o = qz(dir, {"run", "s.qz", "r.out"});
    // Status 1 and not 2, as the name comes from the script and not from the command line. An
    // output argument that names the script is a usage error instead.
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.err, "QZ File Error: the tree save file './s.qz' names the same file as the script 's.qz'\n");
    EXPECT_EQ(read_file(dir.file("s.qz")), script);
    outcome checked = qz(dir, {"check", "s.qz"});
    EXPECT_EQ(checked.status, 1);
    EXPECT_EQ(checked.err, o.err);
    EXPECT_EQ(read_file(dir.file("s.qz")), script);
    EXPECT_EQ(dir.names(), std::vector<std::string>{"s.qz"});
}

// Where no temporary file can be made beside the targets, as a user who
// may write the files but not their directory: a stop leaves them as they
// were, and a complete run writes what a run elsewhere writes.
TEST_F(QzCommandLine, WhereNoTemporaryCanBeMadeOldFilesStayUntilTheEnd) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to run qz as a user without write permission";
    temp_dir logs;
    ::chmod(logs.path.c_str(), 0777);
    ::chmod(dir.path.c_str(), 0755);
    // Given by position: the logs, no size limit, and the run as the unprivileged user.
    qz_setting locked{logs.path, RLIM_INFINITY, true};
    // A copy of qz that the user can run wherever the build is (a clone in
    // root's home directory is out of its reach).
    locked.program = logs.file("qz");
    std::filesystem::copy_file(qz_path, locked.program);
    // Opens the directory, writes fresh files and closes it again. Mode 0666 lets the other user
    // write the files, while 0555 on the directory lets nobody but root create, rename or remove
    // entries. So the run can neither make a temporary file nor move one into place, and has to
    // write the old files themselves.
    auto lock = [&](const std::string& script) {
        ::chmod(dir.path.c_str(), 0755);
        write_file(dir.file("long.qz"), script);
        for (const auto& [name, text] : old_files) {
            write_file(dir.file(name), text);
            ::chmod(dir.file(name).c_str(), 0666);
        }
        ::chmod(dir.path.c_str(), 0555);
    };

    const std::string script = long_training_script();
    lock(script);
    err_pipe err;
    pid_t pid = err.start(dir, {"run", "long.qz", "long.out", "--progress"}, locked);
    ASSERT_GT(pid, 0);
    // No training line can mean two things, and the exit status decides. 125 says that the child
    // could not change its user, so the test is skipped; any other status, 127 among them, is a
    // failure and is shown with the messages.
    if (!err.read_until("tree 1 of")) {
        const std::string errors = err.rest();
        outcome o = finish_qz(dir, pid, 1, locked);
        if (o.status == cannot_drop) GTEST_SKIP() << "cannot drop privileges to user " << unprivileged_user;
        FAIL() << "training did not start: " << o.status << " " << errors;
    }
    kill(pid, SIGTERM);
    // The text is not needed here, but reading it frees a run that waits on the full pipe.
    err.rest();
    outcome stopped = finish_qz(dir, pid, 120, locked);
    EXPECT_EQ(stopped.status, 143);
    expect_old_files(dir, script);

    lock(smooth_script);
    outcome done = finish_qz(dir, start_qz(dir, {"run", "long.qz", "long.out", "--seed", "5"}, locked), 600, locked);
    EXPECT_EQ(done.status, 0) << done.err;
    // The same script under the same names and seed in an ordinary directory, where temporary
    // files can be made. Both ways of saving must end in the same bytes.
    temp_dir elsewhere;
    write_file(elsewhere.file("long.qz"), smooth_script);
    ASSERT_EQ(qz(elsewhere, {"run", "long.qz", "long.out", "--seed", "5"}).status, 0);
    for (const char* name : {"codes", "trees", "long.out"}) EXPECT_EQ(read_file(dir.file(name)), read_file(elsewhere.file(name))) << name;
    EXPECT_EQ(dir.names(), (std::vector<std::string>{"codes", "long.out", "long.qz", "trees"}));

    // A save written in place that outgrows the file-size limit fails the
    // run before the result file takes its place: that one stays.
    lock(smooth_script);
    // The copy of qz in `logs` is named again, because the default program may be out of the
    // user's reach.
    qz_setting limited{logs.path, 2048, true, locked.program};
    outcome big = finish_qz(dir, start_qz(dir, {"run", "long.qz", "long.out", "--seed", "5"}, limited), 600, limited);
    EXPECT_EQ(big.status, 1);
    // Here "Testing program" does come before the error, unlike in the limited run of the earlier
    // test: files that have to be written in place wait until the run's work is done. `trees` is
    // left out of the comparison below, as it is the file being written when the limit strikes.
    EXPECT_EQ(big.err, "QZ: Processing program\nQZ: Testing program\nqz File Error: trees: \n\tFile too large\n");
    EXPECT_EQ(read_file(dir.file("long.out")), "old result\n");
    EXPECT_EQ(read_file(dir.file("codes")), "old codes\n");
    ::chmod(dir.path.c_str(), 0755);
}

// The smooth script with its sets in files and its lists written once.
const std::string smooth_from_files =
    "function domain dimension = 1\n"
    "quantization = 8 ...\n"
    "coding = 10:3 ...\n"
    "save coding to \"codes\"\n"
    "training set from \"train.csv\"\n"
    "test set size = 3 test set from \"test.csv\"\n"
    "tree\n"
    "size = 40 vote = 3 max epochs = 10 min correct = 8\n"
    "save tree to \"trees\"\n";

TEST_F(QzCommandLine, SetsInFilesGiveTheFilesOfSetsInTheScript) {
    write_file(dir.file("inline.qz"), smooth_script);
    write_file(dir.file("files.qz"), smooth_from_files);
    // The training file has a header, line ends with carriage returns and a comment among its
    // rows, and the test file separates values by tab, blank and comma, has an empty line and no
    // line feed at its end. All of that must read as the same 8 and 3 rows that stand in
    // smooth_script.
    write_file(dir.file("train.csv"), "x,y\r\n0,0\r\n1,1\r\n2,4\r\n3,9\r\n# half way\r\n4,16\r\n5,25\r\n6,36\r\n7,49\r\n");
    write_file(dir.file("test.csv"), "0.5\t0.25\n3.5 12.25\n\n6.5, 42.25");
    for (const char* seed : {"0", "1", "9", "4294967295"}) {
        SCOPED_TRACE(seed);
        std::vector<std::string> outputs[2];
        const char* scripts[2] = {"inline.qz", "files.qz"};
        for (int i = 0; i < 2; ++i) {
            ASSERT_EQ(qz(dir, {"run", scripts[i], "result.out", "--seed", seed, "--quiet"}).status, 0);
            for (const char* name : {"result.out", "trees", "codes"}) outputs[i].push_back(read_file(dir.file(name)));
        }
        // The codes of the files' run end with the names of their header.
        const std::string names = "# qz columns: {\"names\":[\"x\",\"y\"]}\n";
        // Checked first, because the subtraction in the next line would wrap round on a shorter
        // text. Index 2 is "codes", the third name in the list above.
        ASSERT_GT(outputs[1][2].size(), names.size());
        EXPECT_EQ(outputs[1][2].substr(outputs[1][2].size() - names.size()), names);
        // The line of column names is the one difference allowed between the two runs; once it is
        // cut off, all three files must match byte for byte.
        outputs[1][2].resize(outputs[1][2].size() - names.size());
        EXPECT_EQ(outputs[0], outputs[1]);
    }
}

// The fields of a line, split at `separator`.
std::vector<std::string> fields_of(const std::string& line, char separator) {
    // getline gives no field after a final separator: "a\nb\n" makes two lines, not three, and an
    // empty text none. The row counts of the tests below depend on it.
    std::vector<std::string> out;
    std::stringstream in(line);
    for (std::string field; std::getline(in, field, separator);) out.push_back(field);
    return out;
}

std::vector<std::string> lines_of(const std::string& text) {
    // Result files end their lines with carriage return and line feed; turning these into line
    // feeds first lets one function serve every file.
    std::vector<std::string> out = fields_of(replace_all(text, "\r\n", "\n"), '\n');
    return out;
}

// Two inputs, two outputs, three votes: trained, saved, then loaded.
const std::string two_by_two_script =
    "function domain dimension = 2 codomain dimension = 2\n"
    "quantization = 9 ... coding = 12:2 ... smallest = 0 0 0 0 largest = 3 3 6 9\n"
    "save coding to \"codes\"\n"
    "training set size = 16 training set =\n"
    "0 0 0 0  0 1 1 0  0 2 2 0  0 3 3 0  1 0 1 0  1 1 2 1  1 2 3 2  1 3 4 3\n"
    "2 0 2 0  2 1 3 2  2 2 4 4  2 3 5 6  3 0 3 0  3 1 4 3  3 2 5 6  3 3 6 9\n"
    "tree size = 60 vote = 3 max epochs = 8 min correct = 16 save tree to \"trees\"\n";

// Works in a directory where two_by_two_script has run, as it loads the "codes" and "trees" saved
// there, with the same vote of 3. A run also needs "check.csv" for its test set.
const std::string two_by_two_loaded =
    "function domain dimension = 2 codomain dimension = 2\n"
    "load coding from \"codes\"\n"
    "test set from \"check.csv\"\n"
    "tree vote = 3 load tree from \"trees\"\n";

TEST_F(QzCommandLine, PredictGivesTheValuesOfARunWithTheSameTrees) {
    write_file(dir.file("train.qz"), two_by_two_script);
    ASSERT_EQ(qz(dir, {"run", "train.qz", "train.out", "--seed", "3", "--quiet"}).status, 0);
    // Besides points of the training grid there are values between levels and, in "-1,7", values
    // outside the range of 0 to 3. Both programs must treat those alike.
    const std::vector<std::string> rows = {"0,0", "0.5,2.5", "3,3", "1.25,0.75", "2,1", "-1,7"};
    // A test set has to have the outputs as well, so check.csv gets ",1,1" after each row; these
    // numbers are mere filler. The file for predict holds the inputs alone.
    std::string check = "a,b,y,z\n", data = "a,b\n";
    for (const std::string& row : rows) {
        check += row + ",1,1\n";
        data += row + "\n";
    }
    write_file(dir.file("check.csv"), check);
    write_file(dir.file("data.csv"), data);
    write_file(dir.file("load.qz"), two_by_two_loaded);
    ASSERT_EQ(qz(dir, {"run", "load.qz", "check.out", "--quiet"}).status, 0);
    outcome predicted = qz(dir, {"predict", "load.qz", "data.csv", "predicted.csv"});
    EXPECT_EQ(predicted.status, 0);

    std::vector<std::string> result = lines_of(read_file(dir.file("check.out")));
    std::vector<std::string> csv = lines_of(read_file(dir.file("predicted.csv")));
    // Both files have one line before the rows: the result file its number of outputs, the
    // predictions their header.
    ASSERT_EQ(result.size(), rows.size() + 1);
    ASSERT_EQ(csv.size(), rows.size() + 1);
    EXPECT_EQ(csv[0], "a,b,y1,y1_level,y2,y2_level");
    for (size_t r = 0; r < rows.size(); ++r) {
        SCOPED_TRACE(rows[r]);
        std::vector<std::string> run_fields = fields_of(result[r + 1], '\t');
        // Four columns of the set and then two computed outputs, each field a value and a level
        // with a blank between.
        ASSERT_EQ(run_fields.size(), 6u);
        // The same numbers: the result file's six decimals hold these exactly.
        std::vector<double> expected;
        // From fields 0 and 1, the inputs, the value alone is taken, because predictions do not
        // show input levels. Fields 2 and 3 are the filler outputs and are left out. Fields 4 and
        // 5 give value and level, which makes the same six numbers in the same order as x1, x2,
        // y1, y1_level, y2, y2_level.
        for (int c : {0, 1}) expected.push_back(std::stod(fields_of(run_fields[c], ' ')[0]));
        for (int c : {4, 5})
            for (const std::string& part : fields_of(run_fields[c], ' ')) expected.push_back(std::stod(part));
        std::vector<double> got;
        for (const std::string& field : fields_of(csv[r + 1], ',')) got.push_back(std::stod(field));
        EXPECT_EQ(got, expected);
    }

    // Without a header the columns are named x1, x2.
    write_file(dir.file("bare.csv"), "5 2\n");
    ASSERT_EQ(qz(dir, {"predict", "load.qz", "bare.csv", "bare_out.csv"}).status, 0);
    EXPECT_EQ(lines_of(read_file(dir.file("bare_out.csv")))[0], "x1,x2,y1,y1_level,y2,y2_level");
}

TEST_F(QzCommandLine, PredictRefusalsAndErrors) {
    write_file(dir.file("train.qz"), two_by_two_script);
    ASSERT_EQ(qz(dir, {"run", "train.qz", "train.out", "--seed", "3", "--quiet"}).status, 0);
    write_file(dir.file("load.qz"), two_by_two_loaded);
    write_file(dir.file("check.csv"), "1 1 1 1\n");
    write_file(dir.file("data.csv"), "1 1\n");
    write_file(dir.file("short.csv"), "x1,x2\n1 1\n\n2\n");
    // Loads the codes but not the trees. With train.qz, which loads neither, this shows that both
    // loads are required.
    write_file(dir.file("codes_only.qz"), replace_all(two_by_two_loaded, "load tree from \"trees\"", "size = 5"));
    struct predict_case {
        std::vector<std::string> args;
        int status;
        std::string err;
    };
    // An empty `err` beside status 2 means that the wording is left open and just the "qz: "
    // prefix is looked at. Several of these cases show that options belong to their command:
    // predict takes no --seed, explain no --jobs and run no --with-header.
    const std::vector<predict_case> cases = {
        {{"predict", "train.qz", "data.csv", "o.csv"}, 1,
         "qz predict_prog(): predictions need a script that loads its codes and its trees "
         "(\"load coding from\" and \"load tree from\")\n"},
        {{"predict", "codes_only.qz", "data.csv", "o.csv"}, 1,
         "qz predict_prog(): predictions need a script that loads its codes and its trees "
         "(\"load coding from\" and \"load tree from\")\n"},
        {{"predict", "load.qz", "short.csv", "o.csv"}, 1, "qz read_prog(): short.csv, line 4: 1 value, 2 expected.\n"},
        {{"predict", "load.qz", "none.csv", "o.csv"}, 1,
         "qz read_prog(): none.csv (" + dir.file("none.csv") + "): \n\tNo such file or directory\n"},
        {{"predict", "none.qz", "data.csv", "o.csv"}, 1, "QZ File Error: Can't open none.qz \n"},
        {{"predict", "load.qz", "data.csv", "no/dir/o.csv"}, 1,
         "qz File Error: no/dir/o.csv: \n\tNo such file or directory\n"},
        {{"predict", "load.qz", "data.csv"}, 2, ""},
        {{"predict", "load.qz", "data.csv", "o.csv", "more"}, 2, ""},
        {{"predict", "load.qz", "data.csv", "o.csv", "--seed", "1"}, 2, ""},
        {{"predict", "load.qz", "data.csv", "o.csv", "--with-header", "--without-header"}, 2, ""},
        {{"predict", "load.qz", "data.csv", "o.csv", "--jobs", "0"}, 2, ""},
        {{"predict", "load.qz", "data.csv", "o.csv", "--jobs"}, 2, ""},
        {{"explain", "load.qz", "data.csv", "o.csv", "--jobs", "2"}, 2, ""},
        {{"run", "load.qz", "o.csv", "--with-header"}, 2, ""},
        {{"predict", "load.qz", "data.csv", "data.csv"}, 2, ""},
        {{"predict", "load.qz", "data.csv", "./load.qz"}, 2, ""},
    };
    for (const predict_case& c : cases) {
        std::string shown;
        for (const auto& a : c.args) shown += a + " ";
        SCOPED_TRACE(shown);
        outcome o = qz(dir, c.args);
        EXPECT_EQ(o.status, c.status);
        if (c.status == 2)
            EXPECT_EQ(o.err.substr(0, 4), "qz: ");
        else
            EXPECT_EQ(o.err, c.err);
    }
    EXPECT_FALSE(std::filesystem::exists(dir.file("o.csv")));
    // One of the refused calls named this file as its output too, so it is checked that the input
    // survived.
    EXPECT_EQ(read_file(dir.file("data.csv")), "1 1\n");
    // A failed write leaves nothing beside the target.
    EXPECT_EQ(dir.names(), (std::vector<std::string>{"check.csv", "codes", "codes_only.qz", "data.csv", "load.qz",
                                                     "short.csv", "train.out", "train.qz", "trees"}));
}

}  // namespace

namespace {

// The summary lines as a program of its own makes them from the files of a
// run: the levels from the result file, the values from the predictions
// file, whose digits read back as the values themselves (the result file's
// six decimals would round small values away).
std::string summary_from_files(const std::string& result, const std::string& predictions) {
    // One row for each test row: the level of every column, then the computed level of every
    // output.
    std::vector<std::vector<int>> levels;
    std::istringstream in(result);
    std::string line;
    std::getline(in, line);
    // The first line of the result file tells how many of the columns are outputs.
    const int outputs = std::stoi(line);
    while (std::getline(in, line)) {
        // getline stops at the line feed and leaves the carriage return in place. Without this the
        // last field would carry it along.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        std::vector<int> fields;
        std::istringstream row(line);
        std::string field;
        while (std::getline(row, field, '\t')) fields.push_back(std::stoi(field.substr(field.find(' ') + 1)));
        levels.push_back(fields);
    }
    std::vector<std::vector<double>> values;
    std::istringstream csv(predictions);
    // The header holds names, which stod could not convert.
    std::getline(csv, line);  // the header
    while (std::getline(csv, line)) {
        std::vector<double> fields;
        std::istringstream row(line);
        std::string field;
        while (std::getline(row, field, ',')) fields.push_back(std::stod(field));
        values.push_back(fields);
    }
    std::string text;
    // A row has the columns of the set followed by one computed field for each output, so the
    // set's columns are what is left after taking the outputs away. With 6 fields and 2 outputs
    // there are 4 columns.
    const int columns = levels.empty() ? 0 : static_cast<int>(levels[0].size()) - outputs;
    for (int k = 0; k < outputs; ++k) {
        // The outputs are the last columns of the set. With 4 columns and 2 outputs they are
        // columns 2 and 3 counted from 0, which the summary prints as 3 and 4.
        const int c = columns - outputs + k;
        int exact = 0, level_error = 0;
        double squares = 0;
        for (size_t r = 0; r < levels.size(); ++r) {
            exact += levels[r][c] == levels[r][columns + k];
            level_error += std::abs(levels[r][c] - levels[r][columns + k]);
            // In the predictions the columns of the set come first and then a pair of computed
            // value and level for each output, hence the step of 2. For one input and one output,
            // columns is 2: index 1 is the given output, 2 the computed one and 3 its level.
            const double error = values[r][columns + 2 * k] - values[r][c];
            squares += error * error;
        }
        const double n = static_cast<double>(levels.size());
        char buffer[200];
        // The formats have to match the program's to the character, %.2f and %g included, because
        // the tests compare the text and not the numbers.
        std::snprintf(buffer, sizeof buffer, "qz: column %d: %d of %zu test levels exact, mean level error %.2f, RMSE %g\n",
                      c + 1, exact, levels.size(), level_error / n, std::sqrt(squares / n));
        text += buffer;
    }
    return text;
}

// Columns of different widths and level counts, two outputs, and test values that lie between
// levels. A mix-up of columns or outputs would therefore show in the summary, where equal columns
// would hide it.
const std::string two_outputs_script =
    "function domain dimension = 2 codomain dimension = 2\n"
    "quantization = 6 6 5 9 coding = 8:2 8:2 6:2 10:3\n"
    "training set size = 9 training set = 0 0 0 0  0 1 1 1  0 2 2 4  1 0 1 1  1 1 2 2  1 2 3 5  2 0 2 4"
    "  2 1 3 5  2 2 4 8\n"
    "test set size = 4 test set = 0.5 0.5 1 1.1  1.5 0.25 1.75 3.3  2 2 4 8  0.1 1.9 2 3.9\n"
    "tree size = 30 vote = 3 max epochs = 6 min correct = 9\n";

TEST_F(QzCommandLine, TheSummaryAgreesWithTheRunsFiles) {
    for (const std::string& script : {smooth_script, two_outputs_script}) {
        write_file(dir.file("s.qz"), script);
        // The seed is given, so no seed line follows the summary. --predictions is asked for
        // because the expected summary is worked out from that file.
        outcome o = qz(dir, {"run", "s.qz", "result.out", "--seed", "9", "--predictions", "p.csv"});
        ASSERT_EQ(o.status, 0);
        EXPECT_EQ(o.err, "QZ: Processing program\nQZ: Testing program\nQZ: Completed program\n");
        // The summary lines, and a warning of the fit on the training set may follow them.
        const std::string summary = summary_from_files(read_file(dir.file("result.out")), read_file(dir.file("p.csv")));
        EXPECT_EQ(o.out.substr(0, summary.size()), summary);
        EXPECT_TRUE(o.out.size() == summary.size() || o.out.substr(summary.size(), 13) == "qz: warning: ") << o.out;
        // The outputs start after the inputs: column 2 with one input, column 3 with two.
        EXPECT_EQ(o.out.substr(0, 14), script == smooth_script ? "qz: column 2: " : "qz: column 3: ");
    }
    // The directory now holds the files of the last script. This makes sure that the second output
    // was part of the comparison and not left out on both sides.
    EXPECT_NE(summary_from_files(read_file(dir.file("result.out")), read_file(dir.file("p.csv"))).find("qz: column 4: "),
              std::string::npos);
}

TEST_F(QzCommandLine, QuietLeavesTheSummaryOutButNotTheWarning) {
    write_file(dir.file("s.qz"), smooth_script);
    EXPECT_EQ(qz(dir, {"run", "s.qz", "result.out", "--quiet"}).out, "");
    // Without max epochs the trees are made but not trained. The run still succeeds, and a warning
    // is all that tells the user, so --quiet must not hide it.
    write_file(dir.file("untrained.qz"), replace_all(smooth_script, "max epochs = 10", ""));
    const std::string warning = "qz: warning: no max epochs, so the trees are not trained\n";
    outcome quiet = qz(dir, {"run", "untrained.qz", "result.out", "--quiet", "--seed", "1"});
    EXPECT_EQ(quiet.status, 0);
    EXPECT_EQ(quiet.out, warning);
    outcome loud = qz(dir, {"run", "untrained.qz", "result.out", "--seed", "1", "--predictions", "p.csv"});
    // The warning follows the summary directly, and there is nothing after it.
    EXPECT_EQ(loud.out, summary_from_files(read_file(dir.file("result.out")), read_file(dir.file("p.csv"))) + warning);

    // A run that does not complete prints none of it.
    write_file(dir.file("errors.qz"), "function domain dimension = 1 quantization = 1 4 coding = 5:2 5:2\ntree size = 3\n");
    EXPECT_EQ(qz(dir, {"run", "errors.qz", "a.out"}).out, "");
    EXPECT_EQ(qz(dir, {"run", "s.qz", "no/such/dir/b.out"}).out, "");
}

TEST_F(QzCommandLine, TheSeedLineRepeatsAClockSeededRun) {
    write_file(dir.file("s.qz"), smooth_script);
    outcome first = qz(dir, {"run", "s.qz", "result.out"});
    ASSERT_EQ(first.status, 0);
    const std::vector<std::string> names = {"result.out", "trees", "codes"};
    std::vector<std::string> files;
    for (const std::string& name : names) files.push_back(read_file(dir.file(name)));
    // Searched from the end, as the seed must be the last line; the comparison below, from here to
    // the end of the text, proves that nothing follows.
    const auto at = first.out.rfind("qz: seed ");
    ASSERT_NE(at, std::string::npos) << first.out;
    // "qz: seed " is 9 characters, and the number runs from there to the next blank.
    const std::string seed = first.out.substr(at + 9, first.out.find(' ', at + 9) - at - 9);
    EXPECT_EQ(first.out.substr(at), "qz: seed " + seed + " (repeat with --seed " + seed + ")\n");

    outcome again = qz(dir, {"run", "s.qz", "result.out", "--seed", seed});
    // Everything before the seed line has to come again, and the line itself must be missing: it
    // is for runs that chose their own seed.
    EXPECT_EQ(again.out, first.out.substr(0, at));
    EXPECT_EQ(again.err, first.err);
    for (size_t i = 0; i < names.size(); ++i) EXPECT_EQ(read_file(dir.file(names[i])), files[i]) << names[i];
}

TEST_F(QzCommandLine, TheReportLeavesTheResultAndTheMessagesAsTheyWere) {
    write_file(dir.file("s.qz"), smooth_script);
    outcome plain = qz(dir, {"run", "s.qz", "plain.out", "--seed", "21"});
    // The plain run leaves --jobs out and this one sets it to 3, so the comparison also shows that
    // neither the report nor the number of jobs reaches the result.
    outcome reported = qz(dir, {"run", "s.qz", "reported.out", "--seed", "21", "--report", "r.json", "--jobs", "3"});
    ASSERT_EQ(reported.status, 0);
    EXPECT_EQ(read_file(dir.file("reported.out")), read_file(dir.file("plain.out")));
    EXPECT_EQ(reported.err, plain.err);
    EXPECT_EQ(reported.out, plain.out);

    const std::string report = read_file(dir.file("r.json"));
    // Looked for as plain text, with a blank after the colon where a value is given. The layout of
    // the names and values checked here is thus fixed, while their order and nesting are not.
    for (const char* field : {"\"seed\": 21", "\"script\": \"s.qz\"", "\"output\": \"reported.out\"", "\"jobs\": 3",
                              "\"training_seconds\"", "\"testing_seconds\"", "\"columns\"", "\"confusion\"",
                              "\"training\"", "\"output_bit\"", "\"estimated\"", "\"actual\"", "\"examples\"",
                              "\"computed_levels\"", "\"votes\""})
        EXPECT_NE(report.find(field), std::string::npos) << field;
    EXPECT_EQ(dir.names(), (std::vector<std::string>{"codes", "plain.out", "r.json", "reported.out", "s.qz", "trees"}));
}

TEST_F(QzCommandLine, ARunWithAReportAndACFileReplacesEveryOldFile) {
    write_file(dir.file("s.qz"), smooth_script);
    const std::vector<std::string> written = {"codes", "m.c", "r.json", "s.out", "trees"};
    // Each output exists beforehand with a text that no run would write, so any file that still
    // says "old" was not replaced.
    for (const std::string& name : written) write_file(dir.file(name), "old\n");
    outcome o = qz(dir, {"run", "s.qz", "s.out", "--seed", "4", "--report", "r.json", "--export-c", "m.c"});
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(o.err, "QZ: Processing program\nQZ: Testing program\nQZ: Completed program\n");
    EXPECT_EQ(o.out.substr(0, 11), "qz: column ");
    for (const std::string& name : written) EXPECT_NE(read_file(dir.file(name)), "old\n") << name;
    EXPECT_EQ(read_file(dir.file("s.out")).substr(0, 3), "1\r\n");
    EXPECT_NE(read_file(dir.file("r.json")).find("\"seed\": 4"), std::string::npos);
    EXPECT_NE(read_file(dir.file("m.c")).find("qz_model_predict"), std::string::npos);
    std::vector<std::string> names = written;
    names.push_back("s.qz");
    // The list is compared with the directory's listing in sorted order, and "s.qz" belongs
    // between "s.out" and "trees".
    std::sort(names.begin(), names.end());
    EXPECT_EQ(dir.names(), names);
}

TEST_F(QzCommandLine, AReportNamingAnotherFileOfTheRunIsRefusedBeforeAnythingIsWritten) {
    write_file(dir.file("s.qz"), smooth_script);
    struct collision {
        std::string report;
        std::string message;
    };
    // "./r.out" and "r.out" must be found equal although neither exists yet, so looking at
    // existing files is not enough. The tree file is named in the script and not on the command
    // line, so the check comes after the script has been read.
    const std::vector<collision> cases = {
        {"s.qz", "QZ File Error: the report 's.qz' names the same file as the script 's.qz'\n"},
        {"./r.out", "QZ File Error: the report './r.out' names the same file as the result file 'r.out'\n"},
        {"trees", "QZ File Error: the report 'trees' names the same file as the tree save file 'trees'\n"},
    };
    for (const collision& c : cases) {
        SCOPED_TRACE(c.report);
        outcome o = qz(dir, {"run", "s.qz", "r.out", "--report", c.report});
        EXPECT_EQ(o.status, 1);
        EXPECT_EQ(o.err, c.message);
        EXPECT_EQ(o.out, "");
        EXPECT_EQ(dir.names(), std::vector<std::string>{"s.qz"});
    }
    EXPECT_EQ(read_file(dir.file("s.qz")), smooth_script);
}

// The report is made before any file of the run moves: one that cannot be
// written keeps every old file.
TEST_F(QzCommandLine, AReportThatCannotBeWrittenWholeFailsTheRunAndKeepsEveryOldFile) {
    // The save of the trees is taken out so that the report is the one file to pass the limit.
    // With the trees in, the run could fail on them first and the test would not reach the report.
    write_file(dir.file("s.qz"), replace_all(smooth_script, "save tree to \"trees\"", ""));
    for (const char* name : {"r.json", "codes", "result.out"}) write_file(dir.file(name), "old");
    // The result and code files fit in 4 KB, the report does not.
    qz_setting limited;
    limited.file_size_limit = 4096;
    // finish_qz gets no setting here. That is right because `limited` has no log directory of its
    // own, so both calls use `dir`.
    outcome o = finish_qz(dir, start_qz(dir, {"run", "s.qz", "result.out", "--seed", "2", "--report", "r.json"}, limited));
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.out, "");
    // Testing is over when the report fails, and still the codes, which were ready by then, must
    // not have been put in place.
    EXPECT_EQ(o.err, "QZ: Processing program\nQZ: Testing program\nqz File Error: r.json: \n\tFile too large\n"
                     "QZ: Completed program\n");
    for (const char* name : {"r.json", "codes", "result.out"}) EXPECT_EQ(read_file(dir.file(name)), "old") << name;
    EXPECT_EQ(dir.names(), (std::vector<std::string>{"codes", "r.json", "result.out", "s.qz"}));
}

TEST_F(QzCommandLine, RangesFromTheTrainingSetCountTheTestValuesOutside) {
    // The training values run from 0 to 7 and from 0 to 49. Of the new test values -0.5 and 7.5
    // are outside the first range and 56.25 is outside the second, which makes the counts of 2 and
    // 1 expected below.
    write_file(dir.file("s.qz"), replace_all(replace_all(smooth_script, "coding = 10:3 10:3\n",
                                                         "coding = 10:3 10:3\nranges from training set\n"),
                                             "0.5 0.25  3.5 12.25  6.5 42.25", "-0.5 0.25  3.5 12.25  7.5 56.25"));
    outcome run = qz(dir, {"run", "s.qz", "out", "--seed", "3"});
    ASSERT_EQ(run.status, 0);
    // The encoder warns of each value outside, as for ranges the script gives.
    EXPECT_NE(run.err.find("kelva_encode: warning: argument out of range: -0.5\n"), std::string::npos);
    EXPECT_NE(run.err.find("kelva_encode: warning: argument out of range: 56.25\n"), std::string::npos);
    const std::vector<std::string> lines = lines_of(run.out);
    // One line for each column and no seed line, as the seed is given. Column 1 is an input and
    // appears just because values of it lie outside.
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "qz: column 1: 2 test values outside the range");
    EXPECT_EQ(lines[1].substr(0, 14), "qz: column 2: ");
    EXPECT_EQ(lines[1].substr(lines[1].size() - 32), ", 1 test value outside the range");
    // The levels at the ends: the first and the last.
    const std::vector<std::string> rows = lines_of(read_file(dir.file("out")));
    ASSERT_EQ(rows.size(), 4u);
    // The value is kept as given while its level is held at the end of the range: -0.5 gets level
    // 0, and 7.5 gets 7, the last of 8 levels.
    EXPECT_EQ(rows[1].substr(0, 12), "-0.500000 0\t");
    EXPECT_EQ(rows[3].substr(0, 12), "7.500000 7\t5");
}

TEST_F(QzCommandLine, APredictionsFileIsTriedAndCheckedWithTheRunsOtherFilesBeforeAnythingIsWritten) {
    write_file(dir.file("s.qz"), smooth_script);
    // Two names that collide and one path that cannot be written. In the second case both names
    // come from options, and neither file exists beforehand.
    const std::pair<std::vector<std::string>, std::string> cases[] = {
        {{"--predictions", "s.qz"}, "QZ File Error: the predictions file 's.qz' names the same file as the script 's.qz'\n"},
        {{"--predictions", "p.csv", "--report", "./p.csv"},
         "QZ File Error: the predictions file 'p.csv' names the same file as the report './p.csv'\n"},
        {{"--predictions", "no/dir/p.csv"}, "QZ File Error: Cannot write no/dir/p.csv \n"},
    };
    for (const auto& [options, message] : cases) {
        SCOPED_TRACE(message);
        std::vector<std::string> args{"run", "s.qz", "r.out"};
        args.insert(args.end(), options.begin(), options.end());
        outcome o = qz(dir, args);
        EXPECT_EQ(o.status, 1);
        EXPECT_EQ(o.err, message);
        EXPECT_EQ(dir.names(), std::vector<std::string>{"s.qz"});
    }
    // An empty name after "=" is a matter of usage and gives 2, where the cases above give 1.
    EXPECT_EQ(qz(dir, {"run", "s.qz", "r.out", "--predictions="}).status, 2);

    // Written with the run's other files; the result file and the messages stay as without it.
    outcome plain = qz(dir, {"run", "s.qz", "plain.out", "--seed", "4"});
    outcome with = qz(dir, {"run", "s.qz", "r.out", "--seed", "4", "--predictions", "p.csv"});
    ASSERT_EQ(with.status, 0);
    EXPECT_EQ(with.err, plain.err);
    EXPECT_EQ(read_file(dir.file("r.out")), read_file(dir.file("plain.out")));
    const std::vector<std::string> rows = lines_of(read_file(dir.file("p.csv")));
    ASSERT_EQ(rows.size(), 4u);
    // For an output the file holds the given value, the computed one and its level, so an output
    // takes three columns and an input one.
    EXPECT_EQ(rows[0], "x1,y1,y1_computed,y1_level");
    // Values are written with the digits they need, 0.5 and not 0.500000, unlike in the result
    // file.
    EXPECT_EQ(rows[1].substr(0, 9), "0.5,0.25,");
}

}  // namespace
