/*
 * Holds the reader of numeric text files to exact results. Tests of whole files write the text to
 * a temporary directory, run read_data_file on it and compare the status, the rows, the header
 * names and the message character for character; read_text packs these steps into one
 * read_outcome. Number conversion is checked apart from files, through data_number and against
 * strtof. Some tests change globals of the reader or the program (data_parallel_bytes,
 * data_block_hook, prog_stop_requested) and have to put them back, since the tests after them in
 * the same process read with the same globals.
 */
#include "interp/read/data_file.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <thread>
#include <string>
#include <vector>

#include "interp/prog_record.h"
#include "interp/read/data_file_record.h"
#include "tests/support/test_files.h"

namespace {

using namespace std::string_literals;
using floats = std::vector<float>;
using strings = std::vector<std::string>;

// The table keeps its rows in blocks, so only the values within one row can be taken as one run of
// memory; the copy therefore asks for the address of each row anew. The result is row after row: 2
// rows of 2 columns give 4 values.
floats values_of(const data_table& table) {
    floats values;
    for (size_t r = 0; r < table.rows; ++r)
        values.insert(values.end(), table.row(r), table.row(r) + table.columns);
    return values;
}

// One file text and what must come of it. A case with a message expects a failure, and its
// `values` and `names` are then not looked at. The message holds "@" where the file's path
// belongs, as the path is known only at run time.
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
        {"commas, no header", "5,2\n3,4\n", 2, {5, 2, 3, 4}, {}, ""},
        {"header", "x,y\n1,2\n", 2, {1, 2}, {"x", "y"}, ""},
        {"tabs", "5\t2\n3 \t 4\n", 2, {5, 2, 3, 4}, {}, ""},
        {"blanks", "  7   2  \n3\t4\n5 \t 6", 2, {7, 2, 3, 4, 5, 6}, {}, ""},
        {"commas with blanks around", "7 , 2\n3,\t4\n", 2, {7, 2, 3, 4}, {}, ""},
        {"names with blanks in a comma header", "mean radius, mean area\n1,2\n", 2, {1, 2},
         {"mean radius", "mean area"}, ""},
        {"names with blanks in a tab header", "mean radius\tmean area\n1\t2\n", 2, {1, 2},
         {"mean radius", "mean area"}, ""},
        {"comments and blank lines", "# made by hand\n\n  \t\n7 2\n   # indented\n3 4\n\n", 2, {7, 2, 3, 4}, {}, ""},
        {"comment before the header", "# note\nx y\n1 2\n", 2, {1, 2}, {"x", "y"}, ""},
        {"CRLF", "x,y\r\n1,2\r\n3,4\r\n", 2, {1, 2, 3, 4}, {"x", "y"}, ""},
        {"CR alone", "x,y\r1,2\r\r3,4\r", 2, {1, 2, 3, 4}, {"x", "y"}, ""},
        {"CR alone, then CRLF", "7,2\r3,4\r\n5,6\n", 2, {7, 2, 3, 4, 5, 6}, {}, ""},
        {"byte-order mark", "\xEF\xBB\xBF" "7,2\n", 2, {7, 2}, {}, ""},
        {"quoted fields", "\"a, b\",\"say \"\"c\"\"\"\n\"1\",2\n", 2, {1, 2}, {"a, b", "say \"c\""}, ""},
        {"number forms", "70000 1e-5 .5 -3.25 3. +2 1.5E3\n", 7, {70000, 1e-5f, 0.5f, -3.25f, 3, 2, 1500}, {}, ""},
        {"last line without line end", "7,2\n3,4", 2, {7, 2, 3, 4}, {}, ""},
        // Errors name the file and the line of the file.
        {"too few values", "a,b,c,d\n1,2,3,4\n\n# x\n1,2,3\n", 4, {}, {}, "@, line 5: 3 values, 4 expected.\n"},
        {"too many values", "7 2\n1 2 3\n", 2, {}, {}, "@, line 2: 3 values, 2 expected.\n"},
        {"one value", "7 2\n7\n", 2, {}, {}, "@, line 2: 1 value, 2 expected.\n"},
        {"first row short", "1\n", 2, {}, {}, "@, line 1: 1 value, 2 expected.\n"},
        {"a word after the first row", "7,2\r\n3,abc\r\n", 2, {}, {}, "@, line 2: 'abc' is not a number.\n"},
        {"a second header", "x,y\nx,y\n", 2, {}, {}, "@, line 2: 'x' is not a number.\n"},
        {"empty value", "7,2,3\n1,,3\n", 3, {}, {}, "@, line 2: '' is not a number.\n"},
        {"empty value between tabs", "7\t2\t3\n1\t\t3\n", 3, {}, {}, "@, line 2: '' is not a number.\n"},
        {"blanks inside a value", "7,2\n1,2 3\n", 2, {}, {}, "@, line 2: '2 3' is not a number.\n"},
        {"comma at the end", "7,2\n1,2,\n", 2, {}, {}, "@, line 2: '' is not a number.\n"},
        {"number with trailing text", "7,2\n1.5x,2\n", 2, {}, {}, "@, line 2: '1.5x' is not a number.\n"},
        {"no digits", "7,2\n-.,2\n", 2, {}, {}, "@, line 2: '-.' is not a number.\n"},
        {"exponent without digits", "7,2\n1e,2\n", 2, {}, {}, "@, line 2: '1e' is not a number.\n"},
        {"not a float word", "7,2\nnan,inf\n", 2, {}, {}, "@, line 2: 'nan' is not a number.\n"},
        {"lone CR ends the line it counts", "7,2\r3,x\n", 2, {}, {}, "@, line 2: 'x' is not a number.\n"},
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
            // ASSERT leaves the whole test at the first case that should read and does not, so the
            // cases after it are not run; the values of a failed read would tell nothing more.
            ASSERT_EQ(status, data_read_status::ok) << c.name << ": " << message;
            EXPECT_EQ(values_of(table), c.values) << c.name;
            // Flattened values alone would not show a wrong shape: 4 values of 2 columns must be 2
            // rows, not 1 row of 4.
            EXPECT_EQ(table.rows, c.values.size() / static_cast<size_t>(c.columns)) << c.name;
            EXPECT_EQ(table.names, c.names) << c.name;
        } else {
            EXPECT_EQ(status, data_read_status::bad_row) << c.name;
            EXPECT_EQ(message, replace_all(c.message, "@", path)) << c.name;
        }
    }
}

