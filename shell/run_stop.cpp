/*
 * Tracks whether a run is on and whether its stop was asked, so that one request per run raises
 * the two stop flags.
 */
#include "shell/run_stop.h"

#include "interp/prog_record.h"
#include "kelva/kelva.h"

namespace {
bool running = false;
bool asked = false;
}  // namespace

void run_stop_begin() {
    running = true;
    asked = false;
}

bool run_stop_request() {
    if (!running || asked) return false;
    asked = true;
    kelva_request_stop();
    prog_stop_requested = 1;
    return true;
}

bool run_stop_requested() { return running && asked; }

bool run_stop_end(bool lower_flags) {
    // Kept before the reset, because the lowering and the result both need it.
    const bool was_asked = asked;
    running = false;
    asked = false;
    if (was_asked && lower_flags) {
        kelva_stop_requested = 0;
        prog_stop_requested = 0;
    }
    return was_asked;
}
