// Library memory: a table of 256 blocks of 65,536 bytes, each serving
// pieces from a sub-heap over its first 65,520 bytes. A request goes to the
// lowest-numbered block with room (first fit over the table); a new block
// opens in the lowest empty slot only after every open block before it was
// tried; a block goes back as soon as its last piece is released. On top
// of the manager: the out-of-memory end, pieces that must be had, and the
// record arrays that fall back to the heap.
//
// The sub-heap keeps its bookkeeping beside the block: pieces are 8-byte
// aligned and rounded up to 8 bytes, free neighbours coalesce, and free
// space is found first fit in address order. In the sanitizer build the
// free space and the slack after each piece are poisoned, so an overrun
// that stays inside a block is caught too.
#include "kelva/memory.h"

#include <array>
#include <cstdlib>
#include <cstring>
#include <map>
#include <new>
#include <string>
#include <vector>

#include "kelva/kelva.h"
#include "kelva/reset.h"
#include "platform/platform.h"

#if defined(QZ_SANITIZE) && defined(__has_include)
#if __has_include(<sanitizer/asan_interface.h>)
#include <sanitizer/asan_interface.h>
#endif
#endif
#ifndef ASAN_POISON_MEMORY_REGION
#define ASAN_POISON_MEMORY_REGION(addr, size) ((void)(addr), (void)(size))
#define ASAN_UNPOISON_MEMORY_REGION(addr, size) ((void)(addr), (void)(size))
#endif

namespace {

constexpr size_t block_bytes = 65536;
constexpr uint32_t granule = 8;

// The sub-heap of one block: offset -> size of every live piece and of
// every free run (free runs never touch each other).
struct sub_heap {
    std::map<uint32_t, uint32_t> live;
    std::map<uint32_t, uint32_t> free_runs;

    void init(uint32_t size) {
        live.clear();
        free_runs.clear();
        free_runs.emplace(0, size);
    }

    // Offset of a new piece of `size` bytes (rounded up), or -1.
    long take(uint32_t size) {
        for (auto it = free_runs.begin(); it != free_runs.end(); ++it) {
            if (it->second < size) continue;
            uint32_t offset = it->first;
            uint32_t rest = it->second - size;
            free_runs.erase(it);
            if (rest) free_runs.emplace(offset + size, rest);
            live.emplace(offset, size);
            return offset;
        }
        return -1;
    }

    // Size of the piece at `offset`, released; 0 when there is none.
    uint32_t give_back(uint32_t offset) {
        auto it = live.find(offset);
        if (it == live.end()) return 0;
        uint32_t size = it->second;
        live.erase(it);
        uint32_t start = offset, end = offset + size;
        auto next = free_runs.lower_bound(offset);
        if (next != free_runs.end() && next->first == end) {
            end += next->second;
            next = free_runs.erase(next);
        }
        if (next != free_runs.begin()) {
            auto prev = std::prev(next);
            if (prev->first + prev->second == start) {
                start = prev->first;
                free_runs.erase(prev);
            }
        }
        free_runs.emplace(start, end - start);
        return size;
    }
};

struct slot {
    uint8_t* block = nullptr;  // null: empty slot
    uint16_t free_bytes = 0;
    sub_heap heap;
};

// The table lives for the whole process and is never destroyed, so that a
// release during the program's exit still finds it.
union table_storage {
    std::array<slot, kelva_mem_slot_count> slots;
    table_storage() { new (&slots) std::array<slot, kelva_mem_slot_count>(); }
    ~table_storage() {}
};

table_storage storage;
auto& slots = storage.slots;

bool open_block(slot& s) {
    void* block = std::aligned_alloc(64, block_bytes);
    if (!block) return false;
    s.block = static_cast<uint8_t*>(block);
    s.heap.init(kelva_mem_heap_size);
    s.free_bytes = kelva_mem_heap_size;
    ASAN_POISON_MEMORY_REGION(s.block, block_bytes);
    return true;
}

void close_block(slot& s) {
    ASAN_UNPOISON_MEMORY_REGION(s.block, block_bytes);
    std::free(s.block);
    s.block = nullptr;
    s.free_bytes = 0;
    s.heap.live.clear();
    s.heap.free_runs.clear();
}

int find_slot(const void* piece) {
    auto p = static_cast<const uint8_t*>(piece);
    for (int i = 0; i < kelva_mem_slot_count; ++i) {
        const uint8_t* b = slots[i].block;
        if (b && p >= b && p < b + kelva_mem_heap_size) return i;
    }
    return -1;
}

// What is being made and what was refused, for the note after the
// out-of-memory message.
struct purpose {
    std::string what;
    std::string limit;
};
std::vector<purpose> purposes;
std::string refusal;

}  // namespace

