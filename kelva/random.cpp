// The library's one pseudo-random generator, so that a seed gives the same
// codes, trees and training on every machine.
#include "kelva/kelva.h"
#include "kelva/random.h"

namespace {

uint32_t state = 1;
uint32_t last_seed = 1;
bool seeded = false;

}  // namespace

void kelva_srand(uint32_t seed) {
    state = seed;
    last_seed = seed;
    seeded = true;
}

int kelva_rand() {
    state = state * 214013u + 2531011u;
    return static_cast<int>((state >> 16) & 0x7FFF);
}

bool kelva_seed_fixed() { return seeded; }

uint32_t kelva_seed() { return last_seed; }
