// Sees the message boxes of a stretch of work (a run) without changing them:
// while a watch lives it is the installed platform backend, tells its
// observer of every message box and passes every call on to the backend
// that was installed before it, which it puts back when it goes.
#pragma once

#include <functional>

#include "platform/platform.h"

class message_watch : public platform_backend {
public:
    using observer = std::function<void(const char* text, const char* caption)>;

    // The observer is told before the box is shown.
    explicit message_watch(observer seen);
    ~message_watch() override;
    message_watch(const message_watch&) = delete;
    message_watch& operator=(const message_watch&) = delete;

    mb_answer message_box(platform_window owner, const char* text, const char* caption, mb_icon icon,
                          mb_buttons buttons) override;
    void beep() override { inner_.beep(); }
    void wait_cursor_begin() override { inner_.wait_cursor_begin(); }
    void wait_cursor_end() override { inner_.wait_cursor_end(); }
    uint32_t tick_count() override { return inner_.tick_count(); }
    bool pump_one_message() override { return inner_.pump_one_message(); }
    void status_show(const char (*lines)[60]) override { inner_.status_show(lines); }
    void status_scroll_and_paint(const char (*lines)[60]) override { inner_.status_scroll_and_paint(lines); }
    void status_hide() override { inner_.status_hide(); }
    bool protected_mode() override { return inner_.protected_mode(); }
    [[noreturn]] void end_program(int code) override;

private:
    platform_backend& inner_;
    observer seen_;
};

// The line of the script that a reader message ("... line 3.") names, or 0
// when it names none; a message about a line of another file ("train.csv,
// line 7: ...") names none of the script.
int script_line_of_message(const char* text, const char* caption);
