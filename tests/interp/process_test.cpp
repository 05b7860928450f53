/*
 * Feeds small scripts to read_prog and then to process_prog or check_prog, and judges the outcome
 * by the return value, the recorded message boxes and service calls, the global prog record and
 * the files left in a temporary directory. The record and the two stop flags are globals, so a
 * script is read into a freshly reset record, and fixtures and scopes release the record and clear
 * the flags at the end. A recording backend stands in for the platform; its call list is emptied
 * between reading and processing, so that assertions see just what processing did. Loops release
 * the record at the end of each round.
 */
#include "interp/read/parser.h"
#include "interp/process.h"
#include "interp/train/training.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "interp/prog_record.h"
#include "kelva/kelva.h"
#include "platform/recording.h"
#include "tests/interp/stopping_backend.h"
#include "tests/kelva/tree_test_util.h"
#include "tests/support/message_box.h"
#include "tests/support/test_files.h"

namespace {

// Resets the record and reads a script into it; true when it read cleanly.
bool read_script(const std::string& text) {
    reset_prog_record();
    // A tmpfile has no name in the test's directory, so tests that list the directory with
    // dir.names() do not find the script there.
    FILE* f = std::tmpfile();
    std::fwrite(text.data(), 1, text.size(), f);
    // Writing leaves the position at the end of the file. Without the rewind the reader would meet
    // end of file at once, and C also requires a repositioning between writing to and reading from
    // the same stream.
    std::rewind(f);
    int r = read_prog(f);
    std::fclose(f);
    // The reader reports trouble in two places, its return value and a field of the record, and a
    // script counts as clean just when both are zero.
    return r == 0 && prog.script_error == 0;
}

// One domain and one codomain column, four training and two test examples.
const std::string base_function =
    "function domain dimension = 1\n"
    "quantization = 5 5\n"
    "coding = 6:2 6:2\n"
    "training set size = 4\n"
    "training set = 0 0  1 1  2 4  3 9\n"
    "test set size = 2\n"
    "test set = 0.5 0.25  2.5 6.25\n";

// Installs a backend for a scope.
struct backend_scope {
    // The scope does not own the backend. Declare the backend before the scope, so that it is
    // destroyed after the scope has uninstalled it.
    explicit backend_scope(platform_backend* backend) { platform_install(backend); }
    // The record is released while the test's backend is still installed, so any platform call
    // made by the release still reaches it. The stop flags are cleared because a flag left at 1
    // would stop the processing of the next test.
    ~backend_scope() {
        release_prog_record();
        prog_stop_requested = 0;
        kelva_stop_requested = 0;
        platform_install(nullptr);
    }
    // The destructor of a copy would uninstall the backend while the first scope still relies on
    // it.
    backend_scope(const backend_scope&) = delete;
    backend_scope& operator=(const backend_scope&) = delete;
};

// Passed as owner window so that has_owner in a recorded box tells messages that carry the
// caller's window from those that do not.
platform_window const owner = reinterpret_cast<platform_window>(0x1234);

// TearDown runs before the members are destroyed, so the record is released while the recording
// backend and the directory still exist.
class Processing : public ::testing::Test {
protected:
    recording_scope rec;
    temp_dir dir;

    void TearDown() override {
        release_prog_record();
        prog_stop_requested = 0;
        kelva_stop_requested = 0;
    }

    // Replaces each "@" by the directory and a slash, so "@codes" becomes the path of "codes" in
    // the directory. Expected messages go through the same replacement, which lets a case name its
    // paths before the directory is known.
    std::string in_dir(const std::string& text) const { return replace_all(text, "@", dir.path + "/"); }

    // Reads the script (with "@" standing for the test's directory) and
    // processes it, or only checks it when `entry` is check_prog.
    int16_t process(const std::string& script, int16_t (*entry)(platform_window) = process_prog) {
        // An EXPECT, since ASSERT cannot return from a function that gives a value; a script that
        // fails to read is still processed after the failure is noted.
        EXPECT_TRUE(read_script(in_dir(script)));
        rec.backend.calls.clear();
        return entry(owner);
    }

