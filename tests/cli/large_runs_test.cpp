// Runs past the old 16-bit limits through the qz program: a training set
// of 40,000 rows that pandas wrote, a tree of 40,000 leaves and a min
// correct above 32,767.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/test_files.h"

namespace {

const std::string qz_path = QZ_BINARY_DIR "/cli/qz";

struct run_outcome {
    int status;
    std::string err;
};

run_outcome run_in(const temp_dir& dir, const std::string& args) {
    const std::string command = "cd '" + dir.path + "' && '" + qz_path + "' " + args + " >/dev/null 2>err";
    const int status = std::system(command.c_str());
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, read_file(dir.file("err"))};
}

// The progress lines without what they say of the trainings at once, which
// only a run on several jobs tells.
std::string without_at_once(std::string text) {
    for (const char* said : {" training at once)", " trainings at once)"})
        for (size_t at; (at = text.find(said)) != std::string::npos;) {
            const size_t open = text.rfind(" (", at);
            text.erase(open, text.find(')', at) + 1 - open);
        }
    return text;
}

// The leaves of a tree file's first tree in postfix order, as the text
// writes them ("!3" for a complemented bit 3).
std::vector<std::string> leaves_of(const std::string& text) {
    std::vector<std::string> leaves;
    std::string token;
    for (char ch : text) {
        if (ch == ';') break;
        if (ch == ' ' || ch == '\n') {
            if (!token.empty() && token != "&" && token != "|" && token != "L" && token != "R") leaves.push_back(token);
            token.clear();
        } else if (ch == '&' || ch == '|' || ch == 'L' || ch == 'R') {
            token.clear();
        } else {
            token += ch;
        }
    }
    return leaves;
}

}  // namespace

TEST(LargeRuns, PastTheOldLimitsTrainsAndRepeatsOnEveryJobCount) {
    temp_dir dir;
    const std::string make = "/usr/bin/python3 '" QZ_SOURCE_DIR "/bench/scale/make_rows.py' 40000 3 '" + dir.path +
                             "' --leaves 40000 --epochs 3 --min-correct 35000 --test-rows 50 --save-trees";
    ASSERT_EQ(std::system(make.c_str()), 0) << make;

    run_outcome one = run_in(dir, "run rows.qz out --seed 5 --jobs 1 --progress");
    ASSERT_EQ(one.status, 0) << one.err;
    // The estimate reached 35,000 and a clean pass confirmed it.
    const std::string reached = "epoch 0, estimated 35000 correct, actual ";
    const size_t at = one.err.find(reached);
    ASSERT_NE(at, std::string::npos) << one.err;
    const int actual = std::atoi(one.err.c_str() + at + reached.size());
    EXPECT_GE(actual, 35000);
    EXPECT_LE(actual, 40000);

    // 40,000 leaves over 16 input bits; before the shuffle leaf i reads bit
    // i mod 16, complemented when i div 16 is even. Places past 32,768 are
    // drawn as well: the last leaves are not left where they were.
    const std::string trees = read_file(dir.file("trees"));
    std::vector<std::string> leaves = leaves_of(trees);
    ASSERT_EQ(leaves.size(), 40000u);
    int unmoved = 0;
    for (int i = 32768; i < 40000; ++i)
        unmoved += leaves[i] == ((i / 16) % 2 == 0 ? "!" : "") + std::to_string(i % 16);
    EXPECT_LT(unmoved, 7232 / 2);

    // The same files and messages on every number of jobs.
    const std::string result = read_file(dir.file("out"));
    for (const char* jobs : {"", " --jobs 4"}) {
        run_outcome again = run_in(dir, std::string("run rows.qz out --seed 5 --progress") + jobs);
        EXPECT_EQ(again.status, 0);
        EXPECT_EQ(without_at_once(again.err), one.err) << jobs;
        EXPECT_EQ(read_file(dir.file("out")), result) << jobs;
        EXPECT_EQ(read_file(dir.file("trees")), trees) << jobs;
    }
}

