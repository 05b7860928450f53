// The figures of a run, its report and what training noted, on fixtures
// whose codes and trees come from files so that every figure is known.
#include "interp/test/summary.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "interp/prog_record.h"
#include "interp/outputs/report.h"
#include "interp/test/results.h"
#include "interp/run.h"
#include "platform/recording.h"
#include "tests/support/test_files.h"

namespace {

using json = nlohmann::json;

// One domain column of 4 levels (bits 00 10 11 01) and one codomain column
// of 3 levels, 0, 0.5 and 1 (bits 00 10 11). Vote 3, trees in file order
// (vote 0: bit 0, bit 1), (vote 1: ...), (vote 2: ...):
//   output bit 0: input bit 0, 1, 0    -> votes 1 or 2, the input bit
//   output bit 1: 1, 1, input bit 1    -> votes 2 or 3, always 1
// So x at level 1 or 2 gives bits 11 (level 2); x at level 0 or 3 gives 01,
// at distance 1 from levels 0 and 2, and the tie goes to level 0.
const std::string codes =
    "vectors=4, width=2, range=0,3\n00\n10\n11\n01\n"
    "vectors=3, width=2, range=0,1\n00\n10\n11\n";
const std::string trees = "0 ;\n0 !0 |;\n0 !0 |;\n0 !0 |;\n0 !0 &;\n1 ;\n";

class RunFigures : public ::testing::Test {
protected:
    recording_scope rec;
    temp_dir dir;

