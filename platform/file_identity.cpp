/*
 * Tries the most specific identity first and falls through: an open stream, an existing file, a
 * new name in an existing directory, and last a normalised path. One stat record is refilled at
 * each stage, so the order of the tests matters.
 */
#include "platform/file_identity.h"

#include <sys/stat.h>

#include <filesystem>

#include "platform/whole_file.h"

namespace {

std::filesystem::path normalised(const std::string& path) {
    std::error_code ec;
    std::filesystem::path absolute = std::filesystem::absolute(path, ec);
    if (ec) return std::filesystem::path(path).lexically_normal();
    std::filesystem::path canonical = std::filesystem::weakly_canonical(absolute, ec);
    // Resolves links in the part of the path that exists; on an error the result is only tidied as
    // text.
    return ec ? absolute.lexically_normal() : canonical;
}

}  // namespace

file_identity file_identity_of(const std::string& path) {
    struct stat st{};
    if (whole_file_stream(path, st)) return {file_identity::kind::stream, st.st_dev, st.st_ino, {}};
    // A dangling link stands for the file it would create.
    const std::string target = whole_file_target(path);
    if (::stat(target.c_str(), &st) == 0) return {file_identity::kind::file, st.st_dev, st.st_ino, {}};
    const size_t slash = target.rfind('/');
    // "out" gives "." and "out"; "/out" gives "/" and "out"; "a/b" gives "a" and "b".
    const std::string directory = slash == std::string::npos ? "." : slash == 0 ? "/" : target.substr(0, slash);
    const std::string name = slash == std::string::npos ? target : target.substr(slash + 1);
    // On success `st` describes the directory, not the file. A target ending in a slash has an
    // empty name and falls through.
    if (!name.empty() && name != "." && name != ".." && ::stat(directory.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
        return {file_identity::kind::new_file, st.st_dev, st.st_ino, name};
    return {file_identity::kind::unplaced, 0, 0, normalised(target).string()};
}
