// Library memory: a table of blocks of 65,536 bytes (256 of them, or as
// many as the total the program set holds), each serving pieces from a
// sub-heap over its first 65,520 bytes. A request goes to the
// lowest-numbered block with room (first fit over the table); a new block
// opens in the lowest empty slot only after every open block before it was
// tried; a block goes back as soon as its last piece is released. On top
// of the manager: the out-of-memory end, pieces that must be had, and the
// arrays that fall back to the heap, which count toward the same total.
//
// The sub-heap keeps its bookkeeping beside the block: pieces are 8-byte
// aligned and rounded up to 8 bytes, free neighbours coalesce, and free
// space is found first fit in address order. In the sanitizer build the
// free space and the slack after each piece are poisoned, so an overrun
// that stays inside a block is caught too.
#include "kelva/memory.h"

#include <atomic>
#include <cassert>
#include <cstdlib>
#include <deque>
#include <cstring>
#include <algorithm>
#include <climits>
#include <cstdint>
#include <map>
#include <memory>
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

// The live pieces of one block by offset: a sorted list while they are
// few, a size for each granule once they are many (where that table takes
// less than the list would).
class live_pieces {
public:
    // The size of the piece at `offset`, or 0.
    uint32_t size_at(uint32_t offset) const {
        if (offset % granule) return 0;
        const auto g = static_cast<uint16_t>(offset / granule);
        if (many_) return many_[g];
        const auto it = find(g);
        return it != few_.end() && it->first == g ? it->second : 0;
    }

    void add(uint32_t offset, uint32_t size) {
        const auto g = static_cast<uint16_t>(offset / granule);
        ++count_;
        if (!many_ && few_.size() == most_few) {
            many_ = std::make_unique<uint16_t[]>(granules);
            for (const auto& [at, bytes] : few_) many_[at] = bytes;
            std::vector<std::pair<uint16_t, uint16_t>>().swap(few_);
        }
        if (many_)
            many_[g] = static_cast<uint16_t>(size);
        else
            few_.insert(find(g), {g, static_cast<uint16_t>(size)});
    }

    // The size of the piece at `offset`, now given back; 0 when there is none.
    uint32_t remove(uint32_t offset) {
        const uint32_t size = size_at(offset);
        if (size == 0) return 0;
        --count_;
        const auto g = static_cast<uint16_t>(offset / granule);
        if (many_)
            many_[g] = 0;
        else
            few_.erase(find(g));
        return size;
    }

    bool empty() const { return count_ == 0; }

    void clear() {
        many_.reset();
        std::vector<std::pair<uint16_t, uint16_t>>().swap(few_);
        count_ = 0;
    }

    // f(offset, size) for every piece in the order of their offsets.
    template <typename F>
    void for_each(F f) const {
        if (many_) {
            for (uint32_t g = 0; g < granules; ++g)
                if (many_[g]) f(g * granule, uint32_t{many_[g]});
        } else {
            for (const auto& [g, size] : few_) f(uint32_t{g} * granule, uint32_t{size});
        }
    }

private:
    static constexpr uint32_t granules = kelva_mem_heap_size / granule;
    // A table of 2-byte sizes takes what about this many pieces took as
    // the nodes of a map; below it the list of 4-byte entries is smaller.
    static constexpr size_t most_few = 340;

    std::vector<std::pair<uint16_t, uint16_t>>::const_iterator find(uint16_t g) const {
        return std::lower_bound(few_.begin(), few_.end(), g, [](const auto& e, uint16_t v) { return e.first < v; });
    }

    std::vector<std::pair<uint16_t, uint16_t>> few_;
    std::unique_ptr<uint16_t[]> many_;
    size_t count_ = 0;
};

// The sub-heap of one block: its live pieces and its free runs, offset ->
// size (free runs never touch each other).
struct sub_heap {
    live_pieces live;
    std::map<uint32_t, uint32_t> free_runs;

    void init(uint32_t size) {
        live.clear();
        free_runs.clear();
        free_runs.emplace(0, size);
    }