// A relative name is followed by the absolute path that was tried.
TEST(DataFile, FilesThatDoNotOpen) {
    current_temp_dir dir;
    // Taken after `dir` is made, because the messages for relative names must hold the directory
    // that is current at the time of the read.
    const std::string here = std::filesystem::current_path().string();
    data_table table;
    std::string message;
    // `dir.file` gives a full path, so the expected message has no second path in parentheses.
    EXPECT_EQ(read_data_file(dir.file("missing.csv"), 1, table, message), data_read_status::cannot_open);
    EXPECT_EQ(message, dir.file("missing.csv") + ": \n\tNo such file or directory\n");
    EXPECT_EQ(read_data_file("missing.csv", 1, table, message), data_read_status::cannot_open);
    EXPECT_EQ(message, "missing.csv (" + here + "/missing.csv): \n\tNo such file or directory\n");
    // A name's control bytes are shown as escapes, never sent to the terminal.
    EXPECT_EQ(read_data_file("a\x1b[2J.csv", 1, table, message), data_read_status::cannot_open);
    EXPECT_EQ(message, "a\\x1b[2J.csv (" + here + "/a\\x1b[2J.csv): \n\tNo such file or directory\n");
    std::filesystem::create_directory("sub");
    // On Linux a directory can be opened for reading and only reading from it fails, yet the
    // caller must get the same status as for a file that is not there, with the reason in the
    // message.
    EXPECT_EQ(read_data_file("sub", 1, table, message), data_read_status::cannot_open);
    EXPECT_EQ(message, "sub (" + here + "/sub): \n\tIs a directory\n");
}

// A value is the float that the same text gives as a real in a script
// (strtof, rounded to nearest), and an integer has no negative zero.
TEST(DataFile, ValuesAreTheFloatsOfTheirText) {
    // 16777217 is 2^24 + 1, halfway between the floats 16777216 and 16777218, and goes to the even
    // one, 16777216. 1e-46 is less than half the smallest subnormal float (about 1.4e-45) and
    // becomes 0, which is still a value and no error.
    const std::pair<const char*, float> cases[] = {
        {"0.1", 0.1f},         {"0.199", 0.199f},    {"16777217", 16777216.0f},
        {"1e-46", 0.0f},       {"-0.0", -0.0f},      {"123456789.123", 123456789.123f},
    };
    for (auto [text, expected] : cases) {
        // Starts at 1, which none of the cases expects, so that a call that returns true without
        // storing a value is noticed.
        float value = 1;
        ASSERT_TRUE(data_number(text, value)) << text;
        EXPECT_EQ(value, expected) << text;
        // -0.0f == 0.0f holds, so the comparison above cannot tell the two zeros apart; the sign
        // needs its own check.
        EXPECT_EQ(std::signbit(value), std::signbit(expected)) << text;
    }
    float zero = 1;
    ASSERT_TRUE(data_number("-0", zero));
    EXPECT_FALSE(std::signbit(zero));
}

