/*
 * Handles the arguments in two passes. The first only inspects them and decides whether the editor
 * opens or the program ends with a text and an exit code; the second joins the words that remain
 * into one script name.
 */
#include "shell/command_line.h"

#include <algorithm>
#include <string_view>

const char* const editor_usage =
    "usage: zeRada [SCRIPT]\n"
    "       zeRada --help | --version\n"
    "\n"
    "Opens the qz script SCRIPT in the editor (without it, an untitled text).\n"
    "\n"
    "  --help      show this text and exit\n"
    "  --version   show the version and exit\n"
    "  --          what follows is the script's name, even when it starts with '-'\n"
    "\n"
    "With QZ_PRINT_PDF=FILE.pdf in the environment, Print writes FILE.pdf instead\n"
    "of printing on the default printer.\n";

namespace {

// Options that Qt itself reads and takes out of the arguments; those in
// the first list take the next word as their value.
constexpr std::string_view qt_options_with_value[] = {
    "-platform", "-platformpluginpath", "-platformtheme", "-plugin", "-qwindowgeometry",
    "-qwindowicon", "-qwindowtitle", "-style", "-stylesheet", "-session", "-display", "-name",
    "-geometry", "-title",
};
constexpr std::string_view qt_flags[] = {"-reverse", "-widgetcount", "-nograb", "-dograb", "-sync"};

template <size_t N>
bool listed(const std::string_view (&list)[N], std::string_view word) {
    return std::find(std::begin(list), std::end(list), word) != std::end(list);
}

}  // namespace

command_line_answer read_command_line(const std::vector<std::string>& args) {
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "--") break;
        // Plain words and a lone "-" belong to the script name. They don't end the scan, so "a.qz
        // --help" still shows the help.
        if (a.size() < 2 || a[0] != '-') continue;
        if (a == "--help" || a == "-h") return {false, 0, editor_usage, {}};
        if (a == "--version") return {false, 0, std::string("zeRada ") + QZ_VERSION + "\n", {}};
        if (listed(qt_options_with_value, a)) {
            // The value is skipped unseen, so one that starts with "-" is not refused as an
            // unknown option. If it is missing, the index passes the end and the loop stops.
            ++i;
            continue;
        }
        if (listed(qt_flags, a)) continue;
        return {false, 2, {}, "zeRada: unknown option '" + a + "'\nusage: zeRada [SCRIPT]\n"};
    }
    return {};
}

std::string script_name_of(std::vector<std::string> args) {
    // Only a leading "--" goes: "-- -a.qz" gives "-a.qz", while a later "--" stays part of the
    // name.
    if (!args.empty() && args.front() == "--") args.erase(args.begin());
    std::string name;
    for (const std::string& a : args) {
        if (!name.empty()) name += ' ';
        name += a;
    }
    return name;
}
