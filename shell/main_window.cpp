#include "shell/main_window.h"

#include <QApplication>
#include <QClipboard>
#include <QCloseEvent>
#include <QDir>
#include <QFileInfo>
#include <QFontMetricsF>
#include <QInputDialog>
#include <QLabel>
#include <QStatusBar>
#include <QKeySequence>
#include <QMenu>
#include <QMenuBar>
#include <QMimeData>
#include <QScreen>
#include <QShortcut>
#include <QTimer>

#include "interp/run.h"
#include "interp/train/training.h"
#include "kelva/kelva.h"
#include "shell/about_box.h"
#include "shell/app_icon.h"
#include "shell/edit_control.h"
#include "shell/editor_files.h"
#include "shell/message_watch.h"
#include "shell/open_boxes.h"
#include "shell/printing.h"
#include "shell/results_window.h"
#include "shell/run_progress.h"
#include "shell/run_relay.h"
#include "shell/run_stop.h"
#include "shell/script_highlighter.h"
#include "shell/tab_stops.h"
#include "shell/test_seams.h"

namespace {

struct menu_entry {
    int number;  // 0: a separator
    const char* text;
};

// The shortcuts of the desktop, besides the menu's own keys; where the
// desktop names none, the keys most desktops use.
struct standard_key {
    int number;
    QKeySequence::StandardKey key;
    const char* otherwise;
};
constexpr standard_key standard_keys[] = {
    {cmd::new_file, QKeySequence::New, "Ctrl+N"}, {cmd::open, QKeySequence::Open, "Ctrl+O"},
    {cmd::save, QKeySequence::Save, "Ctrl+S"},    {cmd::save_as, QKeySequence::SaveAs, "Ctrl+Shift+S"},
    {cmd::print, QKeySequence::Print, "Ctrl+P"},  {cmd::exit, QKeySequence::Quit, "Ctrl+Q"},
};

constexpr menu_entry file_items[] = {
    {cmd::new_file, "&New"}, {cmd::open, "&Open"}, {cmd::save, "&Save"}, {cmd::save_as, "Save &As"},
    {0, nullptr},           {cmd::run, "&Run..."}, {0, nullptr},       {cmd::print, "&Print"},
    {0, nullptr},           {cmd::exit, "E&xit"},
};
constexpr menu_entry edit_items[] = {
    {cmd::undo, "&Undo\tAlt+BxSp"}, {cmd::redo, "&Redo"},
    {0, nullptr},
    {cmd::cut, "Cu&t\tShift+Del"},  {cmd::copy, "&Copy\tCtrl+Ins"},
    {cmd::paste, "&Paste\tShift+Ins"}, {cmd::clear, "C&lear\tDel"},
    {0, nullptr},                   {cmd::select_all, "&Select All"},
    {0, nullptr},                   {cmd::find, "&Find..."}, {cmd::find_next, "Find &Next"},
};
constexpr menu_entry help_items[] = {{cmd::about, "&About zeRada..."}};

const char* shown_name(const std::string& name) { return name.empty() ? "(untitled)" : name.c_str(); }

}  // namespace

