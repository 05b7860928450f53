// Writing a file whole: the text is complete in memory before the file is
// touched, goes to a temporary file beside the target, is synced, and takes
// the target's place by a rename, so that a reader (or a run stopped part
// way) finds either the old file or the new one, never a mix or a short
// file. Where no temporary file can be made beside the target (a directory
// that takes no new files, a name too long for the suffix), the target
// itself is emptied and written, still only once the text is complete, and
// only when its file system shows room for the whole new text.
//
// A stream is written straight to, never replaced: a descriptor of this
// process named as /dev/stdout, /dev/stderr, /dev/fd/N or /proc/self/fd/N
// name it is written to as it stands (at its offset, or appended where it
// was opened for appending), whatever it refers to; a character device
// (/dev/null, /dev/full, a terminal), a FIFO (only while a reader has it
// open: it is never waited for) or a socket is opened and written. A block
// device is written in place. A symbolic link is followed: the file it
// names is replaced, the link stays. A file that is replaced keeps its
// permission bits (and owner where allowed).
//
// Several files committed together (whole_file_commit_all) are all or
// nothing: every one is complete where it will stay before the first
// rename, the old file of each target is kept beside it (a hard link, or a
// saved copy, NAME.qz-PID-N) until the last rename is done, and a rename
// that fails puts back the files renamed before it. The one limit: a power
// loss or a kill (SIGKILL) in the middle of the renames leaves the files
// renamed so far new and the others old, with the kept old files beside
// them. A file written in place holds its old text only until that one
// write; a failure of the write is reported and the old text may be lost.
//
// Temporary files are named NAME.qz-PID-N. Errors are error numbers (errno
// values), 0 for none; errno itself is left as the calls leave it. One
// thread at a time.
#pragma once

#include <sys/stat.h>

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

// The file that `path` names once symbolic links are followed; its last
// part may not exist (a dangling link names the file it would create). A
// loop of links gives the path where the loop was found.
std::string whole_file_target(const std::string& path);

// The descriptor of this process that `path` names through the process's
// own descriptor directory (/dev/stdout, /dev/stderr, /dev/stdin, /dev/fd/N,
// /proc/self/fd/N, /proc/PID/fd/N, links followed up to it), whether open
// or not; -1 for a path that names none.
int whole_file_descriptor(const std::string& path);

// Whether `path` names a stream (above): an open descriptor it names or an
// existing character device, FIFO or socket; what it refers to in `st`.
bool whole_file_stream(const std::string& path, struct stat& st);

// Whether `path` could be written, found out without creating or changing
// anything: an existing regular file is opened for writing and closed; a
// named descriptor must be open for writing (EBADF otherwise), and a pipe
// it names must have a reader (EPIPE otherwise); a FIFO
// needs a reader now (ENXIO otherwise) and a socket a listener (it is
// connected): either is then kept open for the write that follows, so that
// the reader does not see its end; a character device is opened for
// writing and closed; a block device is asked for write access; for a missing
// one its directory is asked whether it takes a new file, and the name is
// held against the longest the directory allows. A file that must be
// written in place (its directory takes no new file) on a file system
// without a free block is refused (ENOSPC). 0 when it could, else the error
// (EISDIR for a directory, ENOENT for a missing directory, ELOOP for a loop
// of links).
int whole_file_check(const char* path);

// Closes the FIFOs that checks hold open and no write has taken: the
// caller of the checks owns them for its run, and lets them go when the run
// ends, however it ends (a reader then sees the FIFO's end).
void whole_file_release_checked();

struct whole_file_result {
    int error = 0;        // 0 when the whole text is in place
    bool opened = false;  // the target or its temporary was created: a later error is one of writing
};

// Asked just before the new text takes the target's place, and while a
// FIFO waits for its reader to take more; true keeps the old file (the
// result's error is then ECANCELED).
using whole_file_abandon = bool (*)();

// Makes `text` the whole content of `path` as described above. On any
// failure a temporary file is removed again and the target is left as it
// was, except in the in-place cases, where it may be short.
whole_file_result whole_file_write(const char* path, std::string_view text, whole_file_abandon abandon = nullptr);

// The same in two steps, for a file whose text is complete before the
// moment it may take its place (a save file that must not replace the old
// one until the whole run has succeeded). whole_file_stage does everything
// up to the rename: the temporary beside the target is written and synced;
// where none can be made, the text is kept in `staged` to be written in
// place (refused with ENOSPC at once when the file system shows no room for
// it), together with the old text to put back should the commit fail; a
// stream keeps the text to be written at the commit; a block device is
// written at once (`abandon` is asked while it is slow).
// whole_file_commit then puts it in its place (the rename, the write in
// place, or the write to the stream), unless `abandon` says to keep the old
// file (ECANCELED).
// whole_file_discard, or the destructor of a staged file not committed,
// removes its temporary: the target stays as it was. Errors as
// whole_file_write's.
class whole_file_staged {
public:
    whole_file_staged() = default;
    ~whole_file_staged();
    whole_file_staged(whole_file_staged&& other) noexcept;
    whole_file_staged(const whole_file_staged&) = delete;
    whole_file_staged& operator=(const whole_file_staged&) = delete;
    whole_file_staged& operator=(whole_file_staged&&) = delete;

