// The run's memory budget from what the machine, the address-space limit
// and the cgroup allow.
#include "platform/memory_budget.h"

#include <malloc.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <limits>

namespace {

// Zero means that no size is set, which is why storing 0 brings the computed share back.
std::atomic<std::size_t> budget_override{0};

// The largest value loses every std::min, so a source that cannot be read puts no bound on the
// others.
constexpr std::size_t unknown = std::numeric_limits<std::size_t>::max();

// A field of /proc/meminfo ("MemAvailable:") in bytes, or `unknown`.
std::size_t meminfo_bytes(const char* field) {
    std::FILE* meminfo = std::fopen("/proc/meminfo", "r");
    if (!meminfo) return unknown;
    char line[256];
    const std::size_t length = std::strlen(field);
    std::size_t bytes = unknown;
    while (std::fgets(line, sizeof line, meminfo)) {
        unsigned long long kib = 0;
        // The field carries its colon, so a longer name with the same beginning does not match.
        if (std::strncmp(line, field, length) == 0 && std::sscanf(line + length, " %llu kB", &kib) == 1) {
            bytes = static_cast<std::size_t>(kib) * 1024;
            break;
        }
    }
    std::fclose(meminfo);
    return bytes;
}

// MemAvailable in bytes, or `unknown`.
std::size_t available_memory() { return meminfo_bytes("MemAvailable:"); }

std::size_t address_space_limit() {
    rlimit limit{};
    // The soft limit is the one in force; RLIM_INFINITY has to become `unknown` to drop out of the
    // minimum.
    if (getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return unknown;
    return static_cast<std::size_t>(limit.rlim_cur);
}

// The cgroup (v2) limit of this process less what it uses, or `unknown`.
std::size_t cgroup_room() {
    char path[512] = "/sys/fs/cgroup";
    if (std::FILE* self = std::fopen("/proc/self/cgroup", "r")) {
        char line[400];
        while (std::fgets(line, sizeof line, self)) {
            // The v2 entry reads "0::/path"; lines of v1 hierarchies start otherwise. Without a v2
            // entry, `path` stays at the root of the mount.
            if (std::strncmp(line, "0::", 3) != 0) continue;
            // The newline would otherwise become part of the file name.
            line[std::strcspn(line, "\n")] = '\0';
            std::snprintf(path, sizeof path, "/sys/fs/cgroup%s", line + 3);
            break;
        }
        std::fclose(self);
    }
    auto read_number = [&](const char* leaf) {
        char file[600];
        std::snprintf(file, sizeof file, "%s/%s", path, leaf);
        std::FILE* f = std::fopen(file, "r");
        if (!f) return unknown;
        unsigned long long value = 0;
        std::size_t result = std::fscanf(f, "%llu", &value) == 1 ? static_cast<std::size_t>(value) : unknown;
        std::fclose(f);
        return result;  // "max" does not scan: unknown
    };
    std::size_t max = read_number("memory.max");
    if (max == unknown) return unknown;
    std::size_t current = read_number("memory.current");
    // With usage at or above the limit the unsigned subtraction would give 0 or wrap to a huge
    // size. A quarter of the limit stands in, also when usage is unreadable: a limit of 400 MiB
    // gives 100 MiB of room.
    if (current == unknown || current >= max) return max / 4;
    return max - current;
}

}  // namespace

std::size_t platform_memory_budget() {
    // A set size is returned as it is, without the quarter or the floor below.
    if (std::size_t set = budget_override.load()) return set;
    // The smallest source decides: 16 GiB available, no address-space limit and 2 GiB of cgroup
    // room give 2 GiB, hence a budget of 512 MiB.
    std::size_t room = std::min({available_memory(), address_space_limit(), cgroup_room()});
    // Only when all three are unknown: 1 GiB is assumed, which makes the budget 256 MiB.
    if (room == unknown) room = std::size_t{1} << 30;
    return std::max<std::size_t>(room / 4, std::size_t{8} << 20);
}

void platform_set_memory_budget(std::size_t bytes) { budget_override.store(bytes); }

bool platform_memory_and_swap(std::size_t& memory, std::size_t& swap) {
    // Both outputs are written even when the result is false, and may then hold `unknown`.
    memory = meminfo_bytes("MemTotal:");
    swap = meminfo_bytes("SwapTotal:");
    return memory != unknown && swap != unknown;
}

std::size_t platform_resident_bytes() {
    size_t pages = 0, resident = 0;
    if (std::FILE* statm = std::fopen("/proc/self/statm", "r")) {
        // The second number counts resident pages, not bytes; 1000 pages of 4096 bytes give
        // 4096000.
        if (std::fscanf(statm, "%zu %zu", &pages, &resident) != 2) resident = 0;
        std::fclose(statm);
    }
    const long page = sysconf(_SC_PAGESIZE);
    return page > 0 ? resident * static_cast<size_t>(page) : 0;
}

void platform_trim_heap() { malloc_trim(0); }
