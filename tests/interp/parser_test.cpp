/*
 * Feeds script texts to read_prog and checks what a read leaves behind: its return value, the
 * global record prog, and the message boxes caught by the recording backend. A text reaches the
 * reader through a temporary file; the reader fills prog, taking arrays from library memory, and
 * the caught boxes are compared as plain strings. Because prog, the recorded calls, the hints and
 * library memory outlive a single read, tests that read several scripts release and reset the
 * record in between, and clear calls or hints where they compare them case by case. Sets kept in
 * data files are written to a temporary directory, which "@" stands for in the tables.
 */
#include "interp/read/parser.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "interp/hints.h"
#include "interp/hints.h"
#include "interp/read/lexer.h"
#include "interp/prog_record.h"
#include "interp/read/data_file_record.h"
#include "interp/test/results.h"
#include "kelva/kelva.h"
#include "kelva/memory.h"
#include "platform/recording.h"
#include "tests/support/message_box.h"
#include "tests/support/test_files.h"

namespace {

// Deleter that lets read() hold its FILE in a unique_ptr. Closing a stream made by tmpfile() also
// removes the file, and the unique_ptr does this even when read_prog ends by throwing
// program_ended.
struct file_closer {
    void operator()(FILE* f) const { std::fclose(f); }
};

// Gives back what the reader put into the record and resets it.
void free_reader_arrays() {
    // The release works on the global record, so it must come before the reset. The other way
    // round the array pointers would be gone, and the checks of library_memory_empty() would find
    // blocks still in use.
    release_prog_record();
    prog = prog_record{};
}

// No block open and no array on the heap.
bool library_memory_empty() { return kelva_mem_in_use() == 0; }

// Fixture for the reader's tests. A test starts with an empty record, and TearDown() releases what
// its last read took. A test that reads more than once has to call free_reader_arrays() itself in
// between, as read() does not.
class ScriptReader : public ::testing::Test {
protected:
    // gtest builds a new fixture for each test, so this scope, and the calls it records, last for
    // one test. Within a test the calls pile up until they are cleared by hand.
    recording_scope rec;

    // A plain overwrite with no release: it relies on the previous test having given its arrays
    // back in TearDown().
    void SetUp() override { prog = prog_record{}; }
    void TearDown() override { free_reader_arrays(); }

    // Runs read_prog on the text as on a script file. The result is 1 when the reader gave up and
    // 0 when it read on to the end; errors that it counts in prog.script_error and reads past
    // still give 0.
    int read(const std::string& text) {
        std::unique_ptr<FILE, file_closer> f(std::tmpfile());
        std::fwrite(text.data(), 1, text.size(), f.get());
        // C requires a repositioning between writing to a stream and reading from it. The rewind
        // does that and puts the reader at the first byte.
        std::rewind(f.get());
        return read_prog(f.get());
    }

