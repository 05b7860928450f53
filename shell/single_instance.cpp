/*
 * Lets one program at a time hold a lock file, and tells the user when another already has it.
 */
#include "shell/single_instance.h"

#include <QDir>
#include <QStandardPaths>
#include <cstdlib>

#include "platform/platform.h"

instance_lock::instance_lock(const QString& path) : lock_(std::make_unique<QLockFile>(path)) {
    // A lock left by a program that died is taken over at once.
    lock_->setStaleLockTime(0);
    // A zero timeout means one attempt without waiting, so a second start gets its answer at once.
    acquired_ = lock_->tryLock(0);
}

QString instance_lock_path() {
    // A non-empty QZ_LOCK_FILE replaces the default path.
    if (const char* given = std::getenv("QZ_LOCK_FILE"); given && *given)
        return QString::fromLocal8Bit(given);
    QString dir = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (dir.isEmpty()) dir = QDir::tempPath();
    return QDir(dir).filePath("zeRada.lock");
}

bool take_instance_lock(instance_lock& lock) {
    if (lock.acquired()) return true;
    platform_message_box(nullptr, "QZ is already running!", "QZ", mb_icon::none, mb_buttons::ok);
    return false;
}