    // Offset that take(size) would give with the `count` pieces `taken`
    // (each inside a free run, none overlapping) taken as well, or -1;
    // nothing is taken.
    long first_fit(uint32_t size, const std::pair<uint32_t, uint32_t>* taken, size_t count) const {
        for (const auto& [offset, length] : free_runs) {
            if (length < size) continue;
            // The run's parts between the pieces taken from it, in order.
            uint32_t start = offset;
            const uint32_t end = offset + length;
            for (;;) {
                uint32_t stop = end, next = end;
                for (size_t k = 0; k < count; ++k)
                    if (taken[k].first >= start && taken[k].first < stop) {
                        stop = taken[k].first;
                        next = taken[k].first + taken[k].second;
                    }
                if (stop - start >= size) return start;
                if (stop == end) break;
                start = next;
            }
        }
        return -1;
    }

    // Takes the `size` bytes at `offset`, which lie in one free run.
    void take_at(uint32_t offset, uint32_t size) {
        auto it = std::prev(free_runs.upper_bound(offset));
        const uint32_t start = it->first, end = it->first + it->second;
        const auto hint = std::next(it);
        auto node = free_runs.extract(it);
        if (offset > start) {
            node.mapped() = offset - start;
            free_runs.insert(hint, std::move(node));
            if (offset + size < end) free_runs.emplace_hint(hint, offset + size, end - offset - size);
        } else if (offset + size < end) {
            node.key() = offset + size;
            node.mapped() = end - offset - size;
            free_runs.insert(hint, std::move(node));
        }
        live.add(offset, size);
    }

    // Offset of a new piece of `size` bytes (rounded up), or -1.
    long take(uint32_t size) {
        for (auto it = free_runs.begin(); it != free_runs.end(); ++it) {
            if (it->second < size) continue;
            uint32_t offset = it->first;
            uint32_t rest = it->second - size;
            if (rest) {
                // What is left keeps the run's place in the order: its node
                // is moved on, not made anew.
                const auto hint = std::next(it);
                auto node = free_runs.extract(it);
                node.key() = offset + size;
                node.mapped() = rest;
                free_runs.insert(hint, std::move(node));
            } else {
                free_runs.erase(it);
            }
            live.add(offset, size);
            return offset;
        }
        return -1;
    }

    // The free runs made again from the live pieces, over `size` bytes.
    void remake_free_runs(uint32_t size) {
        free_runs.clear();
        uint32_t at = 0;
        live.for_each([&](uint32_t offset, uint32_t length) {
            if (offset > at) free_runs.emplace_hint(free_runs.end(), at, offset - at);
            at = offset + length;
        });
        if (at < size) free_runs.emplace_hint(free_runs.end(), at, size - at);
    }

    // Size of the piece at `offset`, released; 0 when there is none.
    uint32_t give_back(uint32_t offset) {
        const uint32_t size = live.remove(offset);
        if (size == 0) return 0;
        // Coalesced with the free runs beside it, whose nodes are kept where they can be.
        const uint32_t end = offset + size;
        auto next = free_runs.lower_bound(offset);
        const bool joins_next = next != free_runs.end() && next->first == end;
        if (next != free_runs.begin()) {
            auto prev = std::prev(next);
            if (prev->first + prev->second == offset) {
                prev->second += size;
                if (joins_next) {
                    prev->second += next->second;
                    free_runs.erase(next);
                }
                return size;
            }
        }
        if (joins_next) {
            const auto hint = std::next(next);
            auto node = free_runs.extract(next);
            node.key() = offset;
            node.mapped() += size;
            free_runs.insert(hint, std::move(node));
        } else {
            free_runs.emplace_hint(next, offset, size);
        }
        return size;
    }
};

struct slot {
    uint8_t* block = nullptr;  // null: empty slot
    uint16_t free_bytes = 0;
    bool runs_stale = false;  // pieces released in a batch: the free runs are made again at its end
    sub_heap heap;
};

// The open release batch, if any, and the slot of its last piece.
struct release_batch {
    bool open = false;
    long slot = -1;
};
release_batch batch;

constexpr size_t default_total = size_t{kelva_mem_slot_count} * block_bytes;

