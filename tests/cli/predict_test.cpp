// qz predict on saved models and on DATA files as pandas writes them: the
// digits of its values, the model's column names and labels, the header.
#include <gtest/gtest.h>

#include <charconv>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/cli/run_qz.h"
#include "tests/support/test_files.h"

namespace {

using qz_faults::outcome;

outcome qz(const temp_dir& dir, const std::vector<std::string>& args) { return qz_faults::run_qz(dir, args); }

std::string shortest(double value) {
    char text[64];
    return std::string(text, std::to_chars(text, text + sizeof text, value).ptr);
}

// One domain column of 4 levels (bits 00 10 11 01) and one codomain column
// of 3 levels (00 10 11); the trees give level 2 for x at levels 1 and 2,
// level 0 for levels 0 and 3.
std::string codes(const std::string& domain_range, const std::string& codomain_range) {
    return "vectors=4, width=2, range=" + domain_range + "\n00\n10\n11\n01\n" + "vectors=3, width=2, range=" +
           codomain_range + "\n00\n10\n11\n";
}
const std::string trees = "0 ;\n0 !0 |;\n0 !0 |;\n0 !0 |;\n0 !0 &;\n1 ;\n";
const std::string model_script =
    "function domain dimension = 1\n  load coding from \"codes\"\ntree\n  vote = 3\n  load tree from \"trees\"\n";

class Predict : public ::testing::Test {
protected:
    temp_dir dir;
    void SetUp() override {
        if (!std::filesystem::exists(qz_faults::qz_path)) GTEST_SKIP() << "qz is not built: " << qz_faults::qz_path;
    }
    void model(const std::string& code_text) {
        write_file(dir.file("codes"), code_text);
        write_file(dir.file("trees"), trees);
        write_file(dir.file("model.qz"), model_script);
    }
};

// Values keep every digit their float or double has, in the shorter of the
// two notations: a small value is not rounded to six decimals, a large one
// gains no decimals, and each computed value reads back as the double the
// trees' level gives.
TEST_F(Predict, ValuesAreWrittenWithTheDigitsThatReadBackAsThem) {
    model(codes("0,123456789", "5.865e-07,1.173e-06"));
    write_file(dir.file("data.csv"), "5.865e-07\n123456789\n50000000\n0.1\n");
    outcome o = qz(dir, {"predict", "model.qz", "data.csv", "out.csv"});
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.err, "");
    const double low = static_cast<double>(5.865e-07f);
    const float step = static_cast<float>((static_cast<double>(1.173e-06f) - low) / 2);
    const std::string level0 = shortest(low), level2 = shortest(low + 2 * static_cast<double>(step));
    EXPECT_EQ(read_file(dir.file("out.csv")), "x1,y1,y1_level\n"
                                              "5.865e-07," + level0 + ",0\n"
                                              "123456792," + level0 + ",0\n"
                                              "5e+07," + level2 + ",2\n"
                                              "0.1," + level0 + ",0\n");
    EXPECT_EQ(std::stod(level0), low);
}

// Runs a Python program with Debian's pandas in `dir`; false when it failed.
bool python_in(const temp_dir& dir, const std::string& program) {
    write_file(dir.file("make.py"), "import numpy as np, pandas as pd\nrng = np.random.RandomState(3)\n" + program);
    const std::string command = "cd '" + dir.path + "' && /usr/bin/python3 make.py";
    return std::system(command.c_str()) == 0;
}

std::string trained_on(const std::string& file) {
    return "function domain dimension = 2\n  quantization = 6 ...\n  coding = 6:1 ...\n  save coding to \"codes\"\n"
           "  training set from \"" + file + "\"\ntree\n  size = 16\n  max epochs = 2\n  save tree to \"trees\"\n";
}
const std::string two_column_model =
    "function domain dimension = 2\n  load coding from \"codes\"\ntree\n  load tree from \"trees\"\n";

// The lines of a file after its header.
std::string rows_of(const std::string& text) { return text.substr(text.find('\n') + 1); }

struct header_case {
    std::string data;
    std::vector<std::string> options;
    int status;
    std::string out;
    std::string err;
    std::string header;  // the output's first line
    bool reference_rows;  // the rows of the reference output
};

