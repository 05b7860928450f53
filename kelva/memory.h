// Internal to the library (and its tests): a look into library memory's
// block table.
#pragma once

#include <cstdint>
#include <span>

#include "kelva/kelva.h"
#include "kelva/kelva_internal.h"

// Slots of the block table at the default total (each block's sub-heap:
// kelva_mem_heap_size); a larger total makes more.
constexpr int kelva_mem_slot_count = 256;

// The slot whose block holds `piece`, or -1.
int kelva_mem_slot_of(const void* piece);
// Whether slot `slot` holds a block.
bool kelva_mem_slot_open(int slot);
// Free counter of slot `slot`: bytes its live pieces don't take (0 when empty).
uint16_t kelva_mem_free_bytes(int slot);

// A piece of `size` bytes, zero-filled, taken where it would be had pieces
// of the `scratch` sizes (at most 4) been taken first, one after another,
// and given back after it: library memory is left as that would leave it.
// Null, with nothing taken, when that place cannot be told without taking
// them (the search for one of the requests would come to a slot without a
// block, where it would open one or stop, or find no room); the caller
// then takes them.
void* kelva_mem_take_after_scratch(uint16_t size, std::span<const uint16_t> scratch);
