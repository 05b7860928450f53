/*
 * Escapes control bytes one at a time; a backslash already in the text is not doubled.
 */
#include "interp/read/shown_bytes.h"

std::string shown_bytes(std::string_view text) {
    static constexpr char hex[] = "0123456789abcdef";
    std::string shown;
    shown.reserve(text.size());
    for (char c : text) {
        // Where char is signed, UTF-8 bytes would otherwise be negative and pass the < 0x20 test.
        auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7f) {
            shown += "\\x";
            shown += hex[byte >> 4];
            shown += hex[byte & 0xf];
        } else {
            shown += c;
        }
    }
    return shown;
}
