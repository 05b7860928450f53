// Watches the open script on disk: tells, once for each change, when
// another program changed the file since the editor last read or wrote it,
// and says whether it differs now (so that Save can ask first). A file is
// taken as changed when its time of change, size or identity differs.
// GUI thread only.
#pragma once

#include <QFileSystemWatcher>
#include <QObject>
#include <string>

class disk_watch : public QObject {
    Q_OBJECT

public:
    disk_watch();

    // The file at `path` as it is now is the editor's (after a load or a
    // save); an empty path watches nothing.
    void watch(const std::string& path);
    // Whether the file differs now from what the editor read or wrote.
    bool changed_elsewhere() const;

signals:
    // The file changed elsewhere; not again until it changes once more.
    void changed();

private:
    struct stamp {
        bool exists = false;
        qint64 size = 0;
        qint64 changed_ns = 0;
        quint64 inode = 0;
        bool operator==(const stamp&) const = default;
    };
    static stamp stamp_of(const std::string& path);
    void look();

    QFileSystemWatcher watcher_;
    std::string path_;
    stamp known_;   // what the editor read or wrote
    stamp told_;    // the change last told
};
