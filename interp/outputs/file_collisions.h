// The files of a run must be distinct files: a file that the run writes
// must not be the script or another file of the run, or one would
// overwrite the other. Checked before anything is written.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/platform.h"

// A file of the run: what it is for ("the script", "the tree save file"),
// its path as given, and whether the run writes it; a written file may name
// the read file whose role is `replaces` (a save file over the load file of
// its kind, read whole before the save takes its place).
struct run_file {
    std::string role;
    std::string path;
    bool written = true;
    std::string replaces = {};
};

// Whether two paths name one file. A stream (platform/whole_file.h: a
// named descriptor such as /dev/stdout, a character device, a FIFO, a
// socket) is the same only as another stream of the same device and inode.
// Otherwise by device and inode when both exist; when neither does, by the
// device and inode of their directories and by their last names (so a hard
// link, a bind mount or ".." of a directory is seen through), or, where a
// directory is missing too, by their absolute paths normalised. A dangling
// symbolic link stands for the file it would create. A path that exists
// and one that does not are different files.
bool same_file(const std::string& a, const std::string& b);

// The first pair (i, j), i < j, of `files` that name one file while at
// least one of them is written; none when there is no such pair.
std::optional<std::pair<size_t, size_t>> find_file_collision(const std::vector<run_file>& files);

// Shows "%s '%s' names the same file as %s '%s'\n" (the later file of the
// first colliding pair, then the earlier one, the names as shown_bytes
// shows them; owner `owner`, caption "QZ File Error", no icon) and gives
// false; true when all differ.
bool run_files_distinct(platform_window owner, const std::vector<run_file>& files);
