// Data files as pandas writes them, read by the qz program itself; and a
// model saved and loaded again, in a run and in predictions.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/cli/run_qz.h"
#include "tests/support/test_files.h"

namespace {

// An absolute path, so a different python3 that comes first on PATH is not picked up by the probe
// or by the programs.
const char* const python = "/usr/bin/python3";

using ran = qz_faults::outcome;

ran qz(const temp_dir& dir, const std::vector<std::string>& args) { return qz_faults::run_qz(dir, args); }

// Splits at newlines and drops one carriage return before each. Empty lines stay, but a final
// newline adds no empty line: "a\r\n\nb" gives "a", "" and "b".
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    for (size_t at = 0; at < text.size();) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        // The test end > at keeps an empty line from looking at the character before it, which
        // belongs to the previous line or lies before the text.
        lines.push_back(text.substr(at, end - at - (end > at && text[end - 1] == '\r' ? 1 : 0)));
        at = end + 1;
    }
    return lines;
}

// The lines of standard output that tell what a set was read from.
std::string set_lines(const std::string& out) {
    std::string lines;
    // rfind with position 0 can match only at the start, so this is a prefix test. Kept lines get
    // their newline back, which is why expected texts must end with one.
    for (const std::string& line : lines_of(out))
        if (line.rfind("qz: training set ", 0) == 0 || line.rfind("qz: test set ", 0) == 0) lines += line + "\n";
    return lines;
}

// Runs a Python program with Debian's pandas in `dir`; false when it failed.
bool python_in(const temp_dir& dir, const std::string& program) {
    write_file(dir.file("make.py"), program);
    // The cd makes the bare file names in the program land in the test's directory, where qz is
    // given the same names.
    const std::string command = "cd '" + dir.path + "' && " + python + " make.py";
    return std::system(command.c_str()) == 0;
}

bool have_pandas() {
    // Static, so the interpreter is started for this probe once per process, however many tests
    // ask.
    static const bool found = std::system((std::string(python) + " -c 'import pandas' 2>/dev/null").c_str()) == 0;
    return found;
}

// A skip in SetUp also keeps the test body from running. It applies to the whole fixture, so the
// tests that write their data without pandas are skipped as well.
class DataFiles : public ::testing::Test {
protected:
    temp_dir dir;
    void SetUp() override {
        if (!std::filesystem::exists(qz_faults::qz_path)) GTEST_SKIP() << "qz is not built: " << qz_faults::qz_path;
        if (!have_pandas()) GTEST_SKIP() << python << " has no pandas (setup.sh installs python3-pandas)";
    }
};

// The same file serves as training and test set, so a readable file is reported twice. `how` goes
// straight after the closing quote and must bring its own leading space. Two inputs and one output
// make three values a row.
std::string script_reading(const std::string& file, const std::string& how = "") {
    return "function domain dimension = 2\n  quantization = 8 ...\n  coding = 6:2 ...\n  training set from \"" + file +
           "\"" + how + "\n  test set from \"" + file + "\"" + how + "\ntree\n  size = 20\n  max epochs = 1\n";
}