// Bit for bit the float strtof gives (or no number where strtof gives an
// infinity), on the texts where a conversion goes wrong: the edges of the
// subnormals and of the largest float, ties between two floats (to even),
// digits past what a 64-bit integer holds, signs, a lone point; and on many
// random texts of every length and exponent.
TEST(DataFile, ValuesAreStrtofsFloatBitForBit) {
    // strtof reads as far as the text is a number and ignores the rest, while data_number has to
    // take the whole text. A text added to these tests must therefore be one complete number, with
    // blanks around it at most, or the two differ for a reason that is not rounding.
    auto same_as_strtof = [](const std::string& text) {
        const float expected = std::strtof(text.c_str(), nullptr);
        float value = 12345;
        const bool number = data_number(text, value);
        // strtof returns an infinity for a text too large for a float, and data_number must then
        // refuse the text instead of storing anything as its value.
        if (std::isinf(expected)) return !number;
        uint32_t got = 0, want = 0;
        std::memcpy(&got, &value, 4);
        std::memcpy(&want, &expected, 4);
        // An integer's zero has no sign.
        if (text.find_first_of(".eE") == std::string::npos && expected == 0) want = 0;
        return number && got == want;
    };
    // Several texts lie one digit to either side of a rounding border. The point halfway between
    // the largest float and 2^128 is 340282356779733661637539395458142568448: the text ending in
    // 447 is below it and gives the largest float, the one ending in 448 is the tie, which goes to
    // infinity and must be refused. Likewise 16777217 goes down to 16777216, but with a 1 in its
    // 21st decimal it goes up to 16777218.
    const char* const edges[] = {
        "1.401298464324817e-45", "1.4e-45", "7.006492321624085e-46", "7.006492321624086e-46",
        "7e-46", "2.1019476964872256e-45", "1e-45", "1.1754942e-38", "1.17549435e-38",
        "1.1754943508222875e-38", "1.1754942106924411e-38", "1e-50", "-1e-50", "0e999",
        "3.4028234663852886e38", "3.4028235e38", "3.40282356779733661637539395458142568447e38",
        "3.40282356779733661637539395458142568448e38", "3.4028236e38", "1e39", "-3.4028235e38",
        "16777217", "16777219", "16777217.000000000000000000001", "33554434", "33554438",
        "0.100000001490116119384765625", "0.1000000014901161193847656250001",
        "123456789012345678901234567890", "0.000000000000000000000000000000000000000000001",
        "+1.5", "-0", "+0", "5.", ".5", "-.5e+3", "00012", " 7 ", "1E5", "1e-0",
        "9999999999999999999999999999999999999999e-40"};
    for (const char* text : edges) EXPECT_TRUE(same_as_strtof(text)) << text;

    // A fixed seed gives the same texts in every run, so that a failing text can be found again.
    std::mt19937 draw(20270104);
    int failures = 0;
    // Ends after ten failures, since one mistake in the conversion could otherwise report a great
    // many of the 200000 texts.
    for (int n = 0; n < 200000 && failures < 10; ++n) {
        std::string text;
        if (draw() & 1) text += draw() & 1 ? "-" : "+";
        // Up to 21 digits before the point and 21 after it: together up to 42, well past the 20
        // digits of the largest unsigned 64-bit integer.
        const int whole = int(draw() % 22), fraction = int(draw() % 22);
        for (int d = 0; d < whole; ++d) text += char('0' + draw() % 10);
        if (fraction || !whole) text += '.';
        // The second condition gives a digit to a text that would have none: with `whole` and
        // `fraction` both 0 the point is already written and the loop runs once, for a text such
        // as ".7".
        for (int d = 0; d < fraction || (!whole && d == 0); ++d) text += char('0' + draw() % 10);
        // Exponents run from -60 to 39, so that the texts reach both below the subnormals and
        // above the largest float. The cast to int comes before the subtraction, which would wrap
        // around in unsigned arithmetic.
        if (draw() % 3 == 0) text += "e" + std::to_string(int(draw() % 100) - 60);
        if (!same_as_strtof(text)) {
            ADD_FAILURE() << text;
            ++failures;
        }
    }
}

