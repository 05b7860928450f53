// qz never loses a file: what it reads is never what it writes, every
// output is tried before the work, and a run leaves either every old file
// or every new one.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/cli/run_qz.h"
#include "tests/support/test_files.h"

namespace {

using namespace qz_faults;

class QzFileSafety : public ::testing::Test {
protected:
    temp_dir dir;
    void SetUp() override {
        if (!fs::exists(qz_path)) GTEST_SKIP() << "qz is not built: " << qz_path;
    }
};

// A script that reads a file in every role a run reads one (the script, the
// training and test sets, the code and tree load files) and saves trees and
// codes; the load files need not hold codes or trees, since every collision
// is refused before they are opened.
const std::string reading_script =
    "function domain dimension = 1\n"
    "load coding from \"codes.in\"\n"
    "save coding to \"@code_save\"\n"
    "training set from \"train.csv\"\n"
    "test set from \"test.csv\"\n"
    "tree\n"
    "vote = 1\n"
    "load tree from \"trees.in\"\n"
    "save tree to \"@tree_save\"\n";

void write_read_files(const temp_dir& dir) {
    write_file(dir.file("train.csv"), "0,0\n1,1\n2,4\n3,9\n");
    write_file(dir.file("test.csv"), "0.5,0.25\n2.5,6.25\n");
    write_file(dir.file("codes.in"), "not read\n");
    write_file(dir.file("trees.in"), "not read either\n");
}

// Every file a run writes against every file it reads, by the same name,
// through a symbolic link and through a hard link: refused before anything
// is written, naming both roles, and every file keeps its bytes. (A save
// file over the load file of its own kind is allowed: below.)
TEST_F(QzFileSafety, EveryWrittenFileIsRefusedWhereItNamesAReadFile) {
    struct read_role {
        std::string role, file;
    };
    const std::vector<read_role> reads = {{"the script", "s.qz"},
                                          {"the training set", "train.csv"},
                                          {"the test set", "test.csv"},
                                          {"the code load file", "codes.in"},
                                          {"the tree load file", "trees.in"}};
    const std::vector<std::string> writes = {"the result file", "the tree save file", "the code save file",
                                             "the report", "the C file"};
    enum class naming { same, symbolic, hard };
    for (const read_role& read : reads)
        for (const std::string& written : writes)
            for (naming how : {naming::same, naming::symbolic, naming::hard}) {
                if ((read.role == "the tree load file" && written == "the tree save file") ||
                    (read.role == "the code load file" && written == "the code save file"))
                    continue;
                temp_dir here;
                write_read_files(here);
                write_file(here.file("s.qz"), "");  // its text below, in place: a hard link stays one
                std::string name = read.file;
                if (how == naming::symbolic) fs::create_symlink(read.file, here.file(name = "link"));
                if (how == naming::hard) fs::create_hard_link(here.file(read.file), here.file(name = "hard"));
                std::string script = reading_script;
                script = replace_all(script, "@tree_save", written == "the tree save file" ? name : "trees.out");
                script = replace_all(script, "@code_save", written == "the code save file" ? name : "codes.out");
                write_file(here.file("s.qz"), script);
                std::vector<std::string> args = {"run", "s.qz", written == "the result file" ? name : "out.txt"};
                if (written == "the report") args.insert(args.end(), {"--report", name});
                if (written == "the C file") args.insert(args.end(), {"--export-c", name});
                const std::map<std::string, std::string> before = contents(here);

                SCOPED_TRACE(written + " as " + read.role + " through '" + name + "'");
                outcome o = run_qz(here, args);
                if (written == "the result file" && read.role == "the script") {
                    // The command line's own refusal, as before.
                    EXPECT_EQ(o.status, 2);
                    EXPECT_EQ(o.err.rfind("qz: OUTPUT names the same file as SCRIPT", 0), 0u) << o.err;
                } else {
                    EXPECT_EQ(o.status, 1);
                    EXPECT_EQ(o.err, "QZ File Error: " + written + " '" + name + "' names the same file as " +
                                         read.role + " '" + read.file + "'\n");
                }
                EXPECT_EQ(contents(here), before);
            }
}

// predict's output against every file it reads; DATA and the script keep
// the command line's refusals.
TEST_F(QzFileSafety, PredictionsAreRefusedWhereTheyNameAReadFile) {
    write_read_files(dir);
    write_file(dir.file("s.qz"), replace_all(replace_all(reading_script, "@tree_save", "t.out"), "@code_save", "c.out"));
    write_file(dir.file("new.csv"), "1\n2\n");
    fs::create_symlink("trees.in", dir.file("link"));
    fs::create_hard_link(dir.file("codes.in"), dir.file("hard"));
    struct predict_case {
        std::string output;
        int status;
        std::string err;
    };
    const std::vector<predict_case> cases = {
        {"train.csv", 1, "QZ File Error: the output file 'train.csv' names the same file as the training set 'train.csv'\n"},
        {"link", 1, "QZ File Error: the output file 'link' names the same file as the tree load file 'trees.in'\n"},
        {"hard", 1, "QZ File Error: the output file 'hard' names the same file as the code load file 'codes.in'\n"},
        {"new.csv", 2, "qz: OUTPUT names the same file as DATA: the predictions would overwrite the data\n"},
        {"s.qz", 2, "qz: OUTPUT names the same file as SCRIPT: the predictions would overwrite the script\n"},
    };
    const std::map<std::string, std::string> before = contents(dir);
    for (const predict_case& c : cases) {
        SCOPED_TRACE(c.output);
        outcome o = run_qz(dir, {"predict", "s.qz", "new.csv", c.output});
        EXPECT_EQ(o.status, c.status);
        EXPECT_EQ(o.err.substr(0, c.err.size()), c.err);
        EXPECT_EQ(contents(dir), before);
    }
}

// A dangling link stands for the file it would create: two outputs that
// would write one file collide, and check refuses a save file over a data
// file as the run does.
TEST_F(QzFileSafety, DanglingLinksAndChecksFindTheSameCollisions) {
    write_read_files(dir);
    write_file(dir.file("s.qz"),
               replace_all(replace_all(reading_script, "@tree_save", "trees.out"), "@code_save", "codes.out"));
    fs::create_symlink("out.txt", dir.file("to_result"));
    fs::create_symlink("trees.out", dir.file("to_trees"));
    struct dangling_case {
        std::vector<std::string> options;
        std::string err;
    };
    const std::vector<dangling_case> cases = {
        {{"--report", "to_result"}, "the report 'to_result' names the same file as the result file 'out.txt'\n"},
        {{"--export-c", "to_trees"}, "the C file 'to_trees' names the same file as the tree save file 'trees.out'\n"},
    };
    const std::map<std::string, std::string> before = contents(dir);
    for (const dangling_case& c : cases) {
        std::vector<std::string> args = {"run", "s.qz", "out.txt"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        outcome o = run_qz(dir, args);
        EXPECT_EQ(o.status, 1);
        EXPECT_EQ(o.err, "QZ File Error: " + c.err);
        EXPECT_EQ(contents(dir), before);
    }
    write_file(dir.file("s.qz"), replace_all(replace_all(reading_script, "@tree_save", "t"), "@code_save", "test.csv"));
    outcome o = run_qz(dir, {"check", "s.qz"});
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.err, "QZ File Error: the code save file 'test.csv' names the same file as the test set 'test.csv'\n");
}

// A script that trains and saves, for the outputs of a whole run.
const std::string saving_script =
    "function domain dimension = 1\n"
    "quantization = 5 5\n"
    "coding = 6:2 6:2\n"
    "save coding to \"@code_save\"\n"
    "training set size = 4 training set = 0 0 1 1 2 4 3 9\n"
    "test set size = 2 test set = 0.5 0.25 2.5 6.25\n"
    "tree\n"
    "size = 8 vote = 1 max epochs = 3 min correct = 4\n"
    "save tree to \"@tree_save\"\n";

// Every output that cannot be written (a missing directory, a directory, a
// loop of links, a FIFO without a reader) is refused before "Processing
// program" with its name and the system's reason; the result file keeps
// its own message.
TEST_F(QzFileSafety, EveryOutputIsTriedBeforeTheWork) {
    fs::create_directory(dir.file("adir"));
    fs::create_symlink("loop2", dir.file("loop"));
    fs::create_symlink("loop", dir.file("loop2"));
    ASSERT_EQ(::mkfifo(dir.file("fifo").c_str(), 0600), 0);
    struct bad_path {
        std::string name, reason;
    };
    const std::vector<bad_path> paths = {{"no/such/dir/f", "No such file or directory"},
                                         {"adir", "Is a directory"},
                                         {"loop", "Too many levels of symbolic links"},
                                         {"fifo", "No such device or address"}};
    const std::vector<std::string> roles = {"the result file", "the tree save file", "the code save file", "the report"};
    for (const std::string& role : roles)
        for (const bad_path& bad : paths) {
            SCOPED_TRACE(role + " " + bad.name);
            std::string script = replace_all(saving_script, "@tree_save", role == "the tree save file" ? bad.name : "trees");
            script = replace_all(script, "@code_save", role == "the code save file" ? bad.name : "codes");
            write_file(dir.file("s.qz"), script);
            std::vector<std::string> args = {"run", "s.qz", role == "the result file" ? bad.name : "out.txt"};
            if (role == "the report") args.insert(args.end(), {"--report", bad.name});
            const std::map<std::string, std::string> before = contents(dir);
            outcome o = run_qz(dir, args);
            EXPECT_EQ(o.status, 1);
            EXPECT_EQ(o.err, role == "the result file" ? "QZ File Error: Cannot open " + bad.name + " \n"
                                                       : "qz File Error: " + bad.name + ": \n\t" + bad.reason + "\n");
            EXPECT_EQ(contents(dir), before);
        }

    // predict tries its output before it reads DATA (missing here).
    write_file(dir.file("p.qz"), "function domain dimension = 1\nload coding from \"c\"\ntree\nload tree from \"t\"\n");
    outcome o = run_qz(dir, {"predict", "p.qz", "missing.csv", "adir"});
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.err, "qz File Error: adir: \n\tIs a directory\n");
}

