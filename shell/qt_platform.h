// The Qt backend of the platform layer: real message boxes (an owner is a
// QWidget*), the wait cursor, the "kelva Status" window and the pump, which
// lets Qt handle what is waiting so that the editor stays usable in the
// middle of a run.
#pragma once

#include <QMessageBox>
#include <functional>
#include <memory>

#include "platform/platform.h"

class status_window;

struct qt_platform_backend : platform_backend {
    qt_platform_backend();
    ~qt_platform_backend() override;

    // When set, called with the message box ready to show, in place of
    // showing it; its answer is the box's answer. Tests answer through it.
    std::function<mb_answer(QMessageBox&)> message_box_hook;

    mb_answer message_box(platform_window owner, const char* text, const char* caption, mb_icon icon,
                          mb_buttons buttons) override;
    void beep() override;
    void wait_cursor_begin() override;
    void wait_cursor_end() override;
    bool pump_one_message() override;
    void status_show(const char (*lines)[60]) override;
    void status_scroll_and_paint(const char (*lines)[60]) override;
    void status_hide() override;

    // The status window, made on first use; hidden until training shows it.
    status_window& status();

private:
    std::unique_ptr<status_window> status_;
    int wait_depth_ = 0;
};

// The box the backend shows for a call, not yet shown.
std::unique_ptr<QMessageBox> make_message_box(QWidget* owner, const char* text, const char* caption,
                                              mb_icon icon, mb_buttons buttons);
// The answer for the button a box ended with (or none, when it was closed).
mb_answer answer_for(QAbstractButton* clicked, const QMessageBox& box, mb_buttons buttons);
