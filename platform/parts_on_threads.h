// Work split into parts, the first on the calling thread and each other on
// a thread of its own, for work whose parts need nothing from each other.
#pragma once

#include <cstddef>
#include <exception>
#include <thread>
#include <vector>

#include "platform/stop_signals.h"

// Calls part(k) for every k in 0 .. parts - 1 and returns when all are done:
// parts 1 .. on threads started here (holding the stop signals back, which
// the calling thread takes), part 0 and every part for which no thread
// could start (the system's refusal or no memory) on the calling thread.
// `part` must not throw on the threads.
template <typename Part>
void platform_parts_on_threads(size_t parts, const Part& part) {
    std::vector<std::jthread> running;
    size_t started = 1;
    try {
        running.reserve(parts);
        stop_signals_held held;
        for (; started < parts; ++started) {
            const size_t k = started;
            running.emplace_back([&part, k] { part(k); });
        }
    } catch (const std::exception&) {
        // The rest here.
    }
    if (parts > 0) part(0);
    for (size_t k = started; k < parts; ++k) part(k);
}
