// The main window "zeRada": the menu, the edit control that fills the client
// area, every command, and the editor's state (the current file's bare name
// and full path, whether the text was modified, whether a run is in
// progress). It asks before changes are lost and before a running script is
// abandoned; when it goes away it raises the stop flags of the library and
// the interpreter.
//
// The title and the messages name the file by its bare name; Save and Run
// read and write it by its full path, so that the dialogs' moves through
// directories never redirect them to another file.
#pragma once

#include <QMainWindow>
#include <map>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "shell/commands.h"
#include "shell/disk_watch.h"
#include "shell/file_dialogs.h"

class QAction;
class QMenu;
class edit_control;

class main_window : public QMainWindow {
    Q_OBJECT

public:
    // `command_line` names a script to load at start (empty for none).
    explicit main_window(const QString& command_line = {});
    ~main_window() override;

    // Carries out a command of the menu; gives the command's result (Save
    // and Save As: 1 when saved). Numbers outside 1..17 do nothing.
    int command(int number);
    // Grays and enables the items of a popup (popup_at::) as its opening
    // does.
    void init_menu_popup(int position);
    // The end of the session: false when the user wants to stay.
    bool query_end_session();

    edit_control& edit() { return *edit_; }
    QMenu* popup(int position) const;
    QAction* menu_item(int number) const;

    const std::string& current_file_name() const { return current_file_name_; }
    // The full path of the file opened or last saved; empty when untitled.
    const std::string& current_file_path() const { return current_file_path_; }
    bool text_modified() const { return text_modified_; }
    bool run_in_progress() const { return run_in_progress_; }
    const std::string& run_script_name() const { return run_script_name_; }
    const std::string& run_output_path() const { return run_output_path_; }
    // True once the window was closed for good.
    bool closed() const { return closed_; }

signals:
    // The window was closed for good: the stop flags are raised and the
    // program is to end.
    void window_closed();

protected:
    void closeEvent(QCloseEvent* e) override;

private:
    void build_menu();
    void set_window_title(const std::string& name);
    mb_answer confirm_save(const std::string& name);
    mb_answer confirm_quit(const std::string& name);
    bool save_guard();                           // false: the user cancelled
    bool may_close();
    void run_command();
    bool enter_directory_of(const std::string& full_path);  // false: it can't be entered
    void close_for_good();
    void set_document(const std::string& name, const std::string& full_path);
    // Find: asks for the text, then finds it; Find Next finds the last
    // text again, after the cursor, going round to the start.
    void find_text();
    void find_next();
    // Go to line (Ctrl+G): asks for the line, then puts the cursor there.
    void go_to_line();
    void show_cursor_place();
    void set_modified(bool modified);
    // The open file changed on disk: once no box is open, asks whether to
    // reload it (No keeps the editor's text).
    void notice_disk_change();
    // A message shown during a run: a reader message about a line of the
    // script puts the cursor there.
    void note_run_message(const char* text, const char* caption);

    edit_control* edit_;
    std::map<int, QAction*> items_;
    QMenu* popups_[popup_at::count] = {};
    std::string current_file_name_;
    std::string current_file_path_;
    // The script the current run reads is the edited one: its messages'
    // lines are lines of the editor's text.
    bool run_reads_edited_script_ = false;
    bool text_modified_ = false;
    bool run_in_progress_ = false;
    std::string run_script_name_;
    std::string run_output_path_;
    bool closed_ = false;
    disk_watch disk_;
    bool disk_notice_pending_ = false;
    QString sought_;
    class QLabel* cursor_place_ = nullptr;
    class QLabel* modified_mark_ = nullptr;
    class QLabel* run_place_ = nullptr;  // the run in progress and its tree
    // Escape and Ctrl+Break, enabled while a run is in progress.
    std::vector<class QShortcut*> stop_keys_;
};
