// The message of a file that could not be opened, read or written.
#include "interp/outputs/file_error.h"

#include <cerrno>
#include <cstring>
#include <string>

#include "interp/read/shown_bytes.h"
#include "platform/platform.h"

void report_open_error(const char* name) { report_file_error(name, errno); }

void report_file_error(const char* name, int error) {
    const char* reason = std::strerror(error);
    std::string text = format_text("%s: \n\t%s\n", shown_bytes(name ? name : "").c_str(), reason);
    platform_message_box(nullptr, text.c_str(), "qz File Error", mb_icon::exclamation, mb_buttons::ok);
}