// The room of every slot as the search tests it (an empty slot has the room
// of the block it would open, a slot past the table's end none), kept as
// the largest room over each range of slots, so that a request finds the
// first slot that may take it without testing every full block before it.
class room_index {
public:
    // Slots 0 .. count - 1 exist; every room starts as an empty slot's.
    void reset(size_t count) {
        leaves_ = 1;
        while (leaves_ < count) leaves_ *= 2;
        most_.assign(2 * leaves_, 0);
        for (size_t i = 0; i < count; ++i) most_[leaves_ + i] = kelva_mem_heap_size;
        for (size_t n = leaves_; n-- > 1;) most_[n] = std::max(most_[2 * n], most_[2 * n + 1]);
    }
    size_t size() const { return leaves_; }
    void set(size_t i, uint16_t room) {
        size_t n = leaves_ + i;
        if (most_[n] == room) return;
        most_[n] = room;
        // Up while a range's largest room changes.
        for (n /= 2; n >= 1; n /= 2) {
            const uint16_t most = std::max(most_[2 * n], most_[2 * n + 1]);
            if (most_[n] == most) break;
            most_[n] = most;
        }
    }
    // The first slot from `from` on whose room is above `size`, or -1.
    long first_above(size_t from, uint32_t size) const {
        if (from >= leaves_) return -1;
        // Up from the leaf until a range to the right may hold one, then down.
        size_t n = leaves_ + from;
        if (most_[n] > size) return static_cast<long>(from);
        for (;;) {
            while (n & 1) {
                n /= 2;
                if (n == 0) return -1;
            }
            ++n;  // the right neighbour range
            if (most_[n] > size) break;
        }
        while (n < leaves_) n = most_[2 * n] > size ? 2 * n : 2 * n + 1;
        return static_cast<long>(n - leaves_);
    }

private:
    size_t leaves_ = 0;
    std::vector<uint16_t> most_;
};

// The table lives for the whole process and is never destroyed, so that a
// release during the program's exit still finds it. Slots are made as the
// search first reaches them; the deque keeps every slot in its place.
struct table {
    std::deque<slot> slots;
    room_index rooms;
    std::map<const uint8_t*, size_t> by_block;  // block start -> slot
    size_t slot_limit = kelva_mem_slot_count;   // slots the total holds
    size_t heap_bytes = 0;                      // the heap arrays' bytes
    std::map<const void*, size_t> heap_arrays;  // heap array -> bytes
};
union table_storage {
    table t;
    table_storage() { new (&t) table(); }
    ~table_storage() {}
};

table_storage storage;
table& memory = storage.t;
std::atomic<size_t> total_bytes{default_total};

// The index over the slots that exist and the first of those the total
// holds that do not yet, at least `needed` of them: it grows as slots are
// reached, so that a large total costs nothing until it is used. Past the
// index every slot below the limit is an empty one.
void index_rooms(size_t needed = 0) {
    size_t covered = 1024;
    while (covered < needed || covered < memory.slots.size()) covered *= 2;
    memory.rooms.reset(std::max(std::min(memory.slot_limit, covered), memory.slots.size()));
    for (size_t i = 0; i < memory.rooms.size(); ++i) {
        uint16_t room = 0;
        if (i < memory.slots.size() && memory.slots[i].block)
            room = i < memory.slot_limit ? memory.slots[i].free_bytes : 0;
        else if (i < memory.slot_limit)
            room = kelva_mem_heap_size;
        memory.rooms.set(i, room);
    }
}

// The first slot from `from` on whose room is above `size`, or -1; a slot
// past the index is an empty one while the total holds it.
long first_room_above(size_t from, uint32_t size) {
    const long found = memory.rooms.first_above(from, size);
    if (found >= 0) return found;
    const size_t next = std::max(from, memory.rooms.size());
    return next < memory.slot_limit && kelva_mem_heap_size > size ? static_cast<long>(next) : -1;
}

// Slot i's room after a change.
void note_room(size_t i) {
    if (memory.rooms.size() == 0 || i >= memory.rooms.size()) index_rooms(i + 1);
    const slot& s = memory.slots[i];
    memory.rooms.set(i, i >= memory.slot_limit ? 0 : s.block ? s.free_bytes : kelva_mem_heap_size);
}

bool open_block(size_t i) {
    slot& s = memory.slots[i];
    void* block = std::aligned_alloc(64, block_bytes);
    if (!block) return false;
    s.block = static_cast<uint8_t*>(block);
    s.heap.init(kelva_mem_heap_size);
    s.free_bytes = kelva_mem_heap_size;
    memory.by_block.emplace(s.block, i);
    ASAN_POISON_MEMORY_REGION(s.block, block_bytes);
    return true;
}

