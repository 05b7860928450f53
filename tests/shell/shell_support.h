// What the editor's tests share: a QApplication for the whole test program,
// a fresh temporary directory that is also the current directory, and a way
// to act on the modal dialogs the editor opens.
#pragma once

#include <gtest/gtest.h>

#include <QDialog>
#include <deque>
#include <filesystem>
#include <functional>
#include <string>

#include "tests/support/test_files.h"

class QLineEdit;

// Makes a temporary directory, enters it, and leaves and removes it after.
// The file helpers take a name in the directory or a whole path.
class temp_dir_test : public ::testing::Test {
protected:
    std::string path(const std::string& name) const { return scratch_.file(name); }
    void write_file(const std::string& name, const std::string& bytes) const { ::write_file(where(name), bytes); }
    std::string read_file(const std::string& name) const { return ::read_file(where(name)); }
    bool exists(const std::string& name) const { return std::filesystem::exists(where(name)); }

    current_temp_dir scratch_;
    const std::string dir_ = scratch_.path;

private:
    std::string where(const std::string& name) const { return name.front() == '/' ? name : path(name); }
};

// Answers the modal dialogs in order: each action gets the next dialog. The
// names of the dialogs seen are kept; a dialog with no action left is
// cancelled.
struct dialog_script {
    std::deque<std::function<void(QDialog&)>> actions;
    std::vector<std::string> seen;
    dialog_script();
    ~dialog_script();
    dialog_script(const dialog_script&) = delete;
    dialog_script& operator=(const dialog_script&) = delete;
};

// A dialog action: types `text` into the name field and presses button 1.
std::function<void(QDialog&)> type_and_ok(const std::string& text);
QLineEdit* name_field_of(QDialog& dialog);
