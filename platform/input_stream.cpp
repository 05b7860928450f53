#include "platform/input_stream.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <string>

namespace {

// Waits until `fd` (opened non-blocking: a pipe, a FIFO, a device) can be
// read without waiting, at most input_stop_check_ms: 1 when it can (bytes,
// or its end once a writer came and went), 0 when the caller should ask
// its stop check and wait again (no bytes yet, an interrupted wait; a FIFO
// that no writer opened yet reads as its end and waits here), -1 on a
// fault with errno set. The one wait of the program's readers.
int wait_readable(int fd) {
    pollfd ready{fd, POLLIN, 0};
    const int n = ::poll(&ready, 1, input_stop_check_ms);
    if (n < 0) return errno == EINTR ? 0 : -1;
    return n > 0 ? 1 : 0;
}

// The whole text of a stream that is not a regular file, for the stream
// that reads it back.
struct held_text {
    std::string text;
    size_t at = 0;
};

ssize_t read_held(void* cookie, char* buffer, size_t size) {
    auto* held = static_cast<held_text*>(cookie);
    const size_t n = std::min(size, held->text.size() - held->at);
    std::memcpy(buffer, held->text.data() + held->at, n);
    held->at += n;
    return static_cast<ssize_t>(n);
}

int close_held(void* cookie) {
    delete static_cast<held_text*>(cookie);
    return 0;
}

// Reads `file` to its end into `out`; false with errno set (ECANCELED for
// a stop).
bool read_to_end(input_file& file, input_stop_check stop, std::string& out) {
    char buffer[65536];
    for (;;) {
        size_t got = 0;
        switch (file.read(buffer, sizeof buffer, got, stop)) {
        case input_status::ok:
            out.append(buffer, got);
            break;
        case input_status::end:
            return true;
        case input_status::stopped:
            errno = ECANCELED;
            return false;
        case input_status::failed:
            return false;
        }
    }
}

}  // namespace

input_file::~input_file() {
    // The error of a failed open or read stays for the caller to show.
    const int error = errno;
    if (fd_ >= 0) ::close(fd_);
    errno = error;
}

input_status input_file::open(const char* path, input_stop_check stop) {
    for (;;) {
        if (stop && stop()) return input_status::stopped;
        fd_ = ::open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
        if (fd_ >= 0) break;
        if (errno != EINTR) return input_status::failed;
    }
    struct stat opened{};
    if (::fstat(fd_, &opened) != 0) return input_status::failed;
    if (S_ISDIR(opened.st_mode)) {
        errno = EISDIR;
        return input_status::failed;
    }
    regular_ = S_ISREG(opened.st_mode);
    size_ = static_cast<size_t>(opened.st_size);
    mtime_sec_ = opened.st_mtim.tv_sec;
    mtime_nsec_ = opened.st_mtim.tv_nsec;
    return input_status::ok;
}

input_status input_file::read(char* buffer, size_t size, size_t& got, input_stop_check stop) {
    got = 0;
    for (;;) {
        if (stop && stop()) return input_status::stopped;
        if (!regular_) {
            const int ready = wait_readable(fd_);
            if (ready < 0) return input_status::failed;
            if (ready == 0) continue;
        }
        const ssize_t n = ::read(fd_, buffer, size);
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN) continue;
            return input_status::failed;
        }
        if (n == 0) return input_status::end;
        got = static_cast<size_t>(n);
        read_ += got;
        return input_status::ok;
    }
}

bool input_file::changed(bool at_end) const {
    if (!regular_) return false;
    struct stat now{};
    if (::fstat(fd_, &now) != 0) return false;
    if (static_cast<size_t>(now.st_size) != size_ || now.st_mtim.tv_sec != mtime_sec_ ||
        now.st_mtim.tv_nsec != mtime_nsec_)
        return true;
    return at_end ? read_ != size_ : read_ > size_;
}

int input_file::release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
}

FILE* input_stream_open(const char* path, input_stop_check stop) {
    struct stat st{};
    if (::stat(path, &st) == 0 && S_ISDIR(st.st_mode)) {
        errno = EISDIR;
        return nullptr;
    }
    input_file file;
    if (file.open(path, nullptr) != input_status::ok) return nullptr;
    if (file.regular()) {
        // stdio reads the descriptor from here on, as it reads a file it opened.
        const int fd = file.release();
        FILE* stream = ::fdopen(fd, "r");
        if (!stream) {
            const int error = errno;
            ::close(fd);
            errno = error;
        }
        return stream;
    }
    auto held = std::make_unique<held_text>();
    if (!read_to_end(file, stop, held->text)) return nullptr;
    // The stream owns the text from here on (close_held).
    FILE* stream = ::fopencookie(held.get(), "r", {read_held, nullptr, nullptr, close_held});
    if (stream) held.release();
    return stream;
}

bool input_regular_file(const char* path) {
    struct stat st{};
    return ::stat(path, &st) == 0 && S_ISREG(st.st_mode);
}
