/*
 * Checks the text form of codes in both directions: codes are written to a file in a temporary
 * directory, compared with the expected text, and read back to be compared field by field. Text
 * written by hand covers loose headers and faults, where the reader must return null and show one
 * message box with the offset it had reached. Several codes may follow each other in one stream,
 * so the tests also check where a read leaves the stream. Codes come from a seeded random walk or
 * from bit strings, and they hold library memory that has to be released after use.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "kelva/kelva.h"
#include "platform/recording.h"
#include "tests/support/message_box.h"
#include "tests/support/test_files.h"

namespace {

// Puts index 0 first, the order in which a vector line in the file shows its bits.
std::string bits_of(const bitvec& v) {
    std::string s;
    for (int16_t i = 0; i < v.length; ++i) s += bitvec_get(i, &v) ? '1' : '0';
    return s;
}

// Puts a carriage return before every line feed, so each line grows by one byte and the offsets in
// messages move with it.
std::string crlf(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '\n') out += '\r';
        out += c;
    }
    return out;
}

// Every test works in a fresh directory of its own.
class CodeFile : public testing::Test {
protected:
    temp_dir dir;
    // Catches the message boxes, so a test can check the text of a fault or that none was shown.
    recording_scope rec;

    std::string path() const { return dir.file("codes.txt"); }

    void put_file(const std::string& text) const { write_file(path(), text); }
    std::string file_text() const { return read_file(path()); }
    // Writes the codes one after another into the same file, replacing what it held. The stream is
    // closed before the file is read back, since until then text may still sit in its buffer.
    std::string write(const std::vector<const kelva_code*>& codes) {
        FILE* f = std::fopen(path().c_str(), "w");
        EXPECT_NE(f, nullptr);
        for (const kelva_code* c : codes) EXPECT_EQ(kelva_write_code(f, c), 0);
        std::fclose(f);
        return file_text();
    }
};

// Builds a code from bit strings, one per level, without the random walk. It needs at least two
// levels, because the step divides by their count less one, and strings of equal length, because
// the width is taken from the first. With -1, 1 and three levels the step is 2 / 2 = 1.
kelva_code hand_code(float low, float high, const std::vector<std::string>& levels) {
    kelva_code code{};
    code.vector_count = static_cast<int16_t>(levels.size());
    code.width = static_cast<int16_t>(levels[0].size());
    code.low = low;
    code.high = high;
    // Worked out in double and rounded to float once; expect_same_code compares steps exactly, so
    // the reader has to arrive at the same float.
    code.step = static_cast<float>((double(high) - double(low)) / (code.vector_count - 1));
    code.vectors = static_cast<bitvec*>(kelva_mem_take(code.vector_count * sizeof(bitvec)));
    for (int16_t i = 0; i < code.vector_count; ++i) {
        std::vector<uint8_t> values;
        for (char c : levels[i]) values.push_back(c == '1');
        bitvec* v = bitvec_from_bytes(values.data(), code.width);
        code.vectors[i] = *v;
        // The array entry now points at the bits, so only the emptied record is freed here. The
        // bits stay with the code until kelva_release_code.
        kelva_mem_free(v);
    }
    return code;
}

// Compares floats exactly, since reading back must lose nothing. The null check is an ASSERT so
// that the loop never runs on missing vectors.
void expect_same_code(const kelva_code& got, const kelva_code& want) {
    EXPECT_EQ(got.vector_count, want.vector_count);
    EXPECT_EQ(got.width, want.width);
    EXPECT_EQ(got.low, want.low);
    EXPECT_EQ(got.high, want.high);
    EXPECT_EQ(got.step, want.step);
    ASSERT_NE(got.vectors, nullptr);
    for (int16_t i = 0; i < want.vector_count; ++i)
        EXPECT_TRUE(bitvec_same(&got.vectors[i], &want.vectors[i])) << "level " << i;
}

TEST_F(CodeFile, WritesHeaderAndVectorLines) {
    kelva_code three = hand_code(-1.0f, 1.0f, {"011", "010", "110"});
    kelva_code one{};
    ASSERT_EQ(kelva_random_walk(&one, 0.0, 1.0, 2, 1, 1), 0);
    // A code of width 1 is written as its header alone, with no vector lines after it.
    EXPECT_EQ(write({&three, &one}),
              "vectors=3, width=3, range=-1,1\n011\n010\n110\n"
              "vectors=2, width=1, range=0,1\n");
    kelva_release_code(&three);
    kelva_release_code(&one);
}

TEST_F(CodeFile, WalkCodeComesBackUnchanged) {
    // A fixed seed gives the same walk on every run.
    kelva_srand(31337);
    kelva_code made{};
    ASSERT_EQ(kelva_random_walk(&made, 0.0, 10.0, 11, 8, 3), 0);
    const std::string text = write({&made});

    std::string expected = "vectors=11, width=8, range=0,10\n";
    for (int16_t i = 0; i < 11; ++i) expected += bits_of(made.vectors[i]) + "\n";
    EXPECT_EQ(text, expected);

    FILE* f = std::fopen(path().c_str(), "r");
    ASSERT_NE(f, nullptr);
    kelva_code back{};
    EXPECT_EQ(kelva_read_code(f, &back), &back);
    expect_same_code(back, made);
    // The reader has taken the last line's end too, leaving nothing behind for a next read to trip
    // over.
    EXPECT_EQ(std::getc(f), EOF);
    std::fclose(f);
    EXPECT_TRUE(rec.backend.boxes().empty());
    kelva_release_code(&made);
    kelva_release_code(&back);
}

// Width-1 codes (first, and between others) keep the range of their header.
class SeveralCodes : public CodeFile, public testing::WithParamInterface<bool> {};

TEST_P(SeveralCodes, ReadOneAfterAnother) {
    const bool windows_line_ends = GetParam();
    kelva_code first{};
    ASSERT_EQ(kelva_random_walk(&first, 2.0, 4.0, 2, 1, 1), 0);
    kelva_code second = hand_code(-3.0f, 3.0f, {"10101", "00101", "00111", "11111"});
    kelva_code third{};
    // Nine levels are asked for at width 1, yet the reader gives every width-1 code two vectors,
    // so the comparison below holds only if the walk settles on two as well.
    ASSERT_EQ(kelva_random_walk(&third, -0.5, 0.25, 9, 1, 1), 0);
    kelva_code fourth = hand_code(0.0f, 100.0f, {"110", "011"});
    std::string text = write({&first, &second, &third, &fourth});
    if (windows_line_ends) {
        // text is replaced along with the file, because its size gives the offset expected at the
        // end, carriage returns included.
        text = crlf(text);
        put_file(text);
    }

    FILE* f = std::fopen(path().c_str(), "r");
    ASSERT_NE(f, nullptr);
    kelva_code back[4]{};
    // Each read must stop exactly before the next header; a byte too many or too few would fail
    // the code after it.
    for (kelva_code& c : back) ASSERT_EQ(kelva_read_code(f, &c), &c);
    expect_same_code(back[0], first);
    expect_same_code(back[1], second);
    expect_same_code(back[2], third);
    expect_same_code(back[3], fourth);
    // Width-1 codes point at the same bits instead of owning copies, so nothing may write through
    // them. Both are still released below like the others.
    EXPECT_EQ(back[0].vectors[0].bits, first.vectors[0].bits);  // the shared vectors
    EXPECT_TRUE(rec.backend.boxes().empty());

    // Past the last code there is no header to read.
    kelva_code none{};
    EXPECT_EQ(kelva_read_code(f, &none), nullptr);
    std::fclose(f);
    const auto boxes = rec.backend.boxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_THAT(boxes[0], box("bad header, offset " + std::to_string(text.size()) + "\n", "kelva_read_code",
                              mb_icon::exclamation));

    for (kelva_code* c : {&first, &second, &third, &fourth, &back[0], &back[1], &back[2], &back[3]})
        kelva_release_code(c);
}

INSTANTIATE_TEST_SUITE_P(LineEnds, SeveralCodes, testing::Values(false, true));

// A header as text and the fields expected from it. The count may differ from the one in the text:
// "vectors=5" with width 1 comes back as 2.
struct header_case {
    const char* text;
    int16_t vector_count, width;
    float low, high;
};

class LooseHeader : public CodeFile, public testing::WithParamInterface<header_case> {};

// Blanks in the header are optional, numbers take any notation, and blank
// lines after the header are passed over.
TEST_P(LooseHeader, IsRead) {
    const header_case c = GetParam();
    put_file(c.text);
    FILE* f = std::fopen(path().c_str(), "r");
    ASSERT_NE(f, nullptr);
    kelva_code code{};
    ASSERT_EQ(kelva_read_code(f, &code), &code);
    EXPECT_EQ(code.vector_count, c.vector_count);
    EXPECT_EQ(code.width, c.width);
    EXPECT_EQ(code.low, c.low);
    EXPECT_EQ(code.high, c.high);
    // Blank lines after the header are consumed even for width 1, where no vector line follows
    // them.
    EXPECT_EQ(std::getc(f), EOF);
    std::fclose(f);
    EXPECT_TRUE(rec.backend.boxes().empty());
    kelva_release_code(&code);
}

INSTANTIATE_TEST_SUITE_P(
    Forms, LooseHeader,
    testing::Values(header_case{"vectors=3,width=3,range=-1,1\n011\n010\n110\n", 3, 3, -1.0f, 1.0f},
                    header_case{"vectors= 2, width=  2, range= -1e1, 2.5E+0\n\n \n\n01\n10\n", 2, 2,
                                -10.0f, 2.5f},
                    header_case{"vectors=5, width=1, range=7,8\n\n\n", 2, 1, 7.0f, 8.0f}));

// A range is written with the fewest digits, six to nine, that read back as
// the same float: one that six digits give exactly keeps its %g text.
TEST_F(CodeFile, RangeReadsBackAsTheSameFloats) {
    // The rows cover both ends of the digit rule. 0.5 and 70000 are exact in six digits; 16777216
    // is not, as six would give 1.67772e+07, which is 16777200. 1.0000001 is the next float above
    // 1 and needs eight. The last row shows that six is also the least tried: 1e-40 would read
    // back as the same float, but the %g text with six digits is 9.99995e-41.
    const struct {
        float low, high;
        const char* header;
    } cases[] = {
        {0.5f, 70000.0f, "vectors=2, width=2, range=0.5,70000"},
        {-0.0446416f, 0.0506801f, "vectors=2, width=2, range=-0.0446416,0.0506801"},
        {0.1234567f, 123456.789f, "vectors=2, width=2, range=0.1234567,123456.79"},
        {0.1f, 16777216.0f, "vectors=2, width=2, range=0.1,16777216"},
        {-3.4028235e38f, 1.0000001f, "vectors=2, width=2, range=-3.4028235e+38,1.0000001"},
        {1e-40f, 2.0f, "vectors=2, width=2, range=9.99995e-41,2"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.header);
        kelva_code code = hand_code(c.low, c.high, {"01", "10"});
        EXPECT_EQ(write({&code}), std::string(c.header) + "\n01\n10\n");
        FILE* f = std::fopen(path().c_str(), "r");
        ASSERT_NE(f, nullptr);
        kelva_code back{};
        ASSERT_EQ(kelva_read_code(f, &back), &back);
        std::fclose(f);
        EXPECT_EQ(back.low, c.low);
        EXPECT_EQ(back.high, c.high);
        // The step is not in the file; the reader has to derive it from the range and the count.
        EXPECT_EQ(back.step, code.step);
        kelva_release_code(&code);
        kelva_release_code(&back);
    }
}

struct fault_case {
    const char* name;
    // A std::string and not a char pointer, because one case has a zero byte inside its text.
    std::string text;
    std::string message;
    bool header_read;  // the fields were stored before the fault
};

// The cases with two faults fix the order of the checks: a number that does not fit 16 bits comes
// first, then the vector count, the range and the width. The fit has to be checked before the
// value, since 65538 cut to 16 bits would be 2 and -32769 would be 32767, both acceptable counts.
class ReadFault : public CodeFile, public testing::WithParamInterface<fault_case> {};

TEST_P(ReadFault, ShowsTheFirstFaultWithItsOffset) {
    const fault_case& c = GetParam();
    put_file(c.text);
    FILE* f = std::fopen(path().c_str(), "r");
    ASSERT_NE(f, nullptr);
    kelva_code code{};
    // Marks that show whether the reader stored anything. The pointer is a dummy and must not be
    // followed: a fault in the header leaves the count at 99, while a later fault must have
    // replaced it with null.
    code.vector_count = 99;
    code.vectors = reinterpret_cast<bitvec*>(&code);
    EXPECT_EQ(kelva_read_code(f, &code), nullptr);
    std::fclose(f);

    const auto boxes = rec.backend.boxes();
    // Exactly one box: reading ends at the first fault, even where the text holds more.
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_THAT(boxes[0], box(c.message, "kelva_read_code", mb_icon::exclamation));
    EXPECT_FALSE(boxes[0].has_owner);
    if (c.header_read) {
        EXPECT_EQ(code.vectors, nullptr);
        EXPECT_NE(code.vector_count, 99);
    } else {
        EXPECT_EQ(code.vector_count, 99);  // untouched
    }
}

// Offsets count the bytes consumed, not the place of the bad character. The usual header takes 30
// bytes with its line feed; in "Garbage" two lines of 4 follow, so the fault in the second is
// reported at 38. A line is read for at most its width plus one byte: five digits at width 4 stop
// at 35, before the line feed. With CRLF the header takes 31 and each line one more, which gives
// 41 for the same garbage.
INSTANTIATE_TEST_SUITE_P(
    Files, ReadFault,
    testing::Values(
        fault_case{"Empty", "", "bad header, offset 0\n", false},
        fault_case{"BlankLineFirst", "\nvectors=2, width=2, range=0,1\n01\n10\n",
                   "bad header, offset 0\n", false},
        fault_case{"HeaderCutShort", "vectors=3, width=3, range=0\n011\n",
                   "bad header, offset 27\n", false},
        fault_case{"WrongWord", "vector=3, width=3, range=0,1\n", "bad header, offset 6\n", false},
        fault_case{"OneLevel", "vectors=1, width=8, range=0,1\n", "vector count too low, offset 30\n",
                   false},
        fault_case{"EmptyRange", "vectors=3, width=3, range=5,5\n011\n", "bad range, offset 30\n",
                   false},
        fault_case{"BackwardRange", "vectors=3, width=3, range=2,1\n\n011\n",
                   "bad range, offset 31\n", false},
        fault_case{"NoWidth", "vectors=3, width=0, range=0,1\n",
                   "width must be at least 1, offset 30\n", false},
        fault_case{"CountBeforeRange", "vectors=1, width=0, range=5,5\n",
                   "vector count too low, offset 30\n", false},
        // A count that its 16-bit field cannot hold, before the checks of its value.
        fault_case{"CountPastSixteenBits", "vectors=65538, width=3, range=0,1\n011\n",
                   "number out of range, offset 34\n", false},
        fault_case{"WidthPastSixteenBits", "vectors=2, width=40000, range=0,1\n",
                   "number out of range, offset 34\n", false},
        fault_case{"NegativePastSixteenBits", "vectors=-32769, width=3, range=5,5\n",
                   "number out of range, offset 35\n", false},
        fault_case{"CountPastLong", "vectors=99999999999999999999999, width=3, range=0,1\n",
                   "number out of range, offset 52\n", false},
        fault_case{"RangeBeforeWidth", "vectors=2, width=-1, range=5,5\n", "bad range, offset 31\n",
                   false},
        fault_case{"Garbage", "vectors=3, width=3, range=0,1\n011\n012\n110\n",
                   "garbage at offset 38\n", true},
        fault_case{"LineTooLong", "vectors=2, width=4, range=0,1\n01010\n0101\n",
                   "inconsistent vector length, offset 35\n", true},
        fault_case{"LineTooShort", "vectors=2, width=4, range=0,1\n010\n0101\n",
                   "inconsistent vector length, offset 34\n", true},
        fault_case{"LastLineUnended", "vectors=2, width=4, range=0,1\n0101\n0101",
                   "inconsistent vector length, offset 39\n", true},
        fault_case{"ZeroByteInLine", std::string("vectors=2, width=3, range=0,1\n0\0001\n011\n", 38),
                   "inconsistent vector length, offset 34\n", true},
        fault_case{"FileEndsEarly", "vectors=3, width=3, range=0,1\n011\n010\n",
                   "read error on offset 38\n", true},
        fault_case{"GarbageAfterGoodLinesCrlf",
                   "vectors=3, width=3, range=0,1\r\n011\r\n012\r\n110\r\n", "garbage at offset 41\n",
                   true},
        fault_case{"LineTooLongCrlf", "vectors=2, width=4, range=0,1\r\n01010\r\n0101\r\n",
                   "inconsistent vector length, offset 36\n", true},
        fault_case{"LineTooShortCrlf", "vectors=2, width=4, range=0,1\r\n010\r\n0101\r\n",
                   "inconsistent vector length, offset 36\n", true},
        fault_case{"LoneCarriageReturn", "vectors=2, width=4, range=0,1\n01\r1\n0101\n",
                   "garbage at offset 35\n", true},
        fault_case{"CarriageReturnAtLineEndOnly", "vectors=2, width=4, range=0,1\n0101\r0101\n",
                   "inconsistent vector length, offset 35\n", true},
        fault_case{"FileEndsEarlyCrlf", "vectors=3, width=3, range=0,1\r\n011\r\n010\r\n",
                   "read error on offset 41\n", true}),
    [](const testing::TestParamInfo<fault_case>& info) { return std::string(info.param.name); });

// The widest code a 16-bit width holds reads back whole.
TEST_F(CodeFile, WidthAtTheSixteenBitLimit) {
    // 32767 is the largest value of the int16_t width. The two vectors are all ones and all zeros,
    // so a bit lost or carried over between them would show.
    const std::string ones(32767, '1'), zeros(32767, '0');
    const std::string text = "vectors=2, width=32767, range=0,1\n" + ones + "\n" + zeros + "\n";
    put_file(text);
    FILE* f = std::fopen(path().c_str(), "r");
    ASSERT_NE(f, nullptr);
    kelva_code code{};
    ASSERT_EQ(kelva_read_code(f, &code), &code);
    std::fclose(f);
    EXPECT_TRUE(rec.backend.boxes().empty());
    EXPECT_EQ(code.width, 32767);
    EXPECT_EQ(bits_of(code.vectors[0]), ones);
    EXPECT_EQ(write({&code}), text);
    kelva_release_code(&code);
}

// A bad line stops the reading there: the next line is still in the stream.
TEST_F(CodeFile, StopsAtTheBadLine) {
    put_file("vectors=3, width=3, range=0,1\n0x1\n010\n110\n");
    FILE* f = std::fopen(path().c_str(), "r");
    ASSERT_NE(f, nullptr);
    kelva_code code{};
    EXPECT_EQ(kelva_read_code(f, &code), nullptr);
    char rest[8] = {};
    // The bad line has the right length, so it was consumed together with its line feed and the
    // stream stands at the start of the next one.
    ASSERT_NE(std::fgets(rest, sizeof rest, f), nullptr);
    EXPECT_STREQ(rest, "010\n");
    std::fclose(f);
}

TEST_F(CodeFile, WriteStopsAtTheFirstFailure) {
    kelva_code code = hand_code(0.0f, 1.0f, {"00000000", "00000111", "11100111"});
    // Room for the header and one vector line only.
    char buffer[40] = {};
    FILE* f = fmemopen(buffer, sizeof buffer, "w");
    ASSERT_NE(f, nullptr);
    // Without a buffer the full memory is noticed by the write itself. With one, the failure would
    // come up only at fclose, after kelva_write_code had returned. It has to be set before
    // anything is written.
    std::setvbuf(f, nullptr, _IONBF, 0);
    EXPECT_EQ(kelva_write_code(f, &code), 1);
    std::fclose(f);
    EXPECT_EQ(std::string(buffer, 39), "vectors=3, width=8, range=0,1\n00000000\n");

    // A Linux device on which every write fails for lack of space. Where it does not exist this
    // part is skipped.
    FILE* full = std::fopen("/dev/full", "w");
    if (full) {
        std::setvbuf(full, nullptr, _IONBF, 0);
        EXPECT_EQ(kelva_write_code(full, &code), 1);
        std::fclose(full);
    }
    kelva_release_code(&code);
}

TEST_F(CodeFile, VectorArrayTooLargeForLibraryMemoryEndsTheProgram) {
    // The header alone is enough: the array for 20000 vectors is requested before any vector line
    // is read, so the missing lines are never reported.
    put_file("vectors=20000, width=4, range=0,1\n");
    FILE* f = std::fopen(path().c_str(), "r");
    ASSERT_NE(f, nullptr);
    kelva_code code{};
    EXPECT_THROW(kelva_read_code(f, &code), program_ended);
    // The exception passed through the reader, which leaves the stream open for its caller to
    // close.
    std::fclose(f);
    const auto boxes = rec.backend.boxes();
    ASSERT_FALSE(boxes.empty());
    EXPECT_THAT(boxes.back(), box("Could not allocate requested memory", "kelva", mb_icon::error));
}

}  // namespace
