// Every test of the editor starts from a new program's state.
#include "interp/reset_for_tests.h"
#include "tests/support/fresh_state.h"

namespace {
const bool fresh = register_fresh_state(prog_reset_for_tests);
}  // namespace
