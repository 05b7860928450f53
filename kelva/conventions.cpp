// The library's two shared reports: out of memory, and a failed check.
#include <string>

#include "kelva/kelva.h"
#include "platform/platform.h"

void kelva_out_of_memory() {
    platform_message_box(nullptr, "Could not allocate requested memory", "kelva", mb_icon::error,
                         mb_buttons::ok);
    platform_end_program(0);
}

void* kelva_mem_take(uint16_t size) {
    void* piece = kelva_mem_alloc(0x42, size);
    if (!piece) kelva_out_of_memory();
    return piece;
}

void kelva_assert_failed(int line) {
    std::string text = format_text("%s, Line %d", "..\\kelva", line);
    platform_message_box(nullptr, text.c_str(), "Assertion Failed", mb_icon::error, mb_buttons::ok);
}
