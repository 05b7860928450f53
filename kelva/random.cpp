// The library's one pseudo-random generator, so that a seed gives the same
// codes, trees and training on every machine.
#include "kelva/kelva.h"
#include "kelva/random.h"
#include "kelva/reset.h"
#include "kelva/train_core.h"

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

int kelva_rand() { return kelva_rand_on(&state); }

int32_t kelva_rand_below(int32_t n) { return kelva_draw_below_on(&state, n); }

uint32_t kelva_rand_state() { return state; }

void kelva_set_rand_state(uint32_t value) { state = value; }

bool kelva_seed_fixed() { return seeded; }

uint32_t kelva_seed() { return last_seed; }

void kelva_random_forget() {
    state = 1;
    last_seed = 1;
    seeded = false;
}