// The outcome of reading `text` as a file of `columns` columns.
struct read_outcome {
    data_read_status status;
    floats values;
    strings names;
    std::string message;  // the file's path as "@"
};

// The directory lasts only for the call, so everything a test needs is copied into the result. The
// read itself runs inside the braces of `out`; `table` and `message` are filled only after that
// line, which is why the other members are set below it. The values are copied after a failed read
// too.
read_outcome read_text(const std::string& text, int columns, data_read_options options = {}) {
    temp_dir dir;
    const std::string path = dir.file("d.csv");
    write_file(path, text);
    data_table table;
    std::string message;
    read_outcome out{read_data_file(path, columns, table, message, options), {}, {}, ""};
    out.values = values_of(table);
    out.names = table.names;
    out.message = replace_all(message, path, "@");
    return out;
}

// A first line is a header only when it holds names alone (an empty first
// or last name allowed) or the column numbers a file without names gets; the script
// may also say which it is. Anything else is a row, with a row's errors.
TEST(DataFile, HeadersAreNeverGuessedFromALineWithNumbers) {
    const data_header guess = data_header::guess, with = data_header::with, without = data_header::without;
    // The number of columns asked for decides how a line is taken. ",0,1" is a header when 3
    // columns are wanted, but with 2 wanted it has one field too many and an empty first one, and
    // gets the message about an index column. Numbers make a header only when they count up from 0
    // or 1 over all the columns: "0,1,2" is one, "0,2,1" is a row. A word such as nan is not taken
    // as a name, so the line fails as a row.
    const struct {
        const char* name;
        std::string text;
        int columns;
        data_header header;
        floats values;
        strings names;
        std::string message;
    } cases[] = {
        {"numbered from 0", "0,1,2\n5,6,7\n", 3, guess, {5, 6, 7}, {"0", "1", "2"}, ""},
        {"numbered from 1", "1\t2\t3\n5\t6\t7\n", 3, guess, {5, 6, 7}, {"1", "2", "3"}, ""},
        {"numbers out of order are a row", "0,2,1\n5,6,7\n", 3, guess, {0, 2, 1, 5, 6, 7}, {}, ""},
        {"numbered, one column", "0\n1\n", 1, guess, {1}, {"0"}, ""},
        {"numbers for fewer columns are a row", "1\n", 2, guess, {}, {}, "@, line 1: 1 value, 2 expected.\n"},
        {"numbered after an index read as a column", ",0,1\n7,5,6\n", 3, guess, {7, 5, 6}, {"", "0", "1"}, ""},
        {"empty first name", ",a,b\n1,2,3\n", 3, guess, {1, 2, 3}, {"", "a", "b"}, ""},
        {"names like values' names", "Na,K,inflow\n1,2,3\n", 3, guess, {1, 2, 3}, {"Na", "K", "inflow"}, ""},
        {"a name among numbers", "x,2\n1,2\n", 2, guess, {}, {}, "@, line 1: 'x' is not a number.\n"},
        {"nan in the first row", "1.5,nan\n2,3\n", 2, guess, {}, {}, "@, line 1: 'nan' is not a number.\n"},
        {"nan alone in the first row", "nan,NaN\n2,3\n", 2, guess, {}, {}, "@, line 1: 'nan' is not a number.\n"},
        {"an empty field in the first row", "1,,3\n", 3, guess, {}, {}, "@, line 1: '' is not a number.\n"},
        {"an empty name after the first", "a,,b\n1,2,3\n", 3, guess, {}, {}, "@, line 1: 'a' is not a number.\n"},
        {"empty last name", "a,b,\n1,2,3\n", 3, guess, {1, 2, 3}, {"a", "b", ""}, ""},
        {"empty first and last names", ",a,\n1,2,3\n", 3, guess, {1, 2, 3}, {"", "a", ""}, ""},
        {"no name but empty ones", ",,\n1,2,3\n", 3, guess, {}, {}, "@, line 1: '' is not a number.\n"},
        {"numbers then an empty field are a row", "1,2,\n", 3, guess, {}, {}, "@, line 1: '' is not a number.\n"},
        {"with header: numbers", "1,2\n3,4\n", 2, with, {3, 4}, {"1", "2"}, ""},
        {"without header: names", "x,y\n1,2\n", 2, without, {}, {}, "@, line 1: 'x' is not a number.\n"},
        {"without header: column numbers", "0,1\n2,3\n", 2, without, {0, 1, 2, 3}, {}, ""},
        {"index column", ",a,b\n0,1.5,2\n1,3,4\n", 2, guess, {}, {},
         "@, line 1: the first column has no name and one value too many: an index column? (write the file with "
         "index=False)\n"},
        {"index column, numbered", ",0,1\n0,1.5,2\n", 2, guess, {}, {},
         "@, line 1: the first column has no name and one value too many: an index column? (write the file with "
         "index=False)\n"},
        {"header only", "x,y\n", 2, guess, {}, {}, "@ has no data rows.\n"},
        {"empty file", "", 2, guess, {}, {}, "@ has no data rows.\n"},
        {"comments and blank lines only", "# x\n\n  \n", 2, guess, {}, {}, "@ has no data rows.\n"},
        {"with header, nothing after it", "1,2\n", 2, with, {}, {}, "@ has no data rows.\n"},
    };
    for (const auto& c : cases) {
        // Only the header choice is given here; the row limit and the stop function keep their
        // defaults.
        read_outcome out = read_text(c.text, c.columns, {c.header});
        if (c.message.empty()) {
            ASSERT_EQ(out.status, data_read_status::ok) << c.name << ": " << out.message;
            EXPECT_EQ(out.values, c.values) << c.name;
            EXPECT_EQ(out.names, c.names) << c.name;
        } else {
            EXPECT_EQ(out.status, data_read_status::bad_row) << c.name;
            EXPECT_EQ(out.message, c.message) << c.name;
        }
    }
}

