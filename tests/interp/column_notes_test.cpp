#include "interp/test/column_notes.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "interp/read/parser.h"
#include "interp/process.h"
#include "interp/prog_record.h"
#include "platform/recording.h"

namespace {

// Reads `text` into a fresh record and makes its codes; true when both went through.
bool codes_of(const std::string& text) {
    reset_prog_record();
    FILE* f = std::tmpfile();
    std::fwrite(text.data(), 1, text.size(), f);
    std::rewind(f);
    const int read = read_prog(f);
    std::fclose(f);
    return read == 0 && prog.script_error == 0 && process_codes_and_trees(nullptr) == 1;
}

// 40 rows of: years 1990 .. 2020, 1e6 and a hundredth or so (which 32-bit
// floats round to a few values), three values half a unit apart, a value
// with one outlier in 120 (of another script), and a target.
std::string script_of(int rows, const std::string& last_column) {
    std::string data;
    for (int r = 0; r < rows; ++r) {
        char row[160];
        std::snprintf(row, sizeof row, "%d %.2f %.1f %s %d\n", 1990 + r % 31, 1e6 + (r % 10) * 0.01, (r % 3) * 0.5,
                      last_column == "outlier" ? (r == 0 ? "1000000.0" : std::to_string(r % 7).c_str())
                                               : std::to_string(r % 7).c_str(),
                      r % 5);
        data += row;
    }
    return "function domain dimension = 4\nquantization = 16 16 16 16 " + std::string(last_column == "regression" ? "8" : "5") +
           "\ncoding = 16:2 ...\ntraining set size = " + std::to_string(rows) + "\ntraining set =\n" + data +
           "tree size = 10\n";
}

}  // namespace

TEST(ColumnNotes, OnlyColumnsThatFloatsRoundOrOutliersSqueezeAndCoarseRegressionsAreNoted) {
    recording_scope recording;
    // Whole years, values half a unit apart and classes 0 .. 4 are what they
    // are: only the column at 1e6 is noted.
    ASSERT_TRUE(codes_of(script_of(40, "plain")));
    std::vector<std::string> notes = check_column_notes();
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_EQ(notes[0].rfind("column 2: its 40 training values take only ", 0), 0u) << notes[0];
    EXPECT_NE(notes[0].find("a 32-bit float has a step of 0.0625"), std::string::npos) << notes[0];
    EXPECT_TRUE(collapsed_column_notes().empty());
    release_prog_record();

    // One outlier in 120 rows puts the other 119 of column 4 into level 0.
    ASSERT_TRUE(codes_of(script_of(120, "outlier")));
    notes = check_column_notes();
    ASSERT_EQ(notes.size(), 2u);
    EXPECT_EQ(notes[1], "column 4: 119 of 120 training values (99.17%) fall into level 0 of 16; they run from 0 to "
                        "1e+06, so a few outlying values may stretch the range: clip them, or give smallest and largest");
    EXPECT_EQ(collapsed_column_notes(), std::vector<std::string>{notes[1]});
    release_prog_record();

    // A target 0 .. 4 of 8 levels holds no classes: its predictions take 8 values.
    ASSERT_TRUE(codes_of(script_of(40, "regression")));
    notes = check_column_notes();
    ASSERT_EQ(notes.size(), 2u);
    EXPECT_EQ(notes[1], "column 5: its 8 levels let the predictions take only 8 values; give it more levels "
                        "(quantization) for finer ones");
    release_prog_record();

    // A target of one value (here 1e8 + a few units, which 32-bit floats
    // round to one) takes its range from that value and gets no note on its
    // levels: they are not what limits it.
    std::string rows;
    for (int r = 0; r < 40; ++r) rows += std::to_string(r % 7) + " " + std::to_string(1e8 + r % 3) + "\n";
    ASSERT_TRUE(codes_of("function domain dimension = 1\nquantization = 16 8\ncoding = 16:2 ...\nranges from training "
                         "set\ntraining set size = 40\ntraining set =\n" + rows + "tree size = 10\n"));
    EXPECT_TRUE(check_column_notes().empty());
    release_prog_record();
}
