// Internal to the library: whether a seed has been set (start-up keeps it).
#pragma once

#include <cstdint>

bool kelva_seed_fixed();

// kelva_draw_below_on on the library's generator: 0 .. n - 1, one draw up
// to a modulus of 32,768, two above it.
int32_t kelva_rand_below(int32_t n);