// A save file may name the load file of its own kind, through any name:
// the load file is read whole first and the trained trees (and the codes)
// take its place at the end, as a save elsewhere gets them. A save file
// over the load file of the other kind stays refused.
TEST_F(QzFileSafety, ASaveFileMayReplaceTheLoadFileOfItsOwnKind) {
    const std::string rows = "training set size = 8 training set = 0 0  1 1  2 4  3 9  4 16  5 25  6 36  7 49\n"
                             "test set size = 3 test set = 0.5 0.25  3.5 12.25  6.5 42.25\n";
    // Untrained trees and their codes, to train further.
    write_file(dir.file("s.qz"), "function domain dimension = 1\nquantization = 8 8 coding = 10:3 10:3\n"
                                 "save coding to \"codes\"\n" + rows +
                                 "tree\nsize = 40 vote = 3 max epochs = 0\nsave tree to \"trees\"\n");
    ASSERT_EQ(run_qz(dir, {"run", "s.qz", "out.txt", "--quiet", "--seed", "1"}).status, 0);
    const std::string untrained = read_file(dir.file("trees")), codes = read_file(dir.file("codes"));
    const std::string continuing = "function domain dimension = 1\n"
                                   "load coding from \"codes\"\nsave coding to \"@code_save\"\n" + rows +
                                   "tree\nvote = 3 max epochs = 10 min correct = 8\n"
                                   "load tree from \"trees\"\nsave tree to \"@tree_save\"\n";
    auto prepared = [&](const temp_dir& here, const std::string& tree_save, const std::string& code_save) {
        write_file(here.file("trees"), untrained);
        write_file(here.file("codes"), codes);
        fs::create_hard_link(here.file("codes"), here.file("codes.hard"));
        fs::create_symlink("trees", here.file("trees.link"));
        write_file(here.file("s.qz"),
                   replace_all(replace_all(continuing, "@tree_save", tree_save), "@code_save", code_save));
    };
    temp_dir elsewhere;
    prepared(elsewhere, "trees.new", "codes.new");
    ASSERT_EQ(run_qz(elsewhere, {"run", "s.qz", "out.txt", "--quiet", "--seed", "1"}).status, 0);
    const std::string trained = read_file(elsewhere.file("trees.new"));
    ASSERT_NE(trained, untrained);

    struct save_case {
        std::string tree_save, code_save, err;
    };
    const std::vector<save_case> cases = {
        {"trees", "codes", ""},
        {"./trees.link", "codes.hard", ""},
        {"codes", "codes.new", "the tree save file 'codes' names the same file as the code load file 'codes'\n"},
        {"trees.new", "trees.link", "the code save file 'trees.link' names the same file as the tree load file 'trees'\n"},
    };
    for (const save_case& c : cases) {
        SCOPED_TRACE(c.tree_save + " " + c.code_save);
        temp_dir here;
        prepared(here, c.tree_save, c.code_save);
        const std::map<std::string, std::string> before = contents(here);
        outcome o = run_qz(here, {"run", "s.qz", "out.txt", "--quiet", "--seed", "1"});
        if (!c.err.empty()) {
            EXPECT_EQ(o.status, 1);
            EXPECT_EQ(o.err, "QZ File Error: " + c.err);
            EXPECT_EQ(contents(here), before);
            continue;
        }
        EXPECT_EQ(o.status, 0) << o.err;
        EXPECT_EQ(read_file(here.file("trees")), trained);
        EXPECT_EQ(read_file(here.file("codes")), codes);
        EXPECT_EQ(read_file(here.file("out.txt")), read_file(elsewhere.file("out.txt")));
        EXPECT_TRUE(fs::is_symlink(here.file("trees.link")));
    }
}

