// The dispatch to the installed backend, and the console backend's defaults.
#include "platform/platform.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <new>

#include "platform/heap_shortage.h"

namespace {

platform_backend console_backend;
// Null selects the console backend. The pointer does not own its target, so an installed backend
// must outlive its installation.
platform_backend* installed = nullptr;

}  // namespace

mb_answer platform_backend::message_box(platform_window, const char* text, const char* caption,
                                        mb_icon, mb_buttons buttons) {
    size_t n = std::strlen(text);
    std::fprintf(stderr, "%s: %s", caption, text);
    // The test for an empty text comes first, since text[n - 1] would then read before its start.
    if (n == 0 || text[n - 1] != '\n') std::fputc('\n', stderr);
    std::fflush(stderr);
    // Only the two button sets with a Yes answer yes; ok_cancel falls through to ok.
    if (buttons == mb_buttons::yes_no || buttons == mb_buttons::yes_no_cancel) return mb_answer::yes;
    return mb_answer::ok;
}

uint32_t platform_backend::tick_count() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    // The sum is made in 64 bits and cut to 32 only on return: 4294968 seconds are 4294968000 ms
    // and give 704. An unsigned difference of two ticks stays right across one such wrap.
    uint64_t ms = static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
    return static_cast<uint32_t>(ms);
}

void platform_backend::end_program(int code) {
    // Flushes every open output stream before the exit handlers run.
    std::fflush(nullptr);
    std::exit(code);
}

void platform_install(platform_backend* backend) { installed = backend; }

// Looked up anew on each call, so a newly installed backend serves from the next call on.
platform_backend& platform_current() { return installed ? *installed : console_backend; }

mb_answer platform_message_box(platform_window owner, const char* text, const char* caption,
                               mb_icon icon, mb_buttons buttons) {
    return platform_current().message_box(owner, text, caption, icon, buttons);
}

mb_answer platform_notice(platform_window owner, mb_kind kind, const char* text, const char* caption,
                          mb_icon icon, mb_buttons buttons) {
    // Goes to notice rather than message_box so that the backend sees the kind; one that does not
    // override it ends up in its message_box.
    return platform_current().notice(owner, kind, text, caption, icon, buttons);
}

void platform_beep() { platform_current().beep(); }
void platform_wait_cursor_begin() { platform_current().wait_cursor_begin(); }
void platform_wait_cursor_end() { platform_current().wait_cursor_end(); }
uint32_t platform_tick_count() { return platform_current().tick_count(); }
bool platform_pump_one_message() { return platform_current().pump_one_message(); }
void platform_status_show(const char (*lines)[60]) { platform_current().status_show(lines); }
void platform_status_scroll_and_paint(const char (*lines)[60]) {
    platform_current().status_scroll_and_paint(lines);
}
void platform_status_hide() { platform_current().status_hide(); }
bool platform_protected_mode() { return platform_current().protected_mode(); }

void platform_end_program(int code) {
    platform_current().end_program(code);
    // A backend that returns breaks its contract; end here all the same.
    std::exit(code);
}

std::string format_text(const char* format, ...) {
    va_list args;
    va_start(args, format);
    // The measuring pass uses up its argument list, so it works on a copy and leaves `args` for
    // the pass that writes.
    va_list copy;
    va_copy(copy, args);
    int n = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    std::string out;
    if (n > 0) {
        // The count leaves out the terminating null. For "%d" with 123, n is 3: the string gets 3
        // characters and the second pass a size of 4, its null landing on the string's own
        // terminator.
        out.resize(static_cast<size_t>(n));
        // A second pass that fails or gives another length counts as a failure. An n of 0 skips
        // this and returns an empty string.
        n = std::vsnprintf(out.data(), out.size() + 1, format, args) == n ? n : -1;
    }
    va_end(args);
    // A formatting that found no memory for its work leaves no text to use:
    // the program's end for lack of memory, else an exception.
    if (n < 0) {
        platform_heap_short();
        throw std::bad_alloc();
    }
    return out;
}
