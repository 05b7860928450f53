// What a path names, for telling whether two paths name one file.
#pragma once

#include <cstdint>
#include <string>

// A stream (whole_file.h: a named descriptor of this process, a character
// device, a FIFO, a socket) is its device and inode; an existing file too;
// a file still to be made is its directory's device and inode and its last
// name there, however the directory is reached (a hard link, a bind mount,
// ".."); where the directory is missing too, the absolute path normalised.
// A dangling symbolic link stands for the file it would create.
struct file_identity {
    enum class kind { stream, file, new_file, unplaced } what = kind::unplaced;
    uint64_t device = 0;  // stream, file: the file's; new_file: its directory's
    uint64_t inode = 0;
    std::string name;  // new_file: its last name; unplaced: the path normalised
};

file_identity file_identity_of(const std::string& path);
