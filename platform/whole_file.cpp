#include "platform/whole_file.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace {

// The temporary files being filled or staged now, for a signal handler to
// remove: a few places, each marked in use while its name is valid.
constexpr int pending_places = 8;
char pending_names[pending_places][4096];
volatile std::sig_atomic_t pending_used[pending_places] = {};

// The place that now holds `name`, -1 when none is free.
int set_pending(const std::string& name) {
    if (name.size() >= sizeof pending_names[0]) return -1;
    for (int i = 0; i < pending_places; ++i) {
        if (pending_used[i]) continue;
        std::memcpy(pending_names[i], name.c_str(), name.size() + 1);
        pending_used[i] = 1;
        return i;
    }
    return -1;
}

void clear_pending(int place) {
    if (place >= 0) pending_used[place] = 0;
}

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

whole_file_result whole_file_stage(const char* path, std::string_view text, whole_file_staged& staged) {
    whole_file_discard(staged);
    staged.path_ = path;
    staged.place_ = followed(path);
    const std::string& place = staged.place_;
    struct stat st{};
    const bool exists = ::stat(place.c_str(), &st) == 0;
    if (exists && S_ISDIR(st.st_mode)) return {EISDIR, false};
    // A device or a FIFO holds no old text to keep: it is written now.
    if (exists && !S_ISREG(st.st_mode)) return write_in_place(place, text, false);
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
        staged.text_ = text;
        staged.kind_ = whole_file_staged::kind::in_place;
        return {0, false};
    }
    const int pending = set_pending(temporary);
    if (exists) {
        // The new file takes the old one's owner where allowed, and its permissions.
        if (::fchown(fd, st.st_uid, st.st_gid) != 0) { /* kept as created */ }
        (void)::fchmod(fd, st.st_mode & 07777);
    }
    error = fill_and_close(fd, text, true);
    if (error != 0) {
        ::unlink(temporary.c_str());
        clear_pending(pending);
        return {error, true};
    }
    staged.temporary_ = temporary;
    staged.pending_ = pending;
    staged.kind_ = whole_file_staged::kind::temporary;
    return {0, true};
}

// A staged file that holds nothing any more: committed or discarded.
void whole_file_forget(whole_file_staged& staged) {
    staged.kind_ = whole_file_staged::kind::none;
    staged.pending_ = -1;
    staged.temporary_.clear();
    staged.text_.clear();
}

whole_file_result whole_file_commit(whole_file_staged& staged, whole_file_abandon abandon) {
    using kind = whole_file_staged::kind;
    const kind k = staged.kind_;
    if (k == kind::none) return {0, false};
    if (abandon && abandon()) {
        const bool opened = k == kind::temporary;
        whole_file_discard(staged);
        return {ECANCELED, opened};
    }
    whole_file_result result;
    if (k == kind::temporary) {
        int error = ::rename(staged.temporary_.c_str(), staged.place_.c_str()) != 0 ? errno : 0;
        if (error != 0) ::unlink(staged.temporary_.c_str());
        clear_pending(staged.pending_);
        if (error == 0) {
            // The rename itself lasts once the directory is synced.
            int dir = ::open(directory_of(staged.place_).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            if (dir >= 0) {
                (void)::fsync(dir);
                ::close(dir);
            }
        }
        result = {error, true};
    } else {
        result = write_in_place(staged.place_, staged.text_, true);
    }
    whole_file_forget(staged);
    return result;
}

void whole_file_discard(whole_file_staged& staged) {
    if (staged.kind_ == whole_file_staged::kind::temporary) {
        ::unlink(staged.temporary_.c_str());
        clear_pending(staged.pending_);
    }
    whole_file_forget(staged);
}

whole_file_staged::~whole_file_staged() { whole_file_discard(*this); }

whole_file_staged::whole_file_staged(whole_file_staged&& other) noexcept
    : path_(std::move(other.path_)),
      place_(std::move(other.place_)),
      temporary_(std::move(other.temporary_)),
      text_(std::move(other.text_)),
      kind_(other.kind_),
      pending_(other.pending_) {
    other.kind_ = kind::none;
    other.pending_ = -1;
}

whole_file_result whole_file_write(const char* path, std::string_view text, whole_file_abandon abandon) {
    const std::string place = followed(path);
    struct stat st{};
    if (::stat(place.c_str(), &st) == 0 && !S_ISDIR(st.st_mode) && !S_ISREG(st.st_mode)) {
        if (abandon && abandon()) return {ECANCELED, false};
        return write_in_place(place, text, false);
    }
    whole_file_staged staged;
    whole_file_result made = whole_file_stage(path, text, staged);
    if (made.error != 0) return made;
    whole_file_result put = whole_file_commit(staged, abandon);
    put.opened = put.opened || made.opened;
    return put;
}

whole_file_sequence_result whole_file_commit_all(const std::vector<whole_file_staged*>& files,
                                                 whole_file_abandon last_check) {
    sigset_t stops, previous;
    sigemptyset(&stops);
    for (int number : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&stops, number);
    pthread_sigmask(SIG_BLOCK, &stops, &previous);
    whole_file_sequence_result done{{0, false}, files.size()};
    if (last_check && last_check()) {
        done = {{ECANCELED, false}, 0};
    } else {
        for (size_t i = 0; i < files.size(); ++i) {
            whole_file_result put = whole_file_commit(*files[i]);
            if (put.error == 0) continue;
            done = {put, i};
            break;
        }
    }
    for (size_t i = done.failed; i < files.size(); ++i) whole_file_discard(*files[i]);
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    return done;
}

void whole_file_remove_pending() {
    for (int i = 0; i < pending_places; ++i)
        if (pending_used[i]) ::unlink(pending_names[i]);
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
