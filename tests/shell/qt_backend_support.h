// A Qt platform backend for tests: its message boxes are built as the
// program builds them, recorded and answered from a queue; its clock moves
// a little over a second at every reading. A test acts during training
// from inside the call that shows the status window, which the GUI thread
// makes while the run's thread waits for it.
#pragma once

#include <QMessageBox>
#include <deque>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "shell/qt_platform.h"

struct shown_box {
    std::string text;
    std::string caption;
    QMessageBox::Icon icon;
    QMessageBox::StandardButtons buttons;
    bool has_owner;
};

struct test_qt_backend : qt_platform_backend {
    std::vector<shown_box> boxes;
    std::deque<mb_answer> answers;  // when empty: OK, or Yes for a question with Yes
    int beeps = 0;
    uint32_t now = 0;
    // When set: called once, on the GUI thread while training waits, the
    // next time training shows its status, with the status window shown.
    std::function<void()> on_status_show;

    test_qt_backend();
    ~test_qt_backend() override;
    uint32_t tick_count() override { return now += 1001; }
    void beep() override { ++beeps; }
    void status_show(const char (*lines)[60]) override;
    std::vector<std::string> texts() const;
};

// A shown box as a failed test prints it.
void PrintTo(const shown_box& b, std::ostream* out);
