// Loading and saving script files, and the Run command's question for the
// output file. Each reports its own failures in a message box owned by the
// main window, caption "zeRada".
#pragma once

#include <QWidget>
#include <cstdint>
#include <string>

#include "shell/file_dialogs.h"

class edit_control;

// A script file must be smaller than this to load.
inline constexpr long script_size_limit = 64000;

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
// `name`) and confirms replacing an existing file; without, `name` is saved
// relative to the current directory. True when the whole text is written.
// The text goes to a temporary file beside the target, which takes the
// target's place only once it is complete: a failed save leaves the old file
// as it was.
bool save_script_file(QWidget* owner, edit_control& edit, file_record& record, std::string& name,
                      bool ask);

// "OutFile": true with the chosen file's full path in `output_path`.
bool ask_output_file(QWidget* owner, std::string& output_path);

enum class write_outcome { written, cannot_create, cannot_write };

// Puts `bytes` at `path` through a temporary file in the same directory.
write_outcome write_file_replacing(const std::string& path, const std::string& bytes);