    // Gives an empty record when no box was shown: back() on an empty vector is undefined, while a
    // comparison with an empty record just fails.
    recorded_call last_box() const {
        auto boxes = rec.backend.boxes();
        return boxes.empty() ? recorded_call{} : boxes.back();
    }
};

// A script that must be refused, with the text of the box that says why. The name serves only the
// trace of a failure.
struct stop_case {
    const char* name;
    std::string script;
    std::vector<std::pair<std::string, std::string>> files;  // written before the run
    std::string message;                                     // "@" stands for the directory
};

// A refused script has to give 0 and end with a box that carries the owner window. Each case runs
// through both entries, so a new check must be reached by check_prog as well as by process_prog.
TEST_F(Processing, EachCheckStopsWithItsMessage) {
    // One coding of five vectors with six bits each. The scripts here have two columns, so a file
    // with this text runs out before column 2 gets its coding.
    const std::string two_codes = "vectors=5, width=6, range=0,3\n000000\n100000\n110000\n111000\n111100\n";
    // Each script is complete but for one point. A width of 2 bits has four patterns, fewer than
    // the five levels asked of the walk. Six output bits need six trees, so a file of two is
    // short. Leaves count from 0, so "5" reads the last of six input bits and "6" is past them.
    // The case with a single example gives its ranges itself, because one value per column would
    // make them empty, which is an error of its own.
    const std::vector<stop_case> cases = {
        {"no tree size", base_function + "tree max epochs = 0\n", {},
         "either tree size or tree load file must be specified\n"},
        {"no coding",
         "function domain dimension = 1 quantization = 5 5 training set size = 2 training set = 0 0 1 1 "
         "tree size = 4\n",
         {}, "either coding+quantization or code load file must be specified.\n"},
        {"constant column",
         "function domain dimension = 1 quantization = 5 5 coding = 6:2 6:2 training set size = 2 "
         "training set = 0 7 1 7 test set size = 1 test set = 2 7 tree size = 4\n",
         {}, "largest value must be greater than smallest value, column 2\n"},
        {"given range empty", base_function + "largest = 1 9 smallest = 1 0\ntree size = 4\n", {},
         "largest value must be greater than smallest value, column 1\n"},
        {"walk fails",
         "function domain dimension = 1 quantization = 5 5 coding = 2:1 6:2 training set size = 2 "
         "training set = 0 0 1 1 tree size = 4\n",
         {}, "random walk failed for dimension 1\n"},
        {"too few codings", base_function + "load coding from \"@codes\"\ntree size = 4\n", {{"codes", two_codes}},
         "too few codings in file '@codes'\n"},
        {"too few trees", base_function + "tree load tree from \"@trees\"\n", {{"trees", "0 1 &;\n1 2 |;\n"}},
         "too few trees in file '@trees'\n"},
        {"leaf past the input", base_function + "tree load tree from \"@trees\"\n",
         {{"trees", "5 ;\n5 ;\n5 ;\n5 ;\n5 ;\n!5 6 &;\n"}}, "a tree in file '@trees' reads bit 6, past the 6 input bits\n"},
        {"one example to train on",
         "function domain dimension = 1 quantization = 5 5 coding = 6:2 6:2 training set size = 1 "
         "training set = 0 0 largest = 1 1 smallest = 0 0 tree size = 4 max epochs = 3\n",
         {}, "training needs at least 2 training examples\n"},
        {"no examples for the range",
         "function domain dimension = 1 quantization = 5 5 coding = 6:2 6:2 training set size = 0 "
         "tree size = 4\n",
         {}, "no training examples to take the range of column 1 from\n"},
    };
    // The check before a run stops where processing would, with its message.
    for (auto entry : {process_prog, check_prog})
        for (const stop_case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (entry == check_prog ? " (check)" : ""));
            // Written again in every round, so a case does not depend on what an earlier one left
            // under the same name.
            for (const auto& [name, text] : c.files) write_file(dir.file(name), text);
            EXPECT_EQ(process(c.script, entry), 0);
            recorded_call shown = last_box();
            EXPECT_THAT(shown, box(in_dir(c.message), "qz process_prog()", mb_icon::exclamation));
            // These messages belong to the caller's window, unlike the file errors in the next
            // test, which are shown without an owner.
            EXPECT_TRUE(shown.has_owner);
            release_prog_record();
        }
}

