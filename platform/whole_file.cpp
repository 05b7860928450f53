#include "platform/whole_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>

namespace {

// The temporary file being filled now, for a signal handler to remove.
char pending_name[4096];
volatile std::sig_atomic_t pending = 0;

void set_pending(const std::string& name) {
    if (name.size() >= sizeof pending_name) return;
    std::memcpy(pending_name, name.c_str(), name.size() + 1);
    pending = 1;
}

void clear_pending() { pending = 0; }

// The file that `path` names once symbolic links are followed; its last
// part may not exist (a dangling link names the file it would create). A
// loop of links is left for the open to report.
std::string followed(std::string path) {
    for (int hops = 0; hops < 40; ++hops) {
        struct stat st{};
        if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
        std::string link(static_cast<size_t>(st.st_size > 0 ? st.st_size : 255) + 1, '\0');
        ssize_t n = ::readlink(path.c_str(), link.data(), link.size());
        if (n <= 0 || static_cast<size_t>(n) >= link.size()) return path;
        link.resize(static_cast<size_t>(n));
        size_t slash = path.rfind('/');
        path = link[0] == '/' || slash == std::string::npos ? link : path.substr(0, slash + 1) + link;
    }
    return path;
}

std::string directory_of(const std::string& path) {
    size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

int write_all(int fd, std::string_view text) {
    while (!text.empty()) {
        ssize_t n = ::write(fd, text.data(), text.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return errno;
        if (n == 0) return EIO;
        text.remove_prefix(static_cast<size_t>(n));
    }
    return 0;
}

// Writes, syncs (a regular file) and closes `fd`; the first error.
int fill_and_close(int fd, std::string_view text, bool regular) {
    int error = write_all(fd, text);
    if (error == 0 && regular && ::fsync(fd) != 0) error = errno;
    if (::close(fd) != 0 && error == 0 && errno != EINTR) error = errno;
    return error;
}

whole_file_result write_in_place(const std::string& place, std::string_view text, bool regular) {
    int flags = O_WRONLY | O_CLOEXEC | O_NOCTTY | (regular ? O_CREAT | O_TRUNC : 0);
    int fd = ::open(place.c_str(), flags, 0666);
    if (fd < 0) return {errno, false};
    return {fill_and_close(fd, text, regular), true};
}

// Errors of making the temporary that mean the directory takes no new
// file there; any other (no space, too many files open) is reported
// rather than risking the old file.
bool no_temporary_here(int error) {
    return error == EACCES || error == EPERM || error == EROFS || error == ENAMETOOLONG || error == EEXIST;
}

}  // namespace

int whole_file_check(const char* path) {
    const std::string place = followed(path);
    struct stat st{};
    if (::stat(place.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) return EISDIR;
        if (!S_ISREG(st.st_mode))
            // Opening a FIFO or a device could block or act on it.
            return ::faccessat(AT_FDCWD, place.c_str(), W_OK, AT_EACCESS) == 0 ? 0 : errno;
        int fd = ::open(place.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
        if (fd < 0) return errno;
        ::close(fd);
        return 0;
    }
    if (errno != ENOENT) return errno;
    // A new file needs a directory that takes one, and a name it allows.
    const std::string directory = directory_of(place);
    if (::faccessat(AT_FDCWD, directory.c_str(), W_OK | X_OK, AT_EACCESS) != 0) return errno;
    long longest = ::pathconf(directory.c_str(), _PC_NAME_MAX);
    const size_t name_length = place.size() - (place.rfind('/') == std::string::npos ? 0 : place.rfind('/') + 1);
    if (longest > 0 && name_length > static_cast<size_t>(longest)) return ENAMETOOLONG;
    return 0;
}

whole_file_result whole_file_write(const char* path, std::string_view text, whole_file_abandon abandon) {
    const std::string place = followed(path);
    struct stat st{};
    const bool exists = ::stat(place.c_str(), &st) == 0;
    if (exists && S_ISDIR(st.st_mode)) return {EISDIR, false};
    if (exists && !S_ISREG(st.st_mode)) {
        if (abandon && abandon()) return {ECANCELED, false};
        return write_in_place(place, text, false);
    }

    static unsigned serial = 0;
    int fd = -1;
    std::string temporary;
    int error = EEXIST;
    for (int attempt = 0; attempt < 100 && error == EEXIST; ++attempt) {
        temporary = place + ".qz-" + std::to_string(::getpid()) + "-" + std::to_string(serial++);
        fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0666);
        error = fd < 0 ? errno : 0;
    }
    if (fd < 0) {
        if (!no_temporary_here(error)) return {error, false};
        if (abandon && abandon()) return {ECANCELED, false};
        return write_in_place(place, text, true);
    }
    set_pending(temporary);
    if (exists) {
        // The new file takes the old one's owner where allowed, and its permissions.
        if (::fchown(fd, st.st_uid, st.st_gid) != 0) { /* kept as created */ }
        (void)::fchmod(fd, st.st_mode & 07777);
    }
    error = fill_and_close(fd, text, true);
    if (error == 0 && abandon && abandon()) error = ECANCELED;
    if (error == 0 && ::rename(temporary.c_str(), place.c_str()) != 0) error = errno;
    if (error != 0) ::unlink(temporary.c_str());
    clear_pending();
    if (error == 0) {
        // The rename itself lasts once the directory is synced.
        int dir = ::open(directory_of(place).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (dir >= 0) {
            (void)::fsync(dir);
            ::close(dir);
        }
    }
    return {error, true};
}

void whole_file_remove_pending() {
    if (pending) ::unlink(pending_name);
}

memory_stream::memory_stream() : stream_(::open_memstream(&data_, &size_)) {}

memory_stream::~memory_stream() {
    if (stream_) std::fclose(stream_);
    std::free(data_);
}

int memory_stream::text(std::string_view& out) {
    out = {};
    if (!stream_) return ENOMEM;
    if (std::fflush(stream_) != 0) return errno != 0 ? errno : ENOMEM;
    if (std::ferror(stream_)) return ENOMEM;
    out = std::string_view(data_ ? data_ : "", size_);
    return 0;
}
