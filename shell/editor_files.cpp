/*
 * Moves scripts between disk and the edit control, asking for a name first when the caller wants
 * that. Loading reads and decodes the whole file before the control changes; saving encodes the
 * whole text before the file is opened. The text format found on loading is kept in the control
 * and used again on saving. Failures are shown to the user here, and the caller gets just true or
 * false.
 */
#include "shell/editor_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <new>

#include <QSaveFile>

#include "platform/platform.h"
#include "shell/dir_listing.h"
#include "shell/edit_control.h"

namespace {

// Closes a descriptor when it goes out of scope.
struct fd_guard {
    int fd = -1;
    ~fd_guard() {
        if (fd >= 0) ::close(fd);
    }
    // Hands over the descriptor and empties the guard, so that an explicit close is not followed
    // by a second one in the destructor.
    int release() {
        int f = fd;
        fd = -1;
        return f;
    }
};

bool ask_replace(QWidget* owner, const std::string& name) {
    std::string text = format_text("Replace existing %s", name.c_str());
    return platform_message_box(owner, text.c_str(), "zeRada", mb_icon::question,
                                mb_buttons::yes_no) == mb_answer::yes;
}

}  // namespace

void show_file_error(QWidget* owner, const char* format, const std::string& name) {
    std::string text = format_text(format, name.c_str());
    platform_message_box(owner, text.c_str(), "zeRada", mb_icon::exclamation, mb_buttons::ok);
}

// Measures by seeking to the end, then goes back to the old offset so that a following read starts
// where it would have. A failed seek gives -1.
long file_length(int fd) {
    off_t here = ::lseek(fd, 0, SEEK_CUR);
    off_t end = ::lseek(fd, 0, SEEK_END);
    ::lseek(fd, here, SEEK_SET);
    return static_cast<long>(end);
}

bool load_script_file(QWidget* owner, edit_control& edit, file_record& record, std::string& name,
                      bool ask) {
    // Without asking, the record must already hold the full path to open, and name serves for the
    // messages.
    if (ask && open_file_dialog(owner, script_pattern, script_extension, ddl_directory | ddl_drives, name, record) == 0)
        return false;

    fd_guard file{::open(record.full_path.c_str(), O_RDONLY | O_CLOEXEC)};
    struct stat st {};
    // A directory can be opened read-only too, so the type is checked on the open descriptor.
    if (file.fd < 0 || ::fstat(file.fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        show_file_error(owner, "Cannot open file %s", name);
        return false;
    }
    long length = file_length(file.fd);
    // The size is checked before memory is taken for it; a length of -1 from a failed seek also
    // ends here.
    if (length < 0 || length > script_size_limit) {
        ::close(file.release());
        show_file_error(owner, "File %s too large", name);
        return false;
    }
    std::string bytes;
    try {
        bytes.assign(static_cast<size_t>(length), '\0');
    } catch (const std::bad_alloc&) {
        ::close(file.release());
        show_file_error(owner, "Not enough memory for %s", name);
        return false;
    }
    // What can't be read stays zero, and a zero byte ends the text.
    size_t got = 0;
    while (got < bytes.size()) {
        ssize_t n = ::read(file.fd, bytes.data() + got, bytes.size() - got);
        // A read broken off by a signal is tried again. Short reads just advance the position, and
        // an error or an early end of file stops the loop.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<size_t>(n);
    }
    ::close(file.release());
    script_text_format format;
    QString text = decode_script_bytes(bytes, format);
    // From here nothing returns false, so a failed load leaves the old text and its format in
    // place.
    edit.set_text(text);
    edit.format = format;
    return true;
}

write_outcome write_file_replacing(const std::string& path, const std::string& bytes) {
    QSaveFile file(QString::fromStdString(path));
    // Normally the bytes go to a temporary file that commit() renames over the target. Where no
    // such file can be created in the directory, this lets Qt write to the target directly.
    file.setDirectWriteFallback(true);
    // Unbuffered, a failed write is seen by the write itself, and commit()
    // then refuses to put the partial file in the old one's place.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered)) return write_outcome::cannot_create;
    // A short write counts as a failure, not only an error result.
    if (file.write(bytes.data(), static_cast<qint64>(bytes.size())) != static_cast<qint64>(bytes.size())) {
        file.cancelWriting();  // the temporary file goes, the old file stays
        return write_outcome::cannot_write;
    }
    return file.commit() ? write_outcome::written : write_outcome::cannot_write;
}

// Without asking, this writes straight to the path in the record and puts no question about
// replacing.
bool save_script_file(QWidget* owner, edit_control& edit, file_record& record, std::string& name,
                      bool ask) {
    if (ask) {
        bool exists = false;
        if (save_file_dialog(owner, script_pattern, script_extension, exists, name, record) == 0)
            return false;
        // Answering no ends the save; the dialog is not shown again.
        if (exists && !ask_replace(owner, name)) return false;
    }
    // The whole text is ready before the file is touched.
    const std::string bytes = encode_script_text(edit.text(), edit.format);
    switch (write_file_replacing(record.full_path, bytes)) {
        case write_outcome::written: return true;
        case write_outcome::cannot_create: show_file_error(owner, "Cannot create file %s", name); return false;
        case write_outcome::cannot_write:
            show_file_error(owner, "Cannot write file %s to disk: ", name);
            return false;
    }
    return false;
}

// Only picks a path and writes nothing. It works on its own name and record, so the script's stay
// untouched, and output_path changes only once the choice is final.
bool ask_output_file(QWidget* owner, std::string& output_path) {
    std::string name;
    file_record record;
    bool exists = false;
    if (output_file_dialog(owner, output_pattern, output_extension, exists, name, record) == 0) return false;
    if (exists && !ask_replace(owner, name)) return false;
    output_path = record.full_path;
    return true;
}
