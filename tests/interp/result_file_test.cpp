/*
 * Checks the text that test_prog writes for a processed script, down to the digits, tabs and line
 * ends. The fixture writes codings and trees to files and has a script load them, so nothing is
 * trained and each computed field can be worked out by hand. Its test() method reads, processes,
 * folds the trees and then tests, in that order, and leaves the global prog record filled, so that
 * a test can call test_prog again with another path or with the stop flag set.
 */
#include "interp/test/result_file.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "interp/read/parser.h"
#include "interp/process.h"
#include "interp/prog_record.h"
#include "platform/recording.h"
#include "tests/support/message_box.h"
#include "tests/support/test_files.h"

namespace {

// Trees of one input bit: the bit itself, and the two constants.
constexpr const char* same = "0 ;\n";
// Postfix notation: bit 0, its negation, then "or", which gives 1 for either input.
constexpr const char* one = "0 !0 |;\n";
// The same two leaves joined by "and", which gives 0 for either input.
constexpr const char* zero = "0 !0 &;\n";

platform_window const owner = reinterpret_cast<platform_window>(0x99);

// Codes and trees come from files, so every output is known in advance.
class ResultFile : public ::testing::Test {
protected:
    recording_scope rec;
    temp_dir dir;
    bool written = false;  // what the last test's test_prog gave

    void TearDown() override { release_prog_record(); }

