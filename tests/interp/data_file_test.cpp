#include "interp/data_file.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "tests/support/test_files.h"

namespace {

using floats = std::vector<float>;
using strings = std::vector<std::string>;

struct read_case {
    const char* name;
    std::string text;
    int columns;
    floats values;   // on success
    strings names;   // on success
    std::string message;  // empty: the read succeeds
};

TEST(DataFile, ReadsRowsInEveryForm) {
    const read_case cases[] = {
        {"commas, no header", "1,2\n3,4\n", 2, {1, 2, 3, 4}, {}, ""},
        {"header", "x,y\n1,2\n", 2, {1, 2}, {"x", "y"}, ""},
        {"header with one number among names", "x,2\n1,2\n", 2, {1, 2}, {"x", "2"}, ""},
        {"tabs", "1\t2\n3 \t 4\n", 2, {1, 2, 3, 4}, {}, ""},
        {"blanks", "  1   2  \n3\t4\n5 \t 6", 2, {1, 2, 3, 4, 5, 6}, {}, ""},
        {"commas with blanks around", "1 , 2\n3,\t4\n", 2, {1, 2, 3, 4}, {}, ""},
        {"names with blanks in a comma header", "mean radius, mean area\n1,2\n", 2, {1, 2},
         {"mean radius", "mean area"}, ""},
        {"names with blanks in a tab header", "mean radius\tmean area\n1\t2\n", 2, {1, 2},
         {"mean radius", "mean area"}, ""},
        {"comments and blank lines", "# made by hand\n\n  \t\n1 2\n   # indented\n3 4\n\n", 2, {1, 2, 3, 4}, {}, ""},
        {"comment before the header", "# note\nx y\n1 2\n", 2, {1, 2}, {"x", "y"}, ""},
        {"CRLF", "x,y\r\n1,2\r\n3,4\r\n", 2, {1, 2, 3, 4}, {"x", "y"}, ""},
        {"byte-order mark", "\xEF\xBB\xBF" "1,2\n", 2, {1, 2}, {}, ""},
        {"quoted fields", "\"a, b\",\"say \"\"c\"\"\"\n\"1\",2\n", 2, {1, 2}, {"a, b", "say \"c\""}, ""},
        {"number forms", "70000 1e-5 .5 -3.25 3. +2 1.5E3\n", 7, {70000, 1e-5f, 0.5f, -3.25f, 3, 2, 1500}, {}, ""},
        {"header only", "x,y\n", 2, {}, {"x", "y"}, ""},
        {"empty file", "", 2, {}, {}, ""},
        {"last line without line end", "1,2\n3,4", 2, {1, 2, 3, 4}, {}, ""},
        // Errors name the file and the line of the file.
        {"too few values", "a,b,c,d\n1,2,3,4\n\n# x\n1,2,3\n", 4, {}, {}, "@, line 5: 3 values, 4 expected.\n"},
        {"too many values", "1 2\n1 2 3\n", 2, {}, {}, "@, line 2: 3 values, 2 expected.\n"},
        {"one value", "1 2\n7\n", 2, {}, {}, "@, line 2: 1 value, 2 expected.\n"},
        {"first row short", "1\n", 2, {}, {}, "@, line 1: 1 value, 2 expected.\n"},
        {"a word after the first row", "1,2\r\n3,abc\r\n", 2, {}, {}, "@, line 2: 'abc' is not a number.\n"},
        {"a second header", "x,y\nx,y\n", 2, {}, {}, "@, line 2: 'x' is not a number.\n"},
        {"empty value", "1,2,3\n1,,3\n", 3, {}, {}, "@, line 2: '' is not a number.\n"},
        {"empty value between tabs", "1\t2\t3\n1\t\t3\n", 3, {}, {}, "@, line 2: '' is not a number.\n"},
        {"blanks inside a value", "1,2\n1,2 3\n", 2, {}, {}, "@, line 2: '2 3' is not a number.\n"},
        {"comma at the end", "1,2\n1,2,\n", 2, {}, {}, "@, line 2: '' is not a number.\n"},
        {"number with trailing text", "1,2\n1.5x,2\n", 2, {}, {}, "@, line 2: '1.5x' is not a number.\n"},
        {"no digits", "1,2\n-.,2\n", 2, {}, {}, "@, line 2: '-.' is not a number.\n"},
        {"exponent without digits", "1,2\n1e,2\n", 2, {}, {}, "@, line 2: '1e' is not a number.\n"},
        {"not a float word", "1,2\nnan,inf\n", 2, {}, {}, "@, line 2: 'nan' is not a number.\n"},
        {"long field cut in the message", "1\n" + std::string(50, '9') + "z\n", 1, {}, {},
         "@, line 2: '" + std::string(40, '9') + "...' is not a number.\n"},
    };
    temp_dir dir;
    const std::string path = dir.file("d.csv");
    for (const read_case& c : cases) {
        write_file(path, c.text);
        data_table table;
        std::string message;
        data_read_status status = read_data_file(path, c.columns, table, message);
        if (c.message.empty()) {
            ASSERT_EQ(status, data_read_status::ok) << c.name << ": " << message;
            EXPECT_EQ(table.values, c.values) << c.name;
            EXPECT_EQ(table.rows, c.values.size() / static_cast<size_t>(c.columns)) << c.name;
            EXPECT_EQ(table.names, c.names) << c.name;
        } else {
            EXPECT_EQ(status, data_read_status::bad_row) << c.name;
            EXPECT_EQ(message, replace_all(c.message, "@", path)) << c.name;
        }
    }
}

TEST(DataFile, FilesThatDoNotOpen) {
    temp_dir dir;
    data_table table;
    std::string message;
    EXPECT_EQ(read_data_file(dir.file("missing.csv"), 1, table, message), data_read_status::cannot_open);
    EXPECT_EQ(message, dir.file("missing.csv") + ": \n\tNo such file or directory\n");
    EXPECT_EQ(read_data_file(dir.path, 1, table, message), data_read_status::cannot_open);
    EXPECT_EQ(message, dir.path + ": \n\tIs a directory\n");
}

// A value is the float that the same text gives as a real in a script
// (strtof, rounded to nearest), and an integer has no negative zero.
TEST(DataFile, ValuesAreTheFloatsOfTheirText) {
    const std::pair<const char*, float> cases[] = {
        {"0.1", 0.1f},         {"0.199", 0.199f},    {"16777217", 16777216.0f},
        {"1e-46", 0.0f},       {"-0.0", -0.0f},      {"123456789.123", 123456789.123f},
    };
    for (auto [text, expected] : cases) {
        float value = 1;
        ASSERT_TRUE(data_number(text, value)) << text;
        EXPECT_EQ(value, expected) << text;
        EXPECT_EQ(std::signbit(value), std::signbit(expected)) << text;
    }
    float zero = 1;
    ASSERT_TRUE(data_number("-0", zero));
    EXPECT_FALSE(std::signbit(zero));
}

}  // namespace