// A report without its timings, which differ from run to run.
std::string untimed(const std::string& report) {
    std::string kept, line;
    std::istringstream lines(report);
    while (std::getline(lines, line))
        if (line.find("_seconds\"") == std::string::npos) kept += line + "\n";
    return kept;
}

// Outputs named through /dev/stdout, /dev/stderr and /proc/self/fd/N are
// written to the descriptor as it stands, whatever it refers to (a pipe, a
// file opened for appending), once the run's files are in place.
TEST_F(QzFileSafety, StreamsAreWrittenToAsTheyStand) {
    write_file(dir.file("s.qz"), replace_all(replace_all(saving_script, "@tree_save", "trees"), "@code_save", "codes"));
    const std::vector<std::string> run = {"run", "s.qz", "out.txt", "--quiet", "--seed", "1"};
    auto with = [](std::vector<std::string> args, const std::vector<std::string>& options) {
        args.insert(args.end(), options.begin(), options.end());
        return args;
    };
    const outcome plain = run_qz(dir, with(run, {"--report", "r.json"}));
    ASSERT_EQ(plain.status, 0);
    // What the run itself prints on standard output (its notes and
    // warnings), after a stream there.
    const std::string told = plain.out;
    ASSERT_EQ(run_qz(dir, with(run, {"--predictions", "p.csv"})).status, 0);
    const std::string report = untimed(read_file(dir.file("r.json")));
    const std::string result = read_file(dir.file("out.txt")), predictions = read_file(dir.file("p.csv"));
    const std::string trees = read_file(dir.file("trees"));
    write_file(dir.file("p.qz"), "function domain dimension = 1\nload coding from \"codes\"\ntree\nload tree from \"trees\"\n");
    write_file(dir.file("x.csv"), "x\n0.5\n2.5\n");
    ASSERT_EQ(run_qz(dir, {"predict", "p.qz", "x.csv", "predicted.csv"}).status, 0);
    const std::string predicted = read_file(dir.file("predicted.csv"));

    const std::string piped = "\"$0\" \"$@\" 2> errors | cat > piped; exit ${PIPESTATUS[0]}";
    const std::vector<std::string> to_stdout = {"run", "s.qz", "/dev/stdout", "--quiet", "--seed", "1"};
    struct stream_case {
        std::string shell;  // runs qz as "$0" "$@"
        std::vector<std::string> args;
        std::string file;      // where the stream's text lands
        std::string expected;  // its whole text (a report's without its timings)
    };
    const std::vector<stream_case> cases = {
        {piped, with(run, {"--report", "/dev/stdout"}), "piped", report + told},
        {"echo old > runs.log; \"$0\" \"$@\" >> runs.log", with(run, {"--report", "/dev/stdout"}), "runs.log",
         "old\n" + report + told},
        {"echo old > fd3.log; exec 3>> fd3.log; \"$0\" \"$@\"", with(run, {"--predictions", "/proc/self/fd/3"}),
         "fd3.log", "old\n" + predictions},
        {piped, with(to_stdout, {"--predictions", "/dev/fd/2"}), "piped", result + told},
        {piped, with(to_stdout, {"--predictions", "/dev/fd/2"}), "errors", predictions},
        {piped, {"predict", "p.qz", "x.csv", "/dev/stdout"}, "piped", predicted},
    };
    for (const stream_case& c : cases) {
        SCOPED_TRACE(c.shell + " " + c.args.back() + " " + c.file);
        if (c.args[0] == "run") write_file(dir.file("trees"), "old trees\n");
        qz_start start;
        start.wrapper = {"/bin/bash", "-c", c.shell};
        outcome o = run_qz(dir, c.args, start);
        EXPECT_EQ(o.status, 0) << o.err;
        EXPECT_EQ(untimed(read_file(dir.file(c.file))), c.expected);
        // The save file took its place as without streams.
        EXPECT_EQ(read_file(dir.file("trees")), trees);
    }
}

