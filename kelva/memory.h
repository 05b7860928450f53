// Internal to the library (and its tests): a look into library memory's
// block table.
#pragma once

#include <cstdint>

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