// Numbers beyond a float, and fields whose bytes a terminal would not show.
TEST(DataFile, FieldsThatAreNoValuesAreShownAsTheyAre) {
    const std::string bom = "\xEF\xBB\xBF";
    // Texts with NUL bytes carry an explicit length or the `s` suffix, because a std::string made
    // from a plain literal ends at the first NUL. Some literals are split after an escape for the
    // same care: "\x00" directly followed by 5 would be read as one longer escape.
    const struct {
        const char* name;
        std::string text;
        std::string message;
    } cases[] = {
        {"beyond a float", "1,2\n3,1e39\n", "@, line 2: '1e39' is beyond the range of a 32-bit float.\n"},
        {"beyond a float, negative", "-3.5e38,2\n", "@, line 1: '-3.5e38' is beyond the range of a 32-bit float.\n"},
        {"a million digits", "1,2\n1," + std::string(1000000, '7') + "\n",
         "@, line 2: '" + std::string(40, '7') + "...' is beyond the range of a 32-bit float.\n"},
        {"control bytes", "1,2\n1,a\x01\x1b[2J\x7f\n", "@, line 2: 'a\\x01\\x1b[2J\\x7f' is not a number.\n"},
        {"a NUL byte", "1,2\n1,2\x00" "5\n"s, "@, line 2: '2\\x005' is not a number (a NUL byte).\n"},
        {"a byte-order mark in the middle", "1,2\n" + bom + "3,4\n",
         "@, line 2: '" + bom + "3' is not a number (a byte-order mark).\n"},
        {"UTF-16 with its mark", std::string("\xFF\xFEx\0,\0y\0\n\0", 10), "@, line 1: UTF-16 text; write the file as UTF-8.\n"},
        {"UTF-16 without a mark", std::string("x\0,\0y\0\n\0" "1\0,\0" "2\0\n\0", 16),
         "@, line 1: 'x\\x00' is not a number (UTF-16 text).\n"},
    };
    for (const auto& c : cases) {
        read_outcome out = read_text(c.text, 2);
        EXPECT_EQ(out.status, data_read_status::bad_row) << c.name;
        EXPECT_EQ(out.message, c.message) << c.name;
    }
    // The largest float itself, and values too small for one, are values.
    read_outcome edge = read_text("3.4028235e38,1e-50\n", 2);
    ASSERT_EQ(edge.status, data_read_status::ok) << edge.message;
    EXPECT_EQ(edge.values, (floats{3.4028235e38f, 0.0f}));
}

