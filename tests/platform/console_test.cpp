// The console backend and the dispatch that every message goes through.
#include <gtest/gtest.h>

#include "platform/platform.h"
#include "platform/recording.h"

// Checks what callers of the platform functions get under two backends: the console one writes
// messages to stderr and answers by itself, while a recording_scope keeps the calls in memory and
// answers from a queue. Output is captured around each call, and a program end is watched in a
// child process or caught as an exception.
TEST(ConsoleBackend, WritesCaptionAndTextAddingOneLineFeed) {
    // A text that already ends in a line feed gets no second one; an empty text still gives a full
    // line.
    struct { const char* text; const char* out; } cases[] = {
        {"Completed program", "QZ: Completed program\n"},
        {"parse error, line 3.\n", "QZ: parse error, line 3.\n"},
        {"", "QZ: \n"},
    };
    for (auto& c : cases) {
        testing::internal::CaptureStderr();
        EXPECT_EQ(platform_message_box(nullptr, c.text, "QZ", mb_icon::none), mb_answer::ok);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.out);
    }
}

TEST(ConsoleBackend, AnswersYesToQuestions) {
    testing::internal::CaptureStderr();
    EXPECT_EQ(platform_message_box(nullptr, "Save?", "zeRada", mb_icon::question, mb_buttons::yes_no),
              mb_answer::yes);
    // Ends the capture; the text itself is not of interest here.
    testing::internal::GetCapturedStderr();
}

TEST(ConsoleBackend, EndProgramExitsWithTheCode) {
    EXPECT_EXIT(platform_end_program(0), testing::ExitedWithCode(0), "");
    EXPECT_EXIT(platform_end_program(3), testing::ExitedWithCode(3), "");
}

TEST(RecordingBackend, RecordsInOrderAndAnswersFromItsQueue) {
    int owner = 0;
    recording_scope rec;
    rec.backend.answers = {mb_answer::no};
    EXPECT_EQ(platform_message_box(&owner, "a", "c1", mb_icon::warning, mb_buttons::yes_no), mb_answer::no);
    // The single queued answer is used up, so this box gets ok.
    EXPECT_EQ(platform_message_box(nullptr, "b", "c2", mb_icon::error), mb_answer::ok);
    platform_beep();
    ASSERT_EQ(rec.backend.boxes().size(), 2u);
    EXPECT_TRUE(rec.backend.boxes()[0].has_owner);
    EXPECT_FALSE(rec.backend.boxes()[1].has_owner);
    EXPECT_EQ(rec.backend.boxes()[1].icon, mb_icon::error);
    // Services list the beep too, which boxes() leaves out.
    EXPECT_EQ(rec.backend.services(), (std::vector<std::string>{"message_box", "message_box", "beep"}));
    EXPECT_THROW(platform_end_program(0), program_ended);
}

TEST(FormatText, FormatsLikePrintf) {
    EXPECT_EQ(format_text("%s, Line %d", "..\\kelva", 1570), "..\\kelva, Line 1570");
    EXPECT_EQ(format_text("%g", 0.1), "0.1");
    // A long result must come back uncut.
    EXPECT_EQ(format_text("%s", std::string(500, 'x').c_str()).size(), 500u);
}
