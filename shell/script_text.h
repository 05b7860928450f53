// Script files hold bytes; the edit control holds text. A file's bytes are
// read as UTF-8 when they are valid UTF-8 and byte for byte otherwise, and a
// save writes them back the same way, with the line ends the file had.
#pragma once

#include <QString>
#include <string>

struct script_text_format {
    bool latin1 = false;  // the bytes were not UTF-8: one byte, one character
    bool crlf = false;    // lines ended in carriage return and line feed
};

// The text up to the first zero byte, and how the bytes stored it.
QString decode_script_bytes(const std::string& bytes, script_text_format& format);
std::string encode_script_text(const QString& text, const script_text_format& format);
