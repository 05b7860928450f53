/*
 * Fills a dialog's list from the current directory and turns a chosen entry back into a path. The
 * two directions fit together: dir_select gives a directory as "sub/", which dir_list accepts as a
 * path to enter. The current directory is shared by the whole process, so entering one affects
 * relative names everywhere.
 */
#include "shell/dir_listing.h"

#include <QDir>
#include <QLabel>
#include <QListWidget>
#include <algorithm>
#include <cctype>
#include <vector>

namespace {

// The cast to unsigned char is needed because std::tolower is undefined for negative values, which
// bytes of non-ASCII names can be.
char fold(char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); }

constexpr const char* root_entry = "[-/-]";

// Each entry carries what it stands for, so a file named like "[x]" is not
// taken for a directory.
enum entry_kind { file_entry = 0, dir_entry = 1, root_kind = 2 };
constexpr int kind_role = Qt::UserRole;
constexpr int name_role = Qt::UserRole + 1;

void add_entry(QListWidget* list, const QString& shown, entry_kind kind, const QString& name) {
    auto* item = new QListWidgetItem(shown, list);  // owned by the list
    item->setData(kind_role, kind);
    item->setData(name_role, name);
}

}  // namespace

bool wildcard_match(std::string_view pattern, std::string_view name) {
    // Iterative match with one backtrack point for the last "*".
    size_t p = 0, n = 0, star = std::string_view::npos, mark = 0;
    while (n < name.size()) {
        if (p < pattern.size() && (pattern[p] == '?' || fold(pattern[p]) == fold(name[n]))) {
            ++p;
            ++n;
        } else if (p < pattern.size() && pattern[p] == '*') {
            // The "*" first stands for nothing; its place and the name's position are kept for a
            // retry.
            star = p++;
            mark = n;
        } else if (star != std::string_view::npos) {
            // On a mismatch the last "*" takes one more character and matching resumes after it.
            // For "*.qz" and "a.b.qz" the first dot fails at "b", so the "*" grows until it covers
            // "a.b".
            p = star + 1;
            n = ++mark;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    if (p == pattern.size()) return true;
    // "name.*" and "*.*" also match names without a dot.
    return pattern.substr(p) == ".*" && name.find('.') == std::string_view::npos;
}

bool has_wildcard(std::string_view text) { return text.find_first_of("*?") != std::string_view::npos; }

bool dir_list(std::string& path_spec, QListWidget* list, QLabel* dir_text, uint16_t kinds) {
    size_t slash = path_spec.rfind('/');
    std::string dir = slash == std::string::npos ? std::string() : path_spec.substr(0, slash + 1);
    std::string pattern = slash == std::string::npos ? path_spec : path_spec.substr(slash + 1);
    if (pattern.empty()) pattern.push_back('*');
    if (pattern.size() > pattern_limit || has_wildcard(dir)) return false;
    if (!dir.empty()) {
        QFileInfo target(QString::fromStdString(dir));
        if (!target.isDir() || !target.isExecutable()) return false;
        // This is the last step that can fail, and it comes before the list, label or path_spec is
        // touched, so a false result leaves them as they were.
        if (!QDir::setCurrent(target.absoluteFilePath())) return false;
    }

    QDir here = QDir::current();
    if (list) {
        list->clear();
        std::vector<std::string> files, dirs;  // bare names
        const QFileInfoList entries =
            here.entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDot);
        for (const QFileInfo& e : entries) {
            std::string name = e.fileName().toStdString();
            if (e.isDir()) {
                // Directories are listed whatever the pattern says, so the user can still move
                // about while files are filtered.
                if (!(kinds & ddl_directory)) continue;
                if (name == ".." && here.isRoot()) continue;
                if (name != ".." && name[0] == '.') continue;
                dirs.push_back(name);
            } else if (name[0] != '.' && wildcard_match(pattern, name)) {
                files.push_back(name);
            }
        }
        // Sorting is by byte value, so "Z.qz" comes before "a.qz". Files come first, then
        // directories, then the root.
        std::sort(files.begin(), files.end());
        std::sort(dirs.begin(), dirs.end());
        for (const auto& f : files) {
            QString n = QString::fromStdString(f);
            add_entry(list, n, file_entry, n);
        }
        for (const auto& d : dirs) {
            QString n = QString::fromStdString(d);
            add_entry(list, "[" + n + "]", dir_entry, n);
        }
        if (kinds & ddl_drives) add_entry(list, root_entry, root_kind, "/");
    }
    if (dir_text) dir_text->setText(QDir::currentPath());
    // The directory part has been entered already; keeping it would apply a relative path a second
    // time on the next listing.
    path_spec = pattern;
    return true;
}

bool dir_select(const QListWidget& list, std::string& name) {
    const QList<QListWidgetItem*> chosen = list.selectedItems();
    const QListWidgetItem* item = chosen.isEmpty() ? nullptr : chosen.front();
    if (!item) {
        name.clear();
        return false;
    }
    int kind = item->data(kind_role).toInt();
    name = item->data(name_role).toString().toStdString();
    if (kind == root_kind) return true;
    if (kind == dir_entry) {
        // The slash tells a directory from a file name and makes the result usable as a path_spec.
        // The root's stored name already is one.
        name += "/";
        return true;
    }
    return false;
}
