#include "platform/whole_file.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <new>
#include <utility>

#include "platform/heap_shortage.h"
#include "platform/stop_signals.h"

namespace {

// The temporary files being filled or staged now, for a signal handler to
// remove: a few places, each marked in use while its name is valid.
constexpr int pending_places = 16;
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

// FIFOs that a check found with a reader (and sockets it connected), kept
// open for their write: a reader sees the end of its FIFO when the last
// writer closes it.
struct held_fifo {
    dev_t device;
    ino_t inode;
    int fd = -1;
};
constexpr int held_places = 8;
held_fifo held[held_places];

// The held descriptor of the FIFO `st` describes, taken from the table; -1
// when none is held.
int take_held(const struct stat& st) {
    for (held_fifo& h : held)
        if (h.fd >= 0 && h.device == st.st_dev && h.inode == st.st_ino) {
            int fd = h.fd;
            h.fd = -1;
            return fd;
        }
    return -1;
}

bool is_held(const struct stat& st) {
    for (const held_fifo& h : held)
        if (h.fd >= 0 && h.device == st.st_dev && h.inode == st.st_ino) return true;
    return false;
}

void release_held() {
    for (held_fifo& h : held)
        if (h.fd >= 0) {
            ::close(h.fd);
            h.fd = -1;
        }
}

void hold(const struct stat& st, int fd) {
    for (held_fifo& h : held)
        if (h.fd < 0) {
            h = {st.st_dev, st.st_ino, fd};
            return;
        }
    ::close(fd);
}

std::string directory_of(const std::string& path) {
    size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// A name beside `place` that is free now: NAME.qz-PID-N.
std::string free_name_beside(const std::string& place) {
    static unsigned serial = 0;
    std::string name;
    struct stat st{};
    for (int attempt = 0; attempt < 100; ++attempt) {
        name = place + ".qz-" + std::to_string(::getpid()) + "-" + std::to_string(serial++);
        if (::lstat(name.c_str(), &st) != 0 && errno == ENOENT) break;
    }
    return name;
}

// Waits up to a tenth of a second for `fd` to take more; false when the
// caller asks to give up.
bool wait_to_write(int fd, whole_file_abandon abandon) {
    if (abandon && abandon()) return false;
    pollfd p{fd, POLLOUT, 0};
    (void)::poll(&p, 1, 100);
    return !(abandon && abandon());
}

int write_all(int fd, std::string_view text, whole_file_abandon abandon = nullptr) {
    while (!text.empty()) {
        ssize_t n = ::write(fd, text.data(), text.size());
        if (n < 0 && errno == EINTR) {
            if (abandon && abandon()) return ECANCELED;
            continue;
        }
        if (n < 0 && errno == EAGAIN) {
            if (!wait_to_write(fd, abandon)) return ECANCELED;
            continue;
        }
        if (n < 0) return errno;
        if (n == 0) return EIO;
        text.remove_prefix(static_cast<size_t>(n));
    }
    return 0;
}

// Copies what `from` holds to `to`, with a buffer of the stack: it takes no
// memory, for the steps of a commit.
int copy_bytes(int from, int to) {
    char buffer[16384];
    for (;;) {
        ssize_t n = ::read(from, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return errno;
        if (n == 0) return 0;
        if (int error = write_all(to, std::string_view(buffer, static_cast<size_t>(n)))) return error;
    }
}

// Writes, syncs (a regular file) and closes `fd`; the first error.
int fill_and_close(int fd, std::string_view text, bool regular, whole_file_abandon abandon = nullptr) {
    int error = write_all(fd, text, abandon);
    if (error == 0 && regular && ::fsync(fd) != 0) error = errno;
    if (::close(fd) != 0 && error == 0 && errno != EINTR) error = errno;
    return error;
}

whole_file_result write_regular_in_place(const char* place, std::string_view text) {
    int fd = ::open(place, O_WRONLY | O_CLOEXEC | O_NOCTTY | O_CREAT | O_TRUNC, 0666);
    if (fd < 0) return {errno, false};
    return {fill_and_close(fd, text, true), true};
}

// Writes `text` to `fd`, closing it when `close_it`: a reader that goes
// away ends the write (EPIPE, its signal held and dropped).
int write_to_stream(int fd, std::string_view text, bool close_it, whole_file_abandon abandon) {
    sigset_t pipe_signal, previous;
    sigemptyset(&pipe_signal);
    sigaddset(&pipe_signal, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_signal, &previous);
    int error = close_it ? fill_and_close(fd, text, false, abandon) : write_all(fd, text, abandon);
    if (error == EPIPE && !sigismember(&previous, SIGPIPE)) {
        const timespec now{0, 0};
        while (sigtimedwait(&pipe_signal, nullptr, &now) == SIGPIPE) {
        }
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    return error;
}

// A descriptor connected to the socket at `place`, -1 with errno set.
int connect_socket(const std::string& place) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (place.size() >= sizeof address.sun_path) {
        errno = ENAMETOOLONG;
        return -1;
    }
    std::memcpy(address.sun_path, place.c_str(), place.size() + 1);
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    int connected;
    do connected = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    while (connected != 0 && errno == EINTR);
    if (connected != 0) {
        const int error = errno;
        ::close(fd);
        errno = error;
        return -1;
    }
    return fd;
}

// Opens the stream `st` describes at `place` for writing: a FIFO without
// waiting (no reader is ENXIO) and a socket by connecting, either taken
// from a check that kept it open; -1 with errno set.
int open_stream(const std::string& place, const struct stat& st) {
    if (S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode))
        if (int fd = take_held(st); fd >= 0) return fd;
    if (S_ISSOCK(st.st_mode)) return connect_socket(place);
    return ::open(place.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY | (S_ISFIFO(st.st_mode) ? O_NONBLOCK : 0));
}

// Writes a target that is no regular file, opened as open_stream does.
whole_file_result write_other_in_place(const std::string& place, const struct stat& st, std::string_view text,
                                       whole_file_abandon abandon) {
    int fd = open_stream(place, st);
    if (fd < 0) return {errno, false};
    return {write_to_stream(fd, text, true, abandon), true};
}

bool is_stream_kind(const struct stat& st) {
    return S_ISCHR(st.st_mode) || S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode);
}

// Writes `text` to the descriptor `fd` as it stands, after what this
// program's buffered streams on it hold.
int write_to_descriptor(int fd, std::string_view text, whole_file_abandon abandon) {
    if (fd == STDOUT_FILENO) std::fflush(stdout);
    if (fd == STDERR_FILENO) std::fflush(stderr);
    if (::fcntl(fd, F_GETFL) < 0) return EBADF;
    return write_to_stream(fd, text, false, abandon);
}

// Whether `directory` is this process's descriptor directory, /proc/PID/fd
// or /proc/PID/task/TID/fd, however it is named.
bool own_descriptor_directory(const std::string& directory) {
    char real[PATH_MAX];
    if (!::realpath(directory.c_str(), real)) return false;
    const std::string own = "/proc/" + std::to_string(::getpid());
    const std::string_view found(real);
    if (found == own + "/fd") return true;
    const std::string task = own + "/task/";
    if (found.substr(0, task.size()) != task || found.size() < task.size() + 4) return false;
    const std::string_view rest = found.substr(task.size());
    const size_t slash = rest.find('/');
    if (slash == 0 || slash == std::string_view::npos || rest.substr(slash) != "/fd") return false;
    return std::all_of(rest.begin(), rest.begin() + static_cast<long>(slash), [](char c) { return c >= '0' && c <= '9'; });
}

// Errors of making the temporary that mean the directory takes no new
// file there; any other (no space, too many files open) is reported
// rather than risking the old file.
bool no_temporary_here(int error) {
    return error == EACCES || error == EPERM || error == EROFS || error == ENAMETOOLONG || error == EEXIST;
}

// Whether the file system of `path` shows room for `bytes` more.
bool room_for(const char* path, size_t bytes) {
    struct statvfs fs{};
    if (::statvfs(path, &fs) != 0) return true;  // nothing to tell: the write will say
    const unsigned long long room = static_cast<unsigned long long>(fs.f_bavail) * fs.f_frsize;
    return room >= bytes && fs.f_bavail > 0;
}

// The whole text of the regular file `path` into `out`; false when it
// cannot be read.
bool read_whole(const char* path, std::string& out) {
    int fd = ::open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return false;
    out.clear();
    char buffer[16384];
    bool ok = true;
    for (;;) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) ok = false;
        if (n <= 0) break;
        out.append(buffer, static_cast<size_t>(n));
    }
    ::close(fd);
    return ok;
}

