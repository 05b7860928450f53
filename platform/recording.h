// A backend for tests: records every call in order, answers message boxes
// from a queue the test fills, keeps a clock the test moves, and turns the
// end of the program into an exception the test can catch.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "platform/platform.h"

struct recorded_call {
    std::string service;  // "message_box", "beep", "wait_cursor_begin", "status_show", ...
    std::string text;     // message text; for status calls the three lines joined by '\n'
    std::string caption;
    mb_icon icon = mb_icon::none;
    mb_buttons buttons = mb_buttons::ok;
    bool has_owner = false;
    mb_kind kind = mb_kind::message;  // for message boxes: what the box tells
};

// Thrown by recording_backend::end_program.
struct program_ended {
    int code;
};

struct recording_backend : platform_backend {
    std::vector<recorded_call> calls;
    std::deque<mb_answer> answers;  // taken in order; when empty: OK, or Yes for a question
    uint32_t now_ms = 0;            // what tick_count gives
    int waiting_messages = 0;       // messages the pump can still handle
    int pumped = 0;                 // messages the pump handled
    bool real_mode = false;

    mb_answer message_box(platform_window owner, const char* text, const char* caption,
                          mb_icon icon, mb_buttons buttons) override;
    // Recorded as a message box of `kind`.
    mb_answer notice(platform_window owner, mb_kind kind, const char* text, const char* caption, mb_icon icon,
                     mb_buttons buttons) override;
    void beep() override;
    void wait_cursor_begin() override;
    void wait_cursor_end() override;
    uint32_t tick_count() override { return now_ms; }
    bool pump_one_message() override;
    void status_show(const char (*lines)[60]) override;
    void status_scroll_and_paint(const char (*lines)[60]) override;
    void status_hide() override;
    bool protected_mode() override { return !real_mode; }
    [[noreturn]] void end_program(int code) override;

    // The message boxes only, in order.
    std::vector<recorded_call> boxes() const;
    // Every service name in order, e.g. {"status_show", "status_hide"}.
    std::vector<std::string> services() const;
};

// Installs a fresh recording backend for the life of the object and puts the
// previous backend back afterwards.
struct recording_scope {
    recording_backend backend;
    platform_backend* previous;
    recording_scope() : previous(&platform_current()) { platform_install(&backend); }
    ~recording_scope() { platform_install(previous); }
    recording_scope(const recording_scope&) = delete;
    recording_scope& operator=(const recording_scope&) = delete;
};
