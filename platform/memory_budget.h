// How much memory a run may plan for: one budget shared by the trainings
// that run at once and by library memory, so that a run on a large machine
// uses it and a run under a limit stays inside it.
#pragma once

#include <cstddef>

// The bytes a run may use: a quarter of what the machine has available now
// (MemAvailable in /proc/meminfo), bounded by the address-space limit
// (RLIMIT_AS) and the memory limit of the process's cgroup, or the size set
// with platform_set_memory_budget. Never 0. Reads the system on each call;
// cheap enough to call once per run, not per epoch. Thread-safe.
std::size_t platform_memory_budget();

// Replaces the budget with `bytes` (0 puts the machine's share back).
// For `qz --memory SIZE` and tests.
void platform_set_memory_budget(std::size_t bytes);

// The machine's memory and swap in bytes (MemTotal and SwapTotal); false
// when they cannot be read. A size past their sum can never be had.
bool platform_memory_and_swap(std::size_t& memory, std::size_t& swap);

// The process's resident size in bytes now (/proc/self/statm), or 0 when it
// cannot be read. Thread-safe.
std::size_t platform_resident_bytes();

// Gives the heap's free memory at its top and in its arenas back to the
// system (malloc_trim), after work that freed much of what it took.
void platform_trim_heap();
