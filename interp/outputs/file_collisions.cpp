/*
 * Finds two entries of a run's file list that are one file on disk though they may not be, and
 * tells the user. run_files_distinct asks find_file_collision for the first such pair, which
 * compares entries through same_file, and turns that pair into a message box and a false result.
 */
#include "interp/outputs/file_collisions.h"

#include "interp/read/shown_bytes.h"
#include "platform/file_identity.h"

bool same_file(const std::string& a, const std::string& b) {
    const file_identity ia = file_identity_of(a), ib = file_identity_of(b);
    if (ia.what != ib.what) return false;
    return ia.device == ib.device && ia.inode == ib.inode && ia.name == ib.name;
}

std::optional<std::pair<size_t, size_t>> find_file_collision(const std::vector<run_file>& files) {
    // A written file may name the read file it replaces.
    auto replaces = [](const run_file& w, const run_file& r) { return !r.written && w.replaces == r.role; };
    // The pair returned has the smallest later index: of collisions (0, 3) and (1, 2) it is (1,
    // 2).
    for (size_t j = 1; j < files.size(); ++j)
        for (size_t i = 0; i < j; ++i) {
            // Two files that are both read may coincide.
            if (!files[i].written && !files[j].written) continue;
            // Tested both ways round, since either may come first.
            if (replaces(files[i], files[j]) || replaces(files[j], files[i])) continue;
            if (same_file(files[i].path, files[j].path)) return std::pair{i, j};
        }
    return std::nullopt;
}

bool run_files_distinct(platform_window owner, const std::vector<run_file>& files) {
    std::optional<std::pair<size_t, size_t>> pair = find_file_collision(files);
    if (!pair) return true;
    const run_file& earlier = files[pair->first];
    const run_file& later = files[pair->second];
    std::string text = format_text("%s '%s' names the same file as %s '%s'\n", later.role.c_str(),
                                   shown_bytes(later.path).c_str(), earlier.role.c_str(),
                                   shown_bytes(earlier.path).c_str());
    platform_message_box(owner, text.c_str(), "QZ File Error", mb_icon::none, mb_buttons::ok);
    return false;
}