void sync_directory(const char* directory) {
    int dir = ::open(directory, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        (void)::fsync(dir);
        ::close(dir);
    }
}

}  // namespace

std::string whole_file_target(const std::string& given) {
    std::string path = given;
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

int whole_file_descriptor(const std::string& given) {
    std::string path = given;
    for (int hops = 0; hops < 40; ++hops) {
        const size_t slash = path.rfind('/');
        const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
        const bool number = !name.empty() && name.size() <= 9 &&
                            std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; });
        if (number && own_descriptor_directory(directory_of(path))) return std::atoi(name.c_str());
        struct stat st{};
        if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return -1;
        std::string link(PATH_MAX, '\0');
        ssize_t n = ::readlink(path.c_str(), link.data(), link.size());
        if (n <= 0 || static_cast<size_t>(n) >= link.size()) return -1;
        link.resize(static_cast<size_t>(n));
        path = link[0] == '/' || slash == std::string::npos ? link : path.substr(0, slash + 1) + link;
    }
    return -1;
}

bool whole_file_stream(const std::string& path, struct stat& st) {
    st = {};
    if (int fd = whole_file_descriptor(path); fd >= 0) return ::fstat(fd, &st) == 0;
    return ::stat(whole_file_target(path).c_str(), &st) == 0 && is_stream_kind(st);
}

