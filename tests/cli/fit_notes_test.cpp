// What qz says of a model that learned nothing and of columns that leave the
// trees little to learn from, on files that pandas writes: the warning of a
// run, the notes of a run and of a check, the constant column's range.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/cli/run_qz.h"
#include "tests/support/test_files.h"

namespace {

const char* const python = "/usr/bin/python3";

using ran = qz_faults::outcome;

// The data sets, written once per test into its directory:
// - noise: four classes drawn at random beside eight noise features;
// - learnable: four classes that the first feature decides;
// - columns: an offset column (1e6 + uniform 0..3), a timestamp column
//   (1.7e9 + 0..100 s), a constant column, a column with five outliers in
//   2,000 rows, and a regression target.
const char* const make_data = R"(
import numpy as np, pandas as pd
rng = np.random.default_rng(7)
n = 2400
x = rng.normal(size=(n, 8))
noise = pd.DataFrame(x, columns=[f"f{i}" for i in range(8)])
noise["label"] = rng.integers(0, 4, size=n)
noise[:2000].to_csv("noise_train.csv", index=False)
noise[2000:].to_csv("noise_test.csv", index=False)
learnable = noise.copy()
learnable["label"] = np.digitize(x[:, 0], [-0.7, 0, 0.7])
learnable[:2000].to_csv("learn_train.csv", index=False)
learnable[2000:].to_csv("learn_test.csv", index=False)
a, b = rng.uniform(0, 3, n), rng.uniform(0, 100, n)
columns = pd.DataFrame({"offset": 1e6 + a, "stamp": 1.7e9 + b, "flag": np.ones(n), "spiky": rng.normal(size=n)})
columns.loc[:4, "spiky"] = 1e6
columns["y"] = a + b / 50
columns[:2000].to_csv("cols_train.csv", index=False)
columns[2000:].to_csv("cols_test.csv", index=False)
)";

// Four classes of `set`, the label's code `label_code`.
std::string classes_script(const std::string& set, const std::string& label_code) {
    return "function domain dimension = 8\n  quantization = 8 ... 4\n  coding = 16:2 ... " + label_code + "\n"
           "  ranges from training set\n  training set from \"" + set + "_train.csv\"\n  test set from \"" + set +
           "_test.csv\"\ntree\n  size = 60 max epochs = 4 min correct = 2000 vote = 3\n";
}

std::string columns_script(const std::string& ranges) {
    return "function domain dimension = 4\n  quantization = 16 ...\n  coding = 32:2 ...\n" + ranges +
           "  training set from \"cols_train.csv\"\n  test set from \"cols_test.csv\"\ntree\n"
           "  size = 60 max epochs = 4 min correct = 2000 vote = 1\n";
}

std::vector<std::string> lines_with(const std::string& text, const std::string& part) {
    std::vector<std::string> lines;
    for (size_t at = 0; at < text.size();) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        const std::string line = text.substr(at, end - at);
        if (line.find(part) != std::string::npos) lines.push_back(line);
        at = end + 1;
    }
    return lines;
}

class FitNotes : public ::testing::Test {
protected:
    temp_dir dir;
    void SetUp() override {
        if (!std::filesystem::exists(qz_faults::qz_path)) GTEST_SKIP() << "qz is not built: " << qz_faults::qz_path;
        if (std::system((std::string(python) + " -c 'import pandas' 2>/dev/null").c_str()) != 0)
            GTEST_SKIP() << python << " has no pandas (setup.sh installs python3-pandas)";
        write_file(dir.file("make.py"), make_data);
        ASSERT_EQ(std::system(("cd '" + dir.path + "' && " + python + " make.py").c_str()), 0);
    }
    ran qz(const std::vector<std::string>& args) { return qz_faults::run_qz(dir, args); }
};

}  // namespace