TEST_F(Processing, FilesThatDoNotOpenAreReportedBeforeAnyWork) {
    // Covers loading and saving, for codings and for trees. The save targets lie in directories
    // that do not exist, so they can be refused without creating anything.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {base_function + "load coding from \"@missing\"\ntree size = 4\n", "@missing"},
        {base_function + "tree size = 4 load tree from \"@missing\"\n", "@missing"},
        {base_function + "tree size = 4 save tree to \"@no/such/dir/t\"\n", "@no/such/dir/t"},
        {base_function + "save coding to \"@no/such/dir/c\"\ntree size = 4\n", "@no/such/dir/c"},
    };
    for (auto entry : {process_prog, check_prog}) {
        for (const auto& [script, name] : cases) {
            SCOPED_TRACE(name + (entry == check_prog ? " (check)" : ""));
            EXPECT_EQ(process(script, entry), 0);
            recorded_call shown = last_box();
            EXPECT_THAT(shown, box(in_dir(name) + ": \n\tNo such file or directory\n", "qz File Error",
                                   mb_icon::exclamation));
            // File errors are shown without the owner, although one was passed in.
            EXPECT_FALSE(shown.has_owner);
            release_prog_record();
        }
        // A save file that cannot be written stops processing before the hourglass.
        process(base_function + "tree size = 4 save tree to \"@no/t\"\n", entry);
        // process() emptied the call list before this run, so a wait_cursor_begin found here could
        // only come from the refused script.
        for (const std::string& service : rec.backend.services()) EXPECT_NE(service, "wait_cursor_begin");
        release_prog_record();
    }
    // Fails if one of the refused runs left an empty target or a temporary file behind.
    EXPECT_EQ(dir.names(), std::vector<std::string>{});
}

TEST_F(Processing, TheCheckMakesWhatTrainingNeedsAndWritesNothing) {
    // An existing save target has to pass the check without being truncated; its text is compared
    // after the run.
    write_file(dir.file("old trees"), "old trees");
    // The target "sub/codes" does not exist but could be created. The check has to accept it and
    // still leave the directory empty.
    std::filesystem::create_directory(dir.file("sub"));
    const std::string script = base_function + "save coding to \"@sub/codes\"\n"
                               "tree size = 4 vote = 3 max epochs = 5 save folded tree to \"@old trees\"\n";
    ASSERT_EQ(process(script, check_prog), 1);
    EXPECT_TRUE(rec.backend.boxes().empty());
    // The coding 6:2 gives each column vectors of 6 bits. With one domain and one codomain column,
    // that makes 6 input and 6 output bits.
    EXPECT_EQ(prog.input_bits, 6);
    EXPECT_EQ(prog.output_bits, 6);
    // Trees are indexed by output bit first and vote second: 6 bits with 3 votes make 18 trees,
    // and the check creates them all.
    for (int i = 0; i < 6; ++i)
        for (int j = 0; j < 3; ++j) EXPECT_NE(prog.trees[i][j], nullptr);
    // Index 3 is the last of the four training examples, so the encoding has reached the end of
    // the set.
    EXPECT_EQ(prog.train_inputs[3].length, 6);
    // Nothing trained, nothing saved, no temporary file.
    for (const std::string& service : rec.backend.services()) EXPECT_NE(service, "status_show");
    // The script asks for folded trees to be saved. Folding belongs to the save, so a check must
    // leave the trees unfolded.
    EXPECT_EQ(prog.trees_folded, 0);
    EXPECT_EQ(dir.names(), (std::vector<std::string>{"old trees", "sub"}));
    EXPECT_EQ(read_file(dir.file("old trees")), "old trees");
    EXPECT_TRUE(std::filesystem::is_empty(dir.file("sub")));
    release_prog_record();

    // A save target that is a directory is refused as opening it would be.
    EXPECT_EQ(process(base_function + "tree size = 4 save tree to \"@sub\"\n", check_prog), 0);
    EXPECT_EQ(last_box().text, dir.file("sub") + ": \n\tIs a directory\n");
}

