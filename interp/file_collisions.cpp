/*
 * Compares a run's files pair by pair and shows a message box for the first clash.
 * run_files_distinct gets index pairs from find_file_collision, which skips pairs that are only
 * read and passes the rest to same_file. Nothing is cached, so the answer holds only for the file
 * system at that moment.
 */
#include "interp/file_collisions.h"

#include <sys/stat.h>

#include <filesystem>

#include "interp/shown_bytes.h"
#include "platform/whole_file.h"

namespace {

// The error_code overloads keep failures from throwing; the fallback then only tidies the path's
// text, without following links.
std::filesystem::path normalised(const std::string& path) {
    std::error_code ec;
    std::filesystem::path absolute = std::filesystem::absolute(path, ec);
    if (ec) return std::filesystem::path(path).lexically_normal();
    std::filesystem::path canonical = std::filesystem::weakly_canonical(absolute, ec);
    return ec ? absolute.lexically_normal() : canonical;
}

}  // namespace

bool same_file(const std::string& a, const std::string& b) {
    // A dangling link stands for the file it would create.
    const std::string ta = whole_file_target(a), tb = whole_file_target(b);
    struct stat sa{}, sb{};
    const bool a_exists = ::stat(ta.c_str(), &sa) == 0;
    const bool b_exists = ::stat(tb.c_str(), &sb) == 0;
    // Hard links share an inode, so two differently spelled names still match here.
    if (a_exists && b_exists) return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
    // Any stat failure counts as absent, even a denied directory.
    if (a_exists || b_exists) return false;
    return normalised(ta) == normalised(tb);
}

std::optional<std::pair<size_t, size_t>> find_file_collision(const std::vector<run_file>& files) {
    // The later file drives the order: with clashes (0, 3) and (1, 2), (1, 2) is returned.
    for (size_t j = 1; j < files.size(); ++j)
        for (size_t i = 0; i < j; ++i)
            if ((files[i].written || files[j].written) && same_file(files[i].path, files[j].path))
                return std::pair{i, j};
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