// A descriptor that is not open, open only for reading or a pipe without
// a reader is refused before the work; a FIFO is written to its reader and a socket is
// connected to and written.
TEST_F(QzFileSafety, AStreamIsTriedBeforeTheWorkAndAFifoOrASocketIsWritten) {
    write_file(dir.file("s.qz"), replace_all(replace_all(saving_script, "@tree_save", "trees"), "@code_save", "codes"));
    write_file(dir.file("trees"), "old trees\n");
    const std::vector<std::string> run = {"run", "s.qz", "out.txt", "--quiet", "--seed", "1", "--report"};
    ASSERT_EQ(::mkfifo(dir.file("unread").c_str(), 0600), 0);
    struct refused_case {
        std::string shell, report, reason;
    };
    for (const refused_case& c :
         {refused_case{"\"$0\" \"$@\" >&-", "/dev/stdout", "Bad file descriptor"},
          refused_case{"exec 3< s.qz; \"$0\" \"$@\"", "/proc/self/fd/3", "Bad file descriptor"},
          refused_case{"\"$0\" \"$@\"", "/dev/fd/9", "Bad file descriptor"},
          // A pipe whose reader has gone.
          refused_case{"exec 5<> unread 6> unread 5<&-; \"$0\" \"$@\"", "/dev/fd/6", "Broken pipe"}}) {
        SCOPED_TRACE(c.shell);
        qz_start start;
        start.wrapper = {"/bin/bash", "-c", c.shell};
        std::vector<std::string> args = run;
        args.push_back(c.report);
        const std::map<std::string, std::string> before = contents(dir);
        outcome o = run_qz(dir, args, start);
        EXPECT_EQ(o.status, 1);
        EXPECT_EQ(o.err, "qz File Error: " + c.report + ": \n\t" + c.reason + "\n");
        EXPECT_EQ(contents(dir), before);
    }

    ASSERT_EQ(::mkfifo(dir.file("fifo").c_str(), 0600), 0);
    const int fifo = ::open(dir.file("fifo").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(fifo, 0);
    std::vector<std::string> to_fifo = run;
    to_fifo.push_back("fifo");
    outcome written = run_qz(dir, to_fifo);
    EXPECT_EQ(written.status, 0) << written.err;
    std::string from_fifo;
    char buffer[4096];
    for (ssize_t n; (n = ::read(fifo, buffer, sizeof buffer)) > 0;) from_fifo.append(buffer, static_cast<size_t>(n));
    ::close(fifo);
    EXPECT_EQ(from_fifo.rfind("{\n  \"version\"", 0), 0u) << from_fifo.substr(0, 100);
    EXPECT_EQ(from_fifo.substr(from_fifo.size() - 2), "}\n");

    const std::string socket_path = dir.file("sock");
    int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    ASSERT_LT(socket_path.size(), sizeof address.sun_path);
    std::strcpy(address.sun_path, socket_path.c_str());
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listener, 1), 0);
    std::string received;
    std::thread reader([&] {
        int connection = ::accept(listener, nullptr, nullptr);
        char buffer[4096];
        for (ssize_t n; connection >= 0 && (n = ::read(connection, buffer, sizeof buffer)) > 0;)
            received.append(buffer, static_cast<size_t>(n));
        if (connection >= 0) ::close(connection);
    });
    std::vector<std::string> args = run;
    args.push_back("sock");
    outcome o = run_qz(dir, args);
    reader.join();
    ::close(listener);
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(received.rfind("{\n  \"version\"", 0), 0u) << received.substr(0, 100);
    EXPECT_EQ(received.back(), '\n');
    EXPECT_NE(read_file(dir.file("trees")), "old trees\n");
}