// Each form pandas writes, checked by `qz check`: what was read is told on
// standard output, one line per set; what cannot be read is refused with
// the line that says why.
TEST_F(DataFiles, PandasFilesAreReadAsWrittenOrRefusedWithTheReason) {
    ASSERT_TRUE(python_in(dir, R"(
import numpy as np, pandas as pd
rng = np.random.RandomState(5)
values = rng.uniform(-2, 2, size=(12, 3))
named = pd.DataFrame(values, columns=["mean radius", "texture", "y"])
named.to_csv("index.csv")
pd.DataFrame(values).to_csv("numbered.csv", index=False)
named.to_csv("exponents.csv", index=False, float_format="%.10e")
values[0, 1] = np.nan
pd.DataFrame(values).to_csv("nan_empty.csv", index=False, header=False)
pd.DataFrame(values).to_csv("nan_word.csv", index=False, header=False, na_rep="nan")
values[0, 1] = 1e39
pd.DataFrame(values).to_csv("huge.csv", index=False)
pd.DataFrame(values[:0]).to_csv("no_rows.csv", index=False)
)"));
    // numbered.csv is the ambiguous one: its header 0,1,2 could pass for data. By default it still
    // counts as the header, giving 12 rows; " without header" turns it into a row, giving 13.
    const struct {
        const char* file;
        std::string how;
        int status;
        std::string out;  // standard output, "@" for the file's name
        std::string err;
    } cases[] = {
        {"numbered.csv", "", 0,
         "qz: training set \"@\": 12 rows of 3 values, header: 0, 1, 2\n"
         "qz: test set \"@\": 12 rows of 3 values, header: 0, 1, 2\n",
         ""},
        {"numbered.csv", " with header", 0,
         "qz: training set \"@\": 12 rows of 3 values, header: 0, 1, 2\n"
         "qz: test set \"@\": 12 rows of 3 values, header: 0, 1, 2\n",
         ""},
        {"numbered.csv", " without header", 0,
         "qz: training set \"@\": 13 rows of 3 values, no header line\n"
         "qz: test set \"@\": 13 rows of 3 values, no header line\n",
         ""},
        {"exponents.csv", "", 0,
         "qz: training set \"@\": 12 rows of 3 values, header: mean radius, texture, y\n"
         "qz: test set \"@\": 12 rows of 3 values, header: mean radius, texture, y\n",
         ""},
        {"index.csv", "", 1, "",
         "qz read_prog(): @, line 1: the first column has no name and one value too many: an index column? "
         "(write the file with index=False)\n"},
        {"nan_empty.csv", "", 1, "", "qz read_prog(): @, line 1: '' is not a number.\n"},
        {"nan_word.csv", "", 1, "", "qz read_prog(): @, line 1: 'nan' is not a number.\n"},
        {"huge.csv", "", 1, "", "qz read_prog(): @, line 2: '1e+39' is beyond the range of a 32-bit float.\n"},
        {"no_rows.csv", "", 1, "", "qz read_prog(): @ has no data rows.\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.file) + c.how);
        write_file(dir.file("s.qz"), script_reading(c.file, c.how));
        ran r = qz(dir, {"check", "s.qz"});
        EXPECT_EQ(r.status, c.status);
        // Standard output is compared by its set lines alone, standard error in full. For a
        // refused file the expected text is empty, so a set line printed before the refusal fails
        // the case.
        EXPECT_EQ(set_lines(r.out), replace_all(c.out, "@", c.file));
        EXPECT_EQ(r.err, replace_all(c.err, "@", c.file));
    }
}

// Values with eight significant digits: a run that saves its codes and
// trees, a run that loads them and predictions from them give the same
// levels and values, and no value inside the training range is taken for
// one outside it.
TEST_F(DataFiles, ASavedModelGivesTheLevelsOfTheTrainedOne) {
    ASSERT_TRUE(python_in(dir, R"(
import numpy as np, pandas as pd
rng = np.random.RandomState(11)
def eight(x): return float("%.8g" % x)
rows = [[eight(a), eight(b), eight(a * b)] for a, b in rng.uniform([0.1, -120], [0.9, 450], size=(160, 2))]
frame = pd.DataFrame(rows, columns=["a", "b", "y"])
train, test = frame[:100], frame[100:]
# The test rows hold each column's smallest and largest value.
test = pd.concat([test, frame.loc[[frame.a.idxmin(), frame.a.idxmax(), frame.b.idxmin(), frame.b.idxmax()]]])
train.to_csv("train.csv", index=False, float_format="%.8g")
test.to_csv("test.csv", index=False, float_format="%.8g")
test[["a", "b"]].to_csv("data.csv", index=False, float_format="%.8g")
)"));
    write_file(dir.file("train.qz"),
               "function domain dimension = 2\n  quantization = 200 ...\n  coding = 40:2 ...\n"
               "  save coding to \"codes\"\n  training set from \"train.csv\"\n  test set from \"test.csv\"\n"
               "tree\n  size = 60\n  vote = 3\n  max epochs = 2\n  save tree to \"trees\"\n");
    write_file(dir.file("load.qz"),
               "function domain dimension = 2\n  load coding from \"codes\"\n  test set from \"test.csv\"\n"
               "tree\n  vote = 3\n  load tree from \"trees\"\n");
    ran trained = qz(dir, {"run", "train.qz", "trained.out", "--seed", "9"});
    ASSERT_EQ(trained.status, 0) << trained.err;
    EXPECT_EQ(set_lines(trained.out),
              "qz: training set \"train.csv\": 100 rows of 3 values, header: a, b, y\n"
              "qz: test set \"test.csv\": 64 rows of 3 values, header: a, b, y\n");
    ran loaded = qz(dir, {"run", "load.qz", "loaded.out", "--quiet"});
    ASSERT_EQ(loaded.status, 0) << loaded.err;
    EXPECT_EQ(loaded.err, "");
    EXPECT_EQ(loaded.out, "");
    EXPECT_EQ(read_file(dir.file("loaded.out")), read_file(dir.file("trained.out")));

    ran predicted = qz(dir, {"predict", "load.qz", "data.csv", "predicted.csv"});
    ASSERT_EQ(predicted.status, 0) << predicted.err;
    EXPECT_EQ(predicted.err, "");
    // Each predicted value and level is the trained run's.
    std::vector<std::string> result = lines_of(read_file(dir.file("trained.out")));
    std::vector<std::string> csv = lines_of(read_file(dir.file("predicted.csv")));
    ASSERT_EQ(csv.size(), result.size());
    for (size_t r = 1; r < csv.size(); ++r) {
        SCOPED_TRACE(csv[r]);
        // "value level" in the result file, "value,level" in the predictions,
        // the value with the digits that read back as the computed double.
        const std::string computed = result[r].substr(result[r].rfind('\t') + 1);
        const std::string predicted = csv[r].substr(csv[r].find(',', csv[r].find(',') + 1) + 1);
        const size_t space = computed.find(' '), comma = predicted.find(',');
        EXPECT_EQ(predicted.substr(comma + 1), computed.substr(space + 1));
        EXPECT_NEAR(std::stod(predicted.substr(0, comma)), std::stod(computed.substr(0, space)), 5e-7);
    }
}

// Predictions warn once per column of the values outside its code; a run
// keeps the encoder's warning for every such value.
TEST_F(DataFiles, OutsideValuesAreCountedPerColumnInPredictions) {
    // The inputs' codes run from 0 to 3. In the test rows -1 lies below the first and 4 above the
    // second, while the outputs 0 and 5 fit in 0 to 6, hence exactly two warnings, which --quiet
    // does not suppress.
    write_file(dir.file("train.qz"),
               "function domain dimension = 2\n  quantization = 4 ...\n  coding = 4:1 ...\n"
               "  smallest = 0 ...\n  largest = 3 3 6\n  save coding to \"codes\"\n"
               "  training set size = 4\n  training set = 0 0 0  1 1 2  2 2 4  3 3 6\n"
               "  test set size = 2\n  test set = -1 1 0  1 4 5\n"
               "tree\n  size = 10\n  max epochs = 1\n  save tree to \"trees\"\n");
    write_file(dir.file("load.qz"),
               "function domain dimension = 2\n  load coding from \"codes\"\n"
               "tree\n  load tree from \"trees\"\n");
    ran trained = qz(dir, {"run", "train.qz", "t.out", "--seed", "1", "--quiet"});
    EXPECT_EQ(trained.status, 0);
    EXPECT_EQ(trained.err,
              "kelva_encode: warning: argument out of range: -1\nkelva_encode: warning: argument out of range: 4\n");
    // Column 1 has -1 and 5 outside 0 .. 3, so 2 of 5; column 2 has only -0.5, so 1 of 5. Its 3
    // sits on the upper end and counts as inside.
    write_file(dir.file("data.csv"), "a,b\n-1,1\n5,2\n1,1\n2,-0.5\n0,3\n");
    ran predicted = qz(dir, {"predict", "load.qz", "data.csv", "p.csv"});
    EXPECT_EQ(predicted.status, 0);
    EXPECT_EQ(predicted.err,
              "qz: warning: column 1: 2 of 5 values outside the range of its code (0 .. 3), taken as the end levels\n"
              "qz: warning: column 2: 1 of 5 values outside the range of its code (0 .. 3), taken as the end levels\n");
}

// A FIFO is read as the stream it is; a stop while qz waits for its writer
// ends the run at once.
TEST_F(DataFiles, AFifoIsReadAndCtrlCEndsTheWaitForItsWriter) {
    ASSERT_EQ(::mkfifo(dir.file("rows").c_str(), 0600), 0);
    write_file(dir.file("s.qz"),
               "function domain dimension = 1\n  quantization = 4 4\n  coding = 4:1 4:1\n"
               "  training set from \"rows\"\n  test set size = 1\n  test set = 1 1\n"
               "tree\n  size = 10\n  max epochs = 1\n");
    qz_faults::qz_start start;
    start.patience_s = 60;
    std::string logs = qz_faults::new_logs_name();
    // qz has to be started before the writer below: opening a FIFO for writing blocks until a
    // reader opens it.
    pid_t pid = qz_faults::start_qz_in(dir.path, {"check", "s.qz"}, start, logs);
    {
        // The inner block closes the writer before the wait for qz. The reader sees the end of the
        // stream only when no writer is left, so an open one would keep qz reading.
        std::ofstream writer(dir.file("rows"));
        writer << "x,y\n0,0\n1,1\n2,4\n";
    }
    ran read = qz_faults::finish_qz_in(pid, start, logs);
    EXPECT_EQ(read.status, 0) << read.err;
    EXPECT_EQ(set_lines(read.out), "qz: training set \"rows\": 3 rows of 2 values, header: x, y\n");

    start.patience_s = 20;
    logs = qz_faults::new_logs_name();
    // The same FIFO again, now without a writer. This uses run instead of check so that there is
    // an output file whose absence can be tested.
    pid = qz_faults::start_qz_in(dir.path, {"run", "s.qz", "o.out"}, start, logs);
    // Gives qz time to start and reach its wait for the FIFO before the signal is sent.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ::kill(pid, SIGINT);
    ran stopped = qz_faults::finish_qz_in(pid, start, logs);
    // An exit status of 128 plus the signal number, 130 for SIGINT, follows the shell's convention
    // for a program ended by a signal.
    EXPECT_EQ(stopped.status, 128 + SIGINT);
    EXPECT_EQ(stopped.err, "qz: interrupted\n");
    EXPECT_FALSE(std::filesystem::exists(dir.file("o.out")));
}

}  // namespace
