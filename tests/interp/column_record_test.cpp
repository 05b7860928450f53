// The record of a model's columns in its code file: its line, read back,
// and the run's record that a saved code file gets.
#include "interp/outputs/column_record.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "interp/prog_record.h"
#include "interp/run.h"
#include "platform/recording.h"
#include "tests/support/test_files.h"

namespace {

TEST(ColumnRecord, NamesAndLabelsComeBackByteForByte) {
    column_record record;
    // A quote, a backslash, a comma, a control byte, UTF-8 and a byte that
    // is no UTF-8 (a Latin-1 header), an empty name.
    record.names = {"a \"b\"", "c\\d", "e,f", std::string("g\x01h\th"), "\xc3\xa9t\xe9", ""};
    record.labels = {{}, {"cat", "dog", "3", "1.5"}};
    const std::string text = column_record_text(record);
    ASSERT_EQ(text.rfind(column_record_marker, 0), 0u);
    ASSERT_EQ(text.back(), '\n');
    EXPECT_EQ(text.find('\n'), text.size() - 1);  // one line
    column_record back;
    std::string error;
    ASSERT_TRUE(column_record_parse(text.substr(std::string(column_record_marker).size()), back, error)) << error;
    EXPECT_EQ(back.names, record.names);
    EXPECT_EQ(back.labels, record.labels);
    // Nothing known: no line, so that the code file is the codes alone.
    EXPECT_EQ(column_record_text({}), "");
    EXPECT_EQ(column_record_text({{}, {{}, {}}}), "");
}

TEST(ColumnRecord, AnyBytesComeBackAndAnyTextIsReadOrRefused) {
    std::mt19937 random(7);
    for (int round = 0; round < 500; ++round) {
        column_record record;
        for (int n = static_cast<int>(random() % 4); n > 0; --n) {
            std::string name;
            for (int k = static_cast<int>(random() % 6); k > 0; --k) name += static_cast<char>(random() % 256);
            record.names.push_back(name);
        }
        record.labels = {{}, record.names};
        const std::string text = column_record_text(record);
        if (record.names.empty()) {
            EXPECT_EQ(text, "");
            continue;
        }
        column_record back;
        std::string error;
        ASSERT_TRUE(column_record_parse(text.substr(std::string(column_record_marker).size()), back, error)) << error;
        EXPECT_EQ(back.names, record.names);
        EXPECT_EQ(back.labels, record.labels);
        // Every cut of the line reads or is refused with a reason.
        const std::string cut = text.substr(std::string(column_record_marker).size(), random() % text.size());
        error.clear();
        if (!column_record_parse(cut, back, error)) {
            EXPECT_NE(error, "");
        }
    }
}

TEST(ColumnRecord, ReadsWhatPythonWritesAndRefusesWhatIsNoRecord) {
    struct parse_case {
        std::string text;
        bool ok;
        std::vector<std::string> names;
        std::vector<std::vector<std::string>> labels;
    };
    const std::vector<parse_case> cases = {
        // json.dumps(ensure_ascii=True): escapes, a surrogate pair; numbers
        // keep their text; unknown members are passed over.
        {R"({"names": ["\u00e9", "x\ny", "\ud83d\ude00"], "labels": [[0, 1.5, -2e-07, true, "s"]],
            "later": {"a": [1, null]}})",
         true, {"\xc3\xa9", "x\ny", "\xf0\x9f\x98\x80"}, {{"0", "1.5", "-2e-07", "true", "s"}}},
        {R"({"labels":[null,["a","b"]]})", true, {}, {{}, {"a", "b"}}},
        {"{}", true, {}, {}},
        {R"({"names":["a")", false, {}, {}},
        {R"({"names":"a"})", false, {}, {}},
        {R"({"names":["a"]} x)", false, {}, {}},
        {R"({"names":["a\q"]})", false, {}, {}},
        {"", false, {}, {}},
    };
    for (const parse_case& c : cases) {
        SCOPED_TRACE(c.text);
        column_record record;
        std::string error;
        EXPECT_EQ(column_record_parse(c.text, record, error), c.ok);
        EXPECT_EQ(error.empty(), c.ok);
        if (!c.ok) continue;
        EXPECT_EQ(record.names, c.names);
        EXPECT_EQ(record.labels, c.labels);
    }
}

TEST(ColumnRecord, IsFoundAfterTheCodesOfAFile) {
    temp_dir dir;
    const std::string codes = "vectors=2, width=1, range=0,1\r\nvectors=2, width=2, range=0,1\r\n01\r\n10\r\n";
    write_file(dir.file("with"), codes + column_record_marker + "{\"names\":[\"x\",\"y\"]}\r\n");
    write_file(dir.file("without"), codes);
    write_file(dir.file("bad"), codes + column_record_marker + "{\"names\":[\"x\"\n");
    column_record record;
    std::string error;
    EXPECT_EQ(column_record_of_file(dir.file("with"), record, error), column_record_read::found);
    EXPECT_EQ(record.names, (std::vector<std::string>{"x", "y"}));
    EXPECT_EQ(column_record_of_file(dir.file("without"), record, error), column_record_read::none);
    EXPECT_EQ(column_record_of_file(dir.file("missing"), record, error), column_record_read::none);
    EXPECT_EQ(column_record_of_file(dir.file("bad"), record, error), column_record_read::bad);
    EXPECT_NE(error, "");
}

// A run that saves its codes records the names of its data files' header,
// and nothing without them: its code file is then the codes alone. A run
// that loads codes with a record and saves them keeps it.
TEST(ColumnRecord, ASavedCodeFileKeepsWhatTheRunKnewOfItsColumns) {
    recording_scope rec;
    temp_dir dir;
    write_file(dir.file("named.csv"), "x,\"y, z\"\n0,0\n1,1\n2,3\n");
    write_file(dir.file("bare.csv"), "0,0\n1,1\n2,3\n");
    const auto script = [&](const std::string& set, const std::string& codes) {
        return "function domain dimension = 1 quantization = 3 3 coding = 3:1 3:1\nsave coding to \"" +
               dir.file(codes) + "\"\ntraining set from \"" + dir.file(set) + "\"\ntree size = 4 max epochs = 1\n";
    };
    const std::string marker = column_record_marker;
    struct save_case {
        std::string script;
        std::string codes;
        std::string record;
    };
    const std::vector<save_case> cases = {
        {script("named.csv", "named_codes"), "named_codes", marker + "{\"names\":[\"x\",\"y, z\"]}\n"},
        {script("bare.csv", "bare_codes"), "bare_codes", ""},
        {"function domain dimension = 1\nload coding from \"" + dir.file("named_codes") + "\"\nsave coding to \"" +
             dir.file("again") + "\"\ntree size = 4\n",
         "again", marker + "{\"names\":[\"x\",\"y, z\"]}\n"},
    };
    for (const save_case& c : cases) {
        SCOPED_TRACE(c.codes);
        write_file(dir.file("s.qz"), c.script);
        ASSERT_EQ(run_prog(nullptr, dir.file("s.qz").c_str(), dir.file("r.out").c_str()), 1);
        const std::string text = read_file(dir.file(c.codes));
        const size_t at = text.find('#');
        EXPECT_EQ(at == std::string::npos ? "" : text.substr(at), c.record);
    }
}

}  // namespace