// On Linux /dev/full opens normally and fails each write with "No space left on device". The
// checks made before processing therefore pass, and the error appears only when the text is
// written.
TEST_F(Processing, ASaveThatFailsIsReportedAndStopsProcessing) {
    if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "no /dev/full on this system";
    const std::vector<std::string> cases = {
        "save coding to \"@codes\"\ntree size = 8 save tree to \"/dev/full\"\n",
        "save coding to \"/dev/full\"\ntree size = 8 save tree to \"@trees\"\n",
    };
    for (const std::string& statements : cases) {
        // The save target that is an ordinary file: "codes" in the first case, "trees" in the
        // second. It is replaced in both, whichever of the two statements names the failing
        // device.
        const std::string other = statements.find("\"@codes\"") != std::string::npos ? "codes" : "trees";
        SCOPED_TRACE(statements);
        write_file(dir.file("codes"), "old codes\n");
        write_file(dir.file("trees"), "old trees\n");
        EXPECT_EQ(process(base_function + statements), 0);
        auto boxes = rec.backend.boxes();
        // Exactly one box: the failure is not reported a second time on the way out.
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_THAT(boxes[0], box("/dev/full: \n\tNo space left on device\n", "qz File Error", mb_icon::exclamation));
        // rfind with position 0 tests only the start of the text, so npos means that the file no
        // longer begins with "old" and has been replaced.
        EXPECT_FALSE(boxes[0].has_owner);
        // A stream takes its text once the other save file is in place.
        EXPECT_EQ(read_file(dir.file(other)).rfind("old", 0), std::string::npos) << other;
        release_prog_record();
    }
    // No temporary file may remain, even though one of the saves failed.
    EXPECT_EQ(dir.names(), (std::vector<std::string>{"codes", "trees"}));
}

// Column 1 holds 1, 4, 2 in the training set and 0.5, 5 in the test set, so its low end is 0.5,
// while the given 99 replaces the 5 found at the top. Column 2 keeps its smallest value 10, and
// the given 40 replaces 30.
TEST_F(Processing, RangesComeFromBothSetsUnlessGiven) {
    ASSERT_EQ(process("function domain dimension = 1 quantization = 5 5 coding = 6:2 6:2\n"
                      "training set size = 3 training set = 1 10  4 20  2 30\n"
                      "test set size = 2 test set = 0.5 15  5 25\n"
                      "largest = 99 40 tree size = 4\n"),
              1);
    EXPECT_FLOAT_EQ(prog.codes[0].low, 0.5f);
    EXPECT_FLOAT_EQ(prog.codes[0].high, 99.0f);
    EXPECT_FLOAT_EQ(prog.codes[1].low, 10.0f);
    EXPECT_FLOAT_EQ(prog.codes[1].high, 40.0f);
}

// The test set reaches 5 and 45, beyond the training values, so the highs of 4 and 30 show that it
// was ignored. The given lows of -1 and 0 still replace the smallest training values 1 and 10.
TEST_F(Processing, RangesFromTheTrainingSetLeaveTheTestSetOut) {
    ASSERT_EQ(process("function domain dimension = 1 quantization = 5 5 coding = 6:2 6:2\n"
                      "training set size = 3 training set = 1 10  4 20  2 30\n"
                      "test set size = 2 test set = 0.5 15  5 45\n"
                      "ranges from training set smallest = -1 0 tree size = 4\n"),
              1);
    EXPECT_FLOAT_EQ(prog.codes[0].low, -1.0f);
    EXPECT_FLOAT_EQ(prog.codes[0].high, 4.0f);
    EXPECT_FLOAT_EQ(prog.codes[1].low, 0.0f);
    EXPECT_FLOAT_EQ(prog.codes[1].high, 30.0f);
}

