// Writing a file whole: the text is complete in memory before the file is
// touched, goes to a temporary file beside the target, is synced, and takes
// the target's place by a rename, so that a reader (or a run stopped part
// way) finds either the old file or the new one, never a mix or a short
// file. Where no temporary file can be made beside the target (a directory
// that takes no new files, a name too long for the suffix), the target
// itself is emptied and written, still only once the text is complete.
//
// A target that exists and is no regular file (/dev/null, /dev/full, a
// terminal, a FIFO) is always written in place. A symbolic link is
// followed: the file it names is replaced, the link stays. A file that is
// replaced keeps its permission bits (and owner where allowed).
//
// Errors are error numbers (errno values), 0 for none; errno itself is
// left as the calls leave it. One thread at a time.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

// Whether `path` could be written, found out without creating or changing
// anything: an existing regular file is opened for writing and closed; an
// existing file of another kind is asked for write access; for a missing
// one its directory is asked whether it takes a new file, and the name is
// held against the longest the directory allows. 0 when it could, else the
// error (EISDIR for a directory, ENOENT for a missing directory).
int whole_file_check(const char* path);

struct whole_file_result {
    int error = 0;        // 0 when the whole text is in place
    bool opened = false;  // the target or its temporary was created: a later error is one of writing
};

// Asked just before the new text takes the target's place; true keeps the
// old file (the result's error is then ECANCELED).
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
// place (a target that is no regular file, which holds no old text to
// keep, is written at once). whole_file_commit then puts it
// in its place (the rename, or the write in place), unless `abandon` says
// to keep the old file (ECANCELED). whole_file_discard, or the destructor
// of a staged file not committed, removes its temporary: the target stays
// as it was. Errors as whole_file_write's.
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
    enum class kind { none, temporary, in_place };
    std::string path_;
    std::string place_;      // the target, links followed
    std::string temporary_;  // kind temporary: the complete new file
    std::string text_;       // kind in_place: the text to write
    kind kind_ = kind::none;
    int pending_ = -1;       // its place among the temporaries a signal handler removes

    friend whole_file_result whole_file_stage(const char*, std::string_view, whole_file_staged&);
    friend whole_file_result whole_file_commit(whole_file_staged&, whole_file_abandon);
    friend void whole_file_discard(whole_file_staged&);
    friend void whole_file_forget(whole_file_staged&);
};

whole_file_result whole_file_stage(const char* path, std::string_view text, whole_file_staged& staged);
whole_file_result whole_file_commit(whole_file_staged& staged, whole_file_abandon abandon = nullptr);
void whole_file_discard(whole_file_staged& staged);

// Puts `files` in their places in order (whole_file_commit each, no stop
// asked) as one step that the stop signals (SIGINT, SIGTERM, SIGHUP) do not
// cut: they are blocked in the calling thread from before `last_check` to
// the end, so that one arriving meanwhile is handled only once every file
// has moved. `last_check`, when given, is asked once they are blocked; true
// keeps every old file (ECANCELED, every staged file discarded). The first
// failure ends the sequence: the files before it are in place, it and the
// later ones are discarded; `failed` is its index (files.size() when none).
struct whole_file_sequence_result {
    whole_file_result result;
    size_t failed = 0;
};
whole_file_sequence_result whole_file_commit_all(const std::vector<whole_file_staged*>& files,
                                                 whole_file_abandon last_check = nullptr);

// Removes the temporary files that whole_file_write is filling now or that
// are staged and not yet committed, if any. Safe to call from a signal
// handler (it only calls unlink).
void whole_file_remove_pending();

// A buffered stream whose text is kept in memory, for writers that take a
// FILE*. Owns the stream and its text.
class memory_stream {
public:
    memory_stream();
    ~memory_stream();
    memory_stream(const memory_stream&) = delete;
    memory_stream& operator=(const memory_stream&) = delete;

    // Null when the stream could not be made (errno set).
    FILE* stream() const { return stream_; }
    // The text written so far; 0 when every write went in, else the error.
    int text(std::string_view& out);

private:
    FILE* stream_ = nullptr;
    char* data_ = nullptr;
    size_t size_ = 0;
};