    // The target's name as given to whole_file_stage.
    const std::string& path() const { return path_; }

private:
    enum class kind { none, temporary, in_place, stream };
    std::string path_;
    std::string place_;      // the target, links followed
    std::string directory_;  // the directory of place_
    std::string temporary_;  // kind temporary: the complete new file
    std::string kept_;       // kind temporary over an old file: where the old one is kept during the commit
    std::string text_;       // kinds in_place and stream: the text to write
    int descriptor_ = -1;    // kind stream: the descriptor it names (not owned), -1 for a stream opened by place_
    std::string old_text_;   // kind in_place: the text it had, put back should the commit fail
    kind kind_ = kind::none;
    bool replaces_ = false;  // kind temporary: an old file is there
    bool kept_made_ = false; // the old file is kept at kept_ now
    bool put_ = false;       // it has taken its place in the commit under way
    int pending_ = -1;       // its place among the temporaries a signal handler removes

    friend whole_file_result whole_file_stage(const char*, std::string_view, whole_file_staged&,
                                              whole_file_abandon);
    friend whole_file_result whole_file_commit(whole_file_staged&, whole_file_abandon);
    friend void whole_file_discard(whole_file_staged&);
    friend struct whole_file_commit_steps;
};

whole_file_result whole_file_stage(const char* path, std::string_view text, whole_file_staged& staged,
                                   whole_file_abandon abandon = nullptr);
whole_file_result whole_file_commit(whole_file_staged& staged, whole_file_abandon abandon = nullptr);
void whole_file_discard(whole_file_staged& staged);

// Puts `files` in their places as one step, all or nothing:
// 1. an advisory lock (flock, blocking) is taken on every target that
//    exists and on the directory of every target, in the order of their
//    names, so that two programs committing the same files one after the
//    other leave one program's whole set;
// 2. the stop signals (SIGINT, SIGTERM, SIGHUP) are blocked in the calling
//    thread; `last_check`, when given, is asked once: true keeps every old
//    file (ECANCELED, every staged file discarded);
// 3. the old file of every target is kept beside it (hard link, else a
//    saved copy); one that cannot be kept fails the step with every old
//    file in place;
// 4. the files written in place are written, then the temporaries renamed,
//    in the order given; a failure puts back every file already put (a
//    renamed target gets its old file again, one that was new is removed,
//    one written in place gets its old text again) and discards the rest;
// 5. the kept old files are removed, the locks released; a stop signal that
//    arrived meanwhile is dropped (the step completed, or failed, whole)
//    and the signals are unblocked;
// 6. once every other file is in place, the streams are written, in the
//    order given, up to the first that fails (the files stay in place).
// Nothing in steps 2 to 5 takes memory. `failed` is the index of the file
// whose step failed (files.size() when none; 0 for a refusal of
// last_check or a failure before the first file moved); `committed` says
// that every file but the streams is in place (a failure is a stream's).
struct whole_file_sequence_result {
    whole_file_result result;
    size_t failed = 0;
    bool committed = false;
};
whole_file_sequence_result whole_file_commit_all(const std::vector<whole_file_staged*>& files,
                                                 whole_file_abandon last_check = nullptr);

// Removes the temporary files that whole_file_write is filling now or that
// are staged and not yet committed, if any. Safe to call from a signal
// handler (it only calls unlink).
void whole_file_remove_pending();

// A buffered stream whose text is kept in memory, for writers that take a
// FILE*. Owns the stream and its text. The text grows through operator new
// (inside a heap_fallback_scope); a piece that finds no memory is refused
// and remembered, so that a text with a piece missing is never taken for
// whole, whatever the stream's own error flag and its writers' returns say.
class memory_stream {
public:
    memory_stream();
    ~memory_stream();
    memory_stream(const memory_stream&) = delete;
    memory_stream& operator=(const memory_stream&) = delete;

    // Null when the stream could not be made (errno set).
    FILE* stream() const { return stream_; }
    // The text written so far; 0 when every write went in, else the error
    // (ENOMEM when memory ran out).
    int text(std::string_view& out);

    // What the stream hands on; for its write function alone.
    struct sink {
        std::string text;
        bool short_of_memory = false;
    };

private:
    sink sink_;
    FILE* stream_ = nullptr;
};
