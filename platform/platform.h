// The services the library, the interpreter and the editor need from their
// surroundings, behind one interface. A program installs a backend once at
// start; without one, the console backend serves (message boxes on stderr).
//
// Every message box of the system goes through platform_message_box.
#pragma once

#include <cstdint>
#include <string>

// An owner window; null for none. Only the Qt backend looks inside.
using platform_window = void*;

enum class mb_icon { none, exclamation, error, question, warning };
enum class mb_buttons { ok, ok_cancel, yes_no, yes_no_cancel };
enum class mb_answer { ok, cancel, yes, no };
// What a message box tells, for a backend that treats kinds apart: a
// message for the user; a step of a run ("Processing program", "Testing
// program", "Completed program"); the encoder's warning of a value outside
// a code's range.
enum class mb_kind { message, run_step, range_warning };

// A backend. Each service has a default that suits a program without a
// user interface; the console backend is this class as it stands.
struct platform_backend {
    virtual ~platform_backend() = default;

    // Shows the text, waits, gives the button chosen. Console: writes
    // "caption: text" and a line feed (unless the text ends in one) to
    // stderr; answers OK, or Yes to a question with Yes.
    virtual mb_answer message_box(platform_window owner, const char* text,
                                  const char* caption, mb_icon icon, mb_buttons buttons);
    // A message box of a kind other than a message; by default the message
    // box itself.
    virtual mb_answer notice(platform_window owner, mb_kind kind, const char* text, const char* caption,
                             mb_icon icon, mb_buttons buttons) {
        (void)kind;
        return message_box(owner, text, caption, icon, buttons);
    }
    virtual void beep() {}
    // Hourglass on; the previous cursor is kept and put back by the end call.
    virtual void wait_cursor_begin() {}
    virtual void wait_cursor_end() {}
    // Milliseconds from a monotonic clock, modulo 2^32.
    virtual uint32_t tick_count();
    // Lets the user interface handle one waiting message; true when one was.
    virtual bool pump_one_message() { return false; }
    // The library's status display of three lines (each at most 59
    // characters). show: make visible and paint now; scroll_and_paint: move
    // the old lines up by three and paint the new ones; hide: take away.
    virtual void status_show(const char (*lines)[60]) { (void)lines; }
    virtual void status_scroll_and_paint(const char (*lines)[60]) { (void)lines; }
    virtual void status_hide() {}
    // Always protected mode here; a test backend may say otherwise.
    virtual bool protected_mode() { return true; }
    // Ends the program with `code`, running the registered exit handlers.
    // A backend may instead throw (tests) or map the code (qz); it must not
    // return.
    [[noreturn]] virtual void end_program(int code);
};

// Installs `backend` (not owned; null puts the console backend back).
void platform_install(platform_backend* backend);
platform_backend& platform_current();

mb_answer platform_message_box(platform_window owner, const char* text, const char* caption,
                               mb_icon icon, mb_buttons buttons = mb_buttons::ok);
// A message box of `kind` (the backend's notice).
mb_answer platform_notice(platform_window owner, mb_kind kind, const char* text, const char* caption,
                          mb_icon icon, mb_buttons buttons = mb_buttons::ok);
void platform_beep();
void platform_wait_cursor_begin();
void platform_wait_cursor_end();
// The hourglass for the span of a scope, or until end() is called.
struct platform_wait_cursor {
    bool shown = true;
    platform_wait_cursor() { platform_wait_cursor_begin(); }
    ~platform_wait_cursor() { end(); }
    void end() {
        if (shown) platform_wait_cursor_end();
        shown = false;
    }
    platform_wait_cursor(const platform_wait_cursor&) = delete;
    platform_wait_cursor& operator=(const platform_wait_cursor&) = delete;
};
uint32_t platform_tick_count();
bool platform_pump_one_message();
void platform_status_show(const char (*lines)[60]);
void platform_status_scroll_and_paint(const char (*lines)[60]);
void platform_status_hide();
bool platform_protected_mode();
[[noreturn]] void platform_end_program(int code);

// printf-style formatting into a std::string. A formatting that fails (no
// memory for its work) is a shortage of the heap: platform_heap_short, then
// std::bad_alloc.
std::string format_text(const char* format, ...) __attribute__((format(printf, 1, 2)));
