// Start-up once per process, the stop flag, the yield's time slicing, and
// the random generator.
#include <gtest/gtest.h>

#include "kelva/kelva.h"
#include "platform/recording.h"
#include "tests/support/message_box.h"

TEST(Random, FollowsTheLinearCongruentialSequence) {
    kelva_srand(1);
    EXPECT_EQ(kelva_rand(), 41);
    EXPECT_EQ(kelva_rand(), 18467);
    EXPECT_EQ(kelva_rand(), 6334);
    // The largest seed checks that results stay within 0 to 32767, which callers need when they
    // take a remainder as an index.
    kelva_srand(0xFFFFFFFFu);
    int r = kelva_rand();
    EXPECT_GE(r, 0);
    EXPECT_LE(r, 32767);
}

TEST(Startup, SeedsFromTheLowSixteenBitsOfTheTickCountOnce) {
    recording_scope rec;
    rec.backend.now_ms = 0x12345678;
    kelva_startup();
    int first = kelva_rand();
    kelva_srand(0x5678);
    EXPECT_EQ(first, kelva_rand());

    // A different tick count and a new seed make a second seeding visible: the next draw would
    // then follow 99 instead of 7.
    rec.backend.now_ms = 99;
    kelva_srand(7);
    kelva_startup();  // does nothing the second time: no reseed
    kelva_startup();
    int after = kelva_rand();
    kelva_srand(7);
    EXPECT_EQ(after, kelva_rand());
    EXPECT_TRUE(rec.backend.calls.empty());
}

TEST(Startup, KeepsASeedFixedBeforeIt) {
    recording_scope rec;
    kelva_srand(42);
    // Had start-up seeded from the clock, the draw would follow 5 and differ from the one seed 42
    // gives.
    rec.backend.now_ms = 5;
    kelva_startup();
    int r = kelva_rand();
    kelva_srand(42);
    EXPECT_EQ(r, kelva_rand());
}

TEST(Startup, RefusesRealModeAndEndsWithCodeZero) {
    recording_scope rec;
    rec.backend.real_mode = true;
    // The end of the program arrives as an exception carrying the exit code, so reaching the line
    // after the call means the refusal did not happen.
    try {
        kelva_startup();
        ADD_FAILURE() << "start-up returned in real mode";
    } catch (const program_ended& e) {
        EXPECT_EQ(e.code, 0);
    }
    auto boxes = rec.backend.boxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_THAT(boxes[0], box("Kelva software cannot run\nin Windows Real Mode!", "Not in Protected Mode!", mb_icon::error));
    EXPECT_FALSE(boxes[0].has_owner);
}

TEST(StopFlag, RaisedOnceAndKept) {
    EXPECT_EQ(kelva_stop_requested, 0);
    kelva_request_stop();
    EXPECT_EQ(kelva_stop_requested, 1);
    kelva_request_stop();
    EXPECT_EQ(kelva_stop_requested, 1);
}

TEST(StatusLines, StartEmpty) {
    for (auto& line : kelva_status_lines) EXPECT_STREQ(line, "");
}

TEST(Yield, HandlesAtMostOneMessagePerIntervalAndRestartsTheInterval) {
    recording_scope rec;
    rec.backend.waiting_messages = 10;
    rec.backend.now_ms = 1000;
    // The interval must be exceeded, not just reached: from a start at 0, 1000 ms lets nothing
    // through and 1001 ms does.
    kelva_yield(1000);  // exactly 1000 ms since the start: nothing
    EXPECT_EQ(rec.backend.pumped, 0);
    rec.backend.now_ms = 1001;
    kelva_yield(1000);
    EXPECT_EQ(rec.backend.pumped, 1);
    rec.backend.now_ms = 1500;
    kelva_yield(1000);  // within the new interval
    EXPECT_EQ(rec.backend.pumped, 1);

    rec.backend.waiting_messages = 0;
    rec.backend.now_ms = 2100;
    kelva_yield(1000);  // nothing waiting, but the interval restarts
    rec.backend.waiting_messages = 1;
    // 900 ms after the restart at 2100. Had the empty yield not restarted the interval, 1999 ms
    // would have passed since 1001 and the message would go through.
    rec.backend.now_ms = 3000;
    kelva_yield(1000);
    EXPECT_EQ(rec.backend.pumped, 1);
    rec.backend.now_ms = 3101;
    kelva_yield(1000);
    EXPECT_EQ(rec.backend.pumped, 2);
}

TEST(Yield, ElapsedTimeWrapsModuloTwoToThe32nd) {
    recording_scope rec;
    rec.backend.waiting_messages = 5;
    rec.backend.now_ms = 0xFFFFFF00u;
    // The elapsed time has to be unsigned. As a signed value 0xFFFFFF00 is -256, and this yield
    // would handle nothing.
    kelva_yield(1000);
    EXPECT_EQ(rec.backend.pumped, 1);
    rec.backend.now_ms = 0x100;  // 512 ms later, across the wrap
    kelva_yield(1000);
    EXPECT_EQ(rec.backend.pumped, 1);
    rec.backend.now_ms = 0x400;  // 1280 ms later
    kelva_yield(1000);
    EXPECT_EQ(rec.backend.pumped, 2);
}
