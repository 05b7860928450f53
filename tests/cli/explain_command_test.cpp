// qz explain and run's --explain: the shares of hand-made trees, a run's
// report against qz explain on the same rows, and the usage errors.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cmath>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "tests/cli/run_qz.h"
#include "tests/support/test_files.h"

namespace {

using ran = qz_faults::outcome;

ran qz(const temp_dir& dir, const std::vector<std::string>& args) { return qz_faults::run_qz(dir, args); }

// Keeps empty fields in the middle but gives none after a closing separator: "a\nb\n" split at
// '\n' is two lines, which the size checks below count on.
std::vector<std::string> split(const std::string& text, char separator) {
    std::vector<std::string> out;
    std::stringstream in(text);
    for (std::string field; std::getline(in, field, separator);) out.push_back(field);
    return out;
}

// Two domain columns of two bits (bits 0, 1 and 2, 3), level 0 all zeros
// and level 1 all ones; one codomain column of three levels whose third
// bit is 0 in every level.
const std::string codes =
    "vectors=2, width=2, range=0,1\n00\n11\n"
    "vectors=2, width=2, range=0,1\n00\n11\n"
    "vectors=3, width=3, range=0,2\n000\n100\n110\n";

// `training` goes in as it stands between two lines of the script, so it must end with a newline.
// The names "codes" and "trees" are those the first test writes its files under.
std::string load_script(int vote, const std::string& training) {
    return "function domain dimension = 2\n  load coding from \"codes\"\n" + training +
           "  test set size = 0\ntree\n  vote = " + std::to_string(vote) + "\n  load tree from \"trees\"\n";
}

// Without training rows the bits that vary are those that differ between the levels of the code:
// here the first two.
const std::string no_rows = "  training set size = 0\n";
// Levels 1 and 2 only: the first bit is 1 in both, so it is left out too.
const std::string two_rows = "  training set size = 2\n  training set =\n  0 0 1   1 1 2\n";

// GoogleTest makes a new fixture for each test, so no test sees another's files. A skip in SetUp
// also keeps the test's body from running.
class ExplainCommand : public ::testing::Test {
protected:
    void SetUp() override {
        if (!std::filesystem::exists(qz_faults::qz_path)) GTEST_SKIP() << "qz is not built: " << qz_faults::qz_path;
    }
    temp_dir dir;
};

}  // namespace