main_window::main_window(const QString& command_line) {
    setObjectName("zeRada");
    setWindowIcon(qz_icon());
    build_menu();

    edit_ = new edit_control(this);
    setCentralWidget(edit_);
    // The document owns the highlighter.
    new script_highlighter(edit_->document());
    connect(edit_, &edit_control::user_changed_text, this, [this] { set_modified(true); });
    // Undo and Redo follow the history at once: their keys work whenever
    // there is something to take back or do again, popup opened or not.
    connect(edit_, &QPlainTextEdit::undoAvailable, this, [this](bool can) { menu_item(cmd::undo)->setEnabled(can); });
    connect(edit_, &QPlainTextEdit::redoAvailable, this, [this](bool can) { menu_item(cmd::redo)->setEnabled(can); });
    connect(edit_, &edit_control::accelerator_pressed, this, [this](int number) {
        // As a menu item that is grayed, an accelerator then does nothing.
        init_menu_popup(popup_at::edit);
        QAction* item = menu_item(number);
        if (item && item->isEnabled()) command(number);
    });
    // Below the edit control: where the cursor is, and whether the text
    // was changed since it was last saved.
    cursor_place_ = new QLabel;
    modified_mark_ = new QLabel;
    run_place_ = new QLabel;
    run_place_->setObjectName("run progress");
    statusBar()->addWidget(cursor_place_);
    statusBar()->addWidget(run_place_);
    statusBar()->addPermanentWidget(modified_mark_);
    connect(edit_, &QPlainTextEdit::cursorPositionChanged, this, [this] { show_cursor_place(); });
    connect(edit_, &edit_control::out_of_space, this, [this] {
        platform_message_box(this, "Editor is out of space.", "zeRada", mb_icon::error, mb_buttons::ok);
    });

    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        QRect s = screen->geometry();
        move(s.x() + s.width() / 4, s.y() + s.height() / 4);
        resize(s.width() / 2, s.height() / 2);
    }

    const std::string given = command_line.trimmed().toStdString();
    if (!given.empty()) {
        file_record record{full_path_of(given)};
        std::string name = bare_name(record.full_path);
        if (!name.empty() && load_script_file(this, *edit_, record, name, false)) {
            set_document(name, record.full_path);
            enter_directory_of(record.full_path);
        }
    }
    connect(&disk_, &disk_watch::changed, this, [this] {
        if (disk_notice_pending_) return;
        disk_notice_pending_ = true;
        // A program writing the file in steps is told of once.
        QTimer::singleShot(300, this, [this] { notice_disk_change(); });
    });
    // The font's size, as keys (the menus keep their items).
    for (const QKeySequence& key : {QKeySequence(QKeySequence::ZoomIn), QKeySequence(Qt::CTRL | Qt::Key_Equal)})
        connect(new QShortcut(key, this), &QShortcut::activated, this,
                [this] { edit_->set_font_size(edit_->font_size() + 1); });
    connect(new QShortcut(QKeySequence(QKeySequence::ZoomOut), this), &QShortcut::activated, this,
            [this] { edit_->set_font_size(edit_->font_size() - 1); });
    // Go to line, as a key (the menus keep their items).
    connect(new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_G), this), &QShortcut::activated, this,
            [this] { go_to_line(); });
    // Stop: while a run is in progress, Escape or Ctrl+Break ends it.
    for (const QKeySequence& key : {QKeySequence(Qt::Key_Escape), QKeySequence(Qt::CTRL | Qt::Key_Pause),
                                    QKeySequence(Qt::CTRL | Qt::Key_Cancel)}) {
        auto* stop = new QShortcut(key, this);
        stop->setEnabled(false);
        connect(stop, &QShortcut::activated, this, [] { run_stop_request(); });
        stop_keys_.push_back(stop);
    }

    set_window_title(current_file_name_);
    show_cursor_place();
    edit_->setFocus();
}

main_window::~main_window() = default;

void main_window::build_menu() {
    auto add_popup = [this](int position, const char* title, const auto& entries) {
        QMenu* menu = menuBar()->addMenu(title);
        popups_[position] = menu;
        for (const menu_entry& e : entries) {
            if (e.number == 0) {
                menu->addSeparator();
                continue;
            }
            QAction* a = menu->addAction(QString::fromLatin1(e.text));
            items_[e.number] = a;
            int number = e.number;
            connect(a, &QAction::triggered, this, [this, number] { command(number); });
        }
        connect(menu, &QMenu::aboutToShow, this, [this, position] { init_menu_popup(position); });
        // A popup closed (Escape, an item, a click elsewhere) with none
        // opened in its place gives the keys back to the text, not to the
        // menu bar.
        connect(menu, &QMenu::aboutToHide, this, [this] {
            QTimer::singleShot(0, this, [this] {
                if (!QApplication::activePopupWidget() && isActiveWindow()) edit_->setFocus();
            });
        });
    };
    add_popup(popup_at::file, "&File", file_items);
    add_popup(popup_at::edit, "&Edit", edit_items);
    add_popup(popup_at::help, "&Help", help_items);
    for (const standard_key& k : standard_keys) {
        QList<QKeySequence> keys = QKeySequence::keyBindings(k.key);
        if (keys.isEmpty()) keys << QKeySequence(QString::fromLatin1(k.otherwise));
        items_.at(k.number)->setShortcuts(keys);
    }
    // Run, Redo and Find, as small editors have them, beside the menu's own keys.
    items_.at(cmd::run)->setShortcuts({QKeySequence(Qt::Key_F5), QKeySequence(Qt::CTRL | Qt::Key_R)});
    items_.at(cmd::redo)->setShortcuts({QKeySequence(Qt::CTRL | Qt::Key_Y), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Z)});
    items_.at(cmd::find)->setShortcuts({QKeySequence(Qt::CTRL | Qt::Key_F)});
    items_.at(cmd::find_next)->setShortcuts({QKeySequence(Qt::Key_F3)});
}