// A line too long for any row is refused once its first part is read; a
// file that never ends a line (a device of zeros) is refused as soon.
TEST(DataFile, LongLinesAreRefusedWithoutReadingThemWhole) {
    // About 6 MB on one line, which has to stay above data_line_limit for the test to mean
    // anything. Each value takes two bytes, a digit and a comma, so the part read up to the limit
    // holds data_line_limit / 2 values, the number in the message.
    const std::string numbers = [] {
        std::string text;
        for (int i = 0; i < 3000000; ++i) text += "1,";
        return text + "1\n";
    }();
    read_outcome many = read_text(numbers, 2);
    EXPECT_EQ(many.status, data_read_status::bad_row);
    EXPECT_EQ(many.message, "@, line 1: more than " + std::to_string(data_line_limit / 2) + " values, 2 expected.\n");

    read_outcome digits = read_text(std::string(data_line_limit + 10, '9') + " 2\n", 2);
    EXPECT_EQ(digits.message, "@, line 1: '" + std::string(40, '9') + "...' is beyond the range of a 32-bit float.\n");

    // A long comment is no error, but the bytes past the limit still belong to it: they have to be
    // skipped up to the line end and not read as a line of their own. The row after it must come
    // out whole.
    read_outcome comment = read_text("# " + std::string(data_line_limit + 5, 'c') + "\n5 2\n", 2);
    ASSERT_EQ(comment.status, data_read_status::ok) << comment.message;
    EXPECT_EQ(comment.values, (floats{5, 2}));

    data_table table;
    std::string message;
    // The device gives neither a line end nor an end of file, so that the call returns at all
    // shows that the limit on a line works.
    EXPECT_EQ(read_data_file("/dev/zero", 2, table, message), data_read_status::bad_row);
    std::string nuls;
    // The message cuts the field after 40 of its bytes, not 40 shown characters: each NUL is
    // written as the four characters \x00, 160 in all.
    for (int i = 0; i < 40; ++i) nuls += "\\x00";
    EXPECT_EQ(message, "/dev/zero, line 1: '" + nuls + "...' is not a number (a NUL byte).\n");
}

// Rows are kept as floats in blocks of whole rows, and the reading stops
// at the first row past the caller's limit.
TEST(DataFile, RowsAcrossBlocksAndTheRowLimit) {
    std::string text = "a,b,c\n";
    for (int r = 0; r < 50000; ++r) text += std::to_string(r) + "," + std::to_string(-r) + ",0.5\n";
    temp_dir dir;
    write_file(dir.file("d.csv"), text);
    data_table table;
    std::string message;
    ASSERT_EQ(read_data_file(dir.file("d.csv"), 3, table, message), data_read_status::ok) << message;
    ASSERT_EQ(table.rows, 50000u);
    // The first and last rows and the two on either side of the first block border, where a wrong
    // block or offset would show. This needs rows_per_block below 50000, or row() would be asked
    // for a row past the end.
    for (size_t r : {size_t{0}, table.rows_per_block - 1, table.rows_per_block, size_t{49999}}) {
        EXPECT_EQ(table.row(r)[0], static_cast<float>(r));
        EXPECT_EQ(table.row(r)[1], -static_cast<float>(r));
        EXPECT_EQ(table.row(r)[2], 0.5f);
    }
    // A file with exactly as many rows as the limit is read; one more is refused. The header is
    // not counted, as the file has 50001 lines.
    EXPECT_EQ(read_data_file(dir.file("d.csv"), 3, table, message, {data_header::guess, 50000}),
              data_read_status::ok);
    EXPECT_EQ(read_data_file(dir.file("d.csv"), 3, table, message, {data_header::guess, 49999}),
              data_read_status::too_many_rows);
}

// Line ends where the reader's blocks of 64 KB meet: a carriage return
// and line feed split between two blocks end one line, a carriage return
// alone at a block's last byte ends its line, and the line feeds, carriage
// returns and both of the lines about them are read as they are within a
// block.
TEST(DataFile, LineEndsWhereTheReadersBlocksMeet) {
    const char* ends[] = {"\n", "\r", "\r\n", "\n\n"};
    std::string rows;
    floats expected;
    for (int r = 0; r < 12000; ++r) {
        rows += std::to_string(r) + "," + std::to_string(r % 9) + ends[r % 4];
        expected.push_back(static_cast<float>(r));
        expected.push_back(static_cast<float>(r % 9));
    }
    constexpr size_t block = size_t{1} << 16;
    for (const bool with_line_feed : {true, false}) {
        // A comment first, as long as puts a carriage return (followed by
        // a line feed, or not) at the first block's last byte.
        size_t end = rows.find('\r', block - 200);
        while ((rows[end + 1] == '\n') != with_line_feed) end = rows.find('\r', end + 1);
        // The comment takes block - 1 - end bytes with its "#" and line feed, which moves
        // rows[end] to index block - 1. With end = 65400 it has 133 letters and 135 bytes, and 135
        // + 65400 = 65535.
        const std::string comment = "#" + std::string(block - 3 - end, 'c') + "\n";
        const std::string text = comment + rows;
        ASSERT_EQ(text[block - 1], '\r');
        const read_outcome out = read_text(text, 2);
        EXPECT_EQ(out.status, data_read_status::ok) << out.message;
        EXPECT_EQ(out.values, expected) << with_line_feed;
    }
}

