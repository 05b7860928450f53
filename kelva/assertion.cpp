// The report of a failed check of the library.
#include <string>

#include "kelva/kelva.h"
#include "platform/platform.h"

void kelva_assert_failed(int line) {
    std::string text = format_text("%s, Line %d", "..\\kelva", line);
    platform_message_box(nullptr, text.c_str(), "Assertion Failed", mb_icon::error, mb_buttons::ok);
}
