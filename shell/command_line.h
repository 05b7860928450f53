// The editor's command line, read before anything of the window system
// starts so that --help and --version work without a display:
//
//   zeRada [SCRIPT]          the words after the program's name are one
//                            script name (blanks between them kept as one)
//   zeRada -- SCRIPT         a name that starts with "-"
//   zeRada --help | --version
//
// Qt's own options (-platform NAME, -style NAME, ...) pass on to Qt.
#pragma once

#include <string>
#include <vector>

struct command_line_answer {
    bool open_editor = true;  // false: the program ends with exit_code
    int exit_code = 0;        // 0 for --help and --version, 2 for a usage error
    std::string out;          // for standard output
    std::string err;          // for standard error
};

// What the arguments (argv[1] on) ask for.
command_line_answer read_command_line(const std::vector<std::string>& args);

// The script name of the arguments that are left once Qt took its own: one
// "--" before it is dropped. Empty for none.
std::string script_name_of(std::vector<std::string> args);

// The usage text of --help.
extern const char* const editor_usage;
