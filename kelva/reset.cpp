// Putting the library back in the state of a new process, for tests: each
// piece forgets the state kept beside it.
#include "kelva/reset.h"

void kelva_mem_give_back_all() {
    kelva_node_pools_forget();
    kelva_shared_vectors_forget();
    kelva_mem_release_all();
}

void kelva_reset_for_tests() {
    kelva_startup_forget();
    kelva_random_forget();
    kelva_mem_give_back_all();
}
