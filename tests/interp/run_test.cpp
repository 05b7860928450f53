/*
 * Runs whole scripts through run_script and checks the outcome it returns, the message boxes it
 * shows and the files it leaves behind. Tests on the RunDriver fixture write a script into a
 * temporary directory, run it against a recording backend, and then compare the recorded boxes and
 * the directory's contents. Two tests of stops install backends of their own that raise the stop
 * flags partway through a run. A run works on globals (prog, the two stop flags, the installed
 * backend, the last-check hook), so what a test changes there has to be put back before the next
 * one starts.
 */
#include "interp/run.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "interp/outputs/c_export.h"
#include "interp/process.h"
#include "interp/prog_record.h"
#include "interp/test/result_file.h"
#include "interp/train/training.h"
#include "kelva/kelva.h"
#include "kelva/memory.h"
#include "platform/memory_budget.h"
#include "platform/recording.h"
#include "tests/interp/stopping_backend.h"
#include "tests/support/message_box.h"
#include "tests/support/signals.h"
#include "tests/support/test_files.h"

// One line per outcome in a failed expectation.
void PrintTo(const run_outcome& o, std::ostream* os) {
    *os << "{completed " << o.completed << ", script ok " << o.script_ok << ", written " << o.result_written
        << ", committed " << o.committed << ", why not " << static_cast<int>(o.why_not) << "}";
}

namespace {

// The outcome of a run that ended early for `why`: the script read
// without an error unless told.
run_outcome failed(run_failure why, bool script_ok = true) { return {false, script_ok, false, false, why}; }

// Full success, with the flags in the order completed, script ok, written, committed. Written and
// committed are separate because a stream output can fail after the files are in place, which
// gives {true, true, false, true}.
const run_outcome written_outcome{true, true, true, true, run_failure::none};

// Free bytes over every open block of library memory.
long library_free_bytes() {
    // Each open block counts as its free bytes less the heap size, so the sum goes down as memory
    // is used. A closed block adds 0, and so does an open one with exactly the heap size free, so
    // opening a block does not by itself change the sum.
    long total = 0;
    for (int slot = 0; slot < kelva_mem_slot_count; ++slot)
        if (kelva_mem_slot_open(slot)) total += kelva_mem_free_bytes(slot) - long{kelva_mem_heap_size};
    return total;
}

// A smooth function of one variable with a test set; "@" stands for the directory.
const std::string trained_script =
    "function domain dimension = 1\n"
    "quantization = 8 8\n"
    "coding = 10:3 10:3\n"
    "save coding to \"@codes\"\n"
    "training set size = 8\n"
    "training set = 0 0  1 1  2 4  3 9  4 16  5 25  6 36  7 49\n"
    "test set size = 3\n"
    "test set = 0.5 0.25  3.5 12.25  6.5 42.25\n"
    "tree\n"
    "size = 40 vote = 3 max epochs = 20 min correct = 8\n";

// The tests ask of this handle only whether a box was given an owner, so any nonnull value serves.
platform_window const owner = reinterpret_cast<platform_window>(0x77);

// Fixture for runs that are not stopped by the backend: a recording backend and a fresh directory
// for each test. A test whose table compares boxes case by case clears rec.backend.calls first,
// since the recording builds up over the runs of one test.
class RunDriver : public ::testing::Test {
protected:
    recording_scope rec;
    temp_dir dir;

    void TearDown() override {
        // Both flags are global and outlive the run. One left raised would stop the first run of
        // the next test.
        prog_stop_requested = 0;
        kelva_stop_requested = 0;
    }

    std::string script(const std::string& name, const std::string& text) {
        // Each "@" becomes the directory and a slash, so "@codes" names the file codes in the
        // temporary directory. A second script of the same name replaces the first.
        write_file(dir.file(name), replace_all(text, "@", dir.path + "/"));
        return dir.file(name);
    }

    run_outcome run(const std::string& script_path, const std::string& output) {
        // The short form of run_script: default options and no outputs beyond the result file and
        // what the script itself saves.
        return run_script(owner, script_path.c_str(), output.c_str());
    }

    std::vector<std::string> box_texts() const {
        std::vector<std::string> out;
        for (const recorded_call& box : rec.backend.boxes()) out.push_back(box.text);
        return out;
    }