// Two files still to be made are one file when they are one name in one
// directory, however the directory is reached: a bind mount, "..", a link.
TEST_F(QzFileSafety, NewFilesInOneDirectoryCollideHoweverItIsReached) {
    write_file(dir.file("s.qz"), replace_all(replace_all(saving_script, "@tree_save", "trees"), "@code_save", "codes"));
    fs::create_directory(dir.file("a"));
    fs::create_directory(dir.file("b"));
    fs::create_directory(dir.file("c"));
    fs::create_symlink("a", dir.file("to_a"));
    bool bound = ::geteuid() == 0 &&
                 std::system(("mount --bind '" + dir.file("a") + "' '" + dir.file("b") + "' 2>/dev/null").c_str()) == 0;
    struct unmount {
        std::string path;
        bool bound;
        ~unmount() {
            if (bound) (void)!std::system(("umount '" + path + "'").c_str());
        }
    } unmount_after{dir.file("b"), bound};
    struct pair_case {
        std::string result, report;
        bool collide;
    };
    std::vector<pair_case> cases = {{"a/out.txt", "c/../a/out.txt", true},
                                    {"a/out.txt", "to_a/out.txt", true},
                                    {"a/out.txt", "c/out.txt", false}};
    if (bound) cases.push_back({"a/out.txt", "b/out.txt", true});
    for (const pair_case& c : cases) {
        SCOPED_TRACE(c.result + " " + c.report);
        outcome o = run_qz(dir, {"run", "s.qz", c.result, "--quiet", "--seed", "1", "--report", c.report});
        EXPECT_EQ(o.status, c.collide ? 1 : 0) << o.err;
        if (c.collide) {
            EXPECT_EQ(o.err, "QZ File Error: the report '" + c.report + "' names the same file as the result file '" +
                                 c.result + "'\n");
            EXPECT_FALSE(fs::exists(dir.file("a/out.txt")));
        } else {
            EXPECT_EQ(read_file(dir.file("a/out.txt")).rfind("1\r\n", 0), 0u);
            fs::remove(dir.file("a/out.txt"));
        }
    }
    if (!bound) GTEST_SKIP() << "cannot bind-mount a directory here (needs root)";
    write_file(dir.file("s.qz"), replace_all(replace_all(saving_script, "@tree_save", "a/t"), "@code_save", "b/t"));
    outcome o = run_qz(dir, {"run", "s.qz", "out.txt"});
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.err, "QZ File Error: the code save file 'b/t' names the same file as the tree save file 'a/t'\n");
    EXPECT_TRUE(fs::is_empty(dir.file("a")));
}

