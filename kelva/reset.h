// Internal to the library (and its tests): putting the library back in the
// state of a new process, so that many tests can run in one process in any
// order.
#pragma once

#include "kelva/kelva_internal.h"  // kelva_reset_for_tests, which calls these

// The pieces of kelva_reset_for_tests, each beside the state it forgets.
void kelva_startup_forget();         // startup.cpp: start-up due, stop flag down, status lines and yield time cleared
void kelva_mem_release_all();        // memory.cpp: every block back, the table empty
void kelva_node_pools_forget();      // tree.cpp: both free lists empty
void kelva_shared_vectors_forget();  // random_walk.cpp: width-1 codes make theirs anew
void kelva_random_forget();          // random.cpp: state 1, no seed fixed