QMenu* main_window::popup(int position) const {
    return position >= 0 && position < popup_at::count ? popups_[position] : nullptr;
}

QAction* main_window::menu_item(int number) const {
    auto it = items_.find(number);
    return it == items_.end() ? nullptr : it->second;
}

void main_window::set_modified(bool modified) {
    text_modified_ = modified;
    modified_mark_->setText(modified ? "Modified" : "");
}

void main_window::show_cursor_place() {
    const QTextCursor c = edit_->textCursor();
    // The column as the screen shows it, a tab reaching the next tab stop.
    const int column = column_at(c.block().text(), c.positionInBlock());
    cursor_place_->setText(QString("Line %1, Col %2").arg(c.blockNumber() + 1).arg(column + 1));
}

void main_window::find_text() {
    QInputDialog ask(this);
    ask.setObjectName("Find");
    ask.setWindowTitle("Find");
    ask.setLabelText("Find:");
    ask.setTextValue(edit_->textCursor().hasSelection() ? edit_->textCursor().selectedText() : sought_);
    if (run_modal(ask) != QDialog::Accepted || ask.textValue().isEmpty()) return;
    sought_ = ask.textValue();
    find_next();
}

void main_window::go_to_line() {
    QInputDialog ask(this);
    ask.setObjectName("Go to line");
    ask.setWindowTitle("Go to line");
    ask.setLabelText("Line:");
    ask.setInputMode(QInputDialog::IntInput);
    ask.setIntRange(1, edit_->blockCount());
    ask.setIntValue(edit_->textCursor().blockNumber() + 1);
    if (run_modal(ask) != QDialog::Accepted) return;
    edit_->go_to_line(ask.intValue());
}

void main_window::find_next() {
    if (sought_.isEmpty()) return find_text();
    if (edit_->find(sought_)) return;
    // Round to the start, the cursor kept when the text is nowhere.
    const QTextCursor kept = edit_->textCursor();
    edit_->moveCursor(QTextCursor::Start);
    if (edit_->find(sought_)) return;
    edit_->setTextCursor(kept);
    platform_beep();
    statusBar()->showMessage(QString("Not found: %1").arg(sought_), 5000);
}

void main_window::set_window_title(const std::string& name) {
    setWindowTitle(QString::fromStdString(format_text("%s - %s", "zeRada", shown_name(name))));
    // The File items' shortcuts work as the items would when the popup opens.
    init_menu_popup(popup_at::file);
}

void main_window::set_document(const std::string& name, const std::string& full_path) {
    current_file_name_ = name;
    current_file_path_ = full_path;
    disk_.watch(full_path);
}

void main_window::notice_disk_change() {
    if (closed_) return;
    if (editor_box_open()) {
        // Not over another box: each keeps the input to itself.
        QTimer::singleShot(200, this, [this] { notice_disk_change(); });
        return;
    }
    disk_notice_pending_ = false;
    if (!disk_.changed_elsewhere()) return;
    std::string text = format_text("%s was changed by another program.\nReload it?", current_file_name_.c_str());
    if (platform_message_box(this, text.c_str(), "zeRada", mb_icon::question, mb_buttons::yes_no) != mb_answer::yes)
        return;
    file_record record{current_file_path_};
    std::string name = current_file_name_;
    if (load_script_file(this, *edit_, record, name, false)) {
        disk_.watch(current_file_path_);
        set_modified(false);
    }
}