    // Gives the texts of the recorded boxes in the order they were shown, and checks on the way
    // that each has the reader's caption, icon and button and no owner window. It does not suit
    // the box for exhausted memory, whose caption and icon differ and would fail these checks.
    std::vector<std::string> messages() const {
        std::vector<std::string> out;
        for (const recorded_call& box : rec.backend.boxes()) {
            // These have to be EXPECT: gtest's ASSERT macros return without a value, which does
            // not compile in a function that returns a vector.
            EXPECT_EQ(box.caption, "qz read_prog()");
            EXPECT_EQ(box.icon, mb_icon::exclamation);
            EXPECT_EQ(box.buttons, mb_buttons::ok);
            EXPECT_FALSE(box.has_owner);
            out.push_back(box.text);
        }
        return out;
    }
};

using strings = std::vector<std::string>;

// A function section of two columns that needs nothing more.
const std::string two_columns = "function domain dimension = 1\nquantization = 4 4\ncoding = 5:2 5:2\n";

TEST_F(ScriptReader, AcceptsBothSectionOrders) {
    EXPECT_EQ(read("function domain dimension = 1 quantization = 4 4 coding = 5:2 5:2 tree size = 10"), 0);
    // The script gives no codomain dimension, which then counts as 1: 1 domain column + 1 codomain
    // column = 2 columns, and so two elements in each list.
    EXPECT_EQ(prog.column_count, 2);
    EXPECT_EQ(prog.codomain_count, 1);
    EXPECT_EQ(prog.tree_size, 10);
    // Without this the checks after the second read could pass on values the first read left in
    // the record.
    free_reader_arrays();
    EXPECT_EQ(read("tree size = 10 function domain dimension = 1 quantization = 4 4 coding = 5:2 5:2"), 0);
    EXPECT_EQ(prog.column_count, 2);
    EXPECT_EQ(prog.tree_size, 10);
    EXPECT_EQ(prog.min_correct_given, 0);
    EXPECT_EQ(prog.ranges_from_training, 0);
    EXPECT_TRUE(messages().empty());
    EXPECT_EQ(prog.script_error, 0);
}

// Reads one script with both sections and compares the record field by field. It has 2 domain
// columns and 1 codomain column, so each list holds 3 elements and each row of a set 3 values.
TEST_F(ScriptReader, FillsTheRecord) {
    const char* script =
        "# two inputs, one output\n"
        "function domain dimensions = 2 codomain dimension = 1\n"
        "quantization = 4 5 6\n"
        "coding = 5:2 3:1 4:4\n"
        "largest = 1 2.5 -3.\n"
        "smallest = -1 0 -7\n"
        "training set size = 2\n"
        "training set = 1 2 3\n"
        "               4 5 6\n"
        "test set size = 1\n"
        "test set = 0.5 -0.5 1\n"
        "save coding to \"codes out.txt\"\n"
        "load coding from \"codes.txt\"\n"
        "ranges from training set\n"
        "tree\n"
        "size = 40 minimum correct = 7 max epochs = 30 vote = 3\n"
        "save folded tree to \"folded.txt\"\n"
        "load tree from \"trees.txt\"\n"
        "save tree to \"plain.txt\"\n";
    // Both load statements draw a warning here, and a warning does not change the result.
    EXPECT_EQ(read(script), 0);
    EXPECT_EQ(prog.domain_count, 2);
    EXPECT_EQ(prog.codomain_count, 1);
    EXPECT_EQ(prog.column_count, 3);
    const int16_t levels[] = {4, 5, 6}, widths[] = {5, 3, 4}, distances[] = {2, 1, 4};
    const float highs[] = {1, 2.5f, -3}, lows[] = {-1, 0, -7};
    for (int c = 0; c < 3; ++c) {
        EXPECT_EQ(prog.codes[c].vector_count, levels[c]);
        EXPECT_EQ(prog.codes[c].width, widths[c]);
        EXPECT_EQ(prog.coding_distances[c], distances[c]);
        EXPECT_EQ(prog.codes[c].high, highs[c]);
        EXPECT_EQ(prog.codes[c].low, lows[c]);
        // Reading a load statement only notes the file's name. The codes have their width, level
        // count and range by now, but no vectors yet.
        EXPECT_EQ(prog.codes[c].vectors, nullptr);
    }
    // Rows in the script, columns in the record.
    for (int c = 0; c < 3; ++c) {
        // The rows 1 2 3 and 4 5 6 are stored turned: column 1, counted from 0, holds 2 and then
        // 5.
        EXPECT_EQ(prog.training_values[c][0], float(c + 1));
        EXPECT_EQ(prog.training_values[c][1], float(c + 4));
    }
    EXPECT_EQ(prog.test_values[0][0], 0.5f);
    EXPECT_EQ(prog.test_values[1][0], -0.5f);
    EXPECT_EQ(prog.test_values[2][0], 1.0f);
    EXPECT_EQ(prog.training_size, 2);
    // The "given" flags record that a statement was present, apart from its value, so a stated
    // value can be told from a default.
    EXPECT_EQ(prog.training_size_given, 1);
    EXPECT_EQ(prog.test_size, 1);
    EXPECT_EQ(prog.test_size_given, 1);
    EXPECT_EQ(prog.quantization_given, 1);
    EXPECT_EQ(prog.coding_given, 1);
    EXPECT_EQ(prog.largest_given, 1);
    EXPECT_EQ(prog.smallest_given, 1);
    EXPECT_EQ(prog.code_save_file, "codes out.txt");
    EXPECT_EQ(prog.code_load_file, "codes.txt");
    // The warning calls the tree size statement ignored, yet the record still holds its 40. Code
    // that uses the record has to look at tree_load_file as well, not at tree_size alone.
    EXPECT_EQ(prog.tree_size, 40);
    EXPECT_EQ(prog.min_correct, 7);
    EXPECT_EQ(prog.min_correct_given, 1);
    EXPECT_EQ(prog.ranges_from_training, 1);
    EXPECT_EQ(prog.max_epochs, 30);
    EXPECT_EQ(prog.vote_count, 3);
    EXPECT_EQ(prog.tree_load_file, "trees.txt");
    EXPECT_EQ(prog.tree_save_file, "plain.txt");
    // Plain and folded saves share one file name and one flag. The plain save is the later
    // statement here, so it takes the name and sets the flag back to 0.
    EXPECT_EQ(prog.save_folded, 0);
    // Once a set has been read to its end it is reached through training_values or test_values,
    // and set_arrays is null again.
    for (int c = 0; c < 3; ++c) EXPECT_EQ(prog.set_arrays[c], nullptr);
    EXPECT_EQ(messages(), (strings{"warning: coding(s) will be read from file 'codes.txt',\n\t"
                                   "coding and quantization statements ignored.\n",
                                   "qz: warning: tree(s) will be read from file 'trees.txt',\n\t"
                                   "tree size statement ignored, line 18.\n"}));
}

// Statements are repeated with different values, and the record must hold the last ones: coding
// 5:2 6:3 and then 7:1 8:8 leaves the widths 7 and 8. A second set replaces the first and is not
// appended to it, so row 0 holds 3 and 4.
TEST_F(ScriptReader, LaterStatementsReplaceEarlierOnes) {
    EXPECT_EQ(read("function domain dimension = 1\n"
                   "coding = 5:2 6:3 coding = 7:1 8:8 quantization = 4 4 quantization = 9 10\n"
                   "training set size = 1 training set = 1 2 training set = 3 4\n"
                   "tree save tree to \"a\" save folded tree to \"b\" size = 3 size = 5"),
              0);
    EXPECT_EQ(prog.codes[0].width, 7);
    EXPECT_EQ(prog.codes[1].width, 8);
    EXPECT_EQ(prog.coding_distances[1], 8);
    EXPECT_EQ(prog.codes[0].vector_count, 9);
    EXPECT_EQ(prog.training_values[0][0], 3.0f);
    EXPECT_EQ(prog.training_values[1][0], 4.0f);
    EXPECT_EQ(prog.tree_save_file, "b");
    EXPECT_EQ(prog.save_folded, 1);
    EXPECT_EQ(prog.tree_size, 5);
    EXPECT_TRUE(messages().empty());
    // The first set's arrays went back when the second replaced them.
    free_reader_arrays();
    // The release can give back just what the record still points to. Had the second training set
    // overwritten the first one's pointers without freeing the arrays, they would show here as
    // memory in use.
    EXPECT_TRUE(library_memory_empty());
}

// One script with what reading it must leave: the result, the error count and the boxes in order.
// The tests that use it run their cases on one fixture and clean up between them.
struct message_case {
    const char* name;
    std::string script;
    int result;  // of read_prog
    // This is neither the result nor the number of boxes. Two columns with too few levels show two
    // boxes but count 1, a parse error counts 1 and also gives result 1, and an even vote stops
    // the reading with 0 here.
    int16_t script_error;
    strings boxes;
};

TEST_F(ScriptReader, MessagesWithTheirKindsAndLines) {
    const message_case cases[] = {
        // Header: the line of the integer just read.
        {"domain below 1", "function domain dimension =\n\n0\nquantization = 4 tree size = 1", 1, 0,
         {"number of domain dimensions must be at least 1, line 3.\n"}},
        {"codomain below 1", "function domain dimension = 1\ncodomain dimension = -2\n", 1, 0,
         {"number of codomain dimensions must be at least 1, line 2.\n"}},
        // End of a list: the line of the token after it.
        {"too many quantization levels",
         "function domain dimension = 1\nquantization = 4 4 4\n\ncoding = 5:2 5:2 tree size = 1", 0, 1,
         {"too many elements in quantization list on line 4.\n"}},
        {"too few, list last in the script", "tree size = 1\n" + two_columns + "largest = 1\n\n", 0, 1,
         {"too few elements in largest list on line 7.\n"}},
        {"too many smallest", two_columns + "smallest = 1 2 3\ntree size = 1", 0, 1,
         {"too many elements in smallest list on line 5.\n"}},
        {"too few coding pairs", "function domain dimension = 1\ncoding = 5:2\n\n\ntree size = 1", 0, 1,
         {"too few elements in coding list on line 5.\n"}},
        {"quantization levels below 2", "function domain dimension = 1\nquantization = 1 -3 tree size = 1", 0, 1,
         {"must have at least 2 quantization levels, column 1.\n",
          "must have at least 2 quantization levels, column 2.\n"}},
        {"each coding test on its own", "function domain dimension = 1\ncoding = 0:0 2:3 tree size = 1", 0, 1,
         {"coding width must be at least 1, column 1.\n", "coding distance must be at least 1, column 1.\n",
          "coding distance must not be greater than coding width, column 2.\n"}},
        {"elements past the columns are counted, not checked",
         "function domain dimension = 1\nquantization = 4 4 0 tree size = 1", 0, 1,
         {"too many elements in quantization list on line 2.\n"}},
        // Warnings at "=": the line of the "=".
        {"quantization after load coding",
         "function domain dimension = 1 load coding from \"c.txt\"\nquantization\n=\n4 4 tree size = 1", 0, 0,
         {"warning: coding(s) will be read from file 'c.txt',\n\tquantization statement ignored, line 3.\n"}},
        {"coding after load coding", "function domain dimension = 1 load coding from \"c\"\ncoding =\n5:2 5:2 tree size = 1",
         0, 0, {"warning: coding(s) will be read from file 'c',\n\tcoding statement ignored, line 2.\n"}},
        {"load coding after quantization",
         "function domain dimension = 1 quantization = 4 4\nload coding from \"c\" tree size = 1", 0, 0,
         {"warning: coding(s) will be read from file 'c',\n\tcoding and quantization statements ignored.\n"}},
        // Sets.
        {"training set before its size", "function domain dimension = 1\ntraining set = 1 2\ntraining set size = 1", 1,
         0, {"training set defined before size.\n"}},
        {"test set before its size", "tree size = 1 function domain dimension = 1 test set = 1 2", 1, 0,
         {"test set defined before size.\n"}},
        {"extra rows", "function domain dimension = 2 training set size = 2 training set = 1 2 3 4 5 6 7 8 9 tree size = 1",
         0, 0, {"warning: extra elements in training set ignored.\n"}},
        {"incomplete last row", "function domain dimension = 2 test set size = 2 test set = 1 2 3 4 5 6 7 tree size = 1",
         0, 0, {"warning: extra elements in test set ignored.\n"}},
        {"too few rows", "function domain dimension = 2 training set size = 2 training set = 1 2 3 4 5 tree size = 1",
         0, 1, {"too few elements in training set.\n"}},
        {"exact rows", "function domain dimension = 2 test set size = 2 test set = 1 2 3 4 5 6 tree size = 1", 0, 0, {}},
        // Tree statements: the line of the last token read.
        {"tree size below 1", "tree\nsize =\n0\n" + two_columns, 0, 1, {"qz: tree size too small, line 3.\n"}},
        {"tree size after load tree", "tree load tree from \"t\"\nsize = 3\n" + two_columns, 0, 0,
         {"warning: tree(s) will be read from file 't',\n\ttree size statement ignored, line 2.\n"}},
        {"load tree after tree size", "tree size = 3\nload tree from\n\"t\"\n" + two_columns, 0, 0,
         {"qz: warning: tree(s) will be read from file 't',\n\ttree size statement ignored, line 3.\n"}},
        {"vote 3", two_columns + "tree size = 1 vote = 3", 0, 0, {}},
        {"vote even", two_columns + "tree size = 1\nvote =\n4\nmax epochs = 2", 1, 0, {"vote number must be odd, line 6.\n"}},
        {"vote 0", two_columns + "tree vote = 0", 1, 0, {"vote number must be odd, line 4.\n"}},
        {"vote negative", two_columns + "tree vote = -3", 1, 0, {"vote number must be odd, line 4.\n"}},
        // Syntax errors: the line of the offending token.
        {"no tree section", two_columns + "\n", 1, 1, {"parse error, line 5.\n"}},
        {"no function section", "tree size = 1\n", 1, 1, {"parse error, line 2.\n"}},
        {"empty script", "", 1, 1, {"parse error, line 1.\n"}},
        {"header without statements", "function domain dimension = 1\ntree size = 1", 1, 1, {"parse error, line 2.\n"}},
        {"tree statement in the function section", "function domain dimension = 1\nquantization = 4 4\nsave tree to \"t\"",
         1, 1, {"parse error, line 3.\n"}},
        {"coding statement in the tree section", "tree size = 1\n\nsave coding to \"c\"\n" + two_columns, 1, 1,
         {"parse error, line 3.\n"}},
        {"unknown word", two_columns + "tree size = 1\nSize = 2", 1, 1, {"parse error, line 5.\n"}},
        {"tokens after both sections", two_columns + "tree size = 1\ntree size = 2", 1, 1, {"parse error, line 5.\n"}},
        {"real in a quantization list: the list check runs first",
         "function domain dimension = 1\nquantization = 4\n2.5 tree size = 1", 1, 1,
         {"too few elements in quantization list on line 3.\n", "parse error, line 3.\n"}},
        {"set check before the parse error", "function domain dimension = 1 training set size = 2\ntraining set = 1 2\nvote",
         1, 1, {"too few elements in training set.\n", "parse error, line 3.\n"}},
        {"set without values", "function domain dimension = 1 training set size = 1 training set =\ntree size = 1", 1, 1,
         {"parse error, line 2.\n"}},
        {"pair cut short", "function domain dimension = 1 coding = 5:2 5\n: tree size = 1", 1, 1,
         {"parse error, line 2.\n"}},
        // A lexical error stops at once, without the list check.
        {"lexical error ends a list", "function domain dimension = 1\nquantization = 4\n\x01", 1, 0,
         {"unrecognized character '\x01', line 3.\n"}},
        {"newline in a file name", "tree load tree from \"t\n\"", 1, 0, {"newline in string, line 1.\n"}},
        // What would otherwise read or write outside an array.
        {"set size 0", "function domain dimension = 1 training set size = 0 training set = 1 2 tree size = 1", 0, 0,
         {"warning: extra elements in training set ignored.\n"}},
        {"negative set size", "function domain dimension = 1 test set size = -4 test set = 1 2 tree size = 1", 0, 0,
         {"warning: extra elements in test set ignored.\n"}},
        {"size grown after its set",
         "function domain dimension = 1 training set size = 1 training set = 1 2 training set size = 5 tree size = 1", 0,
         1, {"training set size changed after training set.\n"}},
        {"size shrunk after its set",
         "function domain dimension = 1 training set size = 2 training set = 1 2 3 4 training set size = 1 tree size = 1",
         0, 0, {}},
        {"size without its set: left to processing", "tree size = 1 function domain dimension = 1 test set size = 3", 0,
         0, {}},
    };
    for (const message_case& c : cases) {
        // Each case needs an empty record: file names, sizes or an error count from the case
        // before would change which warnings appear and what script_error holds.
        free_reader_arrays();
        // messages() goes through the calls recorded so far, so the boxes of earlier cases have to
        // go first.
        rec.backend.calls.clear();
        EXPECT_EQ(read(c.script), c.result) << c.name;
        EXPECT_EQ(messages(), c.boxes) << c.name;
        EXPECT_EQ(prog.script_error, c.script_error) << c.name;
    }
}

// Sizes 0 and -1 add one error each, which makes 2. The good size after them is stored but does
// not take the errors back, so a script that ends with a valid value still counts as faulty.
TEST_F(ScriptReader, TreeSizeErrorsAddUp) {
    EXPECT_EQ(read(two_columns + "tree size = 0 size = -1 size = 3"), 0);
    EXPECT_EQ(prog.script_error, 2);
    EXPECT_EQ(prog.tree_size, 3);
}

// The name is cut, but the rest of it is still consumed up to the closing quote: the quantization
// statement after it is read as usual and draws its own warning. Record and message hold the same
// cut name.
TEST_F(ScriptReader, LongFileNameInAMessageIsCutToTheTokenLimit) {
    std::string name(5000, 'f');
    EXPECT_EQ(read("function domain dimension = 1 load coding from \"" + name + "\" quantization = 4 4 tree size = 1"), 0);
    std::string kept(token_text_limit, 'f');
    EXPECT_EQ(prog.code_load_file, kept);
    EXPECT_EQ(messages(), (strings{"warning: coding(s) will be read from file '" + kept +
                                   "',\n\tquantization statement ignored, line 1.\n"}));
}

TEST_F(ScriptReader, ValuesBeyondTheListsAreNeverStored) {
    // Far more elements than columns or rows: counted, dropped, and never
    // turned into a negative index by a 16-bit counter.
    std::string many;
    // 70,000 is past both 32,767 and 65,535, so a 16-bit counter, signed or unsigned, would have
    // wrapped before the end of the list.
    for (int i = 0; i < 70000; ++i) many += "3 ";
    // The training set asks for 2 rows of 2 columns, so 4 values are kept and 69,996 dropped. The
    // surplus levels count as an error and the surplus set values draw a warning; neither stops
    // the reading.
    EXPECT_EQ(read("function domain dimension = 1 quantization = " + many + "training set size = 2 training set = " +
                   many + "tree size = 1"),
              0);
    // A list or set that is too long is reported once at its end, not once for each surplus
    // element.
    EXPECT_EQ(messages(), (strings{"too many elements in quantization list on line 1.\n",
                                   "warning: extra elements in training set ignored.\n"}));
    // The last column and the last row still hold the values that belong there, so the surplus has
    // not overwritten them.
    EXPECT_EQ(prog.codes[1].vector_count, 3);
    EXPECT_EQ(prog.training_values[1][1], 3.0f);
}

// What library memory cannot hold ends the program as exhausted memory
// does, before anything is written outside an array: a set beyond one
// piece, sets beyond all blocks, columns beyond one piece.
TEST_F(ScriptReader, WhatLibraryMemoryCannotHoldEndsTheProgram) {
    // The first script asks for 299 + 1 = 300 columns of 16,000 floats, which is 19,200,000 bytes
    // at 4 bytes each. The second asks for 32,767 + 32,767 = 65,534 columns, a sum that no longer
    // fits a signed 16-bit number.
    const char* scripts[] = {
        "function domain dimension = 299 training set size = 16000 training set = 1 tree size = 1",
        "function domain dimension = 32767\ncodomain dimension = 32767 quantization = 4",
    };
    for (const char* script : scripts) {
        rec.backend.calls.clear();
        // The end of the program arrives here as an exception, so the test can go on and look at
        // what was shown and what is still allocated.
        EXPECT_THROW(read(script), program_ended) << script;
        auto boxes = rec.backend.boxes();
        // ASSERT, because the next line takes boxes[0]. The boxes are read directly, as messages()
        // would object to this box's caption and icon.
        ASSERT_EQ(boxes.size(), 1u) << script;
        EXPECT_THAT(boxes[0], box("Could not allocate requested memory", "kelva", mb_icon::error));
        // The read may have taken column arrays before it ended; they are released here so that
        // the check after the loop sees only what the reader lost track of.
        free_reader_arrays();
    }
    EXPECT_TRUE(library_memory_empty());
}

// The per-column arrays hold as many columns as their compact entries fit
// one piece of library memory: 3,276, whatever the width of a record here.
TEST_F(ScriptReader, ColumnsUpToTheCompactLimitAreRead) {
    // 3,275 domain columns + the default codomain column = 3,276. One level is too few for that
    // many columns, but a list that is too short is only reported and counted, so the result is
    // still 0.
    EXPECT_EQ(read("function domain dimension = 3275 quantization = 2 tree size = 1"), 0);
    EXPECT_EQ(prog.column_count, 3276);
}

// The \x01 stops the reading when 2 of the 100 * 2 = 200 values have been read. The unfinished set
// must not reach training_values, where it would look complete, and its arrays must be given back.
TEST_F(ScriptReader, StoppedReadGivesBackItsPendingSet) {
    EXPECT_EQ(read("function domain dimension = 1 training set size = 100 training set = 1 2 \x01"), 1);
    for (int c = 0; c < prog.column_count; ++c) {
        EXPECT_EQ(prog.set_arrays[c], nullptr);
        EXPECT_EQ(prog.training_values[c], nullptr);
    }
    free_reader_arrays();
    EXPECT_TRUE(library_memory_empty());
}

TEST_F(ScriptReader, EachReadStartsTheLexerAfresh) {
    EXPECT_EQ(read("tree size = 1 \x01"), 1);
    rec.backend.calls.clear();
    // The failed read counted as an error and stored a tree size, so the record is put back to its
    // empty state as well.
    free_reader_arrays();
    EXPECT_EQ(read("\ntree\nsize ="), 1);
    EXPECT_EQ(messages(), (strings{"parse error, line 3.\n"}));
}

// ------------------------------------------------------------- sets from files

// The sizes and the values of both sets, column by column.
struct sets_snapshot {
    int32_t training_size, test_size;
    std::vector<std::vector<float>> training, test;
    // Floats are compared exactly, with no tolerance. A value such as 0.1 therefore has to become
    // the same float whether the script or a file gives it.
    bool operator==(const sets_snapshot&) const = default;
};

// Copies the values out of library memory, so a snapshot stays valid after free_reader_arrays(). A
// set with a size above 0 must have been read: a size statement without its set is accepted by the
// reader and would leave no arrays to copy from.
sets_snapshot snapshot() {
    sets_snapshot s{prog.training_size, prog.test_size, {}, {}};
    for (int c = 0; c < prog.column_count; ++c) {
        s.training.emplace_back(prog.training_values[c], prog.training_values[c] + prog.training_size);
        s.test.emplace_back(prog.test_values[c], prog.test_values[c] + prog.test_size);
    }
    return s;
}

// Reads the same numbers twice, first written in the script and then from files, and expects equal
// snapshots. The files vary the format on purpose: commas under a line of names, then tabs, a
// comment line and CR LF line ends.
TEST_F(ScriptReader, SetsFromFilesFillTheRecordAsSetsInTheScript) {
    temp_dir dir;
    write_file(dir.file("train.csv"), "x1,x2,y\n0.1,2,-3.25\n4,1.5e-3,70\n");
    write_file(dir.file("test.csv"), "# one row\r\n0.5\t-0.5\t1\r\n");
    EXPECT_EQ(read("function domain dimension = 2\ntraining set size = 2 training set = 0.1 2 -3.25 4 1.5e-3 70\n"
                   "test set size = 1 test set = 0.5 -0.5 1. tree size = 1"),
              0);
    // Taken before the release, as the next read fills the same global record.
    sets_snapshot in_script = snapshot();
    free_reader_arrays();
    EXPECT_EQ(read("function domain dimension = 2\ntraining set from \"" + dir.file("train.csv") +
                   "\"\ntest set size = 1 test set from \"" + dir.file("test.csv") + "\" tree size = 1"),
              0);
    EXPECT_TRUE(messages().empty());
    // The second script states no training set size. The file's row count takes its place and
    // counts as given.
    EXPECT_EQ(prog.training_size_given, 1);
    EXPECT_EQ(snapshot(), in_script);
    for (int c = 0; c < 3; ++c) EXPECT_EQ(prog.set_arrays[c], nullptr);
}

// Every file read keeps its record; a set's file now is its last one,
// unless a set written in the script came after it.
TEST_F(ScriptReader, TheFileASetComesFromIsItsLastUnlessTheScriptReplacedIt) {
    temp_dir dir;
    // Both files hold 2 rows. A set written in the script after a file can use that size without
    // stating one, which is why 1 2 3 4 is a complete set of 2 rows in 2 columns.
    write_file(dir.file("a.csv"), "5 2\n3 4\n");
    write_file(dir.file("b.csv"), "5 6\n7 8\n");
    const std::string head = "function domain dimension = 1 ";
    const struct {
        const char* name;
        std::string sets;
        // Number of files read, including those whose set was replaced later: a file followed by a
        // set in the script leaves 1 record although the set no longer comes from a file.
        size_t records;
        std::string training;  // empty: none
        std::string test;
    } cases[] = {
        {"one file each", "training set from \"@a.csv\" test set from \"@b.csv\"", 2, "@a.csv", "@b.csv"},
        {"the later file", "training set from \"@a.csv\" training set from \"@b.csv\"", 2, "@b.csv", ""},
        {"the script after a file", "training set from \"@a.csv\" training set = 1 2 3 4", 1, "", ""},
        {"a file after the script", "training set size = 2 training set = 1 2 3 4 training set from \"@b.csv\"", 1,
         "@b.csv", ""},
        {"the other set's rows in the script", "training set from \"@a.csv\" test set size = 1 test set = 1 2", 1,
         "@a.csv", ""},
        {"a file again after the script", "test set from \"@a.csv\" test set = 1 2 3 4 test set from \"@b.csv\"", 2,
         "", "@b.csv"},
    };
    // Turns "no file" into an empty string, so that it can be compared with the table.
    // data_file_of_set gives null when the set does not come from a file now.
    const auto path_of = [](const char* set) {
        const data_file_record* file = data_file_of_set(prog.data_files, set);
        return file ? file->path : std::string();
    };
    for (const auto& c : cases) {
        free_reader_arrays();
        ASSERT_EQ(read(replace_all(head + c.sets + " tree size = 1", "@", dir.path + "/")), 0) << c.name;
        EXPECT_EQ(prog.data_files.size(), c.records) << c.name;
        // An empty entry contains no "@", so it stays empty and matches the null case of path_of.
        EXPECT_EQ(path_of("training"), replace_all(c.training, "@", dir.path + "/")) << c.name;
        EXPECT_EQ(path_of("test"), replace_all(c.test, "@", dir.path + "/")) << c.name;
    }
}

// A stated size must agree with the file's row count, whichever comes first. The check runs when
// the second of the two is read, so the message gives that statement's line, and a disagreement
// stops the reading instead of being counted.
TEST_F(ScriptReader, SetFilesWithTheirSizesAndErrors) {
    temp_dir dir;
    write_file(dir.file("two.csv"), "5 2\n3 4\n");
    write_file(dir.file("one.csv"), "5 2\n");
    write_file(dir.file("bad.csv"), "x y\n1 2\n\n3\n");
    // The name has a tab between "t" and "ab.csv". The file is opened under that name, while the
    // message shows the tab as \x09.
    write_file(dir.file("t\tab.csv"), "5 2\n");
    const message_case cases[] = {
        {"size before, agreeing", "function domain dimension = 1 training set size = 2 training set from \"@two.csv\"", 0,
         0, {}},
        {"size after, agreeing", "function domain dimension = 1 test set from \"@two.csv\" test set size = 2", 0, 0, {}},
        {"size before, not agreeing", "function domain dimension = 1 training set size = 3\ntraining set from \"@two.csv\"",
         1, 0, {"training set size is 3, but '@two.csv' holds 2 rows, line 2.\n"}},
        {"size after, not agreeing", "function domain dimension = 1 test set from \"@one.csv\"\ntest set size =\n0", 1, 0,
         {"test set size is 0, but '@one.csv' holds 1 row, line 3.\n"}},
        {"a name is shown with its control bytes escaped",
         "function domain dimension = 1 test set from \"@t\tab.csv\"\ntest set size = 2", 1, 0,
         {"test set size is 2, but '@t\\x09ab.csv' holds 1 row, line 2.\n"}},
        {"a bad row stops reading", "function domain dimension = 1\ntraining set from \"@bad.csv\" tree size = 1", 1, 0,
         {"@bad.csv, line 4: 1 value, 2 expected.\n"}},
        {"a set in the script replaces a file's", "function domain dimension = 1 training set from \"@two.csv\"\n"
         "training set = 5 6 7 8 training set size = 2", 0, 0, {}},
        {"a file's set replaces one in the script", "function domain dimension = 1 training set size = 2 training set = 5 6 "
         "7 8\ntraining set from \"@two.csv\"", 0, 0, {}},
    };
    for (const message_case& c : cases) {
        free_reader_arrays();
        rec.backend.calls.clear();
        // A script that is to succeed needs a tree section, added here. The failing ones stop
        // before a missing section could matter, so they are run as they stand.
        int result = read(replace_all(c.script, "@", dir.path + "/") + (c.result == 0 ? " tree size = 1" : ""));
        EXPECT_EQ(result, c.result) << c.name;
        strings expected;
        for (const std::string& box : c.boxes) expected.push_back(replace_all(box, "@", dir.path + "/"));
        EXPECT_EQ(messages(), expected) << c.name;
        EXPECT_EQ(prog.script_error, c.script_error) << c.name;
    }
    // These values come from the last case, where the file's set replaces 5 6 7 8: row 1 of column
    // 1 is 4 from the file and would be 8 from the script. A case added at the end of the table
    // has to leave the same values.
    EXPECT_EQ(prog.training_size, 2);
    EXPECT_EQ(prog.training_values[1][1], 4.0f);
    free_reader_arrays();
    EXPECT_TRUE(library_memory_empty());
}

// "with header" and "without header" say what the first line is; every
// file read is kept for the line that tells the user.
TEST_F(ScriptReader, SetFilesWithOrWithoutHeaderAndWhatWasRead) {
    temp_dir dir;
    // The first line is numeric, so it can be read as names or as data. Left to guess, the reader
    // takes 0,1 as names and finds 2 rows; "without header" makes it a row and gives 3.
    write_file(dir.file("numbered.csv"), "0,1\n5,6\n7,8\n");
    const std::string base = "function domain dimension = 1 training set from \"" + dir.file("numbered.csv") + "\"";
    const struct {
        const char* name;
        std::string script;
        int result;
        size_t rows;
        strings names;
        strings boxes;
    } cases[] = {
        {"guessed", base + " tree size = 1", 0, 2, {"0", "1"}, {}},
        {"with header", base + " with header tree size = 1", 0, 2, {"0", "1"}, {}},
        {"without header", base + " without\nheader tree size = 1", 0, 3, {}, {}},
        {"with, no header word", base + "\nwith tree size = 1", 1, 0, {}, {"parse error, line 2.\n"}},
    };
    for (const auto& c : cases) {
        free_reader_arrays();
        rec.backend.calls.clear();
        results_reset();
        // run_hints() is compared with exactly one hint, so hints from an earlier case must not
        // remain.
        hints_reset();
        EXPECT_EQ(read(c.script), c.result) << c.name;
        EXPECT_EQ(messages(), c.boxes) << c.name;
        // The failing case has no file record worth comparing. It checks the hint for the word
        // that should follow "with" and goes on to the next case.
        if (c.result != 0) {
            EXPECT_EQ(run_hints(), strings{"line 2: expected header after with"}) << c.name;
            continue;
        }
        // ASSERT, because the next line refers to the first record.
        ASSERT_EQ(prog.data_files.size(), 1u) << c.name;
        const data_file_record& f = prog.data_files[0];
        EXPECT_EQ(f.set, "training");
        EXPECT_EQ(f.path, dir.file("numbered.csv"));
        EXPECT_EQ(f.rows, c.rows) << c.name;
        EXPECT_EQ(f.columns, 2);
        EXPECT_EQ(f.names, c.names) << c.name;
        // The size of the set follows the rows counted after the header was decided, so it is 3
        // and not 2 when the first line is data.
        EXPECT_EQ(prog.training_size, static_cast<int16_t>(c.rows)) << c.name;
    }
    free_reader_arrays();
    EXPECT_TRUE(library_memory_empty());
}

TEST_F(ScriptReader, ASetFileIsNamedRelativeToTheCurrentDirectoryAndMayBeMissing) {
    temp_dir dir;
    write_file(dir.file("rows.csv"), "5 2\n");
    // The current directory belongs to the whole process. It is put back before the checks, since
    // a failing ASSERT leaves the function at once and would otherwise leave later tests in a
    // directory that is about to go.
    std::string previous = std::filesystem::current_path();
    std::filesystem::current_path(dir.path);
    int found = read("function domain dimension = 1 training set from \"rows.csv\" tree size = 1");
    free_reader_arrays();
    int missing = read("function domain dimension = 1\ntest set from \"gone.csv\" tree size = 1");
    // Asked for while the directory is current, as the system may spell the path differently from
    // dir.path, for example when that leads through a symbolic link. The message is compared with
    // this spelling.
    const std::string here = std::filesystem::current_path().string();
    std::filesystem::current_path(previous);
    EXPECT_EQ(found, 0);
    EXPECT_EQ(missing, 1);
    auto boxes = rec.backend.boxes();
    // One box for two reads: the file that exists was read without a message.
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_THAT(boxes[0], box("gone.csv (" + here + "/gone.csv): \n\tNo such file or directory\n", "qz read_prog()", mb_icon::exclamation));
}

// A set's columns are not bound by a piece of library memory (16,379 rows
// of reals), whether written in the script or read from a file.
TEST_F(ScriptReader, SetsPastOnePieceAreReadWhole) {
    temp_dir dir;
    // More than the 16,379 reals of one piece, and more than 32,767, so a signed 16-bit row count
    // or index would fail as well.
    const int rows = 40000;
    std::string file, written = "function domain dimension = 1 training set size = 40000 training set =";
    for (int r = 0; r < rows; ++r) {
        file += std::to_string(r % 1000) + " " + std::to_string(r % 9) + "\n";
        written += " " + std::to_string(r % 1000) + " " + std::to_string(r % 9);
    }
    write_file(dir.file("big.csv"), file);
    for (const std::string& script :
         {"function domain dimension = 1 training set from \"" + dir.file("big.csv") + "\" tree size = 1",
          written + " tree size = 1"}) {
        ASSERT_EQ(read(script), 0) << (rec.backend.boxes().empty() ? "" : rec.backend.boxes()[0].text);
        EXPECT_TRUE(rec.backend.boxes().empty());
        ASSERT_EQ(prog.training_size, rows);
        // The last row is 39,999, so the columns end in 39,999 % 1000 = 999 and 39,999 % 9 = 3. A
        // set cut short or read out of step would not end in this pair.
        EXPECT_EQ(prog.training_values[0][rows - 1], float((rows - 1) % 1000));
        EXPECT_EQ(prog.training_values[1][rows - 1], float((rows - 1) % 9));
        // Gives the first set back before the second is read; otherwise its arrays would be lost
        // and show up in the final check.
        free_reader_arrays();
    }
    EXPECT_TRUE(library_memory_empty());
}

// A file with more rows than library memory could hold is refused at the
// first row past what it holds, whatever follows.
TEST_F(ScriptReader, ASetFileStopsAtTheFirstRowLibraryMemoryCannotHold) {
    kelva_mem_set_total(size_t{300} * 65536);
    // What the set may take beside the column arrays the header takes.
    const size_t rows_held = (kelva_mem_array_room() - 65536) / (2 * sizeof(float));
    temp_dir dir;
    std::string rows;
    // The <= writes one row more than fits, so the reader is refused at that row. If it read on,
    // the line of words behind it would give a message about a bad row instead.
    for (size_t r = 0; r <= rows_held; ++r) rows += "5 2\n";
    write_file(dir.file("big.csv"), rows + "this line is never read\n");
    // The script has no tree section and needs none, as the program ends inside the set statement.
    EXPECT_THROW(read("function domain dimension = 1 training set from \"" + dir.file("big.csv") + "\""), program_ended);
    // rfind with position 0 finds the text at the very start or not at all, so this compares the
    // beginning of the message and leaves the figures after it open.
    EXPECT_EQ(kelva_mem_exhausted_text().rfind("out of library memory: a training set of more than " +
                                                   std::to_string(rows_held) + " rows: its 2 columns take",
                                               0),
              0u)
        << kelva_mem_exhausted_text();
    free_reader_arrays();
    EXPECT_TRUE(library_memory_empty());
}

// ------------------------------------------------------------- one element for the remaining columns

TEST_F(ScriptReader, RepeatMarkRepeatsTheElementBeforeItToFillTheList) {
    // Two domain columns and the default codomain column make the three columns that the arrays
    // below are sized for.
    const std::string three = "function domain dimension = 2\n";
    struct repeat_case {
        const char* name;
        std::string statements;
        int16_t levels[3], widths[3], distances[3];
        float lows[3], highs[3];
    };
    // The mark stands for as many copies as the columns lack: the column count less the elements
    // written. "16 ... 2" writes 2 elements for 3 columns, so one copy of 16 goes between them and
    // gives 16 16 2. "4 ... 5 6" already writes 3, so the mark adds none. For coding, the pair is
    // what is repeated.
    const repeat_case cases[] = {
        {"every list from its first element",
         "quantization = 4 ... coding = 5:2 ... smallest = -1.5 ... largest = 2 ...", {4, 4, 4}, {5, 5, 5}, {2, 2, 2},
         {-1.5f, -1.5f, -1.5f}, {2, 2, 2}},
        {"from a later element", "quantization = 4 9 ... coding = 5:2 7:1 ... smallest = 0 -1 ... largest = 1 2 3 ...",
         {4, 9, 9}, {5, 7, 7}, {2, 1, 1}, {0, -1, -1}, {1, 2, 3}},
        {"elements after the mark take the last columns",
         "quantization = 16 ... 2 coding = 5:2 ... 3:1 smallest = -1 ...\n0 largest = 1 ... 9", {16, 16, 2}, {5, 5, 3},
         {2, 2, 1}, {-1, -1, 0}, {1, 1, 9}},
        {"the mark may stand for no column", "quantization = 4 ... 5 6 coding = 5:2 6:2 ... 7:3 smallest = 0 1 2 ... "
         "largest = 3 4 5 ...", {4, 5, 6}, {5, 6, 7}, {2, 2, 3}, {0, 1, 2}, {3, 4, 5}},
    };
    for (const repeat_case& c : cases) {
        free_reader_arrays();
        EXPECT_EQ(read(three + c.statements + "\ntree size = 1"), 0) << c.name;
        for (int col = 0; col < 3; ++col) {
            EXPECT_EQ(prog.codes[col].vector_count, c.levels[col]) << c.name << col;
            EXPECT_EQ(prog.codes[col].width, c.widths[col]) << c.name << col;
            EXPECT_EQ(prog.coding_distances[col], c.distances[col]) << c.name << col;
            EXPECT_EQ(prog.codes[col].low, c.lows[col]) << c.name << col;
            EXPECT_EQ(prog.codes[col].high, c.highs[col]) << c.name << col;
        }
    }
    // The calls are not cleared in the loop, so this covers all the cases together.
    EXPECT_TRUE(messages().empty());
}

// Checks where an error is placed when a list has a mark. An element before the mark is tested
// once, in the column it was written for, and not again for its copies; an element after it is
// tested in the column it ends up in.
TEST_F(ScriptReader, RepeatMarkMessages) {
    const std::string three = "function domain dimension = 2\n";
    // In "quantization = 4 ... 1" the 1 belongs to column 3 of three, and the message says so. In
    // "4 4 ... 1 4 4" five elements leave nothing for the mark to fill, so the 1 is simply the
    // third element, and the surplus is reported when the list ends.
    const message_case cases[] = {
        {"the element is checked once", three + "quantization = 1 ...\ntree size = 1", 0, 1,
         {"must have at least 2 quantization levels, column 1.\n"}},
        {"the pair is checked once", three + "coding = 2:3 ...\ntree size = 1", 0, 1,
         {"coding distance must not be greater than coding width, column 1.\n"}},
        {"too many before the mark: the line after it", three + "quantization = 4 4 4 4 ...\n\ntree size = 1", 0, 1,
         {"too many elements in quantization list on line 4.\n"}},
        {"nothing to repeat", three + "largest = ... tree size = 1", 1, 1, {"parse error, line 2.\n"}},
        {"after the mark, checked in its own column", three + "quantization = 4 ... 1 coding = 5:2 ... 2:3\ntree size = 1",
         0, 1, {"must have at least 2 quantization levels, column 3.\n",
                "coding distance must not be greater than coding width, column 3.\n"}},
        {"too many around the mark: the line after it", three + "quantization = 4 4 ... 4 4\n\ntree size = 1", 0, 1,
         {"too many elements in quantization list on line 4.\n"}},
        {"too many: checked as they follow on", three + "quantization = 4 4 ... 1 4 4 tree size = 1", 0, 1,
         {"must have at least 2 quantization levels, column 3.\n", "too many elements in quantization list on line 2.\n"}},
        {"one mark per list", three + "smallest = 1 ...\n2 ... tree size = 1", 1, 1, {"parse error, line 3.\n"}},
        {"two points are no mark", three + "coding = 5:2 ..\ntree size = 1", 1, 1,
         {"too few elements in coding list on line 2.\n", "parse error, line 2.\n"}},
        {"no mark for a set", three + "training set size = 2 training set = 1 2 3 ...", 1, 1,
         {"too few elements in training set.\n", "parse error, line 2.\n"}},
    };
    for (const message_case& c : cases) {
        free_reader_arrays();
        rec.backend.calls.clear();
        EXPECT_EQ(read(c.script), c.result) << c.name;
        EXPECT_EQ(messages(), c.boxes) << c.name;
        // Two boxes may still mean a count of 1: for "coding = 5:2 .." the list check reports too
        // few elements, and then the parse error follows.
        EXPECT_EQ(prog.script_error, c.script_error) << c.name;
    }
}

// ------------------------------------------------------------- hints

TEST_F(ScriptReader, ASyntaxErrorHintsAtWhatWasExpected) {
    // Pairs of a script and the one hint it must give. The hint depends on what has been read: a
    // codomain dimension is offered right after the domain dimension but not after a statement,
    // and "or tree" drops out of the list when the tree section came first.
    const std::pair<std::string, std::string> cases[] = {
        {"quantization = 4", "line 1: expected function or tree"},
        {"function domain dimension = 1\nsize = 4", "line 2: expected codomain dimension, quantization, coding, "
                                                  "training set, test set, smallest, largest, ranges or a save or load statement"},
        {two_columns + "size = 4", "line 4: expected quantization, coding, training set, test set, smallest, largest, "
                                   "ranges, a save or load statement or tree"},
        {"tree size = 4\nquantization = 4", "line 2: expected max epochs, min correct, size, vote, a save statement or function"},
        {"tree size = 4 " + two_columns + "max epochs = 3",
         "line 4: expected quantization, coding, training set, test set, smallest, largest, ranges or a save or load "
         "statement"},
        {two_columns + "ranges from test set", "line 4: expected training after from"},
        {two_columns + "quantization = 2.5", "line 4: expected whole numbers of levels, one for each column"},
        {two_columns + "training set size = 1 training set 1 2", "line 4: expected size, from or = after set"},
        {two_columns + "tree save coding to \"c\"", "line 4: expected tree after save: the codes' files are named in "
                                                   "the function section"},
        {two_columns + "tree load tree \"t\"", "line 4: expected from after tree"},
        {two_columns + "tree vote 3", "line 4: expected = after vote"},
    };
    for (const auto& [script, hint] : cases) {
        free_reader_arrays();
        // Hints are kept outside the record, so free_reader_arrays() does not remove them.
        hints_reset();
        EXPECT_EQ(read(script), 1) << script;
        EXPECT_EQ(run_hints(), strings{hint}) << script;
    }
    // Leaves no hint from the last case behind for a test that runs later in the same process.
    hints_reset();
}

}  // namespace
