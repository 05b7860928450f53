/*
 * Checks that kelva_encode turns a number into a level of a code and that kelva_decode turns a bit
 * vector back into the level whose vector lies nearest. Most wide codes are laid out by hand
 * through hand_code, so the expected levels can be worked out on paper; the width-one codes and
 * the round trip get theirs from kelva_random_walk. A recording_scope stands in each test before
 * the first library call, and the message boxes it collects show whether a value raised a warning.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "kelva/kelva.h"
#include "platform/recording.h"
#include "tests/support/message_box.h"

namespace {

bitvec* vector_of(const std::string& bits) {
    // Character i becomes byte i, 1 for '1' and 0 for anything else. The caller owns the vector
    // returned.
    std::vector<uint8_t> values;
    for (char c : bits) values.push_back(c == '1');
    return bitvec_from_bytes(values.data(), static_cast<int16_t>(values.size()));
}

// A code with the given vectors, laid out as the library lays codes out.
struct hand_code {
    kelva_code code{};
    // Needs at least two levels, since the step divides by count - 1, and strings of equal length,
    // since the first alone sets the width.
    hand_code(float low, float high, const std::vector<std::string>& levels) {
        const auto count = static_cast<int16_t>(levels.size());
        code.vector_count = count;
        code.width = static_cast<int16_t>(levels[0].size());
        code.low = low;
        code.high = high;
        // Worked out in double and rounded once to float: seven levels over -1.3 .. 2.9 give a
        // step near 0.7.
        code.step = static_cast<float>((double(high) - double(low)) / (count - 1));
        code.vectors = static_cast<bitvec*>(kelva_mem_take(count * sizeof(bitvec)));
        for (int16_t i = 0; i < count; ++i) {
            bitvec* v = vector_of(levels[i]);
            // The struct is copied, so its bits pointer now belongs to the array; only the emptied
            // outer struct is freed next.
            code.vectors[i] = *v;
            kelva_mem_free(v);
        }
    }
    ~hand_code() {
        // The bits go first, because their pointers are stored in the array freed after them.
        for (int16_t i = 0; i < code.vector_count; ++i) kelva_mem_free(code.vectors[i].bits);
        kelva_mem_free(code.vectors);
    }
};

// Levels 0 .. 10 of the range 0 .. 10 (step 1); level k has only bit k set,
// so any two levels lie at distance 2.
std::vector<std::string> one_hot_levels() {
    std::vector<std::string> levels;
    for (int k = 0; k <= 10; ++k) {
        // Twelve bits for eleven levels: bit 11 is set in no level, which gives the decode cases a
        // bit that favours none of them.
        std::string bits(12, '0');
        bits[k] = '1';
        levels.push_back(bits);
    }
    return levels;
}

struct encode_case {
    double x;
    int16_t level;
    const char* warning;  // null: no message
};

class EncodeWide : public testing::TestWithParam<encode_case> {};

// A value inside the range rounds down to its level (3.7 gives 3) without a message; one outside
// is clamped to the nearer end and warned about. The text shows few digits, so 10.000001 is
// reported as 10 though it lies above the range.
TEST_P(EncodeWide, LevelAndWarning) {
    recording_scope rec;
    hand_code h(0.0f, 10.0f, one_hot_levels());
    const encode_case c = GetParam();
    EXPECT_EQ(kelva_encode(c.x, &h.code), c.level);
    const auto boxes = rec.backend.boxes();
    if (!c.warning) {
        EXPECT_TRUE(boxes.empty());
        return;
    }
    // Stops the test here if no box came, since boxes[0] is read next.
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_THAT(boxes[0], box(c.warning, "kelva_encode", mb_icon::exclamation));
    EXPECT_FALSE(boxes[0].has_owner);
}

INSTANTIATE_TEST_SUITE_P(
    Values, EncodeWide,
    testing::Values(encode_case{0.0, 0, nullptr}, encode_case{3.7, 3, nullptr},
                    encode_case{4.0, 4, nullptr}, encode_case{9.99, 9, nullptr},
                    encode_case{10.0, 10, nullptr}, encode_case{1e-12, 0, nullptr},
                    encode_case{-0.5, 0, "warning: argument out of range: -0.5\n"},
                    encode_case{12.0, 10, "warning: argument out of range: 12\n"},
                    encode_case{10.000001, 10, "warning: argument out of range: 10\n"},
                    encode_case{-1e-300, 0, "warning: argument out of range: -1e-300\n"}));

// The repeated -3 must warn twice: a value already reported is not silenced the next time.
TEST(Encode, EachOutOfRangeValueShowsItsOwnBox) {
    recording_scope rec;
    hand_code h(0.0f, 10.0f, one_hot_levels());
    EXPECT_EQ(kelva_encode(-3.0, &h.code), 0);
    EXPECT_EQ(kelva_encode(-3.0, &h.code), 0);
    EXPECT_EQ(kelva_encode(11.0, &h.code), 10);
    const auto boxes = rec.backend.boxes();
    auto warning = [](const char* text) { return box(text, "kelva_encode", mb_icon::exclamation); };
    EXPECT_THAT(boxes, ElementsAre(warning("warning: argument out of range: -3\n"),
                                   warning("warning: argument out of range: -3\n"),
                                   warning("warning: argument out of range: 11\n")));
}

// With a step rounded to a 32-bit float, values up to the top of the range
// stay inside the code and the levels never go down.
TEST(Encode, LevelsStayInRangeAndRise) {
    recording_scope rec;
    const std::vector<std::string> levels{"000", "001", "011", "111", "110", "100", "101"};
    hand_code h(-1.3f, 2.9f, levels);
    int16_t previous = 0;
    // The bounds are read back from the code as the floats it holds, so the samples span exactly
    // the range that the encoder compares with.
    const double low = h.code.low, high = h.code.high;
    for (int i = 0; i <= 4000; ++i) {
        const double x = low + (high - low) * i / 4000.0;
        const int16_t level = kelva_encode(x, &h.code);
        ASSERT_GE(level, previous) << x;
        ASSERT_LE(level, 6) << x;
        previous = level;
    }
    // The sweep must also reach the last level, not merely stay below it.
    EXPECT_EQ(previous, 6);
    EXPECT_EQ(kelva_encode(std::nextafter(high, low), &h.code), 6);
    // One stored step above the bottom must already be level 1; rounding must not drop it to 0.
    EXPECT_EQ(kelva_encode(static_cast<double>(h.code.low) + h.code.step, &h.code), 1);
    EXPECT_TRUE(rec.backend.boxes().empty());
}

TEST(Encode, NotANumberGivesALevelOfTheCode) {
    recording_scope rec;
    hand_code wide(0.0f, 10.0f, one_hot_levels());
    // NaN fails every ordered comparison, so neither range check can be relied on to catch it.
    // Which level comes out is left open; it only has to be a usable index into the vectors.
    const int16_t level = kelva_encode(std::nan(""), &wide.code);
    EXPECT_GE(level, 0);
    EXPECT_LE(level, 10);

    kelva_code narrow{};
    ASSERT_EQ(kelva_random_walk(&narrow, 2.0, 4.0, 2, 1, 1), 0);
    const int16_t bit = kelva_encode(std::nan(""), &narrow);
    EXPECT_TRUE(bit == 0 || bit == 1);
    kelva_mem_free(narrow.vectors);
}

TEST(Encode, WidthOneComparesWithTheMiddle) {
    recording_scope rec;
    kelva_code code{};
    ASSERT_EQ(kelva_random_walk(&code, 2.0, 4.0, 2, 1, 1), 0);
    // The middle of 2 .. 4 is 3, and a value equal to it still gives 0. Values far outside, such
    // as 100, pick a side without the warning a wider code would show.
    EXPECT_EQ(kelva_encode(3.0, &code), 0);
    EXPECT_EQ(kelva_encode(3.01, &code), 1);
    EXPECT_EQ(kelva_encode(100.0, &code), 1);
    EXPECT_EQ(kelva_encode(-100.0, &code), 0);
    EXPECT_TRUE(rec.backend.boxes().empty());

    EXPECT_EQ(kelva_decode(&code.vectors[0], &code), 0);
    EXPECT_EQ(kelva_decode(&code.vectors[1], &code), 1);
    kelva_mem_free(code.vectors);
}

struct decode_case {
    std::string bits;
    int16_t level;
};

class DecodeNearest : public testing::TestWithParam<decode_case> {};

// On a tie the lowest level wins: bits 4 and 7 together are one bit away from both levels, and 4
// is expected.
TEST_P(DecodeNearest, LowestOfTheNearestLevels) {
    recording_scope rec;
    hand_code h(0.0f, 10.0f, one_hot_levels());
    bitvec* v = vector_of(GetParam().bits);
    EXPECT_EQ(kelva_decode(v, &h.code), GetParam().level);
    bitvec_delete(v);
    EXPECT_TRUE(rec.backend.boxes().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Vectors, DecodeNearest,
    testing::Values(decode_case{"000000100000", 6},   // exactly level 6
                    decode_case{"000010010000", 4},   // distance 1 from levels 4 and 7
                    decode_case{"000000000010", 10},  // exactly the last level
                    decode_case{"000000000001", 0},   // distance 2 from every level
                    decode_case{"000000000000", 0},   // distance 1 from every level
                    decode_case{"000000110001", 6})); // distance 2 from 6 and 7

// A vector at distance `width` from every level beats none of them.
TEST(Decode, ComplementOfEveryLevelGivesZero) {
    recording_scope rec;
    hand_code h(0.0f, 1.0f, {"111", "111", "111"});
    bitvec* v = vector_of("000");
    EXPECT_EQ(kelva_decode(v, &h.code), 0);
    bitvec_delete(v);
}

TEST(Decode, UndoesEncodeOnAWalkCode) {
    recording_scope rec;
    // A fixed seed makes the walk, and so the vectors compared, the same on every run.
    kelva_srand(808);
    kelva_code code{};
    ASSERT_EQ(kelva_random_walk(&code, -5.0, 5.0, 21, 16, 3), 0);
    for (double x = -5.0; x <= 5.0; x += 0.37) {
        const int16_t level = kelva_encode(x, &code);
        // Holds only while no lower level has the same vector, since decoding returns the lowest
        // level at distance 0.
        EXPECT_EQ(kelva_decode(&code.vectors[level], &code), level) << x;
    }
    for (int16_t i = 0; i < code.vector_count; ++i) kelva_mem_free(code.vectors[i].bits);
    kelva_mem_free(code.vectors);
    EXPECT_TRUE(rec.backend.boxes().empty());
}

}  // namespace