mb_answer main_window::confirm_save(const std::string& name) {
    std::string text = format_text("Save current changes: %s", shown_name(name));
    mb_answer a = platform_message_box(this, text.c_str(), "zeRada", mb_icon::question,
                                       mb_buttons::yes_no_cancel);
    if (a == mb_answer::yes && command(cmd::save) == 0) return mb_answer::cancel;
    return a;
}

mb_answer main_window::confirm_quit(const std::string& name) {
    std::string text =
        format_text("Quitting while processing %s \nmay produce disastrous results!", name.c_str());
    return platform_message_box(this, text.c_str(), "zeRada", mb_icon::question, mb_buttons::ok_cancel);
}

bool main_window::save_guard() {
    return !(text_modified_ && confirm_save(current_file_name_) == mb_answer::cancel);
}

bool main_window::may_close() {
    if (text_modified_ && confirm_save(current_file_name_) == mb_answer::cancel) return false;
    if (run_in_progress_ && confirm_quit(run_script_name_) == mb_answer::cancel) return false;
    return true;
}

bool main_window::query_end_session() { return may_close(); }

bool main_window::enter_directory_of(const std::string& full_path) {
    // A file named from elsewhere makes its directory the current one, so
    // that the files a script names are found beside it.
    QString dir = QFileInfo(QString::fromStdString(full_path)).absolutePath();
    return QDir::current().absolutePath() == dir || QDir::setCurrent(dir);
}

void main_window::init_menu_popup(int position) {
    if (position == popup_at::edit) {
        menu_item(cmd::undo)->setEnabled(edit_->can_undo());
        menu_item(cmd::redo)->setEnabled(edit_->document()->isRedoAvailable());
        const QMimeData* clip = QApplication::clipboard()->mimeData();
        menu_item(cmd::paste)->setEnabled(clip && clip->hasText());
        bool selected = edit_->has_selection();
        for (int n : {cmd::cut, cmd::copy, cmd::clear}) menu_item(n)->setEnabled(selected);
    } else if (position == popup_at::file) {
        bool named = !current_file_name_.empty();
        menu_item(cmd::run)->setEnabled(named);
        menu_item(cmd::print)->setEnabled(named);
    }
}

int main_window::command(int number) {
    switch (number) {
        case cmd::new_file:
            if (!save_guard()) return 0;
            edit_->set_text(QString());
            edit_->format = {};
            set_document({}, {});
            set_window_title(current_file_name_);
            set_modified(false);
            return 0;
        case cmd::open: {
            if (!save_guard()) return 0;
            file_record record;
            std::string name;
            if (load_script_file(this, *edit_, record, name, true)) {
                set_document(name, record.full_path);
                enter_directory_of(record.full_path);
                set_window_title(current_file_name_);
                set_modified(false);
            }
            return 0;
        }
        case cmd::save: {
            if (current_file_name_.empty()) return command(cmd::save_as);
            if (disk_.changed_elsewhere()) {
                std::string text = format_text("%s was changed by another program.\nSave over it?",
                                               current_file_name_.c_str());
                if (platform_message_box(this, text.c_str(), "zeRada", mb_icon::question, mb_buttons::yes_no) !=
                    mb_answer::yes)
                    return 0;
            }
            file_record record{current_file_path_};
            std::string name = current_file_name_;
            if (!save_script_file(this, *edit_, record, name, false)) return 0;
            disk_.watch(current_file_path_);
            set_modified(false);
            return 1;
        }
        case cmd::save_as: {
            file_record record;
            std::string name;
            if (!save_script_file(this, *edit_, record, name, true)) return 0;
            set_document(name, record.full_path);
            set_window_title(current_file_name_);
            set_modified(false);
            return 1;
        }
        case cmd::run: run_command(); return 0;
        case cmd::print:
            print_script(this, *edit_, shown_name(current_file_name_));
            return 0;
        case cmd::exit: close(); return 0;
        case cmd::about: {
            about_box box(this);
            run_modal(box);
            return 0;
        }
        case cmd::undo: edit_->undo(); return 0;
        case cmd::cut: edit_->cut(); return 0;
        case cmd::copy: edit_->copy(); return 0;
        case cmd::paste: edit_->paste(); return 0;
        case cmd::clear: edit_->clear_selection(); return 0;
        case cmd::select_all: edit_->select_range(0, edit_->length()); return 0;
        case cmd::redo: edit_->redo(); return 0;
        case cmd::find: find_text(); return 0;
        case cmd::find_next: find_next(); return 0;
        default: return 0;
    }
}

