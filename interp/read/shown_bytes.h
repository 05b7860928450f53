// How a name or a field from a user's file appears in a message: control
// bytes would move the terminal's cursor or hide the text, so they are shown
// as escapes. Every other byte, UTF-8 or not, passes as it is.
#pragma once

#include <string>
#include <string_view>

// `text` with every byte below 0x20 and the byte 0x7f written as "\xNN"
// (two lowercase hex digits); the rest unchanged.
std::string shown_bytes(std::string_view text);
