// The library's two shared reports: out of memory, and a failed check.
#include <cstdlib>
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

void* kelva_take_records(long count, size_t record_bytes, long compact_bytes) {
    // The compact array's limit is a block's sub-heap.
    const long most = kelva_mem_heap_size / compact_bytes;
    if (count <= 0) return nullptr;
    if (count > most) {
        kelva_mem_refused("an array of " + std::to_string(count) + " records, where one piece holds at most " +
                          std::to_string(most));
        kelva_out_of_memory();
    }
    size_t bytes = static_cast<size_t>(count) * record_bytes;
    if (bytes <= kelva_mem_largest_piece) return kelva_mem_take(static_cast<uint16_t>(bytes));
    void* array = std::calloc(static_cast<size_t>(count), record_bytes);
    if (!array) kelva_out_of_memory();
    return array;
}

void kelva_release_records(void* array) {
    // An array that library memory does not know comes from the heap.
    if (array && kelva_mem_free(array) == array) std::free(array);
}

void kelva_assert_failed(int line) {
    std::string text = format_text("%s, Line %d", "..\\kelva", line);
    platform_message_box(nullptr, text.c_str(), "Assertion Failed", mb_icon::error, mb_buttons::ok);
}