TEST_F(Processing, EncodesEachExampleIntoJoinedInputAndOutputVectors) {
    ASSERT_EQ(process("function domain dimension = 2 quantization = 4 4 4 coding = 5:2 3:1 4:2\n"
                      "training set size = 3 training set = 0 0 0  1 2 3  3 1 2\n"
                      "tree size = 6 vote = 3\n"),
              1);
    // The two domain columns have widths 5 and 3, which join to 8 input bits; the codomain column
    // has width 4.
    EXPECT_EQ(prog.input_bits, 8);
    EXPECT_EQ(prog.output_bits, 4);
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 3; ++j) EXPECT_NE(prog.trees[i][j], nullptr);
    // Builds the expected vectors apart from processing: kelva_encode turns a value into a level,
    // the level picks a vector of that column's code, and the vectors are joined in column order.
    // Note that training_values is indexed by column first and example second.
    for (int r = 0; r < 3; ++r) {
        bitvec* in[2];
        for (int c = 0; c < 2; ++c)
            in[c] = &prog.codes[c].vectors[kelva_encode(prog.training_values[c][r], &prog.codes[c])];
        bitvec* out[1] = {&prog.codes[2].vectors[kelva_encode(prog.training_values[2][r], &prog.codes[2])]};
        bitvec* want_in = bitvec_join(2, in);
        bitvec* want_out = bitvec_join(1, out);
        EXPECT_EQ(prog.train_inputs[r].length, 8);
        EXPECT_EQ(prog.train_outputs[r].length, 4);
        EXPECT_TRUE(bitvec_same(want_in, &prog.train_inputs[r]));
        EXPECT_TRUE(bitvec_same(want_out, &prog.train_outputs[r]));
        // Joined vectors belong to the caller. The ones they were joined from stay with the codes
        // in the record and must not be deleted here.
        bitvec_delete(want_in);
        bitvec_delete(want_out);
    }
}

// Records which tree training reports each time one begins.
struct training_watch {
    std::vector<training_progress> begun;
    // Static, because the sink is a plain function pointer; the watch comes back through the
    // context. Reports of stages other than begin are dropped, which leaves one entry per tree.
    static void note(void* context, const training_progress& at) {
        if (at.what == training_progress::stage::begin) static_cast<training_watch*>(context)->begun.push_back(at);
    }
};

TEST(ProcessingOrder, TrainsOutputBitByOutputBitAndVoteByVote) {
    // Declared before the scope, so the backend outlives its installation.
    recording_backend quiet;
    backend_scope scope(&quiet);
    training_watch watch;
    set_training_progress_sink(training_watch::note, &watch);
    ASSERT_TRUE(read_script("function domain dimension = 1 quantization = 4 4 coding = 4:1 2:1\n"
                            "training set size = 4 training set = 0 0 1 1 2 2 3 3\n"
                            "tree size = 8 vote = 3 max epochs = 2\n"));
    EXPECT_EQ(process_prog(nullptr), 1);
    // Cleared while watch is still alive; a later training would otherwise write into a local that
    // is gone.
    set_training_progress_sink(nullptr, nullptr);
    std::vector<std::pair<int, int>> order;
    for (const training_progress& at : watch.begun) {
        order.emplace_back(at.output_bit, at.vote);
        // Tree numbers start at 1. The entry has just been added, so the size of the list is the
        // number expected: 1 for the first tree, 6 for the last.
        EXPECT_EQ(at.tree_number, static_cast<int>(order.size()));
        // Two output bits with three votes each.
        EXPECT_EQ(at.tree_count, 6);
    }
    // The bit is the outer loop and the vote the inner one. Saved tree files use the opposite
    // nesting, so the order of training cannot be read off such a file.
    EXPECT_EQ(order, (std::vector<std::pair<int, int>>{{0, 0}, {0, 1}, {0, 2}, {1, 0}, {1, 1}, {1, 2}}));
}

