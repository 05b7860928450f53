// The box of the script reader's messages.
#include "interp/read/reader_message.h"

#include "platform/platform.h"

void show_reader_message(const std::string& text) {
    platform_message_box(nullptr, text.c_str(), "qz read_prog()", mb_icon::exclamation, mb_buttons::ok);
}
