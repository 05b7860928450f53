// The model as a C file: qz writes it after a run, the system's C compiler
// takes it without a warning, and its predictions equal qz's on the test
// set and on new rows.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/test_files.h"

namespace {

const std::string qz_path = QZ_BINARY_DIR "/cli/qz";
const std::string cc = "cc -std=c99 -Wall -Wextra -pedantic -Werror";

std::string quoted(const std::string& word) {
    std::string out = "'";
    for (char ch : word) out += ch == '\'' ? std::string("'\\''") : std::string(1, ch);
    return out + "'";
}

// Runs a shell command in `dir`; its exit status, -1 when it did not exit.
int run_in(const temp_dir& dir, const std::string& command) {
    int status = std::system(("cd " + quoted(dir.path) + " && " + command).c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::vector<std::string> split(const std::string& text, char separator) {
    std::vector<std::string> out;
    std::stringstream s(text);
    std::string item;
    while (std::getline(s, item, separator)) out.push_back(item);
    return out;
}

// Per example of a result file, the computed fields ("value level" of each
// codomain column, separated by tabs).
std::vector<std::string> computed_fields(const std::string& result) {
    std::vector<std::string> lines = split(replace_all(result, "\r\n", "\n"), '\n');
    std::vector<std::string> out;
    if (lines.empty()) return out;
    int codomain = std::stoi(lines[0]);
    for (size_t i = 1; i < lines.size(); ++i) {
        std::vector<std::string> fields = split(lines[i], '\t');
        std::string joined;
        for (size_t f = fields.size() - size_t(codomain); f < fields.size(); ++f)
            joined += (joined.empty() ? "" : "\t") + fields[f];
        out.push_back(joined);
    }
    return out;
}

// The model's lines ("value<tab>level" per column) in the same form.
std::vector<std::string> predicted_fields(const std::string& output) {
    std::vector<std::string> out;
    for (const std::string& line : split(output, '\n')) {
        std::vector<std::string> fields = split(line, '\t');
        std::string joined;
        for (size_t f = 0; f + 1 < fields.size(); f += 2)
            joined += (joined.empty() ? "" : "\t") + fields[f] + " " + fields[f + 1];
        out.push_back(joined);
    }
    return out;
}

// The first `count` values of each row.
std::string leading_values(const std::vector<std::string>& rows, int count) {
    std::string out;
    for (const std::string& row : rows) {
        std::vector<std::string> values;
        for (const std::string& v : split(row, ' '))
            if (!v.empty()) values.push_back(v);
        for (int i = 0; i < count; ++i) out += values[size_t(i)] + (i + 1 < count ? " " : "\n");
    }
    return out;
}

std::string test_set(const std::vector<std::string>& rows) {
    std::string out = "test set size = " + std::to_string(rows.size()) + "\ntest set =\n";
    for (const std::string& row : rows) out += "  " + row + "\n";
    return out;
}

// Calls qz_model_predict from a program of its own, for the counts given on
// its command line.
const std::string predict_driver =
    "#include <stdio.h>\n"
    "#include <stdlib.h>\n"
    "void qz_model_predict(const double domain[], double codomain[], int levels[]);\n"
    "int main(int argc, char **argv)\n"
    "{\n"
    "    double domain[16], codomain[16];\n"
    "    int levels[16], domains = argc > 2 ? atoi(argv[1]) : 0, codomains = argc > 2 ? atoi(argv[2]) : 0, i;\n"
    "    for (;;) {\n"
    "        for (i = 0; i < domains; ++i)\n"
    "            if (scanf(\"%lf\", &domain[i]) != 1)\n"
    "                return 0;\n"
    "        qz_model_predict(domain, codomain, levels);\n"
    "        for (i = 0; i < codomains; ++i)\n"
    "            printf(\"%s%f\\t%d\", i ? \"\\t\" : \"\", codomain[i], levels[i]);\n"
    "        printf(\"\\n\");\n"
    "    }\n"
    "}\n";

struct export_case {
    const char* name;
    std::string script;  // "TEST SET" stands for the test set of `rows`
    int domain, codomain, vote;
    std::vector<std::string> rows;
    std::map<std::string, std::string> files;  // written before the run
    std::vector<std::string> new_rows;         // domain values, tested with the saved codes and trees
    std::string holds = "";                    // text the model must hold
};

// A case shows as its name in test listings.
void PrintTo(const export_case& c, std::ostream* out) { *out << c.name; }

const std::string train_and_save =
    "  save coding to \"codes.txt\"\n"
    "tree\n"
    "  size = 40\n"
    "  max epochs = 8\n"
    "  min correct = 10\n"
    "  save folded tree to \"trees.txt\"\n";

const export_case cases[] = {
    // Wide and width-1 codes on both sides, two codomain columns, three
    // votes; test values below, above and at the ends of the ranges.
    {"wide_and_narrow",
     "function domain dimension = 2\n"
     "  codomain dimension = 2\n"
     "  quantization = 9 2 7 2\n"
     "  coding = 12:2 1:1 10:3 1:1\n"
     "  smallest = 0 0 0 0\n"
     "  largest = 8 1 6 1\n"
     "  training set size = 10\n"
     "  training set = 0 0 0 0  1 1 0.75 1  2 0 1.5 0  3 1 2.25 1  4 0 3 0\n"
     "    5 1 3.75 1  6 0 4.5 0  7 1 5.25 1  8 0 6 0  4.5 1 3.375 1\n"
     "TEST SET" + train_and_save + "  vote = 3\n",
     2, 2, 3,
     {"-1 0 0 0", "9.5 1 6 1", "8 0.5 6 0", "3.3 0.51 2.5 1", "0.001 -4 0 0", "7.99 2 6 1", "4.5 1 3.375 1"},
     {},
     {"-100.5 3", "100.25 -2", "4.0001 0.5", "0 1", "8 0", "2.6 0.49", "1234567.0 0.75", "-32768 1", "30000.5 -30000",
      "5.999999 1.e-3", "-0 0.5000001"}},
    // One vote per bit; ranges taken from the data; a code whose levels lie
    // far apart (kept whole rather than as the bits each level flips).
    {"one_vote",
     "function domain dimension = 2\n"
     "  quantization = 2 6 5\n"
     "  coding = 1:1 5:1 8:5\n"
     "  training set size = 6\n"
     "  training set = 0 0 0  1 1 1  0 2 2  1 3 3  0 4 4  1 5 4\n"
     "TEST SET" + train_and_save + "  vote = 1\n",
     2, 1, 1,
     {"0.5 2.5 2", "1 5 4", "-1 -2 0", "3 9 4", "0.2 0.1 0"},
     {},
     {"0 0", "2 2.5", "-7 100", "1.0 4.999"}},
    // Hand-made codes and trees whose votes lie equally near several levels
    // (the lowest wins).
    {"decoding_ties",
     "function domain dimension = 1\n"
     "  codomain dimension = 2\n"
     "  load coding from \"codes.txt\"\n"
     "  training set size = 0\n"
     "TEST SET"
     "tree\n"
     "  vote = 1\n"
     "  load tree from \"trees.txt\"\n",
     1, 2, 1,
     {"0 0 0", "1 0 0", "0.5 0 0", "0.75 0 0", "-3 0 0"},
     {{"codes.txt",
       "vectors=2, width=1, range=0,1\n"
       "vectors=3, width=2, range=0,2\n00\n11\n01\n"
       "vectors=4, width=3, range=0,3\n000\n011\n101\n110\n"},
      {"trees.txt", "0 !0 |;\n0 !0 &;\n0;\n0;\n0 !0 |;\n"}},
     {}},
    // Codes of many levels and trees of two leaves: the domain code keeps
    // only the bits the trees read, which keeps the file within its bound.
    {"few_bits_read",
     "function domain dimension = 1\n"
     "  quantization = 2000 2000\n"
     "  coding = 16:1 16:1\n"
     "  smallest = 0 0\n"
     "  largest = 100 10\n"
     "  save coding to \"codes.txt\"\n"
     "  training set size = 6\n"
     "  training set = 0 0  20 2  40 4  60 6  80 8  100 10\n"
     "TEST SET"
     "tree\n"
     "  size = 2\n"
     "  max epochs = 2\n"
     "  vote = 1\n"
     "  save folded tree to \"trees.txt\"\n",
     1, 1, 1,
     {"10 1", "-5 0", "55.5 5", "99.99 10", "250 3", "0.05 0", "0.0500001 0"},
     {},
     {"-1000000000.0", "1000000000.0", "0", "100", "33.333", "66.67", "0.049", "0.051", "49.975", "50.025"},
     "qz_read_bits"},
};

class CExport : public ::testing::TestWithParam<export_case> {};

// The model's predictions through its main and through qz_model_predict
// equal the result file of the run that wrote it, and those of its main on
// new rows equal qz's with the saved codes and trees.
TEST_P(CExport, PredictsAsQzDoes) {
    const export_case& c = GetParam();
    temp_dir dir;
    for (const auto& [name, text] : c.files) write_file(dir.file(name), text);
    write_file(dir.file("model.qz"), replace_all(c.script, "TEST SET", test_set(c.rows)));
    ASSERT_EQ(run_in(dir, quoted(qz_path) + " run model.qz model.out --seed 11 --quiet --export-c model.c 2>qz.txt"), 0)
        << read_file(dir.file("qz.txt"));
    const std::string model = read_file(dir.file("model.c"));
    EXPECT_NE(model.find("\"model.qz\" with seed 11"), std::string::npos) << model.substr(0, 200);
    EXPECT_NE(model.find(c.holds), std::string::npos);

    ASSERT_EQ(run_in(dir, cc + " -DQZ_MODEL_MAIN model.c -o model 2>cc.txt"), 0) << read_file(dir.file("cc.txt"));
    EXPECT_EQ(read_file(dir.file("cc.txt")), "");
    write_file(dir.file("driver.c"), predict_driver);
    ASSERT_EQ(run_in(dir, cc + " -c model.c -o model.o 2>cc.txt && " + cc + " driver.c model.o -o driver 2>>cc.txt"), 0)
        << read_file(dir.file("cc.txt"));
    EXPECT_EQ(read_file(dir.file("cc.txt")), "");

    const std::vector<std::string> expected = computed_fields(read_file(dir.file("model.out")));
    ASSERT_EQ(expected.size(), c.rows.size());
    write_file(dir.file("rows.txt"), leading_values(c.rows, c.domain));
    ASSERT_EQ(run_in(dir, "./model <rows.txt >main.txt"), 0);
    EXPECT_EQ(predicted_fields(read_file(dir.file("main.txt"))), expected);
    const std::string counts = " " + std::to_string(c.domain) + " " + std::to_string(c.codomain);
    ASSERT_EQ(run_in(dir, "./driver" + counts + " <rows.txt >driver.txt"), 0);
    EXPECT_EQ(predicted_fields(read_file(dir.file("driver.txt"))), expected);

    if (c.new_rows.empty()) return;
    const std::string trees = read_file(dir.file("trees.txt"));
    EXPECT_LE(model.size(), 8 * trees.size() + 16 * 1024);
    std::string load = "function domain dimension = " + std::to_string(c.domain) +
                       "\n  codomain dimension = " + std::to_string(c.codomain) +
                       "\n  load coding from \"codes.txt\"\n  training set size = 0\n  test set size = " +
                       std::to_string(c.new_rows.size()) + "\n  test set =\n";
    for (const std::string& r : c.new_rows) {
        load += "  " + r;
        for (int h = 0; h < c.codomain; ++h) load += " 0";
        load += "\n";
    }
    load += "tree\n  vote = " + std::to_string(c.vote) + "\n  load tree from \"trees.txt\"\n";
    write_file(dir.file("load.qz"), load);
    ASSERT_EQ(run_in(dir, quoted(qz_path) + " run load.qz load.out --quiet 2>qz.txt"), 0) << read_file(dir.file("qz.txt"));
    std::string new_values;
    for (const std::string& r : c.new_rows) new_values += r + "\n";
    write_file(dir.file("new.txt"), new_values);
    ASSERT_EQ(run_in(dir, "./model <new.txt >new_main.txt"), 0);
    EXPECT_EQ(predicted_fields(read_file(dir.file("new_main.txt"))), computed_fields(read_file(dir.file("load.out"))));
}

INSTANTIATE_TEST_SUITE_P(Models, CExport, ::testing::ValuesIn(cases),
                         [](const ::testing::TestParamInfo<export_case>& info) { return std::string(info.param.name); });

// The program reads what it cannot take as an error of its line, and takes
// blank lines and carriage returns as blanks.
TEST(CExportMain, ReadsLinesOfValues) {
    temp_dir dir;
    const export_case& c = cases[2];
    for (const auto& [name, text] : c.files) write_file(dir.file(name), text);
    write_file(dir.file("model.qz"), replace_all(c.script, "TEST SET", test_set({"0 0 0"})));
    ASSERT_EQ(run_in(dir, quoted(qz_path) + " run model.qz model.out --quiet --export-c model.c 2>/dev/null"), 0);
    ASSERT_EQ(run_in(dir, cc + " -DQZ_MODEL_MAIN model.c -o model"), 0);
    write_file(dir.file("ok.txt"), "\n0\r\n  \n\t1  \n1.0");
    ASSERT_EQ(run_in(dir, "./model <ok.txt >out.txt"), 0);
    EXPECT_EQ(read_file(dir.file("out.txt")),
              "0.000000\t0\t0.000000\t0\n0.000000\t0\t1.000000\t1\n0.000000\t0\t1.000000\t1\n");
    for (const char* bad : {"0 1\n", "0\nx\n", "1e\n"}) {
        write_file(dir.file("bad.txt"), bad);
        EXPECT_EQ(run_in(dir, "./model <bad.txt >out.txt 2>err.txt"), 1) << bad;
        EXPECT_NE(read_file(dir.file("err.txt")).find("line "), std::string::npos) << bad;
    }
}

// The C file is asked for on the command line. It is one of the run's
// files, which must all differ, and one that cannot be written stops the
// run before it trains; either leaves every file as it was.
TEST(CExportCommand, OptionAndFailures) {
    temp_dir dir;
    const export_case& c = cases[2];
    for (const auto& [name, text] : c.files) write_file(dir.file(name), text);
    write_file(dir.file("model.qz"), replace_all(c.script, "TEST SET", test_set({"0 0 0"})));
    write_file(dir.file("model.c"), "kept");
    const std::string run = quoted(qz_path) + " run model.qz model.out --quiet ";
    EXPECT_EQ(run_in(dir, run + "--export-c 2>err.txt"), 2);
    EXPECT_NE(read_file(dir.file("err.txt")).find("--export-c needs a file name"), std::string::npos);

    const std::pair<std::string, std::string> refused[] = {
        {"--export-c model.out", "the C file 'model.out' names the same file as the result file 'model.out'\n"},
        {"--export-c=./model.qz", "the C file './model.qz' names the same file as the script 'model.qz'\n"},
        {"--export-c no/model.c", "Cannot write no/model.c "},
    };
    for (const auto& [option, message] : refused) {
        EXPECT_EQ(run_in(dir, run + option + " 2>err.txt"), 1) << option;
        EXPECT_NE(read_file(dir.file("err.txt")).find("QZ File Error: " + message), std::string::npos)
            << option << ": " << read_file(dir.file("err.txt"));
    }
    EXPECT_EQ(dir.names(), (std::vector<std::string>{"codes.txt", "err.txt", "model.c", "model.qz", "trees.txt"}));
    EXPECT_EQ(read_file(dir.file("model.c")), "kept");

    // A result file that is a stream takes its text last, once the C file
    // is in place: its failure leaves the C file made.
    EXPECT_EQ(run_in(dir, quoted(qz_path) + " run model.qz /dev/full --quiet --export-c model.c 2>err.txt"), 1);
    EXPECT_EQ(read_file(dir.file("model.c")).rfind("kept", 0), std::string::npos);
    write_file(dir.file("model.c"), "kept");

    // A write that fails once the run has tested names the file and the reason.
    EXPECT_EQ(run_in(dir, run + "--export-c /dev/full 2>err.txt"), 1);
    EXPECT_NE(read_file(dir.file("err.txt")).find("qz File Error: /dev/full: \n\tNo space left on device\n"),
              std::string::npos)
        << read_file(dir.file("err.txt"));

    write_file(dir.file("bad.qz"), "function domain dimension = 1\n  quantization = 1\n");
    EXPECT_EQ(run_in(dir, quoted(qz_path) + " run bad.qz bad.out --quiet --export-c model.c 2>err.txt"), 1);
    EXPECT_EQ(read_file(dir.file("model.c")), "kept");
}

}  // namespace
