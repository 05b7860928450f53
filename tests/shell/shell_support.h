// What the editor's tests share: a QApplication for the whole test program,
// a fresh temporary directory that is also the current directory, and a way
// to act on the modal dialogs the editor opens.
#pragma once

#include <gtest/gtest.h>

#include <QDialog>
#include <deque>
#include <functional>
#include <string>

class QLineEdit;

// Makes a temporary directory, enters it, and leaves and removes it after.
class temp_dir_test : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    std::string path(const std::string& name) const { return dir_ + "/" + name; }
    void write_file(const std::string& name, const std::string& bytes) const;
    std::string read_file(const std::string& name) const;
    bool exists(const std::string& name) const;

    std::string dir_;

private:
    std::string previous_cwd_;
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