    // Runs the fixture with `test_set` (x y pairs) and `tree_statements`.
    void run(const std::string& test_set, int rows, const std::string& tree_statements = "vote = 3") {
        write_file(dir.file("codes"), codes);
        write_file(dir.file("trees"), trees);
        write_file(dir.file("s.qz"), "function domain dimension = 1 load coding from \"" + dir.file("codes") +
                                         "\" test set size = " + std::to_string(rows) + (rows ? " test set = " + test_set : "") +
                                         "\ntree load tree from \"" + dir.file("trees") + "\" " +
                                         tree_statements + "\n");
        ASSERT_EQ(run_prog(nullptr, dir.file("s.qz").c_str(), dir.file("result").c_str()), 1);
    }
};

TEST_F(RunFigures, CountExactLevelsLevelErrorsAndTheErrorInTheColumnsUnits) {
    // Rows: exact; one level too high (0.5 off); exact; two levels too low
    // (1 off); the right level but 0.3 off.
    run("0 0  1 0.5  2 1  3 1  0 0.3", 5);
    ASSERT_TRUE(results.tested);
    std::vector<column_figures> all = summarize(results);
    ASSERT_EQ(all.size(), 1u);
    const column_figures& f = all[0];
    EXPECT_EQ(f.column, 2);
    EXPECT_EQ(f.levels, 3);
    EXPECT_EQ(f.count, 5);
    EXPECT_EQ(f.exact, 3);
    EXPECT_DOUBLE_EQ(f.mean_level_error, 3.0 / 5);
    EXPECT_DOUBLE_EQ(f.rmse, std::sqrt((0.25 + 1 + 0.3 * 0.3) / 5));
    EXPECT_EQ(f.confusion, (std::vector<std::vector<int>>{{2, 0, 0}, {0, 0, 1}, {1, 0, 1}}));
    EXPECT_EQ(summary_text(f), "column 2: 3 of 5 test levels exact, mean level error 0.60, RMSE 0.517687");

    // Every tree's vote for every output bit: majorities by one and unanimous ones.
    std::vector<std::vector<int16_t>> votes;
    for (const tested_example& ex : results.examples) votes.push_back(ex.votes);
    EXPECT_EQ(votes, (std::vector<std::vector<int16_t>>{{1, 2}, {2, 2}, {2, 3}, {1, 3}, {1, 2}}));
}

TEST_F(RunFigures, ValuesEnterWithTheDigitsThatReadBackAsThem) {
    // Every computed value is 0 (level 0 of the codomain). 0.1 is no
    // float: its error is taken against 0.1, the float's shortest digits,
    // not against 0.100000001490116; 1e-7 and 5.865e-7 are taken as they
    // are, where the result file's six decimals show 0.000000 and 0.000001.
    struct value_case {
        const char* test_set;
        double rmse;
    };
    for (const value_case& c : {value_case{"0 0.1  0 0.1", 0.1}, value_case{"0 0.0000001  0 0.0000001", 1e-7},
                                value_case{"0 0.0000005865  0 0.0000005865", 5.865e-7}}) {
        SCOPED_TRACE(c.test_set);
        run(c.test_set, 2);
        const column_figures f = summarize(results)[0];
        EXPECT_DOUBLE_EQ(f.rmse, c.rmse);
    }
    EXPECT_NE(static_cast<double>(0.1f), 0.1);
    EXPECT_EQ(shown_value(static_cast<double>(0.1f)), 0.1);
    EXPECT_EQ(shown_value(-12.0000004), -12.0);
}

TEST_F(RunFigures, WithoutTestExamplesEveryFigureIsZero) {
    run("", 0);
    const column_figures f = summarize(results)[0];
    EXPECT_EQ(summary_text(f), "column 2: 0 of 0 test levels exact, mean level error 0.00, RMSE 0");
    EXPECT_EQ(f.confusion, (std::vector<std::vector<int>>(3, std::vector<int>(3, 0))));
}

TEST_F(RunFigures, TheReportHoldsTheRunTheColumnsAndEveryExample) {
    run("0 0  1 0.5  2 1  3 1  0 0.3", 5);
    json r = json::parse(report_json({77, "s.qz", "r.out", std::nullopt, "1.2.3", "p.csv"}, results));
    std::vector<std::string> keys;
    for (auto it = r.begin(); it != r.end(); ++it) keys.push_back(it.key());
    std::sort(keys.begin(), keys.end());
    EXPECT_EQ(keys, (std::vector<std::string>{"columns", "examples", "files", "output", "script", "seed", "settings",
                                              "testing_seconds", "training", "training_seconds", "version"}));
    EXPECT_EQ(r["version"], "1.2.3");
    EXPECT_EQ(r["seed"], 77);
    EXPECT_EQ(r["script"], "s.qz");
    EXPECT_EQ(r["output"], "r.out");
    const json& column = r["columns"][0];
    EXPECT_EQ(column["name"], "y1");
    EXPECT_EQ(column["exact"], 3);
    EXPECT_DOUBLE_EQ(column["rmse"].get<double>(), std::sqrt((0.25 + 1 + 0.3 * 0.3) / 5));
    EXPECT_DOUBLE_EQ(column["mae"].get<double>(), (0.5 + 1 + 0.3) / 5);
    // The test values 0 0.5 1 1 0.3 have the mean 0.56.
    EXPECT_DOUBLE_EQ(column["r2"].get<double>(), 1 - (0.25 + 1 + 0.3 * 0.3) / 0.772);
    EXPECT_EQ(column["confusion"], json::parse("[[2,0,0],[0,0,1],[1,0,1]]"));
    EXPECT_EQ(column["levels_values"], json::parse("[0, 0.5, 1]"));
    // Level 1 was never computed: its precision is undefined.
    EXPECT_EQ(column["per_level"], json::parse(R"([
        {"level": 0, "value": 0, "support": 2, "predicted": 3, "precision": 0.6666666666666666, "recall": 1, "f1": 0.8},
        {"level": 1, "value": 0.5, "support": 1, "predicted": 0, "precision": null, "recall": 0, "f1": null},
        {"level": 2, "value": 1, "support": 2, "predicted": 2, "precision": 0.5, "recall": 0.5, "f1": 0.5}])"));
    EXPECT_EQ(column["training_set"]["count"], 0);  // not asked for
    EXPECT_EQ(r["settings"]["vote"], 3);
    EXPECT_EQ(r["settings"]["columns"][0]["name"], "x1");
    EXPECT_EQ(r["settings"]["columns"][1]["largest_from"], "code file");
    EXPECT_EQ(r["files"][2], json::parse(R"({"role": "test set", "path": null, "rows": 5})"));
    EXPECT_EQ(r["files"].back(), json::parse(R"({"role": "predictions file", "path": "p.csv", "rows": null})"));
    EXPECT_EQ(r["training"], json::array());  // loaded trees, no max epochs
    ASSERT_EQ(r["examples"].size(), 5u);
    EXPECT_EQ(r["examples"][4], json::parse(R"({"row": 4, "values": [0.0, 0.3], "levels": [0, 0], "computed": [0.0],
                                                "computed_levels": [0], "votes": [1, 2]})"));
    EXPECT_EQ(json::parse(report_json({1, "", "", 4, "", std::nullopt}, results))["jobs"], 4);
}

TEST_F(RunFigures, TheReportsValuesReadBackTheSameFloats) {
    // "%f" would show 0.000001 and 0.100000.
    run("1 5.865e-07  1 0.1", 2);
    json r = json::parse(report_json({1, "", "", std::nullopt, "", std::nullopt}, results));
    EXPECT_EQ(r["examples"][0]["values"][1].get<double>(), 5.865e-07);
    EXPECT_EQ(r["examples"][1]["values"][1].get<double>(), 0.1);
    EXPECT_EQ(r["settings"]["columns"][0]["largest"].get<double>(), 3);
    // Figures from the same numbers: both computed levels are 2 (value 1).
    EXPECT_DOUBLE_EQ(r["columns"][0]["mae"].get<double>(), ((1 - 5.865e-07) + (1 - 0.1)) / 2);
}

TEST_F(RunFigures, AConfusionMatrixOnlyUpToItsLevelLimit) {
    for (int levels : {confusion_level_limit, confusion_level_limit + 1}) {
        SCOPED_TRACE(levels);
        run_results r;
        r.domain_count = 1;
        r.column_count = 2;
        r.column_levels = {2, static_cast<int16_t>(levels)};
        r.examples.push_back({{0, 3}, {0, static_cast<int16_t>(levels - 1)}, {3}, {static_cast<int16_t>(levels - 1)}, {1}});
        column_figures f = summarize(r)[0];
        EXPECT_EQ(f.exact, 1);
        if (levels > confusion_level_limit) {
            EXPECT_TRUE(f.confusion.empty());
            EXPECT_FALSE(json::parse(report_json({}, r))["columns"][0].contains("confusion"));
            EXPECT_FALSE(json::parse(report_json({}, r))["columns"][0].contains("per_level"));
        } else {
            EXPECT_EQ(f.confusion[levels - 1][levels - 1], 1);
        }
    }
}

TEST_F(RunFigures, TrainingNotesEveryTreeInTrainingOrder) {
    // Two examples, min correct 2: each tree stops at the epoch whose
    // estimate and actual count reach 2, or runs all 5.
    write_file(dir.file("s.qz"),
               "function domain dimension = 1 quantization = 2 2 coding = 1:1 2:1\n"
               "training set size = 2 training set = 0 0  1 1 test set size = 1 test set = 1 1\n"
               "tree size = 2 vote = 3 max epochs = 5 min correct = 2\n");
    kelva_srand(3);
    ASSERT_EQ(run_prog(nullptr, dir.file("s.qz").c_str(), dir.file("result").c_str()), 1);
    ASSERT_EQ(results.training.size(), 6u);
    for (size_t t = 0; t < results.training.size(); ++t) {
        const trained_tree& tree = results.training[t];
        SCOPED_TRACE(t);
        EXPECT_EQ(tree.output_bit, static_cast<int16_t>(t / 3));
        EXPECT_EQ(tree.vote, static_cast<int16_t>(t % 3));
        EXPECT_GE(tree.epochs, 1);
        EXPECT_LE(tree.epochs, 5);
        ASSERT_TRUE(tree.actual.has_value());
        EXPECT_LE(*tree.actual, 2);
        // A tree that stopped early had its minimum confirmed.
        if (tree.epochs < 5) {
            EXPECT_EQ(*tree.actual, 2);
        }
    }
    EXPECT_FALSE(results.trees_untrained);
}

TEST_F(RunFigures, TreesMadeButNotTrainedAreMarked) {
    write_file(dir.file("s.qz"),
               "function domain dimension = 1 quantization = 2 2 coding = 1:1 2:1\n"
               "training set size = 2 training set = 0 0  1 1 test set size = 1 test set = 1 1\n"
               "tree size = 2\n");
    ASSERT_EQ(run_prog(nullptr, dir.file("s.qz").c_str(), dir.file("result").c_str()), 1);
    EXPECT_TRUE(results.trees_untrained);
    EXPECT_TRUE(results.training.empty());
    // Loaded trees without training are what such a script is for.
    run("1 0.5", 1);
    EXPECT_FALSE(results.trees_untrained);
}

}  // namespace
