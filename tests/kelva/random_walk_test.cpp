/*
 * Exercises kelva_random_walk, which fills a kelva_code with one bit vector per level so that
 * neighbouring levels differ in a set number of bits and no vector occurs twice. Width 1 is a case
 * apart, with two fixed vectors and no random draws. Tests that depend on the draws seed the
 * shared generator first, so the seed fixes the walk and the generator's next value shows how many
 * draws it took. The recording_scope stands in for the platform and lets the tests set the clock
 * and waiting messages and read the message boxes.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "kelva/kelva.h"
#include "platform/recording.h"
#include "tests/support/message_box.h"

namespace {

// Bit 0 comes first in the text, the same order in which DrawsInWalkOrder builds its expected
// strings.
std::string bits_of(const bitvec& v) {
    std::string s;
    for (int16_t i = 0; i < v.length; ++i) s += bitvec_get(i, &v) ? '1' : '0';
    return s;
}

// Copies the vectors into strings before releasing the code, so two walks can be compared after
// their memory is gone. The check is an EXPECT because gtest's ASSERT macros cannot be used in a
// function that returns a value.
std::vector<std::string> walk(uint32_t seed, int16_t count, int16_t width, int16_t distance) {
    kelva_srand(seed);
    kelva_code code{};
    EXPECT_EQ(kelva_random_walk(&code, 0.0, 1.0, count, width, distance), 0);
    std::vector<std::string> out;
    for (int16_t i = 0; i < code.vector_count; ++i) out.push_back(bits_of(code.vectors[i]));
    kelva_release_code(&code);
    return out;
}

struct walk_case {
    int16_t count, width, distance;
};

class MadeCode : public testing::TestWithParam<walk_case> {};

TEST_P(MadeCode, NeighboursAtDistanceAndNoVectorTwice) {
    recording_scope rec;
    const walk_case c = GetParam();
    kelva_srand(20240 + c.width);
    kelva_code code{};
    ASSERT_EQ(kelva_random_walk(&code, -2.0, 6.0, c.count, c.width, c.distance), 0);
    EXPECT_EQ(code.vector_count, c.count);
    EXPECT_EQ(code.width, c.width);
    EXPECT_EQ(code.low, -2.0f);
    EXPECT_EQ(code.high, 6.0f);
    // The levels include both ends of the range, so there is one step fewer than levels: 11 levels
    // from -2 to 6 are 0.8 apart.
    EXPECT_EQ(code.step, static_cast<float>(8.0 / (c.count - 1)));
    ASSERT_NE(code.vectors, nullptr);

    // The set holds the vectors of all earlier levels, so a repeat is found between any two
    // levels, while the distance is checked only between neighbours.
    std::set<std::string> seen;
    for (int16_t i = 0; i < c.count; ++i) {
        ASSERT_EQ(code.vectors[i].length, c.width);
        EXPECT_TRUE(seen.insert(bits_of(code.vectors[i])).second) << "level " << i;
        if (i > 0) {
            EXPECT_EQ(bitvec_distance(&code.vectors[i - 1], &code.vectors[i]), c.distance);
        }
    }
    EXPECT_TRUE(rec.backend.boxes().empty());
    kelva_release_code(&code);
}

// The shape 2, 3, 3 has a distance equal to the width and still works, because two levels need
// only a vector and its complement. A third level would repeat the first.
INSTANTIATE_TEST_SUITE_P(Shapes, MadeCode,
                         testing::Values(walk_case{10, 8, 3}, walk_case{11, 8, 1},
                                         walk_case{2, 3, 3}, walk_case{8, 6, 2},
                                         walk_case{40, 12, 5}, walk_case{30, 20, 19},
                                         walk_case{200, 64, 7}));

TEST(RandomWalk, SameSeedSameCodes) {
    recording_scope rec;
    EXPECT_EQ(walk(77, 12, 10, 3), walk(77, 12, 10, 3));
    EXPECT_NE(walk(77, 12, 10, 3), walk(78, 12, 10, 3));
}

// The first vector takes one draw per bit, bit 0 first; a level then takes
// its flips from the following draws.
TEST(RandomWalk, DrawsInWalkOrder) {
    recording_scope rec;
    kelva_srand(4321);
    std::string first;
    for (int i = 0; i < 8; ++i) first += kelva_rand() % 2 ? '1' : '0';
    std::string second = first;
    // Distance 1 needs a single position, so no position can be drawn twice, and one flip cannot
    // give the first vector back. The walk therefore takes exactly nine draws, eight bits and one
    // flip, and the tenth must equal the value kept in after.
    const int flip = kelva_rand() % 8;
    second[flip] = second[flip] == '1' ? '0' : '1';
    const int after = kelva_rand();

    kelva_srand(4321);
    kelva_code code{};
    ASSERT_EQ(kelva_random_walk(&code, 0.0, 1.0, 2, 8, 1), 0);
    EXPECT_EQ(bits_of(code.vectors[0]), first);
    EXPECT_EQ(bits_of(code.vectors[1]), second);
    EXPECT_EQ(kelva_rand(), after);
    kelva_release_code(&code);
}

class FailedWalk : public testing::TestWithParam<walk_case> {};

// More levels than the width can tell apart, or a distance equal to the
// width (every second vector equals the first).
TEST_P(FailedWalk, GivesOneWithoutVectorsOrMessage) {
    recording_scope rec;
    const walk_case c = GetParam();
    kelva_srand(99);
    kelva_code code{};
    code.vectors = reinterpret_cast<bitvec*>(&code);  // must be overwritten
    EXPECT_EQ(kelva_random_walk(&code, 0.0, 10.0, c.count, c.width, c.distance), 1);
    EXPECT_EQ(code.vectors, nullptr);
    EXPECT_EQ(code.vector_count, c.count);
    EXPECT_EQ(code.width, c.width);
    EXPECT_EQ(code.step, static_cast<float>(10.0 / (c.count - 1)));
    EXPECT_TRUE(rec.backend.boxes().empty());
}

// Two bits give 4 different vectors for 5 levels, and three bits give 8 for 9. With 3 levels at
// distance 2 of 2, or 5 of 5, each step flips all bits, so level 2 equals level 0.
INSTANTIATE_TEST_SUITE_P(Impossible, FailedWalk,
                         testing::Values(walk_case{5, 2, 1}, walk_case{3, 2, 2},
                                         walk_case{3, 5, 5}, walk_case{9, 3, 1}));

TEST(RandomWalk, WidthOneSharesTheOneBitVectors) {
    recording_scope rec;
    kelva_srand(5);
    const int next_draw = kelva_rand();
    kelva_srand(5);

    kelva_code a{};
    ASSERT_EQ(kelva_random_walk(&a, 2.0, 4.5, 7, 1, 1), 0);
    EXPECT_EQ(kelva_rand(), next_draw);  // no draws for width 1
    // Seven levels were asked for, but one bit has only two values, so the count becomes 2 and the
    // step is taken from that: (4.5 - 2.0) / 1 = 2.5.
    EXPECT_EQ(a.vector_count, 2);
    EXPECT_EQ(a.width, 1);
    EXPECT_EQ(a.low, 2.0f);
    EXPECT_EQ(a.high, 4.5f);
    EXPECT_EQ(a.step, 2.5f);
    ASSERT_NE(a.vectors, nullptr);
    EXPECT_EQ(a.vectors[0].length, 1);
    EXPECT_EQ(a.vectors[1].length, 1);
    EXPECT_EQ(bitvec_get(0, &a.vectors[0]), 0);
    EXPECT_EQ(bitvec_get(0, &a.vectors[1]), 1);

    kelva_code b{};
    ASSERT_EQ(kelva_random_walk(&b, 0.0, 1.0, 2, 1, 3), 0);
    // The codes share the bit storage but have vector arrays of their own, so each can be released
    // separately. The distance of 3, more than the width, is accepted here without a message.
    EXPECT_EQ(b.vectors[0].bits, a.vectors[0].bits);
    EXPECT_EQ(b.vectors[1].bits, a.vectors[1].bits);
    EXPECT_NE(b.vectors, a.vectors);

    // Releasing width-1 codes leaves the shared vectors for later codes.
    kelva_release_code(&a);
    kelva_release_code(&b);
    kelva_code c{};
    ASSERT_EQ(kelva_random_walk(&c, 0.0, 1.0, 2, 1, 1), 0);
    EXPECT_EQ(bitvec_get(0, &c.vectors[0]), 0);
    EXPECT_EQ(bitvec_get(0, &c.vectors[1]), 1);
    kelva_release_code(&c);
    EXPECT_TRUE(rec.backend.boxes().empty());
}

TEST(RandomWalk, YieldsBeforeLevels) {
    recording_scope rec;
    rec.backend.now_ms = 0x40000000u;
    kelva_yield(1000);  // start the interval at a known time
    rec.backend.now_ms += 5000;
    // Set only after the first yield, so that call starts the interval without using up a message.
    rec.backend.waiting_messages = 3;

    kelva_code code{};
    ASSERT_EQ(kelva_random_walk(&code, 0.0, 1.0, 4, 8, 2), 0);
    // The clock stands still: the first level's yield lets one message
    // through, the later ones find the interval not yet over.
    EXPECT_EQ(rec.backend.pumped, 1);
    kelva_release_code(&code);
}

struct check_case {
    double low, high;
    int16_t count, width, distance;
    // Line numbers expected in the assertion messages, in the order the messages appear.
    std::vector<int> lines;
    int16_t result;
};

class WalkChecks : public testing::TestWithParam<check_case> {};

// Each failed check shows its message and the walk goes on as far as it
// safely can; arguments that leave no walk to make give 1.
TEST_P(WalkChecks, ShowAssertionsAndEnd) {
    recording_scope rec;
    const check_case c = GetParam();
    kelva_code code{};
    EXPECT_EQ(kelva_random_walk(&code, c.low, c.high, c.count, c.width, c.distance), c.result);
    const auto boxes = rec.backend.boxes();
    // Must be an ASSERT, since the loop below indexes both lists by the same i.
    ASSERT_EQ(boxes.size(), c.lines.size());
    for (std::size_t i = 0; i < boxes.size(); ++i) {
        EXPECT_THAT(boxes[i], box("..\\kelva, Line " + std::to_string(c.lines[i]), "Assertion Failed", mb_icon::error));
        EXPECT_FALSE(boxes[i].has_owner);
    }
    // Vectors are missing exactly when the result is 1. The release that follows therefore also
    // runs on codes without vectors.
    EXPECT_EQ(code.vectors == nullptr, c.result == 1);
    kelva_release_code(&code);
}

// The messages at 1100 to 1103 do not end the walk by themselves: a count of 1 with low above high
// shows two of them and still gives 0. The cases that show 390, 391 or 392 give 1. A distance of 0
// shows 1103 and 392 at width 4, but only 1103 at width 1, which still succeeds.
INSTANTIATE_TEST_SUITE_P(
    Arguments, WalkChecks,
    testing::Values(check_case{1.0, 1.0, 5, 4, 2, {1100}, 0},
                    check_case{3.0, 1.0, 1, 4, 2, {1100, 1101}, 0},
                    check_case{0.0, 1.0, 0, 4, 2, {1101, 390}, 1},
                    check_case{0.0, 1.0, -3, 4, 2, {1101, 390}, 1},
                    check_case{0.0, 1.0, 5, 0, 1, {1102, 391, 392}, 1},
                    check_case{0.0, 1.0, 5, -2, -2, {1102, 1103, 391, 392}, 1},
                    check_case{0.0, 1.0, 5, 4, 0, {1103, 392}, 1},
                    check_case{0.0, 1.0, 5, 4, 5, {392}, 1},
                    check_case{0.0, 1.0, 5, 1, 0, {1103}, 0}));

// A code's vector array holds as many levels as compact 6-byte records fit
// one piece of library memory: 10,920, whatever the width of a record here.
TEST(RandomWalk, VectorArraysHoldUpToTheCompactLimit) {
    recording_scope rec;
    kelva_srand(5);
    kelva_code code{};
    EXPECT_EQ(kelva_random_walk(&code, 0.0, 1.0, 10920, 32, 3), 0);
    EXPECT_EQ(code.vector_count, 10920);
    EXPECT_EQ(bitvec_distance(&code.vectors[10918], &code.vectors[10919]), 3);
    kelva_release_code(&code);
    EXPECT_TRUE(rec.backend.boxes().empty());

    kelva_code too_many{};
    // 10,921 records of 6 bytes are 65,526 bytes, over the 65,520 one piece can hold. This ends
    // the program, which the recording backend turns into a program_ended exception, instead of
    // returning 1 as an impossible walk does.
    EXPECT_THROW(kelva_random_walk(&too_many, 0.0, 1.0, 10921, 32, 3), program_ended);
    const auto boxes = rec.backend.boxes();
    ASSERT_FALSE(boxes.empty());
    EXPECT_THAT(boxes.back(), box("Could not allocate requested memory", "kelva", mb_icon::error));
}

}  // namespace