// Every output of a run at 40,000 training and test rows: the report's
// figures of the training set (the same rows as the test set, so the same
// figures), the predictions, the C model and the saved codes and trees,
// each checked against another path to the same numbers.
TEST(LargeRuns, EveryOutputOfARunPastTheOldLimitsHoldsEveryRow) {
    temp_dir dir;
    const std::string make = "/usr/bin/python3 '" QZ_SOURCE_DIR "/bench/scale/make_rows.py' 40000 3 '" + dir.path +
                             "' --test-rows 40000";
    ASSERT_EQ(std::system(make.c_str()), 0) << make;
    std::string script = read_file(dir.file("rows.qz"));
    script.erase(script.find("tree\n"));
    write_file(dir.file("rows.qz"), script + "save coding to \"codes\"\ntree\nsize = 2000 max epochs = 2\n"
                                             "min correct = 39000 save tree to \"trees\"\n");
    run_outcome run = run_in(dir, "run rows.qz out --seed 7 --quiet --report rep.json --predictions p.csv "
                                  "--export-c m.c");
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");

    const std::string report_check =
        "import json, sys\n"
        "r = json.load(open(sys.argv[1]))\n"
        "c = r['columns'][0]\n"
        "assert len(r['examples']) == 40000 and r['examples'][-1]['row'] == 39999, len(r['examples'])\n"
        "assert c['count'] == 40000 and c['training_set'] == {k: c[k] for k in c['training_set']}, c\n";
    write_file(dir.file("check.py"), report_check);
    EXPECT_EQ(std::system(("cd '" + dir.path + "' && /usr/bin/python3 check.py rep.json").c_str()), 0);

    // The C model's levels are the predictions' levels, row for row.
    const std::string model = "cd '" + dir.path +
                              "' && cc -std=c99 -DQZ_MODEL_MAIN m.c -o model && tail -n +2 test.csv | cut -d, -f1,2 | "
                              "tr , ' ' | ./model | cut -f2 >model.txt && tail -n +2 p.csv | cut -d, -f5 >p.txt && "
                              "test $(wc -l <p.txt) = 40000 && cmp model.txt p.txt";
    EXPECT_EQ(std::system(model.c_str()), 0);

    // The saved codes and trees test the same set to the same result file.
    write_file(dir.file("load.qz"), "function domain dimension = 2\nload coding from \"codes\"\n"
                                    "training set size = 0\ntest set from \"test.csv\"\n"
                                    "tree\nload tree from \"trees\"\n");
    run_outcome load = run_in(dir, "run load.qz again --quiet");
    ASSERT_EQ(load.status, 0) << load.err;
    EXPECT_TRUE(read_file(dir.file("again")) == read_file(dir.file("out")));
}

// Where library memory runs out while the training set is encoded: 150,000
// rows of 20 columns that pandas wrote fill 330 blocks of 64 KB to the
// block, so a change to where any row's storage, or a piece before it,
// lands in library memory moves the line between the two budgets. Below
// it the same message and ending on every job count, and no result file.
TEST(LargeRuns, TheEncodedTrainingSetRunsOutOfLibraryMemoryAtTheSameBlock) {
    temp_dir dir;
    const std::string make = "/usr/bin/python3 '" QZ_SOURCE_DIR "/bench/scale/make_rows.py' 150000 20 '" + dir.path +
                             "' --leaves 8 --epochs 0 --test-rows 10";
    ASSERT_EQ(std::system(make.c_str()), 0) << make;
    constexpr long block = 65536;
    for (const char* jobs : {" --jobs 1", " --jobs 8", ""}) {
        for (long blocks : {258L, 330L}) {
            run_outcome short_of = run_in(dir, "run rows.qz out --seed 1 --quiet --memory " +
                                                   std::to_string(blocks * block) + jobs);
            EXPECT_EQ(short_of.status, 3) << blocks << jobs;
            EXPECT_EQ(short_of.err, "kelva: Could not allocate requested memory\nqz: out of library memory making the "
                                    "encoded training set (150000 examples of 152 + 1 bits): all " +
                                        std::to_string(blocks) +
                                        " blocks of 64 KB are in use; use --memory, fewer trees or smaller trees\n")
                << blocks << jobs;
            EXPECT_FALSE(std::filesystem::exists(dir.file("out"))) << blocks << jobs;
        }
        run_outcome enough = run_in(dir, "run rows.qz out --seed 1 --quiet --memory " + std::to_string(331 * block) + jobs);
        EXPECT_EQ(enough.status, 0) << enough.err << jobs;
        EXPECT_TRUE(std::filesystem::exists(dir.file("out"))) << jobs;
        std::filesystem::remove(dir.file("out"));
    }
}
