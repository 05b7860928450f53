// Every piece of the interpreter's state back to that of a new process.
#include "interp/reset_for_tests.h"

#include "interp/hints.h"
#include "interp/prog_record.h"
#include "interp/test/results.h"
#include "interp/train/training.h"
#include "kelva/kelva_internal.h"

void prog_reset_for_tests() {
    release_prog_record();
    prog = prog_record{};
    results_reset();
    hints_reset();
    prog_stop_requested = 0;
    training_reset_for_tests();
    kelva_reset_for_tests();
}