kelva_mem_purpose::kelva_mem_purpose(std::string what, std::string limit) {
    purposes.push_back({std::move(what), std::move(limit)});
}

kelva_mem_purpose::~kelva_mem_purpose() { purposes.pop_back(); }

void kelva_mem_refused(std::string why) { refusal = std::move(why); }

std::string kelva_mem_piece_refusal(unsigned long bytes) {
    return std::to_string(bytes) + " bytes in one piece, where a block holds " + std::to_string(kelva_mem_heap_size);
}

const char* const kelva_mem_extent = "256 blocks of 64 KB";
static_assert(kelva_mem_slot_count == 256 && block_bytes == 64 * 1024, "kelva_mem_extent says so");

long kelva_mem_capacity(size_t bytes) {
    return bytes == 0 ? 0 : static_cast<long>(kelva_mem_slot_count * size_t{kelva_mem_heap_size} / bytes);
}

std::string kelva_mem_exhausted_text() {
    std::string text = "out of library memory";
    std::string limit = refusal;
    if (!purposes.empty()) {
        text += " making " + purposes.back().what;
        if (!purposes.back().limit.empty()) limit = purposes.back().limit;
    }
    if (limit.empty()) limit = std::string(kelva_mem_extent) + " hold no more";
    return text + ": " + limit;
}

std::string kelva_heap_exhausted_text() {
    std::string text = "out of memory";
    if (!purposes.empty()) text += " making " + purposes.back().what;
    return text + ": the system gives no more memory";
}

void* kelva_mem_alloc(uint16_t flags, uint16_t size) {
    if (size > kelva_mem_heap_size) {
        refusal = kelva_mem_piece_refusal(size);
        return nullptr;
    }
    uint32_t rounded = size == 0 ? granule : (uint32_t{size} + granule - 1) / granule * granule;
    for (auto& s : slots) {
        if (!s.block && !open_block(s)) {
            refusal = "the system refused a new block of 64 KB";
            return nullptr;
        }
        if (s.free_bytes <= size) continue;
        long offset = s.heap.take(rounded);
        if (offset < 0) continue;
        s.free_bytes = static_cast<uint16_t>(s.free_bytes - rounded);
        uint8_t* piece = s.block + offset;
        ASAN_UNPOISON_MEMORY_REGION(piece, rounded);
        if (flags & 0x40) std::memset(piece, 0, rounded);
        ASAN_POISON_MEMORY_REGION(piece + size, rounded - size);
        return piece;
    }
    refusal = std::string("all ") + kelva_mem_extent + " are in use";
    return nullptr;
}

void* kelva_mem_free(void* piece) {
    int i = find_slot(piece);
    if (i < 0) return piece;
    slot& s = slots[i];
    auto offset = static_cast<uint32_t>(static_cast<uint8_t*>(piece) - s.block);
    uint32_t size = s.heap.give_back(offset);
    if (size == 0) return piece;
    ASAN_POISON_MEMORY_REGION(piece, size);
    s.free_bytes = static_cast<uint16_t>(s.free_bytes + size);
    if (s.free_bytes == kelva_mem_heap_size) close_block(s);
    return nullptr;
}

int kelva_mem_slot_of(const void* piece) { return find_slot(piece); }

bool kelva_mem_slot_open(int slot) {
    return slot >= 0 && slot < kelva_mem_slot_count && slots[slot].block != nullptr;
}

uint16_t kelva_mem_free_bytes(int slot) {
    return kelva_mem_slot_open(slot) ? slots[slot].free_bytes : 0;
}

void kelva_mem_release_all() {
    for (auto& s : slots)
        if (s.block) close_block(s);
}

// ------------------------------------------------ on top of the manager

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
