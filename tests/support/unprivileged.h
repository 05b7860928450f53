// Acting as a user without write permission, for tests of files that the
// program may write but not the directory around them. Only root can
// become that user; tests skip when it cannot.
#pragma once

#include <grp.h>
#include <sys/types.h>
#include <unistd.h>

// The user "nobody" of Debian.
constexpr uid_t unprivileged_user = 65534;

// Turns this process (a child of the test) into the unprivileged user;
// false when that is not possible.
inline bool become_unprivileged() {
    return ::setgroups(0, nullptr) == 0 && ::setgid(unprivileged_user) == 0 && ::setuid(unprivileged_user) == 0;
}