    // Reads and processes the script, then tests into "result"; gives the file.
    std::string test(const std::string& codes, const std::string& trees, const std::string& script,
                     const std::string& tree_statements = "") {
        write_file(dir.file("codes"), codes);
        write_file(dir.file("trees"), trees);
        // The codings bring their own ranges, so no training examples are needed and the set size
        // can be 0.
        std::string text = "function " + script + " load coding from \"" + dir.file("codes") +
                           "\" training set size = 0\ntree load tree from \"" + dir.file("trees") + "\" " +
                           tree_statements + "\n";
        reset_prog_record();
        FILE* f = std::tmpfile();
        std::fwrite(text.data(), 1, text.size(), f);
        std::rewind(f);
        EXPECT_EQ(read_prog(f), 0);
        std::fclose(f);
        EXPECT_EQ(prog.script_error, 0);
        if (process_prog(owner) != 1) {
            ADD_FAILURE() << "processing stopped";
            return {};
        }
        fold_all_trees();
        // Drops what reading and processing recorded, so that the boxes a test sees come from
        // test_prog alone.
        rec.backend.calls.clear();
        written = test_prog(owner, dir.file("result").c_str());
        // Read whether or not test_prog succeeded; `written` tells the two apart.
        return read_file(dir.file("result"));
    }
};

TEST_F(ResultFile, HoldsTheTestValuesTheirLevelsAndTheComputedFields) {
    // Eleven levels over 0 to 10 lie 1 apart. The value 3.7 takes level 3, so a value between two
    // levels goes to the lower one and not to the nearer.
    std::string codes = "vectors=11, width=4, range=0,10\n";
    for (const char* v : {"0000", "1000", "1100", "1110", "1111", "0111", "0011", "0001", "1001", "1101", "0101"})
        codes += std::string(v) + "\n";
    // Three levels over 0 to 1 lie 0.5 apart. Both output trees are constant 1, so the computed
    // bits are 11, which is level 2 and decodes to 1.000000 in every row.
    codes += "vectors=3, width=2, range=0,1\n00\n10\n11\n";
    std::string file = test(codes, std::string(one) + one,
                            "domain dimension = 1 test set size = 2 test set = 3.7 0.5  -1 1");
    EXPECT_EQ(file,
              "1\r\n"
              "3.700000 3\t0.500000 1\t1.000000 2\r\n"
              "-1.000000 0\t1.000000 2\t1.000000 2\r\n");
    EXPECT_TRUE(written);
    // The value below the domain's range is warned about and taken as level 0;
    // the codomain's largest value takes the last level without a warning.
    auto boxes = rec.backend.boxes();
    EXPECT_THAT(boxes, ElementsAre(box("warning: argument out of range: -1\n", "kelva_encode", mb_icon::exclamation)));
}

TEST_F(ResultFile, EachOutputBitIsTheMajorityOfItsVotes) {
    struct vote_case {
        std::vector<const char*> trees;
        std::string computed;  // the computed fields for x = 0 and x = 1
    };
    // One output bit with three votes takes three trees. For same, one, zero the votes are 0 1 0
    // at x = 0, which gives 0, and 1 1 0 at x = 1, which gives 1. The other cases move the
    // deciding tree to other places.
    const std::vector<vote_case> cases = {
        {{same, one, zero}, "0.000000 0|1.000000 1"},
        {{one, one, zero}, "1.000000 1|1.000000 1"},
        {{zero, same, zero}, "0.000000 0|0.000000 0"},
        {{same, same, one}, "0.000000 0|1.000000 1"},
        {{one, same, one}, "1.000000 1|1.000000 1"},
        {{zero, one, same}, "0.000000 0|1.000000 1"},
    };
    const std::string codes = "vectors=2, width=1, range=0,1\nvectors=2, width=1, range=0,1\n";
    for (const vote_case& c : cases) {
        SCOPED_TRACE(c.computed);
        std::string trees;
        for (const char* t : c.trees) trees += t;
        std::string file = test(codes, trees, "domain dimension = 1 test set size = 2 test set = 0 0 1 1", "vote = 3");
        auto bar = c.computed.find('|');
        EXPECT_EQ(file, "1\r\n0.000000 0\t0.000000 0\t" + c.computed.substr(0, bar) + "\r\n" +
                            "1.000000 1\t1.000000 1\t" + c.computed.substr(bar + 1) + "\r\n");
        release_prog_record();
    }
}

TEST_F(ResultFile, TreeGroupsFollowTheCodomainColumnsInOrder) {
    // Column 2 (width 3) takes tree groups 0 to 2, column 3 (width 2) groups 3 and 4.
    // Group bits 1 1 0 decode to level 2 of column 2; bits 1 0 lie at distance 1
    // from both levels of column 3, and the tie goes to the lowest level.
    const std::string codes =
        "vectors=2, width=1, range=0,1\n"
        "vectors=4, width=3, range=0,3\n000\n100\n110\n111\n"
        "vectors=2, width=2, range=-4,4\n00\n11\n";
    // With one vote per output bit, the five trees are groups 0 to 4 in file order.
    std::string file = test(codes, std::string(one) + one + zero + one + zero,
                            "domain dimension = 1 codomain dimension = 2 test set size = 1 test set = 1 3 4");
    // A row holds the domain value, the given codomain values and then the computed ones, each
    // followed by its level. Given and computed fields differ in both columns, so mixing them up
    // would show.
    EXPECT_EQ(file, "2\r\n1.000000 1\t3.000000 3\t4.000000 1\t2.000000 2\t-4.000000 0\r\n");
}

TEST_F(ResultFile, WithoutATestSetHoldsOnlyTheFirstLine) {
    const std::string codes = "vectors=2, width=1, range=0,1\nvectors=2, width=1, range=0,1\n"
                              "vectors=2, width=1, range=0,1\n";
    EXPECT_EQ(test(codes, std::string(one) + one, "domain dimension = 1 codomain dimension = 2"), "2\r\n");
    EXPECT_TRUE(written);
}

TEST_F(ResultFile, AFileThatCannotBeCreatedIsReportedAndNothingIsWritten) {
    const std::string codes = "vectors=2, width=1, range=0,1\nvectors=2, width=1, range=0,1\n";
    // A first run that succeeds fills the record, so the failure below can only come from the
    // path.
    test(codes, one, "domain dimension = 1 test set size = 1 test set = 0 0");
    ASSERT_TRUE(written);
    const std::string path = dir.file("no/such/dir/result");
    rec.backend.calls.clear();
    EXPECT_FALSE(test_prog(owner, path.c_str()));
    auto boxes = rec.backend.boxes();
    ASSERT_EQ(boxes.size(), 1u);
    // This box differs from the one for a failed write: another title, no icon, no reason, and it
    // carries the owner.
    EXPECT_THAT(boxes[0], box("Cannot open " + path + " ", "QZ File Error", mb_icon::none));
    EXPECT_TRUE(boxes[0].has_owner);
    EXPECT_EQ(rec.backend.services(), std::vector<std::string>{"message_box"});
}

// Opening /dev/full succeeds and writing to it fails, so this reaches the error path behind a
// successful open.
TEST_F(ResultFile, AWriteThatFailsIsReportedWithTheReason) {
    if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "no /dev/full on this system";
    const std::string codes = "vectors=2, width=1, range=0,1\nvectors=2, width=1, range=0,1\n";
    test(codes, one, "domain dimension = 1 test set size = 1 test set = 0 0");
    rec.backend.calls.clear();
    EXPECT_FALSE(test_prog(owner, "/dev/full"));
    auto boxes = rec.backend.boxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_THAT(boxes[0], box("/dev/full: \n\tNo space left on device\n", "qz File Error", mb_icon::exclamation));
}

TEST_F(ResultFile, AStopKeepsTheOldFileAndIsNotReported) {
    const std::string codes = "vectors=2, width=1, range=0,1\nvectors=2, width=1, range=0,1\n";
    // This local hides the fixture's member of the same name: here it is the text of the file, not
    // the success flag.
    const std::string written = test(codes, one, "domain dimension = 1 test set size = 1 test set = 0 0");
    ASSERT_EQ(written, "1\r\n0.000000 0\t0.000000 0\t1.000000 1\r\n");
    write_file(dir.file("result"), "old\n");
    rec.backend.calls.clear();
    // Raised only after test() is done, because processing would stop on it too.
    prog_stop_requested = 1;
    const bool stopped_written = test_prog(owner, dir.file("result").c_str());
    // Cleared by hand, since this fixture's TearDown releases the record but does not touch the
    // flag.
    prog_stop_requested = 0;
    EXPECT_FALSE(stopped_written);
    EXPECT_TRUE(rec.backend.boxes().empty());
    EXPECT_EQ(read_file(dir.file("result")), "old\n");
    // The stopped run may not leave a partly written temporary file beside the old result.
    EXPECT_EQ(dir.names(), (std::vector<std::string>{"codes", "result", "trees"}));
}

}  // namespace
