#include "tests/shell/shell_support.h"

#include <QApplication>
#include <QSettings>
#include <QLineEdit>
#include <cstdlib>
#include <memory>

#include "shell/file_dialogs.h"
#include "shell/test_seams.h"

namespace {

// One QApplication for the test program, made before the first test.
class qt_environment : public ::testing::Environment {
public:
    void SetUp() override {
        // The 0 keeps a platform already chosen in the environment. It must be set before
        // QApplication is constructed, which reads it.
        setenv("QT_QPA_PLATFORM", "offscreen", 0);
        app_ = std::make_unique<QApplication>(argc_, argv_);
        QApplication::setQuitOnLastWindowClosed(false);
        // The editor's settings go to a directory of the test program's
        // own, never to the user's.
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, QString::fromStdString(settings_.path));
    }
    void TearDown() override { app_.reset(); }

private:
    // QApplication refers to argc and argv for as long as it lives, so they are members declared
    // ahead of app_.
    int argc_ = 1;
    char name_[16] = "shell_tests";
    char* argv_[2] = {name_, nullptr};
    std::unique_ptr<QApplication> app_;
    temp_dir settings_;
};

// gtest takes ownership and deletes the environment.
[[maybe_unused]] auto* const environment = ::testing::AddGlobalTestEnvironment(new qt_environment);

}  // namespace

dialog_script::dialog_script() {
    shell_test_seams().modal_dialog = [this](QDialog& d) {
        seen.push_back(d.objectName().toStdString());
        if (actions.empty()) return;
        auto action = std::move(actions.front());
        // Removed before it is called, so an action that opens another dialog leaves that one the
        // next action.
        actions.pop_front();
        action(d);
    };
}

dialog_script::~dialog_script() { shell_test_seams().modal_dialog = nullptr; }

QLineEdit* name_field_of(QDialog& dialog) {
    auto* fd = dynamic_cast<file_dialog*>(&dialog);
    return fd ? fd->name_field() : nullptr;
}

std::function<void(QDialog&)> type_and_ok(const std::string& text) {
    return [text](QDialog& d) {
        // Throws std::bad_cast for any other dialog, where name_field_of returns null.
        auto& fd = dynamic_cast<file_dialog&>(d);
        fd.name_field()->setText(QString::fromStdString(text));
        fd.press_ok();
    };
}
