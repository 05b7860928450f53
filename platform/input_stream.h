// Reading a file without waiting without end: a FIFO with no writer, or
// one whose writer is slow, must not hold up a program that has been asked
// to stop. The program's readers of files (the script, the load files and
// the data files) open and read them here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

// Asked while the reading waits; true gives up.
using input_stop_check = bool (*)();

// How long one wait for a slow file lasts before the stop check is asked
// again.
inline constexpr int input_stop_check_ms = 100;

// What an open or a read of an input_file gave.
enum class input_status {
    ok,       // opened; or `got` bytes read (at least one)
    end,      // the file's end (a read only)
    stopped,  // the stop check said to give up
    failed,   // errno says why
};

// A file open for reading a block at a time. Owns its descriptor; one
// thread at a time.
class input_file {
public:
    input_file() = default;
    ~input_file();
    input_file(const input_file&) = delete;
    input_file& operator=(const input_file&) = delete;

    // Opens `path` (links followed) for reading, without waiting: a FIFO
    // without a writer opens at once, and its reads wait instead. `stop`
    // (null: never) is asked before each try. A directory opens and is
    // refused (failed, errno EISDIR). One open per object.
    input_status open(const char* path, input_stop_check stop);

    // Whether the file is a regular one (else a FIFO, a pipe or a device),
    // and a regular file's size as it opened (0 otherwise).
    bool regular() const { return regular_; }
    size_t regular_size() const { return regular_ ? size_ : 0; }

    // Reads at most `size` bytes into `buffer`, their number in `got`.
    // `stop` (null: never) is asked before each try; a file that is not
    // regular is waited for input_stop_check_ms at a time until it has
    // bytes or its end (a FIFO that no writer opened yet waits). An
    // interrupted or empty read is tried again.
    input_status read(char* buffer, size_t size, size_t& got, input_stop_check stop);

    // Whether a regular file is no longer the one that opened: another
    // size or modification time, or more bytes read than it had (at its
    // end, other than it had). False for any other file, and when its
    // status cannot be had.
    bool changed(bool at_end) const;

    // The descriptor, which the caller owns from here on; -1 when none.
    int release();

private:
    int fd_ = -1;
    bool regular_ = false;
    size_t size_ = 0;
    int64_t mtime_sec_ = 0;
    int64_t mtime_nsec_ = 0;
    size_t read_ = 0;  // bytes read so far
};

// Opens `path` for reading as a buffered stream. A directory does not open
// (EISDIR, whatever its permissions). A regular file is read by the stream
// as fopen(path, "r") reads it (ftell gives its offset). Anything else
// that opens (a FIFO, a pipe, a device) is read to its end at once through
// input_file, into memory, with `stop` asked at least every tenth of a
// second while it waits; the stream then reads that copy (ftell gives -1).
// Null with errno set when the file did not open or could not be read, or
// when `stop` said to give up (ECANCELED). The caller closes the stream
// with fclose.
FILE* input_stream_open(const char* path, input_stop_check stop);

// Whether `path` (links followed) names a regular file.
bool input_regular_file(const char* path);