// Gives qz small trees whose shares can be worked out by hand. A tree is in postfix form, its
// numbers are input bits, and bits 0 and 1 count for column a, 2 and 3 for column b.
TEST_F(ExplainCommand, SharesFollowTheDecisiveLeavesOfTheMajorityOverTheBitsThatVary) {
    struct known {
        const char* what;
        int vote;
        std::string trees;  // vote by vote, output bit by output bit
        std::string training;
        std::string row;
        // Compared as text, so it must be spelled as qz writes it: "0.5", not "0.50".
        std::string shares;  // of columns a and b
    };
    // In the first case output bit 0 reads a and bit 1 reads b, so each column gets half; were the
    // constant third bit counted, a would get 2/3. In the minority case the votes on bit 0 are 1,
    // 1, 0 for the row 1,0: the third tree loses, and its reading of b adds nothing. In "0 2 3 |
    // &" at 1,1 the AND gives one half to bit 0 (a) and the other to the OR, whose leaves are both
    // in b.
    const std::vector<known> cases = {
        {"each bit reads one column; the constant third bit is left out", 1, "0;\n2;\n1;\n", no_rows, "1,0",
         "0.5,0.5"},
        {"the training rows leave the first bit out as well", 1, "0;\n2;\n1;\n", two_rows, "1,0", "0,1"},
        {"a minority tree decides nothing", 3, "0;\n2;\n1;\n0;\n2;\n1;\n2;\n2;\n1;\n", no_rows, "1,0", "0.5,0.5"},
        {"an AND at 0: the child at 0", 1, "0 2 &;\n0 2 3 | &;\n1;\n", no_rows, "1,0", "0,1"},
        {"an AND at 1: both children", 1, "0 2 &;\n0 2 3 | &;\n1;\n", no_rows, "1,1", "0.5,0.5"},
        {"both children at 0: the left one", 1, "0 2 &;\n0 2 3 | &;\n1;\n", no_rows, "0,1", "1,0"},
        {"LEFT and RIGHT pass one child only", 1, "2 0 L;\n0 3 R;\n1;\n", no_rows, "1,1", "0,1"},
    };
    write_file(dir.file("codes"), codes);
    write_file(dir.file("data.csv"), "a,b\n");
    for (const known& c : cases) {
        SCOPED_TRACE(c.what);
        write_file(dir.file("trees"), c.trees);
        write_file(dir.file("load.qz"), load_script(c.vote, c.training));
        write_file(dir.file("data.csv"), "a,b\n" + c.row + "\n");
        // The prediction is the yardstick: the explanation must repeat its lines and its messages
        // and only append the share columns.
        ran predicted = qz(dir, {"predict", "load.qz", "data.csv", "p.csv"});
        ASSERT_EQ(predicted.status, 0) << predicted.err;
        ran explained = qz(dir, {"explain", "load.qz", "data.csv", "e.csv"});
        ASSERT_EQ(explained.status, 0) << explained.err;
        EXPECT_EQ(explained.err, predicted.err);
        const std::vector<std::string> p = split(read_file(dir.file("p.csv")), '\n');
        const std::vector<std::string> e = split(read_file(dir.file("e.csv")), '\n');
        // A header and one row. These must be assertions that end the test, since the lines are
        // indexed next.
        ASSERT_EQ(p.size(), 2u);
        ASSERT_EQ(e.size(), 2u);
        EXPECT_EQ(e[0], p[0] + ",y1_share_a,y1_share_b");
        EXPECT_EQ(e[1], p[1] + "," + c.shares);
    }
}

// A run's report and qz explain give the same shares for the same rows,
// digit for digit, and each column's shares sum to 1.
TEST_F(ExplainCommand, AReportsSharesAreThoseOfQzExplainOnTheTestRows) {
    // Both scripts get the same rows, because the shares leave out output bits that are constant
    // over the training rows; other rows could change the shares of the same trees.
    const std::string training =
        "training set size = 16 training set =\n"
        "0 0 0 0  0 1 1 0  0 2 2 0  0 3 3 0  1 0 1 0  1 1 2 1  1 2 3 2  1 3 4 3\n"
        "2 0 2 0  2 1 3 2  2 2 4 4  2 3 5 6  3 0 3 0  3 1 4 3  3 2 5 6  3 3 6 9\n";
    // The zeros that end each test row only fill the two codomain columns; rows.csv below repeats
    // the domain values alone, in the same order, so row r means the same in both outputs.
    write_file(dir.file("train.qz"),
               "function domain dimension = 2 codomain dimension = 2\n"
               "quantization = 9 ... coding = 12:2 ... smallest = 0 0 0 0 largest = 3 3 6 9\n"
               "save coding to \"codes\"\n" +
                   training +
                   "test set size = 4 test set = 0.5 2.5 0 0  3 3 0 0  1.25 0.75 0 0  2 1 0 0\n"
                   "tree size = 60 vote = 3 max epochs = 8 min correct = 16 save tree to \"trees\"\n");
    // Has to finish first: it writes the codes and trees that load.qz reads.
    ran run = qz(dir, {"run", "train.qz", "r.out", "--seed", "3", "--quiet", "--report", "r.json", "--explain"});
    ASSERT_EQ(run.status, 0) << run.err;
    write_file(dir.file("load.qz"), "function domain dimension = 2 codomain dimension = 2\n"
                                    "load coding from \"codes\"\n" +
                                        training + "tree vote = 3 load tree from \"trees\"\n");
    write_file(dir.file("rows.csv"), "0.5,2.5\n3,3\n1.25,0.75\n2,1\n");
    ran explained = qz(dir, {"explain", "load.qz", "rows.csv", "e.csv"});
    ASSERT_EQ(explained.status, 0) << explained.err;

    const nlohmann::json report = nlohmann::json::parse(read_file(dir.file("r.json")));
    const std::vector<std::string> lines = split(read_file(dir.file("e.csv")), '\n');
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(lines[0], "x1,x2,y1,y1_level,y2,y2_level,y1_share_x1,y1_share_x2,y2_share_x1,y2_share_x2");
    ASSERT_EQ(report["examples"].size(), 4u);
    for (size_t r = 0; r < 4; ++r) {
        SCOPED_TRACE("row " + std::to_string(r));
        const std::vector<std::string> fields = split(lines[r + 1], ',');
        // Two inputs, a value and a level for each of two outputs, then four shares.
        ASSERT_EQ(fields.size(), 10u);
        const nlohmann::json& shares = report["examples"][r]["shares"];
        ASSERT_EQ(shares.size(), 2u);
        for (size_t h = 0; h < 2; ++h) {
            double sum = 0;
            for (size_t c = 0; c < 2; ++c) {
                const double share = shares[h][c].get<double>();
                // The shares start at field 6, two for each output: h = 1, c = 0 is field 8,
                // y2_share_x1. Equality of doubles holds only if both files print enough digits to
                // read back the same number.
                EXPECT_EQ(std::stod(fields[6 + 2 * h + c]), share);
                EXPECT_GE(share, 0.0);
                sum += share;
            }
            // Shares such as thirds are rounded, so their sum may miss 1 by a few last digits.
            EXPECT_NEAR(sum, 1.0, 1e-12);
        }
    }
    // Without --explain the report has no shares.
    ASSERT_EQ(qz(dir, {"run", "train.qz", "r.out", "--seed", "3", "--quiet", "--report", "plain.json"}).status, 0);
    EXPECT_FALSE(nlohmann::json::parse(read_file(dir.file("plain.json")))["examples"][0].contains("shares"));
}

