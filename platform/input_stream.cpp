#include "platform/input_stream.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <algorithm>
#include <memory>
#include <string>

namespace {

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

// Reads `fd` (non-blocking) to its end into `out`; false with errno set.
bool read_to_end(int fd, input_stop_check stop, std::string& out) {
    char buffer[65536];
    for (;;) {
        if (stop && stop()) {
            errno = ECANCELED;
            return false;
        }
        const int ready = input_wait_readable(fd);
        if (ready < 0) return false;
        if (ready == 0) continue;
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (got < 0) return false;
        if (got == 0) return true;
        out.append(buffer, static_cast<size_t>(got));
    }
}

}  // namespace

int input_wait_readable(int fd) {
    pollfd ready{fd, POLLIN, 0};
    const int n = ::poll(&ready, 1, input_stop_check_ms);
    if (n < 0) return errno == EINTR ? 0 : -1;
    return n > 0 ? 1 : 0;
}

FILE* input_stream_open(const char* path, input_stop_check stop) {
    struct stat st{};
    if (::stat(path, &st) == 0 && S_ISDIR(st.st_mode)) {
        errno = EISDIR;
        return nullptr;
    }
    if (::stat(path, &st) != 0 || S_ISREG(st.st_mode)) return std::fopen(path, "r");
    const int fd = ::open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return nullptr;
    auto held = std::make_unique<held_text>();
    const bool read = read_to_end(fd, stop, held->text);
    const int error = errno;
    ::close(fd);
    if (!read) {
        errno = error;
        return nullptr;
    }
    // The stream owns the text from here on (close_held).
    FILE* stream = ::fopencookie(held.get(), "r", {read_held, nullptr, nullptr, close_held});
    if (stream) held.release();
    return stream;
}
