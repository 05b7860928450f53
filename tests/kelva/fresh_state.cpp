// Every test of the library starts from a new process's library state.
#include "kelva/reset.h"
#include "tests/support/fresh_state.h"

namespace {
const bool fresh = register_fresh_state(kelva_reset_for_tests);
}  // namespace