    void expect_released() const {
        // prog is global and stays readable after a run, so what the run owned must be null again
        // by then, whether it succeeded or was refused. Plain counts such as vote_count are not
        // part of this and keep the last run's values.
        EXPECT_EQ(prog.codes, nullptr);
        EXPECT_EQ(prog.trees, nullptr);
        EXPECT_EQ(prog.train_inputs, nullptr);
        EXPECT_EQ(prog.training_values, nullptr);
        EXPECT_EQ(prog.set_arrays, nullptr);
        EXPECT_FALSE(prog.tree_save_file || prog.code_save_file || prog.tree_load_file || prog.code_load_file);
    }
};

TEST_F(RunDriver, MissingPathsAndScriptsEndTheRunWithOneMessage) {
    const std::string missing = dir.file("missing.qz");
    struct path_case {
        const char* script;
        const char* output;
        std::string message;
        bool owned;
        run_failure why;
    };
    // With both paths null the script is the one reported, so it is checked before the output. A
    // directory given as the script fails with the same message as a missing file. The boxes about
    // unnamed files have an owner, those about a script that cannot be opened have none.
    const std::vector<path_case> cases = {
        {nullptr, nullptr, "No Input File Specified", true, run_failure::no_script_name},
        {"x.qz", nullptr, "No Output File Specified", true, run_failure::no_output_name},
        {missing.c_str(), "out", "Can't open " + missing + " ", false, run_failure::script_not_opened},
        {dir.path.c_str(), "out", "Can't open " + dir.path + " ", false, run_failure::script_not_opened},
    };
    for (const path_case& c : cases) {
        SCOPED_TRACE(c.message);
        rec.backend.calls.clear();
        // Script ok is false here because no script was read at all.
        EXPECT_EQ(run_script(owner, c.script, c.output), failed(c.why, false));
        auto boxes = rec.backend.boxes();
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_THAT(boxes[0], box(c.message, "QZ File Error", mb_icon::none));
        EXPECT_EQ(boxes[0].has_owner, c.owned);
    }
}

TEST_F(RunDriver, ACompleteRunShowsItsThreeStagesAndWritesTheResult) {
    const std::string out = dir.file("result");
    EXPECT_EQ(run(script("s.qz", trained_script), out), written_outcome);
    auto stage = [](const char* text) { return box(text, "QZ", mb_icon::none); };
    EXPECT_THAT(rec.backend.boxes(),
                ElementsAre(stage("Processing program"), stage("Testing program"), stage("Completed program")));
    for (const recorded_call& shown : rec.backend.boxes()) EXPECT_TRUE(shown.has_owner);
    std::string result = read_file(out);
    EXPECT_EQ(result.substr(0, 3), "1\r\n");
    // One line for the header and one for each of the three test examples: 1 + 3 = 4. With no test
    // set the header stands alone, as the result of b.qz below shows.
    EXPECT_EQ(std::count(result.begin(), result.end(), '\n'), 4);
    expect_released();
}

// A quiet run leaves out its steps and nothing else: a script's error and
// the encoder's warning of a test value outside its range are shown, each
// box told apart by its kind, never by its text.
TEST_F(RunDriver, AQuietRunLeavesOutItsStepsAndShowsEveryOtherBox) {
    // Training and test values past the ranges the script gives.
    const std::string outside = replace_all(trained_script, "coding = 10:3 10:3\n",
                                            "coding = 10:3 10:3\nsmallest = 0 0\nlargest = 6 36\n");
    // One level for column 1 is below the minimum of 2. The reader reports it and reads on, so the
    // run still completes, with neither the processing nor the testing step.
    const std::string wrong = "function domain dimension = 1\nquantization = 1 4\ncoding = 4:2 4:2\ntree size = 5\n";
    using kinds = std::vector<std::pair<std::string, mb_kind>>;
    const auto step = [](const char* text) { return std::pair<std::string, mb_kind>{text, mb_kind::run_step}; };
    const auto warned = [](const char* value) {
        return std::pair<std::string, mb_kind>{format_text("warning: argument out of range: %s\n", value),
                                               mb_kind::range_warning};
    };
    const std::pair<std::string, mb_kind> refused{"must have at least 2 quantization levels, column 1.\n",
                                                  mb_kind::message};
    struct case_ {
        const std::string& text;
        bool quiet;
        kinds shown;
    } cases[] = {
        {trained_script, false, {step("Processing program"), step("Testing program"), step("Completed program")}},
        {trained_script, true, {}},
        {outside, false,
         {step("Processing program"), warned("7"), warned("49"), step("Testing program"), warned("6.5"),
          warned("42.25"), step("Completed program")}},
        {outside, true, {warned("7"), warned("49"), warned("6.5"), warned("42.25")}},
        {wrong, false, {refused, step("Completed program")}},
        {wrong, true, {refused}},
    };
    // The boxes are compared in order, which also fixes when a warning comes. With the largest
    // values 6 and 36, the training pair 7 49 warns during processing, and the test pair 6.5 42.25
    // warns after testing has begun.
    for (const case_& c : cases) {
        SCOPED_TRACE(c.text + (c.quiet ? " (quiet)" : ""));
        rec.backend.calls.clear();
        run_options options;
        options.quiet = c.quiet;
        run_script(owner, script("s.qz", c.text).c_str(), dir.file("result").c_str(), options);
        kinds seen;
        for (const recorded_call& b : rec.backend.boxes()) seen.emplace_back(b.text, b.kind);
        EXPECT_EQ(seen, c.shown);
    }
}

// The record is all a run needs: its seed makes the files (and the C file
// names it), its progress sink hears training, and the sink is taken back
// when the run ends, as a memory budget the record gave.
TEST_F(RunDriver, ARunTakesItsSeedJobsAndProgressFromItsOptionsAndTakesThemBack) {
    const std::string s = script("s.qz", replace_all(trained_script, "vote = 3", "vote = 3 save tree to \"@trees\""));
    int heard = 0;
    run_options options;
    // The largest 32-bit unsigned value, which would show as -1 in the C file if it passed through
    // a signed type on its way to the text.
    options.seed = 4294967295u;
    options.jobs = 2;
    options.memory_budget = std::size_t{1} << 30;
    // The lambda captures nothing, so the counter reaches it through progress_context, which has
    // to stay valid for as long as the run may call the sink.
    options.progress = [](void* context, const training_progress&) { ++*static_cast<int*>(context); };
    options.progress_context = &heard;
    const std::vector<run_output> outputs = {c_model_output(dir.file("model.c"), s, *options.seed)};
    ASSERT_EQ(run_script(owner, s.c_str(), dir.file("result").c_str(), options, outputs), written_outcome);
    const std::string trees = read_file(dir.file("trees"));
    EXPECT_GT(heard, 0);
    // Unlike the sink and the memory budget, the number of jobs stays in force after the run,
    // which is why the test sets it back to 1 at its end.
    EXPECT_EQ(training_jobs(), 2);
    EXPECT_NE(platform_memory_budget(), std::size_t{1} << 30);
    EXPECT_NE(read_file(dir.file("model.c")).find("with seed 4294967295."), std::string::npos);

    const int heard_then = heard;
    // The second run gets no options and is seeded by hand. Equal tree files show that the seed in
    // the options does the same as kelva_srand before the run, and an unchanged counter shows that
    // the sink is gone.
    kelva_srand(4294967295u);
    ASSERT_EQ(run(s, dir.file("result")), written_outcome);
    EXPECT_EQ(heard, heard_then);
    EXPECT_EQ(read_file(dir.file("trees")), trees);
    set_training_jobs(1);
}

TEST_F(RunDriver, AReadThatStopsEndsTheRunWithTheReadersMessageOnly) {
    const std::string out = dir.file("result");
    EXPECT_EQ(run(script("s.qz", "function domain dimension = 1\nquantization = 4 4\n"), out),
              failed(run_failure::read_stopped, false));
    EXPECT_EQ(box_texts(), std::vector<std::string>{"parse error, line 3.\n"});
    EXPECT_FALSE(std::filesystem::exists(out));
    expect_released();
}

TEST_F(RunDriver, AScriptWithErrorsCompletesWithoutProcessingOrTesting) {
    const std::string out = dir.file("result");
    EXPECT_EQ(run(script("s.qz", "function domain dimension = 1\nquantization = 1 4\ncoding = 4:2 4:2\n"
                                  "tree size = 5\n"),
                  out),
              (run_outcome{true, false, false, false, run_failure::script_error}));
    EXPECT_EQ(box_texts(),
              (std::vector<std::string>{"must have at least 2 quantization levels, column 1.\n", "Completed program"}));
    EXPECT_FALSE(std::filesystem::exists(out));
    expect_released();
}

TEST_F(RunDriver, ASecondRunStartsFromTheDefaultsAndLeavesNoMemoryBehind) {
    EXPECT_EQ(run(script("a.qz", trained_script), dir.file("a.out")), written_outcome);
    // Taken after a full run, so that whatever the library keeps between runs is already counted.
    // The same script run again at the end must come back to exactly this sum, or one of the two
    // later runs left memory in use.
    const long after_first = library_free_bytes();
    // With the old file gone, a codes file after the second run could only come from the first
    // script's save statement still being in force.
    std::filesystem::remove(dir.file("codes"));
    // No vote, no save statement and no test set: one tree per output bit,
    // nothing saved, a result of one line.
    EXPECT_EQ(run(script("b.qz", "function domain dimension = 1 quantization = 4 4 coding = 6:2 6:2\n"
                                  "training set size = 2 training set = 0 0 1 1 tree size = 8\n"),
                  dir.file("b.out")),
              written_outcome);
    EXPECT_EQ(read_file(dir.file("b.out")), "1\r\n");
    EXPECT_FALSE(std::filesystem::exists(dir.file("codes")));
    // The first script set 3 votes and 3 test examples, so 1 and 0 show that the second run began
    // from the defaults.
    EXPECT_EQ(prog.vote_count, 1);
    EXPECT_EQ(prog.test_size, 0);
    EXPECT_EQ(run(script("a.qz", trained_script), dir.file("a.out")), written_outcome);
    EXPECT_EQ(library_free_bytes(), after_first);
}

TEST_F(RunDriver, TheSameSeedGivesTheSameFiles) {
    const std::string s = script("s.qz", replace_all(trained_script, "vote = 3", "vote = 3 save tree to \"@trees\""));
    std::vector<std::string> files[2];
    for (auto& seen : files) {
        kelva_srand(1234);
        ASSERT_EQ(run(s, dir.file("result")), written_outcome);
        for (const char* name : {"result", "trees", "codes"}) seen.push_back(read_file(dir.file(name)));
    }
    EXPECT_EQ(files[0], files[1]);
    // Index 1 is the trees file. Two empty texts would compare equal and prove nothing about the
    // seed.
    EXPECT_FALSE(files[0][1].empty());
}

TEST_F(RunDriver, SavedTreesAndCodesLoadedBackTestAsTheRunThatSavedThem) {
    for (const char* save : {"save tree to", "save folded tree to"}) {
        SCOPED_TRACE(save);
        const std::string first =
            script("first.qz", replace_all(trained_script, "vote = 3", std::string("vote = 3 ") + save + " \"@trees\""));
        ASSERT_EQ(run(first, dir.file("first.out")), written_outcome);
        // This script trains nothing: codes and trees both come from the files of the first run,
        // and the votes and test set repeat that run's. Equal result files therefore show that
        // saving and loading keep what testing depends on, for plain and folded trees alike.
        const std::string second = script("second.qz",
                                          "function domain dimension = 1\n"
                                          "load coding from \"@codes\"\n"
                                          "training set size = 0\n"
                                          "test set size = 3\n"
                                          "test set = 0.5 0.25  3.5 12.25  6.5 42.25\n"
                                          "tree vote = 3 load tree from \"@trees\"\n");
        ASSERT_EQ(run(second, dir.file("second.out")), written_outcome);
        EXPECT_EQ(read_file(dir.file("second.out")), read_file(dir.file("first.out")));
    }
}

TEST_F(RunDriver, FilesThatWouldOverwriteEachOtherAreRefusedBeforeAnythingIsWritten) {
    // The directory has to exist for "sub/../s.qz" to resolve to the script. Files are compared by
    // what their paths lead to, not by their spelling.
    std::filesystem::create_directory(dir.file("sub"));
    struct collision_case {
        std::string statements;  // "@" stands for the directory
        std::string message;
    };
    const std::vector<collision_case> cases = {
        {"save tree to \"@s.qz\"", "the tree save file '@s.qz' names the same file as the script '@s.qz'\n"},
        {"save tree to \"@sub/../s.qz\"",
         "the tree save file '@sub/../s.qz' names the same file as the script '@s.qz'\n"},
        {"save tree to \"@link\"", "the tree save file '@link' names the same file as the script '@s.qz'\n"},
        {"save tree to \"@result\"",
         "the tree save file '@result' names the same file as the result file '@result'\n"},
        {"save tree to \"@codes\"",
         "the code save file '@codes' names the same file as the tree save file '@codes'\n"},
    };
    // The link dangles at first. It leads to the script once the loop below writes s.qz, before
    // the first run.
    std::filesystem::create_symlink(dir.file("s.qz"), dir.file("link"));
    for (const collision_case& c : cases) {
        SCOPED_TRACE(c.statements);
        rec.backend.calls.clear();
        const std::string text = trained_script + c.statements + "\n";
        const std::string path = script("s.qz", text);
        // Script ok stays true: the collision is found after the script was read without error,
        // since its save statements name the files.
        EXPECT_EQ(run(path, dir.file("result")), failed(run_failure::files_collide));
        EXPECT_EQ(box_texts(), std::vector<std::string>{replace_all(c.message, "@", dir.path + "/")});
        EXPECT_EQ(read_file(path), replace_all(text, "@", dir.path + "/"));
        // Neither codes nor result is there, so the refusal came before any output was created,
        // even in the cases where only the tree file collides.
        EXPECT_EQ(dir.names(), (std::vector<std::string>{"link", "s.qz", "sub"}));
        expect_released();
    }
}

TEST_F(RunDriver, AResultFileThatCannotBeCreatedStopsTheRunBeforeProcessing) {
    const std::string out = dir.file("no/such/dir/result");
    EXPECT_EQ(run(script("s.qz", trained_script), out), failed(run_failure::output_refused));
    auto boxes = rec.backend.boxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_THAT(boxes[0], box("Cannot open " + out + " ", "QZ File Error", mb_icon::none));
    EXPECT_TRUE(boxes[0].has_owner);
    // The script asks for its codes to be saved too. Their absence shows that one refused output
    // keeps the others from being written.
    EXPECT_EQ(dir.names(), std::vector<std::string>{"s.qz"});
    expect_released();
}

TEST_F(RunDriver, AnOutputThatCannotBeWrittenMadeOrTakeItsTextLeavesTheResultUnwritten) {
    const std::string s = script("s.qz", trained_script);
    const std::string unwritable = dir.file("no/such/dir/model.c");
    struct output_case {
        run_output output;
        std::vector<std::string> boxes;
        run_outcome outcome;
        // What the directory should hold after the run. By default nothing but the script, which
        // also rules out temporary files left behind.
        std::vector<std::string> names = {"s.qz"};
    };
    std::vector<output_case> cases = {
        // Tried before processing: refused there.
        {c_model_output(unwritable, s, 1), {"Cannot write " + unwritable + " "}, failed(run_failure::output_refused)},
        // A text that cannot be made: the run completes, no file moves.
        {{{"the report", dir.file("r.json")}, [](std::string&) { return EIO; }},
         {"Processing program", "Testing program", dir.file("r.json") + ": \n\tInput/output error\n",
          "Completed program"},
         {true, true, false, false, run_failure::not_made}},
    };
    // A stream takes its text once the files are in place: its failure
    // leaves them there, and the run completes without its result.
    if (std::filesystem::exists("/dev/full"))
        cases.push_back({run_output_of_text({"the report", "/dev/full"}, [] { return std::string("report\n"); }),
                         {"Processing program", "Testing program", "/dev/full: \n\tNo space left on device\n",
                          "Completed program"},
                         {true, true, false, true, run_failure::stream_failed},
                         {"codes", "result", "s.qz"}});
    // The cases share one directory, so the order matters: the stream case comes last because its
    // run leaves codes and result in place, and these would break the list of names expected by a
    // case after it.
    for (const output_case& c : cases) {
        SCOPED_TRACE(c.output.file.path);
        rec.backend.calls.clear();
        EXPECT_EQ(run_script(owner, s.c_str(), dir.file("result").c_str(), {c.output}), c.outcome);
        EXPECT_EQ(box_texts(), c.boxes);
        EXPECT_EQ(dir.names(), c.names);
        expect_released();
    }
}

// Hooks of the run's last stop check: a stop raised there, and a signal
// sent there whose handler, should it ever run, raises the stop flag as
// qz's does and notes whether the last file of the run (the report) had
// moved when it ran.
void stop_at_last_check() { prog_stop_requested = 1; }

// Global because a signal handler receives nothing but the signal's number. It is set before the
// handler is installed and not changed while a signal may arrive.
std::string report_at_signal;  // the report's path
// -1 means that the handler has not run, otherwise it holds 0 or 1. The type is one that a handler
// may write while the interrupted code reads it.
volatile std::sig_atomic_t report_moved_at_signal = -1;

void note_signal(int) {
    struct stat st{};
    // The old text "old\n" has 4 bytes and "new report\n" has 11, so any other size than 4 means
    // that the new file has taken the old one's place. Only stat is called, which is allowed
    // inside a signal handler.
    report_moved_at_signal = ::stat(report_at_signal.c_str(), &st) == 0 && st.st_size != 4;
    prog_stop_requested = 1;
}

// raise sends the signal to the calling thread, so with SIGTERM blocked there it stays pending
// instead of running the handler at once.
void signal_at_last_check() { std::raise(SIGTERM); }

TEST_F(RunDriver, AStopAtTheLastCheckKeepsEveryOldFileAndASignalPastItIsHeldAndDropped) {
    const std::string s = script("s.qz", replace_all(trained_script, "vote = 3", "vote = 3 save tree to \"@trees\""));
    report_at_signal = dir.file("r.json");
    const std::vector<run_output> outputs = {
        c_model_output(dir.file("model.c"), s, 1),
        run_output_of_text({"the report", report_at_signal}, [] { return std::string("new report\n"); })};
    const std::vector<std::string> written = {"codes", "model.c", "r.json", "result", "trees"};
    // By default SIGTERM ends the process, so a signal that got through would kill the test
    // program. With this handler it shows up as a failed expectation instead.
    signal_handled_scope noting(SIGTERM, note_signal);
    struct hook_case {
        void (*hook)();
        bool stopped;
    };
    for (const hook_case& c : {hook_case{stop_at_last_check, true}, {signal_at_last_check, false}}) {
        SCOPED_TRACE(c.stopped ? "stop" : "signal");
        // Each round starts again from old files, since the round before may have replaced them.
        for (const std::string& name : written) write_file(dir.file(name), "old\n");
        rec.backend.calls.clear();
        prog_stop_requested = 0;
        report_moved_at_signal = -1;
        run_last_stop_check_hook = c.hook;
        const run_outcome outcome = run_script(owner, s.c_str(), dir.file("result").c_str(), outputs);
        run_last_stop_check_hook = nullptr;
        EXPECT_EQ(outcome, c.stopped ? failed(run_failure::stopped) : written_outcome);
        EXPECT_EQ(run_committed, c.stopped ? 0 : 1);
        // Holds for both rounds: after a stop each file must still have its old text, and after a
        // committed run none may. A mixture, with some files moved and others not, fails either
        // way.
        for (const std::string& name : written) EXPECT_EQ(read_file(dir.file(name)) == "old\n", c.stopped) << name;
        EXPECT_EQ(read_file(dir.file("r.json")), c.stopped ? "old\n" : "new report\n");
        // No temporary file is left.
        std::vector<std::string> names = written;
        names.push_back("s.qz");
        std::sort(names.begin(), names.end());
        EXPECT_EQ(dir.names(), names);
        std::vector<std::string> boxes = {"Processing program", "Testing program"};
        if (!c.stopped) boxes.push_back("Completed program");
        EXPECT_EQ(box_texts(), boxes);
        // The signal came at the last check, was held while the files moved,
        // and was dropped: the run completed whole.
        EXPECT_EQ(report_moved_at_signal, -1);
        // A signal that was merely held would still be pending here and would strike once it was
        // unblocked. The handler's flag alone cannot tell that from one that was dropped.
        sigset_t pending;
        sigpending(&pending);
        EXPECT_FALSE(sigismember(&pending, SIGTERM));
        expect_released();
    }
}

// Raises both stop flags at the encoder's warning, which only testing
// shows here: a stop in the middle of testing.
struct stop_in_testing : recording_backend {
    // The flags go up before the box is recorded, and the box is still passed on, so the warning
    // that caused the stop appears among the recorded texts.
    mb_answer message_box(platform_window owner, const char* text, const char* caption, mb_icon icon,
                          mb_buttons buttons) override {
        if (std::string(caption) == "kelva_encode") {
            kelva_request_stop();
            prog_stop_requested = 1;
        }
        return recording_backend::message_box(owner, text, caption, icon, buttons);
    }
};

// The save files wait for the end of testing: a stop keeps them too.
TEST(RunDriverStop, AStopDuringTestingKeepsTheOldResultAndSaveFiles) {
    temp_dir dir;
    stop_in_testing backend;
    // These tests do without the fixture because its recording backend would take the place of
    // their own. They have to install the backend, and undo that and the flags, themselves.
    platform_install(&backend);
    // The ranges 0 to 7 and 0 to 49 take in the whole training set, so processing gives no warning
    // that would raise the flags early. The test pair 1 1 passes quietly, and the 9 of the second
    // pair exceeds 7 and brings the stop.
    const std::string script = replace_all(trained_script, "test set size = 3\ntest set = 0.5 0.25  3.5 12.25  6.5 42.25\n",
                                           "smallest = 0 0 largest = 7 49\ntest set size = 2\ntest set = 1 1  9 49\n");
    write_file(dir.file("s.qz"), replace_all(script, "@", dir.path + "/"));
    write_file(dir.file("result"), "old result\n");
    write_file(dir.file("codes"), "old codes\n");
    EXPECT_EQ(run_script(nullptr, dir.file("s.qz").c_str(), dir.file("result").c_str()), failed(run_failure::stopped));
    std::vector<std::string> texts;
    for (const recorded_call& box : backend.boxes()) texts.push_back(box.text);
    EXPECT_EQ(texts, (std::vector<std::string>{"Processing program", "Testing program",
                                               "warning: argument out of range: 9\n"}));
    EXPECT_EQ(read_file(dir.file("result")), "old result\n");
    EXPECT_EQ(read_file(dir.file("codes")), "old codes\n");
    // No new name appears, so whatever the run had prepared for its outputs is removed when it
    // stops.
    EXPECT_EQ(dir.names(), (std::vector<std::string>{"codes", "result", "s.qz"}));
    EXPECT_EQ(prog.trees, nullptr);
    prog_stop_requested = 0;
    kelva_stop_requested = 0;
    platform_install(nullptr);
}

TEST(RunDriverStop, AStopDuringTrainingEndsTheRunBeforeTesting) {
    temp_dir dir;
    // Raises the flags when training first shows its status, so the stop falls inside processing
    // and the "Testing program" box is never reached.
    stopping_backend backend;
    platform_install(&backend);
    write_file(dir.file("s.qz"), replace_all(trained_script, "@", dir.path + "/"));
    EXPECT_EQ(run_script(nullptr, dir.file("s.qz").c_str(), dir.file("result").c_str()), failed(run_failure::stopped));
    std::vector<std::string> texts;
    for (const recorded_call& box : backend.boxes()) texts.push_back(box.text);
    EXPECT_EQ(texts, std::vector<std::string>{"Processing program"});
    // There were no old files in this test, so a stopped run must leave none at all.
    EXPECT_FALSE(std::filesystem::exists(dir.file("result")));
    EXPECT_FALSE(std::filesystem::exists(dir.file("codes")));
    EXPECT_EQ(prog.trees, nullptr);
    prog_stop_requested = 0;
    kelva_stop_requested = 0;
    platform_install(nullptr);
}

}  // namespace

// A FIFO output that the checks found with a reader is held open for the
// run's write; a run that ends without writing lets it go, so that the
// reader (in a program that lives on, the editor or Python) sees its end.
TEST_F(RunDriver, AFifoOutputHeldByTheChecksIsLetGoWhenTheRunWritesNothing) {
    const std::string fifo = dir.file("result");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // Without O_NONBLOCK, opening the FIFO for reading would wait for a writer and hang the test.
    // The reader has to be open before the run, so that the run's checks find one.
    const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    // Processing refuses the script once every output was tried.
    const std::string s = script("s.qz", replace_all(trained_script, "quantization = 8 8", "quantization = 8 11000"));
    // The reader accepts 11000 levels, so script ok is true, and it is processing that refuses
    // them. By then the checks have opened the FIFO.
    EXPECT_EQ(run(s, fifo), failed(run_failure::processing_failed));
    char byte;
    // On a nonblocking FIFO with no data, read returns 0 once no writer is left and -1 with EAGAIN
    // while one still holds it, so 0 shows that the run closed its end.
    EXPECT_EQ(::read(reader, &byte, 1), 0) << "a writer still holds the FIFO";
    ::close(reader);
}