// A large file is parsed on several threads in batches of lines after its
// first row: rows, messages with their line numbers, and the row limit are
// those of the reading of one line at a time, wherever a batch or a
// thread's part begins.
TEST(DataFile, ALargeFileParsedOnThreadsReadsAsOneLineAtATime) {
    // Puts the global back when the test ends, also when it leaves early, so that later tests do
    // not read with a size of 100 bytes.
    struct parallel_bytes_scope {
        size_t kept = data_parallel_bytes;
        ~parallel_bytes_scope() { data_parallel_bytes = kept; }
    } restore;
    // Rows such as "1000,6.25", 10 bytes with the line end. Thus 100 bytes are about ten rows, and
    // the batches of lines begin at many different places in the text.
    const auto rows = [](int from, int to, const char* end = "\n") {
        std::string text;
        for (int r = from; r < to; ++r) text += std::to_string(r) + "," + std::to_string(r % 7) + ".25" + end;
        return text;
    };
    const struct {
        const char* name;
        std::string text;
        size_t max_rows;
    } cases[] = {
        {"good rows", "x,y\n" + rows(0, 3000), SIZE_MAX},
        {"comments, blanks, CR and CRLF", rows(0, 900) + "# note\n\n \t\n" + rows(900, 1800, "\r") +
                                              rows(1800, 3000, "\r\n"), SIZE_MAX},
        {"no line end at the end", rows(0, 2000) + "5,6", SIZE_MAX},
        {"bad value late", rows(0, 2500) + "1,x\n" + rows(0, 400), SIZE_MAX},
        {"bad value on the second row", rows(0, 1) + "1,x\n" + rows(0, 3000), SIZE_MAX},
        {"two bad lines: the first counts", rows(0, 1200) + "1,2,3\n" + rows(0, 1200) + "y,1\n", SIZE_MAX},
        {"short last line", rows(0, 3000) + "7\n", SIZE_MAX},
        {"the row limit", rows(0, 3000), 2999},
        {"the row limit before a bad line", rows(0, 3000) + "1,x\n", 2000},
        {"a bad line before the row limit", rows(0, 1000) + "1,x\n" + rows(0, 2000), 2000},
        {"the limit exactly", rows(0, 3000), 3000},
        {"a long comment after rows", rows(0, 1500) + "# " + std::string(data_line_limit + 3, 'c') + "\n" +
                                          rows(0, 1500), SIZE_MAX},
        {"a long line after rows", rows(0, 1500) + std::string(data_line_limit + 3, '9') + "\n", SIZE_MAX},
        {"a bad line before a long one", rows(0, 1500) + "q,1\n" + std::string(data_line_limit + 3, '9'), SIZE_MAX},
    };
    for (const auto& c : cases) {
        // No file reaches this size, so `one` comes from the plain reading and is the result that
        // the readings below are held to.
        data_parallel_bytes = SIZE_MAX;
        const read_outcome one = read_text(c.text, 2, {data_header::guess, c.max_rows});
        for (size_t bytes : {size_t{100}, size_t{5000}, size_t{1} << 20}) {
            data_parallel_bytes = bytes;
            const read_outcome parallel = read_text(c.text, 2, {data_header::guess, c.max_rows});
            EXPECT_EQ(parallel.status, one.status) << c.name << ", " << bytes;
            EXPECT_EQ(parallel.message, one.message) << c.name << ", " << bytes;
            // After a failure only status and message have to agree; what rows the table then
            // holds is not compared.
            if (one.status == data_read_status::ok) {
                EXPECT_EQ(parallel.values, one.values) << c.name << ", " << bytes;
                EXPECT_EQ(parallel.names, one.names) << c.name << ", " << bytes;
            }
        }
    }
    // The messages that the cases give, so that the comparison above is of something.
    data_parallel_bytes = 100;
    EXPECT_EQ(read_text(rows(0, 2500) + "1,x\n", 2).message, "@, line 2501: 'x' is not a number.\n");
    EXPECT_EQ(read_text(rows(0, 1200) + "1,2,3\n" + rows(0, 1200) + "y,1\n", 2).message,
              "@, line 1201: 3 values, 2 expected.\n");
    EXPECT_EQ(read_text(rows(0, 3000), 2, {data_header::guess, 2999}).status, data_read_status::too_many_rows);
}

