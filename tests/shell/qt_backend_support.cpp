/*
 * Takes the place of the platform backend in tests: each message box is recorded in boxes and
 * answered at once, from the queued answers first and with yes or ok when none is left.
 */
#include "tests/shell/qt_backend_support.h"

#include "tests/support/message_box.h"

test_qt_backend::test_qt_backend() {
    message_box_hook = [this](QMessageBox& box) {
        boxes.push_back({box.text().toStdString(), box.windowTitle().toStdString(), box.icon(),
                         box.standardButtons(), box.parentWidget() != nullptr});
        if (!answers.empty()) {
            mb_answer a = answers.front();
            answers.pop_front();
            return a;
        }
        return box.standardButtons() & QMessageBox::Yes ? mb_answer::yes : mb_answer::ok;
    };
    platform_install(this);
}

test_qt_backend::~test_qt_backend() { platform_install(nullptr); }

void test_qt_backend::status_show(const char (*lines)[60]) {
    qt_platform_backend::status_show(lines);
    if (!on_status_show) return;
    // The function is moved out and cleared before it runs, so it fires once even if it shows the
    // status again.
    auto act = std::move(on_status_show);
    on_status_show = nullptr;
    act();
}

std::vector<std::string> test_qt_backend::texts() const {
    std::vector<std::string> out;
    for (const auto& b : boxes) out.push_back(b.text);
    return out;
}

void PrintTo(const shown_box& b, std::ostream* out) { print_box(b, out); }
