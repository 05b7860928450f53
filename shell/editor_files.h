// Loading and saving script files, and the Run command's question for the
// output file. Each reports its own failures in a message box owned by the
// main window, caption "zeRada".
#pragma once

#include <QWidget>
#include <cstdint>
#include <string>

#include "shell/file_dialogs.h"

class edit_control;

// A script file of up to this many bytes (16 MB) loads; a larger one is
// refused with "File %s too large".
inline constexpr long script_size_limit = 16L * 1024 * 1024;

// "Cannot open file %s" and the others, filled with the bare name.
void show_file_error(QWidget* owner, const char* format, const std::string& name);

// The file's length in bytes; the file position is left where it was.
long file_length(int fd);

// With ask, the user chooses the file in "FileOpen" and its bare name is
// left in `name`; without, the full path in `record` is read and `name` only
// serves the messages. True when the text is in the edit control.
bool load_script_file(QWidget* owner, edit_control& edit, file_record& record, std::string& name,
                      bool ask);

// With ask, the user chooses the name in "FileSave" (bare name left in
// `name`, full path in `record`) and confirms replacing an existing file;
// without, the file at the full path in `record` is saved and `name` only
// serves the messages. True when the whole text is written (see
// write_file_replacing).
bool save_script_file(QWidget* owner, edit_control& edit, file_record& record, std::string& name,
                      bool ask);

// "OutFile": true with the chosen file's full path in `output_path`.
bool ask_output_file(QWidget* owner, std::string& output_path);

// The default extensions the dialogs append, and their listing patterns.
inline constexpr const char* script_pattern = "*.QZ";
inline constexpr const char* script_extension = ".qz";
inline constexpr const char* output_pattern = "*.OUT";
inline constexpr const char* output_extension = ".out";

enum class write_outcome { written, cannot_create, cannot_write };

// Puts `bytes` at `path` (a symbolic link: at its target) through a
// temporary file beside it, which takes the file's place, with the old
// file's permissions, only once it is complete and synced: a failed write
// leaves the old file as it was. In a directory where no temporary file can
// be made, the file itself is rewritten. cannot_create: the file can't be
// opened for writing (a directory, no permission, no such directory);
// cannot_write: the bytes could not all be written or the file not replaced.
write_outcome write_file_replacing(const std::string& path, const std::string& bytes);
