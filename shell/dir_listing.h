// Directory listings for the file dialogs: the files of the current
// directory that match a pattern, its subdirectories as "[name]" and the
// file system's root as "[-/-]". Listing a path with a directory part first
// makes that directory the process's current directory, on which the
// editor's bare file names depend.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

class QLabel;
class QListWidget;

inline constexpr uint16_t ddl_directory = 0x0010;
inline constexpr uint16_t ddl_drives = 0x4000;
// The longest pattern a dialog keeps.
inline constexpr size_t pattern_limit = 15;

// Matches `name` against a pattern of "*" and "?" the way the dialogs do:
// letters match in either case.
bool wildcard_match(std::string_view pattern, std::string_view name);

bool has_wildcard(std::string_view text);

// Lists `path_spec` ("dir/pattern" or "pattern") into `list` (when given)
// with the extra kinds, and shows the current directory in `dir_text` (when
// given). On success `path_spec` is left with its pattern part only. Gives
// false, changing nothing, when the directory can't be entered or the
// pattern is too long.
bool dir_list(std::string& path_spec, QListWidget* list, QLabel* dir_text, uint16_t kinds);

// The list's selected entry as a name: "sub/" for a directory, "/" for the
// root, the file name for a file. Gives true for a directory or the root.
bool dir_select(const QListWidget& list, std::string& name);
