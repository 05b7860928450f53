#include "interp/outputs/file_collisions.h"

#include <sys/stat.h>

#include <filesystem>

#include "interp/read/shown_bytes.h"
#include "platform/whole_file.h"

namespace {

std::filesystem::path normalised(const std::string& path) {
    std::error_code ec;
    std::filesystem::path absolute = std::filesystem::absolute(path, ec);
    if (ec) return std::filesystem::path(path).lexically_normal();
    std::filesystem::path canonical = std::filesystem::weakly_canonical(absolute, ec);
    return ec ? absolute.lexically_normal() : canonical;
}

// What a path names, for telling whether two paths name one file.
struct file_identity {
    enum class kind { stream, file, new_file, unplaced } what;
    dev_t device = 0;  // stream, file: the file's; new_file: its directory's
    ino_t inode = 0;
    std::string name;  // new_file: its last name; unplaced: the path normalised
};

file_identity identity_of(const std::string& path) {
    struct stat st{};
    if (whole_file_stream(path, st)) return {file_identity::kind::stream, st.st_dev, st.st_ino, {}};
    // A dangling link stands for the file it would create.
    const std::string target = whole_file_target(path);
    if (::stat(target.c_str(), &st) == 0) return {file_identity::kind::file, st.st_dev, st.st_ino, {}};
    // A file still to be made is its directory and its name there, however
    // the directory is reached (a hard link, a bind mount, "..").
    const size_t slash = target.rfind('/');
    const std::string directory = slash == std::string::npos ? "." : slash == 0 ? "/" : target.substr(0, slash);
    const std::string name = slash == std::string::npos ? target : target.substr(slash + 1);
    if (!name.empty() && name != "." && name != ".." && ::stat(directory.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
        return {file_identity::kind::new_file, st.st_dev, st.st_ino, name};
    return {file_identity::kind::unplaced, 0, 0, normalised(target).string()};
}

}  // namespace

bool same_file(const std::string& a, const std::string& b) {
    const file_identity ia = identity_of(a), ib = identity_of(b);
    if (ia.what != ib.what) return false;
    return ia.device == ib.device && ia.inode == ib.inode && ia.name == ib.name;
}

std::optional<std::pair<size_t, size_t>> find_file_collision(const std::vector<run_file>& files) {
    // A written file may name the read file it replaces.
    auto replaces = [](const run_file& w, const run_file& r) { return !r.written && w.replaces == r.role; };
    for (size_t j = 1; j < files.size(); ++j)
        for (size_t i = 0; i < j; ++i) {
            if (!files[i].written && !files[j].written) continue;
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