// A script without max epochs is valid: processing gives 1 and no status window appears, which is
// the sign of training used in these tests.
TEST_F(Processing, WithoutEpochsNothingIsTrained) {
    ASSERT_EQ(process(base_function + "tree size = 4\n"), 1);
    for (const std::string& service : rec.backend.services()) EXPECT_NE(service, "status_show");
}

TEST_F(Processing, SavedTreesAndCodesLoadBackIntoTheirPlaces) {
    ASSERT_EQ(process("function domain dimension = 1 quantization = 4 4 coding = 4:1 2:1\n"
                      "save coding to \"@codes\"\n"
                      "training set size = 4 training set = 0 0 1 1 2 2 3 3\n"
                      "tree size = 8 vote = 3 max epochs = 3 save tree to \"@trees\"\n"),
              1);
    // Kept as text because the second script resets the record and replaces its trees.
    std::vector<std::vector<std::string>> trained(2);
    for (int i = 0; i < 2; ++i)
        for (int j = 0; j < 3; ++j) trained[i].push_back(tree_test::text_of(prog.trees[i][j]));
    // Of these copies only the count, width and range are read after the second run. The vectors
    // themselves are compared through the texts taken below, while the record still holds them.
    std::vector<kelva_code> codes(prog.codes, prog.codes + 2);
    std::vector<std::vector<std::string>> vectors(2);
    for (int c = 0; c < 2; ++c)
        for (int k = 0; k < codes[c].vector_count; ++k) {
            char* buffer = nullptr;
            size_t size = 0;
            FILE* f = open_memstream(&buffer, &size);
            bitvec_write(f, &codes[c].vectors[k]);
            // open_memstream sets buffer and size when the stream is flushed or closed, so both
            // are valid only from here on. The buffer is the caller's to free.
            std::fclose(f);
            vectors[c].emplace_back(buffer, size);
            std::free(buffer);
        }

    // The file holds the trees vote by vote: (vote 0, bit 0), (vote 0, bit 1), (vote 1, bit 0), ...
    std::string expected_file;
    for (int j = 0; j < 3; ++j)
        for (int i = 0; i < 2; ++i) expected_file += trained[i][j];
    EXPECT_EQ(read_file(dir.file("trees")), expected_file);

    // No coding, quantization, tree size or examples: widths, ranges and trees all come from the
    // files. The vote count must be repeated, since it tells how the six trees in the file are
    // shared out between two output bits.
    ASSERT_EQ(process("function domain dimension = 1 load coding from \"@codes\"\n"
                      "training set size = 0 tree vote = 3 load tree from \"@trees\"\n"),
              1);
    for (int i = 0; i < 2; ++i)
        for (int j = 0; j < 3; ++j) EXPECT_EQ(tree_test::text_of(prog.trees[i][j]), trained[i][j]) << i << "," << j;
    for (int c = 0; c < 2; ++c) {
        EXPECT_EQ(prog.codes[c].vector_count, codes[c].vector_count);
        EXPECT_EQ(prog.codes[c].width, codes[c].width);
        EXPECT_FLOAT_EQ(prog.codes[c].low, codes[c].low);
        EXPECT_FLOAT_EQ(prog.codes[c].high, codes[c].high);
        for (int k = 0; k < codes[c].vector_count; ++k) {
            char* buffer = nullptr;
            size_t size = 0;
            FILE* f = open_memstream(&buffer, &size);
            bitvec_write(f, &prog.codes[c].vectors[k]);
            std::fclose(f);
            EXPECT_EQ(std::string(buffer, size), vectors[c][k]);
            std::free(buffer);
        }
    }
}