void close_block(size_t i) {
    slot& s = memory.slots[i];
    ASAN_UNPOISON_MEMORY_REGION(s.block, block_bytes);
    memory.by_block.erase(s.block);
    std::free(s.block);
    s.block = nullptr;
    s.free_bytes = 0;
    s.heap.live.clear();
    s.heap.free_runs.clear();
}

size_t blocks_open() { return memory.by_block.size(); }

int find_slot(const void* piece) {
    auto p = static_cast<const uint8_t*>(piece);
    auto it = memory.by_block.upper_bound(p);
    if (it == memory.by_block.begin()) return -1;
    --it;
    if (p >= it->first + kelva_mem_heap_size) return -1;
    return static_cast<int>(it->second);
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

const char* kelva_mem_purpose_what() { return purposes.empty() ? nullptr : purposes.back().what.c_str(); }

void kelva_mem_refused(std::string why) { refusal = std::move(why); }

std::string kelva_mem_piece_refusal(unsigned long bytes) {
    return std::to_string(bytes) + " bytes in one piece, where a block holds " + std::to_string(kelva_mem_heap_size);
}

static_assert(block_bytes == 64 * 1024, "kelva_mem_extent says so");

std::string kelva_mem_extent() { return std::to_string(memory.slot_limit) + " blocks of 64 KB"; }

long kelva_mem_capacity(size_t bytes) {
    return bytes == 0 ? 0 : static_cast<long>(memory.slot_limit * size_t{kelva_mem_heap_size} / bytes);
}

void kelva_mem_set_total(size_t bytes) {
    const size_t total = std::max(bytes, default_total);
    total_bytes.store(total);
    memory.slot_limit = total / block_bytes;
    index_rooms();
}

size_t kelva_mem_total() { return total_bytes.load(); }

size_t kelva_mem_in_use() { return blocks_open() * block_bytes + memory.heap_bytes; }

std::string kelva_mem_exhausted_text() {
    std::string text = "out of library memory";
    std::string limit = refusal;
    if (!purposes.empty()) {
        text += " making " + purposes.back().what;
        if (!purposes.back().limit.empty()) limit = purposes.back().limit;
    }
    if (limit.empty()) limit = kelva_mem_extent() + " hold no more";
    return text + ": " + limit;
}

std::string kelva_heap_exhausted_text() {
    std::string text = "out of memory";
    if (!purposes.empty()) text += " making " + purposes.back().what;
    return text + ": the system gives no more memory";
}

namespace {

// The bytes a piece of `size` takes in its sub-heap.
uint32_t rounded_size(uint16_t size) {
    return size == 0 ? granule : (uint32_t{size} + granule - 1) / granule * granule;
}

// A piece that a search counts as taken beside the live ones.
struct counted_piece {
    size_t slot;
    uint32_t offset, bytes;
};

// Where kelva_mem_alloc(size) would put its piece with the pieces `taken`
// (in open blocks, inside their free runs) taken as well, found as its
// search finds it: the slot and offset, or false when the search would
// first reach a slot without a block (where it would open one, or stop for
// the total) or find no room.
bool open_spot(uint16_t size, std::span<const counted_piece> taken, size_t& slot_found, uint32_t& offset_found) {
    if (size > kelva_mem_heap_size || memory.rooms.size() == 0) return false;
    const uint32_t rounded = rounded_size(size);
    std::pair<uint32_t, uint32_t> in_slot[4];
    for (long at = first_room_above(0, size); at >= 0; at = first_room_above(static_cast<size_t>(at) + 1, size)) {
        const auto i = static_cast<size_t>(at);
        if (i >= memory.slots.size() || !memory.slots[i].block) return false;
        // The counter test with the room the counted pieces leave.
        uint32_t room = memory.slots[i].free_bytes;
        size_t count = 0;
        for (const counted_piece& piece : taken)
            if (piece.slot == i && count < std::size(in_slot)) {
                room -= piece.bytes;
                in_slot[count++] = {piece.offset, piece.bytes};
            }
        if (room <= size) continue;
        const long offset = memory.slots[i].heap.first_fit(rounded, in_slot, count);
        if (offset >= 0) {
            slot_found = i;
            offset_found = static_cast<uint32_t>(offset);
            return true;
        }
    }
    return false;
}

}  // namespace

void* kelva_mem_take_after_scratch(uint16_t size, std::span<const uint16_t> scratch) {
    // The search is run for each request with the ones before it counted as
    // taken, as the requests themselves would run it; the kept piece is
    // then taken at its place. Giving the scratch back would coalesce its
    // bytes with the free runs around them, and would empty no block (each
    // scratch piece lies in a block that held live pieces before it), so
    // library memory ends as it would: the kept piece taken there, every
    // other byte as it was.
    constexpr size_t most_scratch = 4;
    if (scratch.size() > most_scratch) return nullptr;
    counted_piece taken[most_scratch];
    size_t count = 0;
    size_t slot_found = 0;
    uint32_t offset = 0;
    for (const uint16_t bytes : scratch) {
        if (!open_spot(bytes, std::span(taken, count), slot_found, offset)) return nullptr;
        taken[count++] = {slot_found, offset, rounded_size(bytes)};
    }
    if (!open_spot(size, std::span(taken, count), slot_found, offset)) return nullptr;
    slot& s = memory.slots[slot_found];
    const uint32_t rounded = rounded_size(size);
    s.heap.take_at(offset, rounded);
    s.free_bytes = static_cast<uint16_t>(s.free_bytes - rounded);
    note_room(slot_found);
    uint8_t* piece = s.block + offset;
    ASAN_UNPOISON_MEMORY_REGION(piece, rounded);
    std::memset(piece, 0, rounded);
    ASAN_POISON_MEMORY_REGION(piece + size, rounded - size);
    return piece;
}

void* kelva_mem_alloc(uint16_t flags, uint16_t size) {
    assert(!batch.open);
    if (size > kelva_mem_heap_size) {
        refusal = kelva_mem_piece_refusal(size);
        return nullptr;
    }
    uint32_t rounded = rounded_size(size);
    if (memory.rooms.size() == 0) index_rooms();
    // The first slot whose room passes the counter test, in slot order; an
    // empty one opens its block first. A request that no block's counter
    // passes opens none.
    for (long found = first_room_above(0, size); found >= 0;
         found = first_room_above(static_cast<size_t>(found) + 1, size)) {
        const auto i = static_cast<size_t>(found);
        while (memory.slots.size() <= i) memory.slots.emplace_back();
        slot& s = memory.slots[i];
        if (!s.block) {
            // Past the default total, the heap arrays take their share of it.
            if (kelva_mem_total() > default_total &&
                (blocks_open() + 1) * block_bytes + memory.heap_bytes > kelva_mem_total())
                break;
            if (!open_block(i)) {
                refusal = "the system refused a new block of 64 KB";
                return nullptr;
            }
            note_room(i);
        }
        long offset = s.heap.take(rounded);
        if (offset < 0) continue;
        s.free_bytes = static_cast<uint16_t>(s.free_bytes - rounded);
        note_room(i);
        uint8_t* piece = s.block + offset;
        ASAN_UNPOISON_MEMORY_REGION(piece, rounded);
        if (flags & 0x40) std::memset(piece, 0, rounded);
        ASAN_POISON_MEMORY_REGION(piece + size, rounded - size);
        return piece;
    }
    refusal = "all " + kelva_mem_extent() + " are in use";
    return nullptr;
}

void* kelva_mem_free(void* piece) {
    assert(!batch.open);
    int found = find_slot(piece);
    if (found < 0) return piece;
    const auto i = static_cast<size_t>(found);
    slot& s = memory.slots[i];
    auto offset = static_cast<uint32_t>(static_cast<uint8_t*>(piece) - s.block);
    uint32_t size = s.heap.give_back(offset);
    if (size == 0) return piece;
    ASAN_POISON_MEMORY_REGION(piece, size);
    s.free_bytes = static_cast<uint16_t>(s.free_bytes + size);
    if (s.free_bytes == kelva_mem_heap_size) close_block(i);
    note_room(i);
    return nullptr;
}

kelva_mem_release_batch::kelva_mem_release_batch() {
    assert(!batch.open);
    batch = release_batch{};
    batch.open = true;
}

void kelva_mem_release_batch::free(void* piece) {
    auto* p = static_cast<uint8_t*>(piece);
    if (batch.slot < 0 || !memory.slots[batch.slot].block || p < memory.slots[batch.slot].block ||
        p >= memory.slots[batch.slot].block + kelva_mem_heap_size) {
        const int found = find_slot(piece);
        if (found < 0) return;
        batch.slot = found;
    }
    slot& s = memory.slots[batch.slot];
    const uint32_t size = s.heap.live.remove(static_cast<uint32_t>(p - s.block));
    if (size == 0) return;
    ASAN_POISON_MEMORY_REGION(piece, size);
    s.free_bytes = static_cast<uint16_t>(s.free_bytes + size);
    s.runs_stale = true;
}

kelva_mem_release_batch::~kelva_mem_release_batch() {
    // As the last of kelva_mem_free's would leave each block: given back
    // when it holds no piece, else its free runs coalesced.
    for (size_t i = 0; i < memory.slots.size(); ++i) {
        slot& s = memory.slots[i];
        if (!s.runs_stale) continue;
        s.runs_stale = false;
        if (s.free_bytes == kelva_mem_heap_size)
            close_block(i);
        else
            s.heap.remake_free_runs(kelva_mem_heap_size);
        note_room(i);
    }
    batch = release_batch{};
}

int kelva_mem_slot_of(const void* piece) { return find_slot(piece); }

std::string kelva_mem_layout() {
    std::string text;
    for (size_t i = 0; i < memory.slots.size(); ++i) {
        const slot& s = memory.slots[i];
        if (!s.block) continue;
        text += std::to_string(i) + ":";
        s.heap.live.for_each([&](uint32_t offset, uint32_t size) {
            text += " +" + std::to_string(offset) + ":" + std::to_string(size);
        });
        for (const auto& [offset, size] : s.heap.free_runs) text += " -" + std::to_string(offset) + ":" + std::to_string(size);
        text += " free " + std::to_string(s.free_bytes) + "\n";
    }
    return text;
}

bool kelva_mem_slot_open(int slot) {
    return slot >= 0 && static_cast<size_t>(slot) < memory.slots.size() && memory.slots[slot].block != nullptr;
}

uint16_t kelva_mem_free_bytes(int slot) {
    return kelva_mem_slot_open(slot) ? memory.slots[slot].free_bytes : 0;
}

void kelva_mem_release_all() {
    for (size_t i = 0; i < memory.slots.size(); ++i)
        if (memory.slots[i].block) close_block(i);
    memory.slots.clear();
    for (auto& [array, bytes] : memory.heap_arrays) std::free(const_cast<void*>(array));
    memory.heap_arrays.clear();
    memory.heap_bytes = 0;
    total_bytes.store(default_total);
    memory.slot_limit = kelva_mem_slot_count;
    index_rooms();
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

void* kelva_take_array(size_t count, size_t record_bytes) {
    if (count == 0) return nullptr;
    if (count > SIZE_MAX / record_bytes) {
        kelva_mem_refused("an array of " + std::to_string(count) + " records of " + std::to_string(record_bytes) +
                          " bytes");
        kelva_out_of_memory();
    }
    const size_t bytes = count * record_bytes;
    if (bytes <= kelva_mem_largest_piece) return kelva_mem_take(static_cast<uint16_t>(bytes));
    // Within the default total the heap arrays stand beside the blocks; a
    // total the program set holds both.
    const size_t in_use = kelva_mem_in_use();
    const size_t total = kelva_mem_total();
    if (total > default_total && (in_use > total || bytes > total - in_use)) {
        kelva_mem_refused("an array of " + std::to_string(bytes) + " bytes beside the " + std::to_string(in_use) +
                          " in use, past library memory's total of " + std::to_string(total) + " bytes");
        kelva_out_of_memory();
    }
    void* array = std::calloc(count, record_bytes);
    if (!array) {
        kelva_mem_refused("the system refused an array of " + std::to_string(bytes) + " bytes");
        kelva_out_of_memory();
    }
    memory.heap_arrays.emplace(array, bytes);
    memory.heap_bytes += bytes;
    return array;
}

size_t kelva_mem_array_room() {
    const size_t total = kelva_mem_total();
    if (total <= default_total) return SIZE_MAX;
    const size_t in_use = kelva_mem_in_use();
    return in_use < total ? total - in_use : 0;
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
    return kelva_take_array(static_cast<size_t>(count), record_bytes);
}

void kelva_release_records(void* array) {
    // An array that library memory does not know comes from the heap.
    if (!array || kelva_mem_free(array) != array) return;
    auto it = memory.heap_arrays.find(array);
    if (it == memory.heap_arrays.end()) return;
    memory.heap_bytes -= it->second;
    memory.heap_arrays.erase(it);
    std::free(array);
}
