/*
 * Turns the calls that reach the backend into entries of one list, `calls`, which a test reads
 * afterwards in order. Message boxes also draw on the queue of answers, and the pump on its count
 * of waiting messages, both set by the test beforehand. A notice runs through the message box and
 * then marks the entry it left. The clock and the mode query are answered in the class itself and
 * leave no entry.
 */
#include "platform/recording.h"

namespace {

std::string join_lines(const char (*lines)[60]) {
    // The first line is made a std::string so that + joins text; each line must be
    // null-terminated.
    return std::string(lines[0]) + "\n" + lines[1] + "\n" + lines[2];
}

}  // namespace

mb_answer recording_backend::message_box(platform_window owner, const char* text,
                                         const char* caption, mb_icon icon, mb_buttons buttons) {
    // Recorded before an answer is chosen. Text and caption are copied into strings, so neither
    // may be null.
    calls.push_back({"message_box", text, caption, icon, buttons, owner != nullptr});
    if (!answers.empty()) {
        // A queued answer is given whatever the buttons are, even cancel for a box with only OK.
        mb_answer a = answers.front();
        answers.pop_front();
        return a;
    }
    if (buttons == mb_buttons::yes_no || buttons == mb_buttons::yes_no_cancel) return mb_answer::yes;
    return mb_answer::ok;
}

mb_answer recording_backend::notice(platform_window owner, mb_kind kind, const char* text, const char* caption,
                                    mb_icon icon, mb_buttons buttons) {
    // An index, not a reference, because the push in message_box can move the vector's elements.
    const size_t before = calls.size();
    mb_answer answer = message_box(owner, text, caption, icon, buttons);
    calls[before].kind = kind;
    return answer;
}

void recording_backend::beep() { calls.push_back({"beep", "", "", mb_icon::none, mb_buttons::ok, false}); }

void recording_backend::wait_cursor_begin() {
    calls.push_back({"wait_cursor_begin", "", "", mb_icon::none, mb_buttons::ok, false});
}

void recording_backend::wait_cursor_end() {
    calls.push_back({"wait_cursor_end", "", "", mb_icon::none, mb_buttons::ok, false});
}

bool recording_backend::pump_one_message() {
    // Recorded even when nothing waits: draining 2 messages until false leaves 3 "pump" entries
    // and adds 2 to `pumped`.
    calls.push_back({"pump", "", "", mb_icon::none, mb_buttons::ok, false});
    if (waiting_messages <= 0) return false;
    --waiting_messages;
    ++pumped;
    return true;
}

void recording_backend::status_show(const char (*lines)[60]) {
    calls.push_back({"status_show", join_lines(lines), "", mb_icon::none, mb_buttons::ok, false});
}

void recording_backend::status_scroll_and_paint(const char (*lines)[60]) {
    calls.push_back({"status_scroll_and_paint", join_lines(lines), "", mb_icon::none, mb_buttons::ok, false});
}

void recording_backend::status_hide() {
    calls.push_back({"status_hide", "", "", mb_icon::none, mb_buttons::ok, false});
}

void recording_backend::end_program(int code) {
    // Recorded before the throw, so the entry is there when the test catches program_ended.
    calls.push_back({"end_program", std::to_string(code), "", mb_icon::none, mb_buttons::ok, false});
    throw program_ended{code};
}

std::vector<recorded_call> recording_backend::boxes() const {
    std::vector<recorded_call> out;
    // Notices are included, since they are recorded under the same service name and differ only in
    // `kind`.
    for (const auto& c : calls)
        if (c.service == "message_box") out.push_back(c);
    return out;
}

std::vector<std::string> recording_backend::services() const {
    std::vector<std::string> out;
    for (const auto& c : calls) out.push_back(c.service);
    return out;
}