// Status 2 stands for a command line that is refused, 1 for a script that cannot be used for the
// command.
TEST_F(ExplainCommand, UsageErrorsAndRefusals) {
    // Loads neither codes nor trees, which the last case needs to be refused for its script.
    write_file(dir.file("s.qz"), "function domain dimension = 1 quantization = 4 4 coding = 5:1 5:1\ntree size = 3\n");
    write_file(dir.file("data.csv"), "1\n");
    struct usage_case {
        std::vector<std::string> args;
        int status;
        std::string err_start;
    };
    // "./data.csv" shows that OUTPUT and DATA are compared as files, not by their spelling.
    const std::vector<usage_case> cases = {
        {{"run", "s.qz", "out", "--explain"}, 2, "qz: --explain needs --report FILE.json\n"},
        {{"check", "s.qz", "--explain"}, 2, "qz: check takes no option '--explain'\n"},
        {{"explain", "s.qz", "data.csv"}, 2, "qz: explain needs SCRIPT, DATA and OUTPUT\n"},
        {{"explain", "s.qz", "data.csv", "o.csv", "--seed", "1"}, 2, "qz: explain takes no option '--seed'\n"},
        {{"explain", "s.qz", "data.csv", "./data.csv"}, 2,
         "qz: OUTPUT names the same file as DATA: the explanations would overwrite the data\n"},
        {{"explain", "s.qz", "data.csv", "o.csv"}, 1,
         "qz predict_prog(): predictions need a script that loads its codes and its trees"},
    };
    for (const usage_case& c : cases) {
        SCOPED_TRACE(c.args[0] + " " + c.args.back());
        ran o = qz(dir, c.args);
        EXPECT_EQ(o.status, c.status);
        // Only the start is compared, as the last message goes on after the text given here.
        EXPECT_EQ(o.err.substr(0, c.err_start.size()), c.err_start);
    }
    // No refused command may leave an output behind, not even an empty one.
    EXPECT_FALSE(std::filesystem::exists(dir.file("o.csv")));
    EXPECT_FALSE(std::filesystem::exists(dir.file("out")));
}