TEST_F(Processing, SavedFoldedTreesAreFoldedOnce) {
    ASSERT_EQ(process(base_function + "tree size = 8 max epochs = 2 save folded tree to \"@trees\"\n"), 1);
    // The trees in the record are folded too, not just the saved text, so printing them must give
    // the file's content.
    EXPECT_EQ(prog.trees_folded, 1);
    std::string saved;
    for (int i = 0; i < prog.output_bits; ++i) saved += tree_test::text_of(prog.trees[i][0]);
    EXPECT_EQ(read_file(dir.file("trees")), saved);
}

TEST_F(Processing, LoadingAndSavingOneFileKeepsItsContent) {
    // Makes the two files that the second script both loads and saves.
    ASSERT_EQ(process(base_function + "save coding to \"@codes\"\ntree size = 8 save tree to \"@trees\"\n"), 1);
    const std::string codes = read_file(dir.file("codes"));
    const std::string trees = read_file(dir.file("trees"));
    // Without these two checks, two empty files would compare equal and the test would prove
    // nothing.
    ASSERT_FALSE(codes.empty());
    ASSERT_FALSE(trees.empty());
    // Each file is source and target at once, so it has to be read completely before it is
    // replaced.
    ASSERT_EQ(process(base_function + "load coding from \"@codes\"\nsave coding to \"@codes\"\n"
                                      "tree load tree from \"@trees\" save tree to \"@trees\"\n"),
              1);
    EXPECT_EQ(read_file(dir.file("codes")), codes);
    EXPECT_EQ(read_file(dir.file("trees")), trees);
    EXPECT_EQ(dir.names(), (std::vector<std::string>{"codes", "trees"}));
}

// Uses no fixture, since Processing installs a recording backend of its own and this test needs
// one that stops the run.
TEST(ProcessingStop, AStopDuringTrainingLeavesTheSaveFilesAsTheyWere) {
    temp_dir dir;
    stopping_backend backend;
    backend_scope scope(&backend);
    write_file(dir.file("trees"), "old trees\n");
    write_file(dir.file("codes"), "old codes\n");
    ASSERT_TRUE(read_script(replace_all(base_function + "save coding to \"@codes\"\n"
                                                        "tree size = 8 vote = 3 max epochs = 50 save tree to \"@trees\"\n",
                                        "@", dir.path + "/")));
    EXPECT_EQ(process_prog(nullptr), 0);
    int trainings = 0;
    for (const std::string& service : backend.services()) trainings += service == "status_show";
    // The script asks for 18 trees, 6 output bits with 3 votes. One training begun means that the
    // stop also ended the loops around it.
    EXPECT_EQ(trainings, 1);
    // A stop is the user's wish and not an error, so processing gives 0 without a message.
    EXPECT_TRUE(backend.boxes().empty());
    EXPECT_EQ(read_file(dir.file("trees")), "old trees\n");
    EXPECT_EQ(read_file(dir.file("codes")), "old codes\n");
    EXPECT_EQ(dir.names(), (std::vector<std::string>{"codes", "trees"}));
}

TEST_F(Processing, AStopBeforeTheTreesAreMadeMakesNone) {
    ASSERT_TRUE(read_script(base_function + "tree size = 4\n"));
    // The flag is raised between reading and processing, so processing meets it from its start.
    prog_stop_requested = 1;
    EXPECT_EQ(process_prog(owner), 0);
    // The array of trees is there, but its slots are still null. Code that walks the trees after a
    // stop has to expect that.
    ASSERT_NE(prog.trees, nullptr);
    EXPECT_EQ(prog.trees[0][0], nullptr);
    EXPECT_TRUE(rec.backend.boxes().empty());
}

