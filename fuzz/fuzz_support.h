// What the fuzz targets share: a backend that shows nothing and counts the
// boxes, the out-of-memory end turned into an exception, a snapshot of
// library memory's block table, and a memory stream written to a string.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "kelva/kelva.h"
#include "kelva/memory.h"
#include "platform/platform.h"

struct program_ended {};

// Message boxes go nowhere and are counted; the out-of-memory end (code 0)
// comes back as an exception, any other end is a finding.
struct quiet_backend : platform_backend {
    int boxes = 0;
    mb_answer message_box(platform_window, const char*, const char*, mb_icon, mb_buttons) override {
        ++boxes;
        return mb_answer::ok;
    }
    [[noreturn]] void end_program(int code) override {
        if (code != 0) std::abort();
        throw program_ended{};
    }
};

// The free counter of every slot (0 for an empty one): equal snapshots mean
// the same blocks hold the same amount of live pieces.
inline std::vector<unsigned> memory_snapshot() {
    std::vector<unsigned> free_bytes(kelva_mem_slot_count);
    for (int slot = 0; slot < kelva_mem_slot_count; ++slot) free_bytes[slot] = kelva_mem_free_bytes(slot);
    return free_bytes;
}

// A finding: a message on stderr, then the abort that libFuzzer records.
[[noreturn]] inline void finding(const char* what) {
    std::fprintf(stderr, "finding: %s\n", what);
    std::abort();
}

// What `write` puts into a stream, as a string; `ok` is false when it
// reported a failed write.
template <typename Write>
std::string written_text(Write write, bool& ok) {
    char* buffer = nullptr;
    size_t length = 0;
    FILE* stream = open_memstream(&buffer, &length);
    if (!stream) std::abort();
    ok = write(stream) == 0;
    std::fclose(stream);
    std::string text(buffer, length);
    std::free(buffer);
    return text;
}