// Four classes that the features do not tell: one warning on standard
// output (also with --quiet), the same figures in the report, nothing on
// standard error; classes that the features tell give none.
TEST_F(FitNotes, ARunWarnsOfAColumnWhoseTreesLearnedNothing) {
    write_file(dir.file("noise.qz"), classes_script("noise", "8:4"));
    for (const char* quiet : {"--seed", "--quiet"}) {
        std::vector<std::string> args = {"run", "noise.qz", "out", "--report", "report.json", "--seed", "3"};
        if (std::string(quiet) == "--quiet") args.push_back(quiet);
        const ran run = qz(args);
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.err.find("warning: column"), std::string::npos) << run.err;
        const std::vector<std::string> warnings = lines_with(run.out, "qz: warning: ");
        ASSERT_EQ(warnings.size(), 1u) << run.out;
        const nlohmann::json report = nlohmann::json::parse(read_file(dir.file("report.json")));
        const nlohmann::json& column = report["columns"][0];
        ASSERT_TRUE(column.contains("fit_warning")) << column.dump();
        const nlohmann::json& w = column["fit_warning"];
        EXPECT_EQ(w["count"], 2000);
        EXPECT_EQ(w["exact"], column["training_set"]["exact"]);
        EXPECT_EQ(warnings[0], "qz: warning: " + w["text"].get<std::string>());
        EXPECT_EQ(warnings[0], "qz: warning: column 9: the trees do no better than always answering level " +
                                   std::to_string(w["level"].get<int>()) + " on the training set (" +
                                   std::to_string(w["exact"].get<int>()) + " of 2000 exact)");
    }

    // Where every bit of the label's code tells two classes apart; a wider
    // code has bits that only rare pairs of classes differ in, whose trees
    // may settle on one answer (a warning of its own).
    write_file(dir.file("learn.qz"), classes_script("learn", "2:1"));
    const ran learned = qz({"run", "learn.qz", "out", "--report", "report.json", "--seed", "3"});
    ASSERT_EQ(learned.status, 0) << learned.err;
    EXPECT_EQ(lines_with(learned.out, "warning").size(), 0u) << learned.out;
    EXPECT_FALSE(nlohmann::json::parse(read_file(dir.file("report.json")))["columns"][0].contains("fit_warning"));
}

// The offset and timestamp columns that floats round, the column of
// outliers, the few levels of a regression target; the constant column
// takes its value to one above with ranges from the training set, and
// stops the run without them, with a hint.
TEST_F(FitNotes, CheckAndRunNoteColumnsThatLeaveLittleToLearn) {
    write_file(dir.file("cols.qz"), columns_script("  ranges from training set\n"));
    const ran check = qz({"check", "cols.qz"});
    ASSERT_EQ(check.status, 0) << check.err;
    const std::vector<std::string> notes = lines_with(check.out, "qz: note: ");
    const std::string constant = "qz: note: column 3 has the value 1 in every training row; it takes the range 1 to 2";
    const std::string spiky = "qz: note: column 4 (spiky): ";
    ASSERT_EQ(notes.size(), 5u) << check.out;
    EXPECT_EQ(notes[0], constant);
    EXPECT_EQ(notes[1].rfind("qz: note: column 1 (offset): its 2000 training values take only ", 0), 0u) << notes[1];
    EXPECT_NE(notes[1].find("a 32-bit float has a step of 0.0625"), std::string::npos) << notes[1];
    EXPECT_NE(notes[1].find("subtract an offset or scale the column"), std::string::npos) << notes[1];
    EXPECT_EQ(notes[2].rfind("qz: note: column 2 (stamp): its 2000 training values take only ", 0), 0u) << notes[2];
    EXPECT_NE(notes[2].find("a step of 128"), std::string::npos) << notes[2];
    EXPECT_EQ(notes[3].rfind(spiky + "1995 of 2000 training values (99.75%) fall into level ", 0), 0u) << notes[3];
    EXPECT_NE(notes[3].find(" to 1e+06, so a few outlying values"), std::string::npos) << notes[3];
    EXPECT_EQ(notes[4], "qz: note: column 5 (y): its 16 levels let the predictions take only 16 values; give it more "
                        "levels (quantization) for finer ones");

    // A completed run notes the constant column and the outliers.
    const ran run = qz({"run", "cols.qz", "out", "--seed", "2"});
    ASSERT_EQ(run.status, 0) << run.err;
    const std::vector<std::string> run_notes = lines_with(run.out, "qz: note: ");
    ASSERT_EQ(run_notes.size(), 2u) << run.out;
    EXPECT_EQ(run_notes[0], constant);
    EXPECT_EQ(run_notes[1], notes[3]);

    // Without ranges from the training set the constant column stops the
    // run, and the hint tells the way that names no other column's range.
    write_file(dir.file("cols.qz"), columns_script(""));
    for (const char* command : {"run", "check"}) {
        SCOPED_TRACE(command);
        std::vector<std::string> args = {command, "cols.qz"};
        if (std::string(command) == "run") args.push_back("out");
        const ran failed = qz(args);
        EXPECT_EQ(failed.status, 1);
        EXPECT_EQ(failed.err.substr(failed.err.find("qz process_prog()")),
                  "qz process_prog(): largest value must be greater than smallest value, column 3\n");
        EXPECT_NE(failed.out.find("qz: hint: column 3 has the value 1 in every row; with \"ranges from training set\" "
                                  "it takes the range 1 to 2 (the other columns' ranges then come from the training "
                                  "set alone), else smallest and largest must give every column's range\n"),
                  std::string::npos)
            << failed.out;
    }
}