// Runs each case; `reference` is the output whose rows a case may expect.
void check_cases(const temp_dir& dir, const std::vector<header_case>& cases, const std::string& reference) {
    for (const header_case& c : cases) {
        std::vector<std::string> args = {"predict", "model.qz", c.data, "out.csv"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        SCOPED_TRACE(c.data + (c.options.empty() ? "" : " " + c.options[0]));
        std::filesystem::remove(dir.file("out.csv"));
        outcome o = qz(dir, args);
        EXPECT_EQ(o.status, c.status);
        EXPECT_EQ(o.out, c.out);
        EXPECT_EQ(o.err, c.err);
        if (c.status != 0) continue;
        const std::string text = read_file(dir.file("out.csv"));
        EXPECT_EQ(text.substr(0, text.find('\n') + 1), c.header);
        if (c.reference_rows) {
            EXPECT_EQ(rows_of(text), rows_of(reference));
        }
    }
}

class PredictOnPandasFiles : public Predict {
protected:
    void SetUp() override {
        Predict::SetUp();
        if (std::system("/usr/bin/python3 -c 'import pandas' 2>/dev/null") != 0) GTEST_SKIP() << "no pandas";
    }
};

// A model trained on a file with a header knows its names: DATA's header
// is taken by name, refused where names are missing or unknown, and a file
// without a header is taken in order.
TEST_F(PredictOnPandasFiles, DataIsMatchedAgainstTheNamesOfTheTrainingFile) {
    ASSERT_TRUE(python_in(dir, R"(
frame = pd.DataFrame(rng.uniform(0, 3, size=(40, 2)), columns=["speed", "load"])
frame["power"] = frame.speed * 2 + frame.load
frame.to_csv("train.csv", index=False)
rows = frame[:7]
rows[["speed", "load"]].to_csv("same.csv", index=False)
rows[["load", "speed"]].to_csv("reordered.csv", index=False)
rows[["speed", "load"]].to_csv("bare.csv", index=False, header=False)
rows[["speed"]].to_csv("missing.csv", index=False)
rows.to_csv("extra.csv", index=False)
rows[["speed", "load"]].rename(columns={"load": "Load"}).to_csv("renamed.csv", index=False)
rows[["speed", "load"]].to_csv("index.csv")
)"));
    write_file(dir.file("train.qz"), trained_on("train.csv"));
    ASSERT_EQ(qz(dir, {"run", "train.qz", "t.out", "--seed", "2", "--quiet"}).status, 0);
    write_file(dir.file("model.qz"), two_column_model);
    ASSERT_EQ(qz(dir, {"predict", "model.qz", "same.csv", "reference.csv"}).status, 0);
    const std::string reference = read_file(dir.file("reference.csv"));
    const std::string header = "speed,load,power,power_level\n";
    const std::string columns = " (the model's columns: 'speed', 'load').\n";
    const std::string note = "qz: note: DATA's columns are taken by name, in the model's order: speed, load\n";
    check_cases(dir,
                {
                    {"same.csv", {}, 0, "", "", header, true},
                    {"reordered.csv", {}, 0, note, "", header, true},
                    {"bare.csv", {}, 0, "", "", header, true},
                    {"bare.csv", {"--without-header"}, 0, "", "", header, true},
                    {"missing.csv", {}, 1, "",
                     "qz read_prog(): missing.csv, line 1: the header does not name the model's columns: missing "
                     "'load'" + columns, "", false},
                    {"extra.csv", {}, 1, "",
                     "qz read_prog(): extra.csv, line 1: the header does not name the model's columns: unknown "
                     "'power'" + columns, "", false},
                    {"renamed.csv", {}, 1, "",
                     "qz read_prog(): renamed.csv, line 1: the header does not name the model's columns: missing "
                     "'load'; unknown 'Load'" + columns, "", false},
                    {"index.csv", {}, 1, "",
                     "qz read_prog(): index.csv, line 1: the first column has no name and one value too many: an "
                     "index column? (write the file with index=False)\n", "", false},
                    {"same.csv", {"--without-header"}, 1, "",
                     "qz read_prog(): same.csv, line 1: 'speed' is not a number.\n", "", false},
                    {"same.csv", {"--with-header"}, 0, "", "", header, true},
                },
                reference);
}

// pandas names unnamed columns 0, 1, 2: a model trained on such a file has
// those names, and DATA's header 0,1 (in any order) is its header; a model
// trained without names takes every line of numbers as a row, with a note
// where the first one holds the column numbers.
TEST_F(PredictOnPandasFiles, ColumnNumbersAreAHeaderOnlyForAModelThatHasThem) {
    ASSERT_TRUE(python_in(dir, R"(
frame = pd.DataFrame(rng.uniform(0, 3, size=(40, 2)))
frame.iloc[:2] = [[0, 3], [3, 0]]  # ranges of 0 .. 3
frame[2] = frame[0] * 2 + frame[1]
frame.to_csv("numbered.csv", index=False)
frame.to_csv("bare.csv", index=False, header=False)
rows = pd.DataFrame([[0.0, 1.0], [2.0, 0.5], [1.0, 1.0]])
rows.to_csv("data.csv", index=False)
rows[[1, 0]].to_csv("swapped.csv", index=False)
rows.to_csv("rows.csv", index=False, header=False, float_format="%g")
)"));
    write_file(dir.file("model.qz"), two_column_model);
    write_file(dir.file("train.qz"), trained_on("numbered.csv"));
    ASSERT_EQ(qz(dir, {"run", "train.qz", "t.out", "--seed", "2", "--quiet"}).status, 0);
    ASSERT_EQ(read_file(dir.file("rows.csv")).substr(0, 4), "0,1\n");
    ASSERT_EQ(qz(dir, {"predict", "model.qz", "rows.csv", "rows_out.csv", "--without-header"}).status, 0);
    const std::string all_rows = read_file(dir.file("rows_out.csv"));
    const std::string numbered = "0,1,2,2_level\n";
    check_cases(dir,
                {
                    {"data.csv", {}, 0, "", "", numbered, true},
                    {"swapped.csv", {}, 0, "qz: note: DATA's columns are taken by name, in the model's order: 0, 1\n",
                     "", numbered, true},
                    // The model's own names: a header.
                    {"rows.csv", {}, 0, "", "", numbered, false},
                },
                all_rows);
    EXPECT_EQ(rows_of(read_file(dir.file("out.csv"))), rows_of(rows_of(all_rows)));

    write_file(dir.file("train.qz"), trained_on("bare.csv"));
    ASSERT_EQ(qz(dir, {"run", "train.qz", "t.out", "--seed", "2", "--quiet"}).status, 0);
    ASSERT_EQ(qz(dir, {"predict", "model.qz", "rows.csv", "rows_out.csv", "--without-header"}).status, 0);
    const std::string unnamed = read_file(dir.file("rows_out.csv"));
    check_cases(dir,
                {
                    {"rows.csv", {}, 0,
                     "qz: note: DATA's first line, 0,1, is taken as a row: the model has no column names "
                     "(--with-header takes it as a header)\n",
                     "", "x1,x2,y1,y1_level\n", true},
                    {"data.csv", {"--with-header"}, 0, "", "", "0,1,y1,y1_level\n", true},
                },
                unnamed);
}

// One column of numbers without a header: every line is a row.
TEST_F(Predict, EveryLineOfOneColumnIsARow) {
    model(codes("0,3", "0,1"));
    write_file(dir.file("data.csv"), "1\n2\n3\n");
    ASSERT_EQ(qz(dir, {"predict", "model.qz", "data.csv", "out.csv"}).status, 0);
    EXPECT_EQ(read_file(dir.file("out.csv")), "x1,y1,y1_level\n1,1,2\n2,1,2\n3,0,0\n");
}

// The labels of a code file's record take the place of the levels, its
// names that of x1 and y1; a record that does not read or fit is refused.
TEST_F(Predict, AModelsLabelsAndNamesComeFromItsCodeFile) {
    const std::string codes_text = codes("0,3", "0,2");
    const std::string marker = "# qz columns: ";
    model(codes_text + marker + R"({"names":["x","kind"],"labels":[["cat","dog","bird, small"]]})" + "\n");
    write_file(dir.file("data.csv"), "0\n1.5\n");
    outcome o = qz(dir, {"predict", "model.qz", "data.csv", "out.csv"});
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(read_file(dir.file("out.csv")), "x,kind,kind_level\n0,0,cat\n1.5,2,\"bird, small\"\n");

    struct bad_case {
        std::string record;
        std::string err;
    };
    const std::vector<bad_case> cases = {
        {R"({"names":["x","kind"],"labels":[["cat","dog"]]})",
         "the code file 'codes' has 2 labels for column 2, whose code has 3 levels\n"},
        {R"({"names":["x","kind","more"]})",
         "the code file 'codes' names 3 columns, where the script has 1 domain and 1 codomain columns\n"},
        {R"({"labels":[["a","b","c"],["d","e","f"]]})",
         "the code file 'codes' has labels for 2 codomain columns, where the script has 1\n"},
        {R"({"names":["x")", "the column record of the code file 'codes' does not read: ',' or ']' expected at "
                              "character 14\n"},
    };
    for (const bad_case& c : cases) {
        SCOPED_TRACE(c.record);
        write_file(dir.file("codes"), codes_text + marker + c.record + "\n");
        outcome bad = qz(dir, {"predict", "model.qz", "data.csv", "out.csv"});
        EXPECT_EQ(bad.status, 1);
        EXPECT_EQ(bad.err, "qz predict_prog(): " + c.err);
    }
    // A run that loads the codes reads them as it always did.
    write_file(dir.file("run.qz"), replace_all(model_script, "tree\n", "  test set size = 1\n  test set = 1 1\ntree\n"));
    outcome run = qz(dir, {"run", "run.qz", "r.out", "--quiet"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "");
}

}  // namespace

namespace {

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    for (size_t at = 0; at < text.size();) {
        const size_t end = text.find('\n', at);
        lines.push_back(text.substr(at, end - at));
        at = end == std::string::npos ? text.size() : end + 1;
    }
    return lines;
}

// A model trained by qz on three columns, with two codomain columns of
// several bits, and rows to predict on either side of its ranges.
class PredictOnJobs : public ::testing::Test {
protected:
    temp_dir dir;
    void SetUp() override {
        if (!std::filesystem::exists(qz_faults::qz_path)) GTEST_SKIP() << "qz is not built: " << qz_faults::qz_path;
        std::string train = "a,b,c,s,p\n", data = "a,b,c\n";
        for (int r = 0; r < 400; ++r) {
            const double a = (r * 37 % 100) / 100.0, b = (r * 53 % 100) / 100.0, c = (r * 71 % 100) / 100.0;
            train += shortest(a) + "," + shortest(b) + "," + shortest(c) + "," + shortest(a + b > 1 ? c : 1 - c) +
                     "," + shortest(a * b) + "\n";
        }
        for (int r = 0; r < 3000; ++r)
            data += shortest((r * 13 % 140) / 100.0 - 0.2) + "," + shortest((r * 29 % 100) / 100.0) + "," +
                    shortest((r * 7 % 120) / 100.0) + "\n";
        write_file(dir.file("train.csv"), train);
        write_file(dir.file("data.csv"), data);
        write_file(dir.file("train.qz"),
                   "function domain dimension = 3\n  codomain dimension = 2\n  quantization = 16 16 16 12 8\n"
                   "  coding = 12:3 12:3 12:3 10:3 8:2\n  save coding to \"codes\"\n"
                   "  training set from \"train.csv\"\n  test set from \"train.csv\"\n"
                   "tree\n  size = 300 vote = 3\n  max epochs = 3 min correct = 400\n  save tree to \"trees\"\n");
        write_file(dir.file("model.qz"), "function domain dimension = 3\n  codomain dimension = 2\n"
                                         "  load coding from \"codes\"\ntree\n  vote = 3\n  load tree from \"trees\"\n");
        ASSERT_EQ(qz(dir, {"run", "train.qz", "train.out", "--seed", "4", "--quiet"}).status, 0);
    }
};

// Every job count writes the same file and messages, and each line is the
// one that a row-by-row prediction gives (explain's lines start with it).
TEST_F(PredictOnJobs, EveryJobCountGivesTheRowByRowPrediction) {
    const outcome one = qz(dir, {"predict", "model.qz", "data.csv", "one.csv", "--jobs", "1"});
    ASSERT_EQ(one.status, 0);
    EXPECT_NE(one.err.find("warning: column 1: "), std::string::npos) << one.err;
    const std::string written = read_file(dir.file("one.csv"));
    for (const std::vector<std::string>& jobs :
         {std::vector<std::string>{"--jobs", "2"}, {"--jobs=8"}, {}}) {
        std::vector<std::string> args = {"predict", "model.qz", "data.csv", "many.csv"};
        args.insert(args.end(), jobs.begin(), jobs.end());
        SCOPED_TRACE(jobs.empty() ? "default" : jobs.back());
        const outcome many = qz(dir, args);
        EXPECT_EQ(many.status, 0);
        EXPECT_EQ(many.out, one.out);
        EXPECT_EQ(many.err, one.err);
        EXPECT_EQ(read_file(dir.file("many.csv")), written);
    }
    ASSERT_EQ(qz(dir, {"explain", "model.qz", "data.csv", "explained.csv"}).status, 0);
    const std::vector<std::string> predicted = lines_of(written), explained = lines_of(read_file(dir.file("explained.csv")));
    ASSERT_EQ(predicted.size(), 3001u);
    ASSERT_EQ(explained.size(), predicted.size());
    for (size_t r = 0; r < predicted.size(); ++r)
        ASSERT_EQ(explained[r].substr(0, predicted[r].size() + 1), predicted[r] + ",") << "line " << r + 1;
}

}  // namespace
