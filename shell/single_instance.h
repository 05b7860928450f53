// One editor at a time: a lock file held for the life of the program. The
// lock lives in the user's runtime directory, or where QZ_LOCK_FILE says.
#pragma once

#include <QLockFile>
#include <QString>
#include <memory>

class instance_lock {
public:
    explicit instance_lock(const QString& path);
    // True when this is the only instance; the lock is then held until the
    // object goes.
    bool acquired() const { return acquired_; }

private:
    std::unique_ptr<QLockFile> lock_;
    bool acquired_ = false;
};

QString instance_lock_path();

// Takes the lock, or tells the user that the editor already runs ("QZ is
// already running!", caption "QZ") and gives false.
bool take_instance_lock(instance_lock& lock);