// A FIFO as the script or a load file is read as the stream it is; while
// no writer comes, a stop signal ends the wait at once.
TEST_F(QzFileSafety, AFifoIsReadAndAStopEndsTheWaitForItsWriter) {
    ASSERT_EQ(::mkfifo(dir.file("s.qz").c_str(), 0600), 0);
    struct wait_case {
        std::vector<std::string> args;
        int signal;
    };
    write_file(dir.file("p.qz"), "function domain dimension = 1\nload coding from \"s.qz\"\ntree\nload tree from \"t\"\n");
    write_file(dir.file("new.csv"), "0.5\n0.75\n");
    for (const wait_case& c : {wait_case{{"run", "s.qz", "out.txt"}, SIGTERM},
                               wait_case{{"predict", "p.qz", "new.csv", "p.csv"}, SIGINT}}) {
        SCOPED_TRACE(c.args[1]);
        const std::string logs = new_logs_name();
        const auto started = std::chrono::steady_clock::now();
        pid_t pid = start_qz_in(dir.path, c.args, qz_start(), logs);
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        ::kill(pid, c.signal);
        qz_start patient;
        patient.patience_s = 10;
        outcome o = finish_qz_in(pid, patient, logs);
        EXPECT_EQ(o.status, 128 + c.signal);
        EXPECT_EQ(o.err, "qz: interrupted\n");
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
    }
    EXPECT_FALSE(fs::exists(dir.file("out.txt")));
    EXPECT_FALSE(fs::exists(dir.file("p.csv")));

    // With a writer, the script comes through the FIFO.
    const std::string logs = new_logs_name();
    pid_t pid = start_qz_in(dir.path, {"run", "s.qz", "out.txt", "--quiet", "--seed", "1"}, qz_start(), logs);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    {
        std::ofstream writer(dir.file("s.qz"));
        writer << replace_all(replace_all(saving_script, "@tree_save", "trees"), "@code_save", "codes");
    }
    outcome o = finish_qz_in(pid, qz_start(), logs);
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_FALSE(read_file(dir.file("out.txt")).empty());
}

// Names are bytes: a report names files that are no UTF-8 with each such
// byte as \xNN, and messages show control bytes of a name the same way.
TEST_F(QzFileSafety, NamesAreBytesInTheReportAndInMessages) {
    const std::string script = "s\xe9.qz", output = "o\xff\x01ut";
    write_file(dir.file(script), replace_all(replace_all(saving_script, "@tree_save", "trees"), "@code_save", "codes"));
    outcome o = run_qz(dir, {"run", script, output, "--report", "r.json", "--quiet", "--seed", "1"});
    EXPECT_EQ(o.status, 0) << o.err;
    const std::string report = read_file(dir.file("r.json"));
    EXPECT_NE(report.find("\"script\": \"s\\\\xe9.qz\""), std::string::npos) << report.substr(0, 200);
    EXPECT_NE(report.find("\"output\": \"o\\\\xff\\u0001ut\""), std::string::npos) << report.substr(0, 200);

    o = run_qz(dir, {"run", "a\x1b[31m.qz", "out.txt"});
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.err, "QZ File Error: Can't open a\\x1b[31m.qz \n");
}