// A file that another program writes while it is read is refused: by its
// size, or by its time alone.
TEST(DataFile, AFileThatChangesWhileItIsReadIsRefused) {
    temp_dir dir;
    // Static because the `change` members are plain function pointers: only lambdas without
    // captures convert to them, and those can name a static variable but not a local one.
    static std::string path;
    path = dir.file("d.csv");
    std::string big;
    while (big.size() < (size_t{3} << 20)) big += "1.25,2.5\n";
    // Both changes leave rows that would read well, so only the file's size or time can give them
    // away. The growing file has at least 3 MB, many of the reader's 64 KB blocks.
    const struct {
        const char* name;
        std::string text;
        void (*change)();
    } cases[] = {
        {"grows", big, [] { std::ofstream(path, std::ios::app) << "3,4\n"; }},
        {"touched", "1,2\n", [] {
             // Leaves the access time as it is and sets the modification time to 12345 seconds
             // after the epoch; the size stays the same.
             timespec times[2] = {{0, UTIME_OMIT}, {12345, 0}};
             utimensat(AT_FDCWD, path.c_str(), times, 0);
         }},
    };
    for (const auto& c : cases) {
        write_file(path, c.text);
        // Set only after the file is written and cleared before the next case. The checks in
        // between are EXPECT and not ASSERT, so that a failure cannot leave the hook in place for
        // later tests.
        data_block_hook = c.change;
        data_table table;
        std::string message;
        EXPECT_EQ(read_data_file(path, 2, table, message), data_read_status::bad_row) << c.name;
        EXPECT_EQ(message, path + " changed while it was read.\n") << c.name;
        data_block_hook = nullptr;
    }
}

// A FIFO is read as a stream; a stop ends the wait for its writer at once.
TEST(DataFile, AFifoIsReadAndAStopEndsTheWait) {
    temp_dir dir;
    const std::string fifo = dir.file("rows");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // The delay lets the reader wait for a writer first. The stream is a temporary that closes at
    // the end of its statement, and this close is the end of file for the reader.
    std::thread writer([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        std::ofstream(fifo) << "x,y\n1,2\n3,4\n";
    });
    data_table table;
    std::string message;
    // EXPECT and not ASSERT: leaving the test with `writer` not yet joined would end the whole
    // program through std::terminate.
    EXPECT_EQ(read_data_file(fifo, 2, table, message), data_read_status::ok) << message;
    writer.join();
    EXPECT_EQ(values_of(table), (floats{1, 2, 3, 4}));

    // Nobody opens the FIFO for writing this time, so the flag is the only thing that can end the
    // wait.
    std::thread stopper([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        prog_stop_requested = 1;
    });
    data_read_options stoppable;
    stoppable.stop = stop_requested;
    EXPECT_EQ(read_data_file(fifo, 2, table, message, stoppable), data_read_status::stopped);
    // Joined before the flag is cleared, so that the thread cannot set it again afterwards; a flag
    // left at 1 would stop later reads that ask stop_requested.
    stopper.join();
    prog_stop_requested = 0;
}

// The cases cover the forms that depend on the data: "1 row" against "2 rows", an empty name shown
// as a pair of quotes, a control byte in the file name shown as an escape, and a header of ten
// names cut after the eighth with "...".
TEST(DataFile, SummaryLines) {
    const struct {
        data_file_record summary;
        std::string text;
    } cases[] = {
        {{"training", "train.csv", 442, 11, {}}, "training set \"train.csv\": 442 rows of 11 values, no header line"},
        {{"test", "t.csv", 1, 2, {"", "mean radius"}}, "test set \"t.csv\": 1 row of 2 values, header: \"\", mean radius"},
        {{"training", "a\x1b.csv", 2, 10, {"a", "b", "c", "d", "e", "f", "g", "h", "i", "j"}},
         "training set \"a\\x1b.csv\": 2 rows of 10 values, header: a, b, c, d, e, f, g, h, ..."},
    };
    for (const auto& c : cases) EXPECT_EQ(data_file_summary_text(c.summary), c.text);
}

}  // namespace