void main_window::run_command() {
    if (run_in_progress_) {
        std::string text = format_text("Already processing %s ", run_script_name_.c_str());
        platform_message_box(this, text.c_str(), "zeRada", mb_icon::exclamation, mb_buttons::ok);
        return;
    }
    if (!save_guard()) return;
    run_script_name_ = current_file_name_.empty() ? "qz.in" : current_file_name_;
    if (!ask_output_file(this, run_output_path_)) return;
    run_in_progress_ = true;
    // Copies: the window may be asked about them while the run goes on.
    const std::string script = run_script_name_;
    const std::string output = run_output_path_;
    // Read by its bare name from its own directory, the script is the file
    // that was opened or saved, the files it names are found beside it, and
    // the run's messages name it as before.
    std::string script_path = script;
    if (!current_file_path_.empty() && !enter_directory_of(current_file_path_))
        script_path = current_file_path_;
    // After "No" to saving, the run reads the file as it is on disk, whose
    // lines need not be the editor's.
    run_reads_edited_script_ = !current_file_path_.empty() && !text_modified_;
    // Trees train on every core the program may use, as many at once as the
    // memory budget holds, with the result of one.
    run_options options = every_core_options();
    run_outcome outcome;
    run_stop_begin();
    for (QShortcut* key : stop_keys_) key->setEnabled(true);
    {
        message_watch watch([this](const char* text, const char* caption) { note_run_message(text, caption); });
        // The status bar names the run and the tree in training.
        run_progress progress(script);
        progress.attach(options);
        QTimer shown_progress;
        connect(&shown_progress, &QTimer::timeout, this, [&] { run_place_->setText(progress.text()); });
        run_place_->setText(progress.text());
        shown_progress.start(100);
        // The run trains on a thread of its own; the window goes on answering.
        QWidget* owner = this;
        run_off_gui_thread([&] { outcome = run_script(owner, script_path.c_str(), output.c_str(), options); });
    }
    run_place_->clear();
    for (QShortcut* key : stop_keys_) key->setEnabled(false);
    // A stop asked by the user ends this run only: the flags go down, unless
    // the window was closed meanwhile.
    const bool stopped = run_stop_end(!closed_);
    run_reads_edited_script_ = false;
    if (stopped && !outcome.completed && !closed_) {
        std::string text = format_text("Stopped processing %s ", script.c_str());
        platform_message_box(this, text.c_str(), "zeRada", mb_icon::exclamation, mb_buttons::ok);
    } else if (!outcome.completed) {
        std::string text = format_text("Could not execute %s ", script.c_str());
        platform_beep();
        platform_message_box(this, text.c_str(), "QZ Error", mb_icon::exclamation, mb_buttons::ok);
    }
    run_in_progress_ = false;
    if (outcome.result_written && !closed_) open_results_window(this);
}

void main_window::note_run_message(const char* text, const char* caption) {
    if (!run_reads_edited_script_ || closed_) return;
    if (int line = script_line_of_message(text, caption)) edit_->mark_line(line);
}

void main_window::close_for_good() {
    closed_ = true;
    kelva_request_stop();
    prog_stop_requested = 1;
    emit window_closed();
}

void main_window::closeEvent(QCloseEvent* e) {
    if (closed_) {
        e->accept();
        return;
    }
    if (!may_close()) {
        e->ignore();
        return;
    }
    e->accept();
    close_for_good();
}