// The smaller mends of the command line: a value that is an option, a
// write past the file size limit.
TEST_F(QzFileSafety, AnOptionIsNoValueAndTheFileSizeLimitEndsNothingButTheRun) {
    write_file(dir.file("s.qz"), replace_all(replace_all(saving_script, "@tree_save", "trees"), "@code_save", "codes"));
    for (const std::vector<std::string>& args : {std::vector<std::string>{"run", "s.qz", "out.txt", "--report", "--quiet"},
                                                 {"run", "s.qz", "out.txt", "--export-c=--c"},
                                                 {"run", "s.qz", "out.txt", "--predictions", "--quiet"}}) {
        outcome o = run_qz(dir, args);
        EXPECT_EQ(o.status, 2);
        EXPECT_EQ(o.err.rfind("qz: --", 0), 0u) << o.err;
        EXPECT_NE(o.err.find("needs a value, not the option '--"), std::string::npos) << o.err;
    }
    EXPECT_EQ(dir.names(), std::vector<std::string>{"s.qz"});

    for (const char* name : {"trees", "codes", "out.txt"}) write_file(dir.file(name), "old\n");
    const std::map<std::string, std::string> before = contents(dir);
    qz_start limited;
    limited.file_size = 100;  // the tree and code files are longer
    outcome o = run_qz(dir, {"run", "s.qz", "out.txt", "--quiet", "--seed", "1"}, limited);
    EXPECT_EQ(o.status, 1);
    EXPECT_NE(o.err.find("File too large"), std::string::npos) << o.err;
    EXPECT_EQ(contents(dir), before);
}

// A rename that fails in the middle of the commit (the second of the
// run's renames, made to fail by strace) puts back the files renamed
// before it: the run exits with 1 and every old file is as it was.
TEST_F(QzFileSafety, ARenameThatFailsInTheCommitKeepsEveryOldFile) {
    if (!fs::exists("/usr/bin/strace")) GTEST_SKIP() << "needs strace (setup.sh installs it)";
    write_file(dir.file("s.qz"), replace_all(replace_all(saving_script, "@tree_save", "trees"), "@code_save", "codes"));
    for (const char* name : {"trees", "codes", "out.txt", "r.json"}) write_file(dir.file(name), std::string("old ") + name);
    const std::map<std::string, std::string> before = contents(dir);
    for (const char* when : {"2", "3+"}) {
        SCOPED_TRACE(when);
        // The leak check of a sanitized build cannot run under ptrace.
        qz_start start({"ASAN_OPTIONS=detect_leaks=0"});
        start.wrapper = {"/usr/bin/strace", "-f", "-qq", "-o", "/dev/null", "-e",
                         std::string("inject=rename:error=EIO:when=") + when};
        outcome o = run_qz(dir, {"run", "s.qz", "out.txt", "--report", "r.json", "--quiet", "--seed", "1"}, start);
        if (o.err.find("strace:") != std::string::npos) GTEST_SKIP() << o.err;
        EXPECT_EQ(o.status, 1);
        EXPECT_NE(o.err.find("Input/output error"), std::string::npos) << o.err;
        EXPECT_EQ(contents(dir), before);
    }
}