int whole_file_check(const char* path) {
    if (int fd = whole_file_descriptor(path); fd >= 0) {
        const int flags = ::fcntl(fd, F_GETFL);
        if (flags < 0 || (flags & O_ACCMODE) == O_RDONLY) return EBADF;
        // A pipe that no one reads any more takes nothing.
        pollfd p{fd, POLLOUT, 0};
        struct stat st{};
        if (::fstat(fd, &st) == 0 && S_ISFIFO(st.st_mode) && ::poll(&p, 1, 0) == 1 && (p.revents & POLLERR)) return EPIPE;
        return 0;
    }
    const std::string place = whole_file_target(path);
    struct stat st{};
    if (::stat(place.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) return EISDIR;
        if (S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode)) {
            // Opened without waiting: no reader now is a refusal.
            if (is_held(st)) return 0;
            int fd = open_stream(place, st);
            if (fd < 0) return errno;
            hold(st, fd);
            return 0;
        }
        if (S_ISCHR(st.st_mode)) {
            // Opened as it will be, without waiting for a line.
            int fd = ::open(place.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
            if (fd < 0) return errno;
            ::close(fd);
            return 0;
        }
        if (!S_ISREG(st.st_mode))
            // Opening a device could act on it.
            return ::faccessat(AT_FDCWD, place.c_str(), W_OK, AT_EACCESS) == 0 ? 0 : errno;
        int fd = ::open(place.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
        if (fd < 0) return errno;
        ::close(fd);
        // Written in place where the directory takes no temporary: a full
        // file system would cost the old text.
        const std::string directory = directory_of(place);
        if (::faccessat(AT_FDCWD, directory.c_str(), W_OK | X_OK, AT_EACCESS) != 0 && !room_for(place.c_str(), 1))
            return ENOSPC;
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

whole_file_result whole_file_stage(const char* path, std::string_view text, whole_file_staged& staged,
                                   whole_file_abandon abandon) {
    whole_file_discard(staged);
    staged.path_ = path;
    // A stream holds no old text to keep: it takes the text at the commit.
    if (int fd = whole_file_descriptor(path); fd >= 0) {
        staged.descriptor_ = fd;
        staged.text_ = text;
        staged.kind_ = whole_file_staged::kind::stream;
        return {0, false};
    }
    staged.place_ = whole_file_target(path);
    staged.directory_ = directory_of(staged.place_);
    const std::string& place = staged.place_;
    struct stat st{};
    const bool exists = ::stat(place.c_str(), &st) == 0;
    if (exists && S_ISDIR(st.st_mode)) return {EISDIR, false};
    if (exists && is_stream_kind(st)) {
        staged.text_ = text;
        staged.kind_ = whole_file_staged::kind::stream;
        return {0, false};
    }
    // A block device holds no old text to keep either: it is written now.
    if (exists && !S_ISREG(st.st_mode)) return write_other_in_place(place, st, text, abandon);
    int fd = -1;
    std::string temporary;
    int error = EEXIST;
    int pending = -1;
    {
        // A temporary is made and listed for the signal handler to remove
        // with no stop in between: a second stop that ends qz at once leaves
        // none behind.
        stop_signals_held held;
        for (int attempt = 0; attempt < 100 && error == EEXIST; ++attempt) {
            temporary = free_name_beside(place);
            fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0666);
            error = fd < 0 ? errno : 0;
        }
        if (fd >= 0) pending = set_pending(temporary);
    }
    if (fd < 0) {
        if (!no_temporary_here(error)) return {error, false};
        // Written in place at the commit: only with room for all of it, and
        // with the old text at hand to put back.
        if (exists && !room_for(place.c_str(), text.size())) return {ENOSPC, false};
        if (exists && !read_whole(place.c_str(), staged.old_text_)) return {errno, false};
        staged.replaces_ = exists;
        staged.text_ = text;
        staged.kind_ = whole_file_staged::kind::in_place;
        return {0, false};
    }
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
    staged.kept_ = free_name_beside(place);
    staged.pending_ = pending;
    staged.kind_ = whole_file_staged::kind::temporary;
    return {0, true};
}

// The steps of a commit, on the records of the staged files; none of them
// takes memory.
struct whole_file_commit_steps {
    using kind = whole_file_staged::kind;

    // A staged file that holds nothing any more: committed or discarded.
    static void forget(whole_file_staged& s) {
        s.kind_ = kind::none;
        s.descriptor_ = -1;
        s.pending_ = -1;
        s.replaces_ = false;
        s.kept_made_ = false;
        s.put_ = false;
    }

    // Step 3: the old file at kept_, as a hard link or else a saved copy.
    static int keep_old(whole_file_staged& s) {
        s.kept_made_ = false;
        if (s.kind_ != kind::temporary) return 0;
        struct stat st{};
        s.replaces_ = ::stat(s.place_.c_str(), &st) == 0 && S_ISREG(st.st_mode);
        if (!s.replaces_) return 0;
        if (::link(s.place_.c_str(), s.kept_.c_str()) == 0) {
            s.kept_made_ = true;
            return 0;
        }
        int from = ::open(s.place_.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
        if (from < 0) return errno;
        int to = ::open(s.kept_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0600);
        int error = to < 0 ? errno : copy_bytes(from, to);
        if (to >= 0) {
            (void)::fchmod(to, st.st_mode & 07777);
            if (error == 0 && ::fsync(to) != 0) error = errno;
            if (::close(to) != 0 && error == 0) error = errno;
            if (error != 0) ::unlink(s.kept_.c_str());
        }
        ::close(from);
        s.kept_made_ = error == 0;
        return error;
    }

    static void drop_kept(whole_file_staged& s) {
        if (s.kept_made_) ::unlink(s.kept_.c_str());
        s.kept_made_ = false;
    }

    // Step 4 for one file: its text where it stays.
    static whole_file_result put(whole_file_staged& s) {
        if (s.kind_ == kind::in_place) {
            whole_file_result r = write_regular_in_place(s.place_.c_str(), s.text_);
            s.put_ = true;  // even a failed write has changed the file
            return r;
        }
        if (s.kind_ != kind::temporary) return {0, false};
        if (::rename(s.temporary_.c_str(), s.place_.c_str()) != 0) return {errno, true};
        clear_pending(s.pending_);
        s.pending_ = -1;
        s.put_ = true;
        // The rename itself lasts once the directory is synced.
        sync_directory(s.directory_.c_str());
        return {0, true};
    }

    // Step 6 for one file: the text written to its stream.
    static whole_file_result write_stream(whole_file_staged& s, whole_file_abandon abandon) {
        if (s.descriptor_ >= 0) return {write_to_descriptor(s.descriptor_, s.text_, abandon), true};
        struct stat st{};
        if (::stat(s.place_.c_str(), &st) != 0) return {errno, false};
        if (!is_stream_kind(st)) return {ENXIO, false};  // replaced since its check by a file of another kind
        return write_other_in_place(s.place_, st, s.text_, abandon);
    }

    // Puts the old file of a target back after a failed commit.
    static void put_back(whole_file_staged& s) {
        if (!s.put_) return;
        s.put_ = false;
        if (s.kind_ == kind::in_place) {
            if (s.replaces_)
                (void)write_regular_in_place(s.place_.c_str(), s.old_text_);
            else
                ::unlink(s.place_.c_str());
            return;
        }
        if (!s.replaces_) {
            ::unlink(s.place_.c_str());
        } else if (s.kept_made_) {
            if (::rename(s.kept_.c_str(), s.place_.c_str()) == 0) {
                s.kept_made_ = false;
            } else if (!(::unlink(s.place_.c_str()) == 0 && ::link(s.kept_.c_str(), s.place_.c_str()) == 0)) {
                int from = ::open(s.kept_.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
                int to = ::open(s.place_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOCTTY, 0666);
                if (from >= 0 && to >= 0 && copy_bytes(from, to) == 0) (void)::fsync(to);
                if (from >= 0) ::close(from);
                if (to >= 0) ::close(to);
            }
        }
        sync_directory(s.directory_.c_str());
    }

    // Every step of whole_file_commit_all.
    static whole_file_sequence_result sequence(const std::vector<whole_file_staged*>& files,
                                               whole_file_abandon last_check);
    // Steps 1 to 5.
    static whole_file_sequence_result place_files(const std::vector<whole_file_staged*>& files,
                                                  whole_file_abandon last_check);

    static void discard(whole_file_staged& s) {
        if (s.kind_ == kind::temporary && !s.put_) {
            ::unlink(s.temporary_.c_str());
            clear_pending(s.pending_);
        }
        drop_kept(s);
        forget(s);
    }
};

whole_file_result whole_file_commit(whole_file_staged& staged, whole_file_abandon abandon) {
    using steps = whole_file_commit_steps;
    const whole_file_staged::kind k = staged.kind_;
    if (k == whole_file_staged::kind::none) return {0, false};
    if (abandon && abandon()) {
        const bool opened = k == whole_file_staged::kind::temporary;
        whole_file_discard(staged);
        return {ECANCELED, opened};
    }
    // One rename replaces the old file at once: nothing to keep.
    whole_file_result result =
        k == whole_file_staged::kind::stream ? steps::write_stream(staged, abandon) : steps::put(staged);
    steps::discard(staged);
    return result;
}

void whole_file_discard(whole_file_staged& staged) { whole_file_commit_steps::discard(staged); }

whole_file_staged::~whole_file_staged() { whole_file_discard(*this); }

whole_file_staged::whole_file_staged(whole_file_staged&& other) noexcept
    : path_(std::move(other.path_)),
      place_(std::move(other.place_)),
      directory_(std::move(other.directory_)),
      temporary_(std::move(other.temporary_)),
      kept_(std::move(other.kept_)),
      text_(std::move(other.text_)),
      descriptor_(other.descriptor_),
      old_text_(std::move(other.old_text_)),
      kind_(other.kind_),
      replaces_(other.replaces_),
      kept_made_(other.kept_made_),
      put_(other.put_),
      pending_(other.pending_) {
    whole_file_commit_steps::forget(other);
}

whole_file_result whole_file_write(const char* path, std::string_view text, whole_file_abandon abandon) {
    if (int fd = whole_file_descriptor(path); fd >= 0) {
        if (abandon && abandon()) return {ECANCELED, false};
        return {write_to_descriptor(fd, text, abandon), true};
    }
    const std::string place = whole_file_target(path);
    struct stat st{};
    if (::stat(place.c_str(), &st) == 0 && !S_ISDIR(st.st_mode) && !S_ISREG(st.st_mode)) {
        if (abandon && abandon()) return {ECANCELED, false};
        return write_other_in_place(place, st, text, abandon);
    }
    whole_file_staged staged;
    whole_file_result made = whole_file_stage(path, text, staged);
    if (made.error != 0) return made;
    whole_file_result put = whole_file_commit(staged, abandon);
    put.opened = put.opened || made.opened;
    return put;
}

namespace {

// Step 1: the advisory locks of a commit, held while they live. They are
// taken in the order of the files' identities (device, inode), the same in
// every program whatever names lead to them, and each file once: two
// descriptors of one file would wait for each other.
class commit_locks {
public:
    explicit commit_locks(const std::vector<std::string>& names) {
        struct named {
            dev_t device;
            ino_t inode;
            const std::string* name;
        };
        std::vector<named> order;
        for (const std::string& name : names) {
            struct stat st{};
            if (::stat(name.c_str(), &st) == 0 && (S_ISREG(st.st_mode) || S_ISDIR(st.st_mode)))
                order.push_back({st.st_dev, st.st_ino, &name});
        }
        std::sort(order.begin(), order.end(), [](const named& a, const named& b) {
            return a.device != b.device ? a.device < b.device : a.inode < b.inode;
        });
        held_.reserve(order.size());
        for (const named& n : order) take(*n.name);
    }
    ~commit_locks() {
        for (const held_lock& h : held_) ::close(h.fd);
    }
    commit_locks(const commit_locks&) = delete;
    commit_locks& operator=(const commit_locks&) = delete;

private:
    struct held_lock {
        dev_t device;
        ino_t inode;
        int fd;
    };

    bool holds(const struct stat& st) const {
        for (const held_lock& h : held_)
            if (h.device == st.st_dev && h.inode == st.st_ino) return true;
        return false;
    }

    // Locks the file or directory `name` names now; one replaced meanwhile
    // is locked again under its new identity. Best effort: what cannot be
    // opened is not locked.
    void take(const std::string& name) {
        for (int attempt = 0; attempt < 100; ++attempt) {
            struct stat before{};
            if (::stat(name.c_str(), &before) != 0 || holds(before)) return;
            if (!(S_ISREG(before.st_mode) || S_ISDIR(before.st_mode))) return;
            int fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
            if (fd < 0 && S_ISREG(before.st_mode)) fd = ::open(name.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
            if (fd < 0) return;
            int locked;
            do locked = ::flock(fd, LOCK_EX);
            while (locked != 0 && errno == EINTR);
            struct stat locked_st{}, now{};
            if (locked != 0 || ::fstat(fd, &locked_st) != 0) {
                ::close(fd);
                return;
            }
            if (::stat(name.c_str(), &now) == 0 && locked_st.st_dev == now.st_dev && locked_st.st_ino == now.st_ino) {
                held_.push_back({locked_st.st_dev, locked_st.st_ino, fd});
                return;
            }
            ::close(fd);
        }
    }
    std::vector<held_lock> held_;
};

}  // namespace

whole_file_sequence_result whole_file_commit_steps::sequence(const std::vector<whole_file_staged*>& files,
                                                             whole_file_abandon last_check) {
    using steps = whole_file_commit_steps;
    whole_file_sequence_result done = place_files(files, last_check);
    // Step 6: the streams, once every file is in place.
    done.committed = done.failed == files.size();
    for (size_t i = 0; i < files.size() && done.committed; ++i) {
        if (files[i]->kind_ != whole_file_staged::kind::stream) continue;
        const whole_file_result written = steps::write_stream(*files[i], nullptr);
        if (written.error == 0) continue;
        done.result = written;
        done.failed = i;
        break;
    }
    for (whole_file_staged* s : files) steps::discard(*s);
    return done;
}

whole_file_sequence_result whole_file_commit_steps::place_files(const std::vector<whole_file_staged*>& files,
                                                                whole_file_abandon last_check) {
    using steps = whole_file_commit_steps;
    std::vector<std::string> lock_names;
    for (const whole_file_staged* s : files) {
        if (s->kind_ == whole_file_staged::kind::none || s->kind_ == whole_file_staged::kind::stream) continue;
        lock_names.push_back(s->place_);
        lock_names.push_back(s->directory_);
    }
    commit_locks locks(lock_names);

    stop_signals_held held;
    whole_file_sequence_result done{{0, false}, files.size()};
    if (last_check && last_check()) {
        done = {{ECANCELED, false}, 0};
    } else {
        for (size_t i = 0; i < files.size(); ++i) {
            if (int error = steps::keep_old(*files[i])) {
                done = {{error, true}, i};
                break;
            }
        }
        // Those written in place first, so that every file is complete
        // where it stays before the first rename.
        for (int pass = 0; pass < 2 && done.failed == files.size(); ++pass) {
            const auto wanted = pass == 0 ? whole_file_staged::kind::in_place : whole_file_staged::kind::temporary;
            for (size_t i = 0; i < files.size(); ++i) {
                if (files[i]->kind_ != wanted) continue;
                whole_file_result put = steps::put(*files[i]);
                if (put.error == 0) continue;
                done = {put, i};
                break;
            }
        }
        if (done.failed < files.size())
            for (size_t i = files.size(); i-- > 0;) steps::put_back(*files[i]);
    }
    for (whole_file_staged* s : files)
        if (s->kind_ != whole_file_staged::kind::stream || done.failed < files.size()) steps::discard(*s);
    // A stop that came during the commit is dropped: the step is done whole.
    sigset_t pending;
    sigemptyset(&pending);
    if (sigpending(&pending) == 0) {
        sigset_t drop;
        sigemptyset(&drop);
        for (int number : stop_signal_numbers)
            if (sigismember(&pending, number) && !sigismember(&held.previous(), number)) sigaddset(&drop, number);
        const timespec now{0, 0};
        while (sigtimedwait(&drop, nullptr, &now) > 0) {
        }
    }
    return done;
}

whole_file_sequence_result whole_file_commit_all(const std::vector<whole_file_staged*>& files,
                                                 whole_file_abandon last_check) {
    return whole_file_commit_steps::sequence(files, last_check);
}

void whole_file_release_checked() { release_held(); }

void whole_file_remove_pending() {
    for (int i = 0; i < pending_places; ++i)
        if (pending_used[i]) ::unlink(pending_names[i]);
}

namespace {

// The memory stream's write: a piece goes in whole or not at all (0 tells
// the stream that the write failed).
ssize_t memory_stream_write(void* cookie, const char* bytes, size_t size) {
    auto& sink = *static_cast<memory_stream::sink*>(cookie);
    if (sink.short_of_memory) return 0;
    heap_fallback_scope fallback;
    try {
        sink.text.append(bytes, size);
    } catch (const std::bad_alloc&) {
        sink.short_of_memory = true;
        return 0;
    }
    return static_cast<ssize_t>(size);
}

}  // namespace

memory_stream::memory_stream()
    : stream_(::fopencookie(&sink_, "w", cookie_io_functions_t{nullptr, memory_stream_write, nullptr, nullptr})) {}

memory_stream::~memory_stream() {
    if (stream_) std::fclose(stream_);
}

int memory_stream::text(std::string_view& out) {
    out = {};
    if (!stream_) return ENOMEM;
    if (std::fflush(stream_) != 0 && !sink_.short_of_memory) return errno != 0 ? errno : ENOMEM;
    if (sink_.short_of_memory || std::ferror(stream_)) return ENOMEM;
    out = sink_.text;
    return 0;
}
