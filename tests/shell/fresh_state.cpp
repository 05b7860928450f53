// Every test of the editor starts from a new program's state, its settings
// as a new user's.
#include <QSettings>

#include "interp/reset_for_tests.h"
#include "tests/support/fresh_state.h"

namespace {
void reset() {
    prog_reset_for_tests();
    QSettings("qz", "zeRada").clear();
}
const bool fresh = register_fresh_state(reset);
}  // namespace
