// The three modal file dialogs: "FileOpen" (name field, current directory,
// list of matching files, subdirectories and the root), "FileSave" and
// "OutFile" (name field and current directory). Each gives 1 when a file was
// chosen, with its bare name and its full path, and 0 when cancelled.
#pragma once

#include "shell/framed_dialog.h"
#include <cstdint>
#include <string>

class QLineEdit;
class elided_label;
class QListWidget;
class QPushButton;

// What a file dialog fills in: the chosen file's full path.
struct file_record {
    std::string full_path;
};

enum class file_dialog_kind { open, save, output };

// The state a dialog works on, set up by its runner.
struct file_dialog_state {
    std::string file_spec;    // the current pattern, e.g. "*.QZ"
    std::string default_ext;  // e.g. ".QZ"
    uint16_t list_kinds = 0;  // FileOpen: ddl_directory | ddl_drives
    std::string file_name;    // the field's text while working; then the bare name
    bool file_exists = false;  // FileSave, OutFile: the file was there before
    file_record* record = nullptr;
};

inline constexpr int name_field_limit = 80;

class file_dialog : public framed_dialog {
    Q_OBJECT

public:
    file_dialog(file_dialog_kind kind, file_dialog_state& state, QWidget* owner);

    QLineEdit* name_field() const { return field_; }
    elided_label* directory_text() const { return dir_text_; }
    QListWidget* file_list() const { return list_; }  // null but for FileOpen
    QPushButton* ok_button() const { return ok_; }

    // Button 1 (Open / OK, also Enter) and button 2 (Cancel, also Escape).
    void press_ok();
    void press_cancel() { done(0); }
    // List box notifications of FileOpen.
    void list_selection_changed();
    void list_double_clicked();

protected:
    void reject() override { press_cancel(); }

private:
    void open_ok();
    void save_ok();
    void set_field(const std::string& text);
    std::string read_field() const;
    void build_open();
    void build_save(const char* label);

    file_dialog_kind kind_;
    file_dialog_state& state_;
    QLineEdit* field_ = nullptr;
    elided_label* dir_text_ = nullptr;
    QListWidget* list_ = nullptr;
    QPushButton* ok_ = nullptr;
    QPushButton* cancel_ = nullptr;
};

// The runners: on 1 the bare name goes into `name` and the full path into
// `record`; on 0 `name` is left as it was.
int open_file_dialog(QWidget* owner, const char* pattern, const char* default_ext,
                     uint16_t list_kinds, std::string& name, file_record& record);
int save_file_dialog(QWidget* owner, const char* pattern, const char* default_ext, bool& exists,
                     std::string& name, file_record& record);
int output_file_dialog(QWidget* owner, const char* pattern, const char* default_ext, bool& exists,
                       std::string& name, file_record& record);

// The part of a path after its last slash.
std::string bare_name(const std::string& path);
// The absolute, cleaned form of a path taken relative to the current directory.
std::string full_path_of(const std::string& path);
