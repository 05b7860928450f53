// Matching the message boxes a test saw by their text, caption and icon:
//     EXPECT_THAT(rec.backend.boxes(), ElementsAre(box("Unable to open t.tree", "kelva_load", mb_icon::warning)));
// Any record with the fields text, caption and icon will do: the platform's
// recorded calls and the editor's shown boxes alike.
#pragma once

#include <gmock/gmock.h>

#include <ostream>

#include "platform/platform.h"
#include "platform/recording.h"

using ::testing::ElementsAre;

inline void PrintTo(mb_icon icon, std::ostream* out) {
    static constexpr const char* names[] = {"none", "exclamation", "error", "question", "warning"};
    *out << "mb_icon::" << names[static_cast<int>(icon)];
}

// A box as the matcher describes one: text, caption and icon.
template <class Box>
void print_box(const Box& b, std::ostream* out) {
    *out << "the box " << ::testing::PrintToString(b.text) << " captioned " << ::testing::PrintToString(b.caption)
         << " with icon " << ::testing::PrintToString(b.icon);
}

inline void PrintTo(const recorded_call& call, std::ostream* out) {
    if (call.service == "message_box")
        print_box(call, out);
    else
        *out << call.service << " " << ::testing::PrintToString(call.text);
}

MATCHER_P3(box, text, caption, icon,
           std::string(negation ? "is not" : "is") + " the box " + ::testing::PrintToString(text) +
               " captioned " + ::testing::PrintToString(caption) + " with icon " +
               ::testing::PrintToString(icon)) {
    return arg.text == text && arg.caption == caption && arg.icon == icon;
}
