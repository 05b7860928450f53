/*
 * Three modal dialogs that turn a typed or listed name into the full path of a file. A runner
 * fills a file_dialog_state and lends it to the dialog, whose handlers work on it in place;
 * done(1) follows only once the record and the bare name are set, and the runner then copies the
 * name out. In the open dialog the same field also navigates: a pattern or a directory refreshes
 * the list and keeps the dialog open. The save and output dialogs share one layout and one check,
 * which makes sure the file can be written before they close.
 */
#include "shell/file_dialogs.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <cctype>

#include "platform/platform.h"
#include "shell/dialog_units.h"
#include "shell/dir_listing.h"
#include "shell/elided_label.h"
#include "shell/test_seams.h"

std::string bare_name(const std::string& path) {
    // "/a/run.qz" gives "run.qz", a name without a slash comes back whole, and "dir/" gives an
    // empty string, which save_ok refuses.
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string full_path_of(const std::string& path) {
    // Works on the text of the path, so the file need not exist: in /home/u, "a/../run.qz" gives
    // "/home/u/run.qz". Symbolic links are not resolved.
    return QDir::cleanPath(QFileInfo(QString::fromStdString(path)).absoluteFilePath()).toStdString();
}

namespace {

// Follows symbolic links, so a link to a file counts as one; directories and pipes do not.
bool is_regular_file(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool path_exists(const std::string& path) {
    struct stat st {};
    // Looks at a link itself, so even one whose target is gone counts as a name in use.
    return ::lstat(path.c_str(), &st) == 0;
}

// An existing file of this name in another letter case, as a file system
// without case would have found it; empty when there is none.
std::string case_folded_match(const std::string& path) {
    QFileInfo fi(QString::fromStdString(path));
    QDir dir = fi.absoluteDir();
    const QString wanted = fi.fileName();
    // Only the last part of the path is matched without case; the directory must be spelled
    // exactly. QDir::System can also list special files and broken links, which is why the caller
    // tests the result again.
    const QStringList names = dir.entryList(QDir::Files | QDir::Hidden | QDir::System);
    for (const QString& n : names)
        if (n.compare(wanted, Qt::CaseInsensitive) == 0) return dir.filePath(n).toStdString();
    return {};
}

// The file of this name, or of this name in another letter case; empty
// when there is none.
std::string existing_in_any_case(const std::string& path) {
    // The exact spelling wins over a file that differs in case.
    if (is_regular_file(path)) return path;
    std::string other_case = case_folded_match(path);
    if (!other_case.empty() && is_regular_file(other_case)) return other_case;
    return {};
}

// The file to open for a typed name: as typed, else with the default
// extension; empty when neither exists.
std::string find_existing(const std::string& typed, const std::string& ext) {
    // For "run" with ".qz" the order is run, then RUN or the like, then run.qz, then Run.QZ or the
    // like.
    std::string found = existing_in_any_case(typed);
    return found.empty() ? existing_in_any_case(typed + ext) : found;
}

bool can_open_for_writing(const std::string& path) {
    // Tested before opening, because opening a pipe for writing could block.
    if (!is_regular_file(path)) return false;
    // Without O_TRUNC the trial leaves the contents alone.
    int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) return false;
    ::close(fd);
    return true;
}

bool create_empty(const std::string& path) {
    if (path_exists(path)) return false;
    // O_EXCL makes this fail if another process creates the name after the test above. The empty
    // file stays, so a new name already exists on disk when the dialog gives 1.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) return false;
    ::close(fd);
    return true;
}

}  // namespace

file_dialog::file_dialog(file_dialog_kind kind, file_dialog_state& state, QWidget* owner)
    : framed_dialog(owner), kind_(kind), state_(state) {
    // The build functions create field_, ok_ and cancel_, so they have to run before the
    // connections below.
    switch (kind) {
        case file_dialog_kind::open: build_open(); break;
        case file_dialog_kind::save: build_save("Save File &Name AS:"); break;
        case file_dialog_kind::output: build_save(" Output File &Name:"); break;
    }
    field_->setMaxLength(name_field_limit);
    connect(field_, &QLineEdit::textChanged, this,
            [this](const QString& t) { ok_->setEnabled(!t.isEmpty()); });
    connect(ok_, &QPushButton::clicked, this, &file_dialog::press_ok);
    connect(cancel_, &QPushButton::clicked, this, &file_dialog::press_cancel);

    // dir_list works on a copy, so file_spec changes only when the listing succeeds.
    std::string pattern = state_.file_spec;
    if (kind == file_dialog_kind::open) {
        if (dir_list(pattern, list_, dir_text_, state_.list_kinds)) state_.file_spec = pattern;
    } else {
        // No list to fill here, only the directory text.
        if (dir_list(pattern, nullptr, dir_text_, 0)) state_.file_spec = pattern;
    }
    set_field(state_.file_spec);
    // Setting an empty text in an empty field emits no textChanged, so the button's state is also
    // set by hand.
    ok_->setEnabled(!field_->text().isEmpty());

    if (owner) {
        dialog_units du(*owner);
        // Places the dialog a little inside the owner's top left corner, measured in the owner's
        // dialog units.
        move(owner->mapToGlobal(QPoint(du.x(10), du.y(10))));
    }
    field_->setFocus();
}

void file_dialog::build_open() {
    setObjectName("FileOpen");
    // Room for a dozen names of today's length and for the directory, whose
    // middle is left out only when it is longer still.
    dialog_units du(*this);
    setFixedSize(du.x(220), du.y(174));
    auto* label = new QLabel("Open File &Name:", this);
    du.place(label, 2, 4, 76, 10);
    field_ = new QLineEdit(this);
    du.place(field_, 2, 18, 150, 12);
    // The buddy receives the focus when the label's underlined letter is pressed with Alt.
    label->setBuddy(field_);
    auto* files_in = new QLabel("&Files in", this);
    du.place(files_in, 2, 40, 38, 10);
    dir_text_ = new elided_label(this);
    du.place(dir_text_, 44, 40, 172, 12);
    list_ = new QListWidget(this);
    du.place(list_, 2, 54, 150, 116);
    list_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    files_in->setBuddy(list_);
    ok_ = new QPushButton("&Open", this);
    du.place(ok_, 160, 62, 50, 14);
    cancel_ = new QPushButton("Cancel", this);
    du.place(cancel_, 160, 86, 50, 14);
    ok_->setDefault(true);
    // A choice in the list, not the entry that merely has the focus.
    connect(list_, &QListWidget::itemSelectionChanged, this, [this] { list_selection_changed(); });
    connect(list_, &QListWidget::itemDoubleClicked, this,
            [this](QListWidgetItem*) { list_double_clicked(); });
}

// Leaves list_ null, which the two list handlers check for.
void file_dialog::build_save(const char* label_text) {
    setObjectName(kind_ == file_dialog_kind::save ? "FileSave" : "OutFile");
    dialog_units du(*this);
    setFixedSize(du.x(260), du.y(54));
    auto* label = new QLabel(label_text, this);
    du.place(label, 6, 4, 84, 12);
    dir_text_ = new elided_label(this);
    du.place(dir_text_, 90, 4, 164, 12);
    field_ = new QLineEdit(this);
    du.place(field_, 6, 20, 184, 12);
    label->setBuddy(field_);
    ok_ = new QPushButton("OK", this);
    du.place(ok_, 204, 20, 50, 14);
    cancel_ = new QPushButton("Cancel", this);
    du.place(cancel_, 204, 36, 50, 14);
    ok_->setDefault(true);
}

void file_dialog::set_field(const std::string& text) { field_->setText(QString::fromStdString(text)); }

void file_dialog::press_ok() {
    if (kind_ == file_dialog_kind::open)
        open_ok();
    else
        save_ok();
}

// What button 1 reads of the field: room for 80 characters with the
// terminating zero, so at most 79.
std::string file_dialog::read_field() const {
    return field_->text().left(name_field_limit - 1).toStdString();
}

// Tries the text as a pattern, then as a directory, then as a file. Only a file closes the dialog;
// a failure beeps and leaves it open for another try.
void file_dialog::open_ok() {
    const std::string typed = read_field();
    if (typed.empty()) {
        platform_beep();
        return;
    }
    state_.file_name = typed;
    std::string name = typed;
    if (name.back() == '/') name += state_.file_spec;

    if (has_wildcard(name)) {
        if (dir_list(name, list_, dir_text_, state_.list_kinds)) {
            state_.file_spec = name;
            set_field(state_.file_spec);
        } else {
            platform_beep();
        }
        return;
    }
    // A directory: move into it and keep the pattern.
    std::string as_dir = name + "/" + state_.file_spec;
    // A failed listing is no error here: the name goes on to be tried as a file. A directory "run"
    // therefore comes before a file "run.qz".
    if (dir_list(as_dir, list_, dir_text_, state_.list_kinds)) {
        state_.file_spec = as_dir;
        set_field(state_.file_spec);
        return;
    }
    std::string found = find_existing(typed, state_.default_ext);
    if (found.empty()) {
        platform_beep();
        return;
    }
    state_.record->full_path = full_path_of(found);
    // Taken from the file found, which can differ from the typed text in letter case or by the
    // added extension.
    state_.file_name = bare_name(state_.record->full_path);
    done(1);
}

void file_dialog::save_ok() {
    const std::string typed = read_field();
    state_.file_name = typed;
    // Names that can't be a file: nothing typed, wildcards, no name after the
    // last slash.
    if (typed.empty() || has_wildcard(typed) || bare_name(typed).empty() || typed == "." ||
        typed == ".." || bare_name(typed) == "." || bare_name(typed) == "..") {
        platform_beep();
        return;
    }
    // Only the bare name is searched for a dot: "a.b/run" becomes "a.b/run.qz", while "v1.2" stays
    // as typed.
    if (bare_name(typed).find('.') == std::string::npos) state_.file_name += state_.default_ext;
    std::string full = full_path_of(state_.file_name);
    // A file that differs only in letter case is the one meant.
    if (!path_exists(full)) {
        std::string other_case = existing_in_any_case(full);
        if (!other_case.empty()) full = other_case;
    }
    // Tells an existing file, left unchanged here, from a new one, so that the caller learns
    // through file_exists whether something would be replaced.
    if (can_open_for_writing(full)) {
        state_.file_exists = true;
    } else if (create_empty(full)) {
        state_.file_exists = false;
    } else {
        // Reached, for example, for a directory, a file without write permission or a path whose
        // directory does not exist.
        platform_beep();
        return;
    }
    state_.record->full_path = full;
    state_.file_name = bare_name(full);
    done(1);
}

void file_dialog::list_selection_changed() {
    if (!list_) return;
    std::string name;
    bool is_dir = dir_select(*list_, name);
    if (name.empty()) return;
    // No slash is put between the two, so a directory's name has to end in one already.
    if (is_dir) name += state_.file_spec;
    state_.file_name = name;
    set_field(name);
}

void file_dialog::list_double_clicked() {
    if (!list_) return;
    std::string name;
    bool is_dir = dir_select(*list_, name);
    if (name.empty()) return;
    if (is_dir) {
        std::string path = name + state_.file_spec;
        if (dir_list(path, list_, dir_text_, state_.list_kinds))
            state_.file_spec = path;
        else
            platform_beep();
        // Shows the new pattern after a move, and the previous one again after a failed listing.
        set_field(state_.file_spec);
    } else {
        set_field(name);
        // Goes the same way as a typed name, so the file is looked up again before it is accepted.
        press_ok();
    }
}

namespace {

int run_file_dialog(file_dialog_kind kind, QWidget* owner, const char* pattern, const char* ext,
                    uint16_t kinds, bool* exists, std::string& name, file_record& record) {
    file_dialog_state state;
    state.file_spec = pattern;
    state.default_ext = ext;
    state.list_kinds = kinds;
    state.record = &record;
    // Holds references to state and record; being declared after state, it is destroyed first.
    file_dialog dialog(kind, state, owner);
    int result = run_modal(dialog);
    // After a cancel the caller's name and exists keep their values. The record is written by the
    // dialog itself, just before done(1).
    if (result == 1) {
        name = state.file_name;
        if (exists) *exists = state.file_exists;
    }
    return result;
}

}  // namespace

int open_file_dialog(QWidget* owner, const char* pattern, const char* default_ext,
                     uint16_t list_kinds, std::string& name, file_record& record) {
    // Passes null for exists, since a file chosen for opening is always one that was found.
    return run_file_dialog(file_dialog_kind::open, owner, pattern, default_ext, list_kinds, nullptr,
                           name, record);
}

int save_file_dialog(QWidget* owner, const char* pattern, const char* default_ext, bool& exists,
                     std::string& name, file_record& record) {
    return run_file_dialog(file_dialog_kind::save, owner, pattern, default_ext, 0, &exists, name,
                           record);
}

int output_file_dialog(QWidget* owner, const char* pattern, const char* default_ext, bool& exists,
                       std::string& name, file_record& record) {
    // Differs from the save dialog only in kind, which selects the label and the object name.
    return run_file_dialog(file_dialog_kind::output, owner, pattern, default_ext, 0, &exists, name,
                           record);
}