// A writable report in a directory that takes no new files, on a file
// system without room: refused before the work, every file unchanged; with
// room it is written in place.
TEST_F(QzFileSafety, AFileWrittenInPlaceNeedsRoomForAllOfIt) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to mount a small file system";
    const std::string small = dir.file("small");
    fs::create_directory(small);
    if (std::system(("mount -t tmpfs -o size=64k tmpfs '" + small + "' 2>/dev/null").c_str()) != 0)
        GTEST_SKIP() << "cannot mount a tmpfs here";
    struct unmount {
        std::string path;
        ~unmount() { (void)!std::system(("umount '" + path + "'").c_str()); }
    } unmount_after{small};
    const std::string work = dir.file("work");
    fs::create_directory(work);
    fs::create_directory(small + "/ro");
    write_file(small + "/ro/r.json", "old report\n");
    ::chmod((small + "/ro/r.json").c_str(), 0666);
    ::chmod((small + "/ro").c_str(), 0555);
    ::chmod(dir.path.c_str(), 0755);
    ::chown(work.c_str(), unprivileged_user, unprivileged_user);
    write_file(dir.file("work/s.qz"), replace_all(replace_all(saving_script, "@tree_save", "trees"), "@code_save", "codes"));
    for (const char* name : {"trees", "codes", "out.txt"}) write_file(dir.file("work/") + name, "old\n");
    for (const char* name : {"trees", "codes", "out.txt"}) ::chown((work + "/" + name).c_str(), unprivileged_user, unprivileged_user);
    // The file system filled to its last block.
    (void)!std::system(("dd if=/dev/zero of='" + small + "/filler' bs=4k 2>/dev/null").c_str());
    auto run_in_work = [&](const std::vector<std::string>& args) {
        qz_start start;
        start.as_nobody = true;
        const std::string logs = new_logs_name();
        return finish_qz_in(start_qz_in(work, args, start, logs), start, logs);
    };
    const std::vector<std::string> args = {"run", "s.qz", "out.txt", "--report", "../small/ro/r.json", "--quiet", "--seed", "1"};
    outcome o = run_in_work(args);
    if (o.status == 125) GTEST_SKIP() << "cannot act as user " << unprivileged_user;
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.err, "qz File Error: ../small/ro/r.json: \n\tNo space left on device\n");
    EXPECT_EQ(read_file(small + "/ro/r.json"), "old report\n");
    for (const char* name : {"trees", "codes", "out.txt"}) EXPECT_EQ(read_file(dir.file("work/") + name), "old\n");

    fs::remove(small + "/filler");
    o = run_in_work(args);
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(read_file(small + "/ro/r.json").rfind("{", 0), 0u);
    EXPECT_NE(read_file(dir.file("work/trees")), "old\n");
}

// Stop signals at random moments, one or two, on one thread or eight: every
// run either stopped with every old file or completed with every new one,
// and left no temporary.
TEST_F(QzFileSafety, StopSignalsAtAnyMomentLeaveEveryOldFileOrEveryNewOne) {
    std::string rows;
    for (int x = 0; x < 200; ++x) rows += " " + std::to_string(x / 40.0) + " " + std::to_string(x * x / 1600.0);
    std::string script = replace_all(replace_all(saving_script, "@tree_save", "trees"), "@code_save", "codes");
    script = replace_all(script, "training set size = 4 training set = 0 0 1 1 2 4 3 9",
                         "training set size = 200 training set =" + rows);
    script = replace_all(script, "size = 8 vote = 1 max epochs = 3 min correct = 4",
                         "size = 100 vote = 3 max epochs = 2 min correct = 200");
    const std::vector<std::string> names = {"trees", "codes", "out.txt", "m.c"};
    auto args = [](int jobs) {
        return std::vector<std::string>{"run", "s.qz", "out.txt", "--seed", "5", "--quiet", "--jobs",
                                        std::to_string(jobs), "--report", "r.json", "--export-c", "m.c"};
    };
    temp_dir reference;
    write_file(reference.file("s.qz"), script);
    ASSERT_EQ(run_qz(reference, args(1)).status, 0);
    std::srand(21);
    int stopped = 0, completed = 0;
    for (int i = 0; i < 40; ++i) {
        const int jobs = i % 2 == 0 ? 1 : 8;
        const int signal = i % 3 == 0 ? SIGINT : SIGTERM;
        temp_dir here;
        write_file(here.file("s.qz"), script);
        for (const std::string& name : names) write_file(here.file(name), "old\n");
        write_file(here.file("r.json"), "old\n");
        const std::string logs = new_logs_name();
        pid_t pid = start_qz_in(here.path, args(jobs), qz_start(), logs);
        std::this_thread::sleep_for(std::chrono::microseconds(std::rand() % 120000));
        ::kill(pid, signal);
        if (i % 4 == 1) ::kill(pid, signal);  // a second one ends qz at once
        outcome o = finish_qz_in(pid, qz_start(), logs);
        SCOPED_TRACE("run " + std::to_string(i) + " status " + std::to_string(o.status) + " " + o.err);
        int old_files = 0, new_files = 0;
        for (const std::string& name : names) {
            const std::string text = read_file(here.file(name));
            old_files += text == "old\n";
            new_files += text == read_file(reference.file(name));
        }
        if (o.status == 0) {
            EXPECT_EQ(new_files, 4);
            ++completed;
        } else {
            EXPECT_TRUE(o.status == 128 + signal || o.signal == signal);
            EXPECT_EQ(old_files, 4);
            ++stopped;
        }
        EXPECT_EQ(here.names(), (std::vector<std::string>{"codes", "m.c", "out.txt", "r.json", "s.qz", "trees"}));
    }
    std::printf("%d runs stopped, %d completed\n", stopped, completed);
}

}  // namespace