TEST_F(Processing, SetsThatDoNotMatchTheirSizesAreRefused) {
    struct bad_set {
        const char* name;
        std::string script;
        // Changes the record after reading, for sizes that the script itself does not give; null
        // when the script already holds the mismatch.
        void (*spoil)();
        std::string message;
    };
    const std::vector<bad_set> cases = {
        {"training size without set",
         "function domain dimension = 1 quantization = 5 5 coding = 6:2 6:2 training set size = 3 tree size = 4\n",
         nullptr, "training set size given without a training set\n"},
        {"test size without set",
         "function domain dimension = 1 quantization = 5 5 coding = 6:2 6:2 training set size = 2 "
         "training set = 0 0 1 1 test set size = 5 tree size = 4\n",
         nullptr,
         "test set size given without a test set\n"},
        {"negative training size", base_function + "tree size = 4\n", [] { prog.training_size = -2; },
         "training set size must not be negative\n"},
        {"negative test size", base_function + "tree size = 4\n", [] { prog.test_size = -1; },
         "test set size must not be negative\n"},
    };
    for (const bad_set& c : cases) {
        SCOPED_TRACE(c.name);
        read_script(c.script);  // the reader may refuse them already; processing must too
        if (c.spoil) c.spoil();
        rec.backend.calls.clear();
        EXPECT_EQ(process_prog(owner), 0);
        EXPECT_EQ(last_box().text, c.message);
        // Negative sizes are put back to 0 so that the release does not work with a negative
        // count.
        prog.training_size = prog.training_size < 0 ? 0 : prog.training_size;
        prog.test_size = prog.test_size < 0 ? 0 : prog.test_size;
        release_prog_record();
    }
}

// Library memory holds the records of up to 10,920 training examples and
// groups of up to 16,380 trees.
std::string training_set_of(int rows) {
    std::string script = "function domain dimension = 1 quantization = 5 5 coding = 6:2 6:2\n"
                         "training set size = " + std::to_string(rows) + " training set =";
    // The values cycle, so row 8 is "1 3". Both columns vary however many rows there are, with
    // ranges 0 to 6 and 0 to 4, and the script stays short.
    for (int r = 0; r < rows; ++r) script += " " + std::to_string(r % 7) + " " + std::to_string(r % 5);
    return script + "\ntree size = 4 save tree to \"@trees\"\n";
}

std::string votes_of(int votes) {
    // One input bit, one output bit and trees of size 1 keep everything else minimal, so the vote
    // count alone decides how long the group of trees is.
    return "function domain dimension = 1 quantization = 2 2 coding = 1:1 1:1\n"
           "training set size = 2 training set = 0 0 1 1\n"
           "tree size = 1 save tree to \"@trees\" vote = " + std::to_string(votes) + "\n";
}

TEST_F(Processing, TheLargestArraysThatLibraryMemoryHoldsAreTaken) {
    // The example arrays are not bound by a piece: past its 10,920 records too.
    for (int rows : {10920, 10921, 40000}) {
        ASSERT_EQ(process(training_set_of(rows)), 1) << rows;
        EXPECT_TRUE(rec.backend.boxes().empty());
        // Looks at the last example, which would be missing if the array ended early.
        EXPECT_EQ(prog.train_inputs[rows - 1].length, 6);
        EXPECT_EQ(prog.train_outputs[rows - 1].length, 6);
        release_prog_record();
    }
    ASSERT_EQ(process(votes_of(16379)), 1);
    EXPECT_TRUE(rec.backend.boxes().empty());
    // Votes count from 0, so this is the last of the 16379 trees.
    EXPECT_NE(prog.trees[0][16378], nullptr);
}

TEST_F(Processing, ArraysLargerThanLibraryMemoryEndTheProgramCleanly) {
    for (const std::string& script : {votes_of(16381)}) {
        ASSERT_TRUE(read_script(in_dir(script)));
        rec.backend.calls.clear();
        // Running out of library memory ends the program, which arrives here as a program_ended
        // exception. A normal return from process_prog, whatever its value, is therefore a
        // failure.
        try {
            process_prog(owner);
            ADD_FAILURE() << "processing went on";
        } catch (const program_ended& end) {
            EXPECT_EQ(end.code, 0);
        }
        EXPECT_THAT(last_box(), box("Could not allocate requested memory", "kelva", mb_icon::error));
        // The script names a save target, and the program must end before that file is created.
        EXPECT_TRUE(dir.names().empty());
        release_prog_record();
    }
}

}  // namespace
