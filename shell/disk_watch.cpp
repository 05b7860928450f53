/*
 * Compares stat snapshots of one path: watch() takes the baseline, both watcher signals lead to
 * look(), and look() emits changed() for a state that is neither the baseline nor the last one
 * told.
 */
#include "shell/disk_watch.h"

#include <sys/stat.h>

#include <QFileInfo>
#include <QTimer>

disk_watch::disk_watch() {
    connect(&watcher_, &QFileSystemWatcher::fileChanged, this, [this] { look(); });
    // A file replaced by a rename leaves the watch on the old one: its
    // directory tells of the new one.
    connect(&watcher_, &QFileSystemWatcher::directoryChanged, this, [this] { look(); });
}

disk_watch::stamp disk_watch::stamp_of(const std::string& path) {
    struct stat st {};
    // A failed stat gives the default stamp, so deleting a file that was there counts as a change.
    if (path.empty() || ::stat(path.c_str(), &st) != 0) return {};
    return {true, static_cast<qint64>(st.st_size),
            static_cast<qint64>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec,
            static_cast<quint64>(st.st_ino)};
}

void disk_watch::watch(const std::string& path) {
    if (!watcher_.files().isEmpty()) watcher_.removePaths(watcher_.files());
    if (!watcher_.directories().isEmpty()) watcher_.removePaths(watcher_.directories());
    path_ = path;
    // With the baseline retaken after a save, a late notification of that save matches known_ and
    // stays silent.
    known_ = told_ = stamp_of(path);
    if (path.empty()) return;
    const QString file = QString::fromStdString(path);
    watcher_.addPath(file);
    watcher_.addPath(QFileInfo(file).absolutePath());
}

bool disk_watch::changed_elsewhere() const { return !path_.empty() && !(stamp_of(path_) == known_); }

void disk_watch::look() {
    if (path_.empty()) return;
    const QString file = QString::fromStdString(path_);
    // QFileSystemWatcher drops a file that was removed or replaced, so its successor must be added
    // again.
    if (!watcher_.files().contains(file) && QFileInfo::exists(file)) watcher_.addPath(file);
    const stamp now = stamp_of(path_);
    if (now == known_ || now == told_) return;
    told_ = now;
    emit changed();
}
