// The platform backend of qz: message boxes on standard error in the
// console form (a quiet run shows no step boxes: run_options), the
// training progress drawn on standard error when asked, and the
// out-of-memory end turned into exit status 3.
#pragma once

#include <string>

#include "interp/train/training.h"
#include "platform/platform.h"

struct qz_backend : platform_backend {
    bool progress = false;
    bool terminal = false;  // standard error is a terminal: redraw one line in place

    mb_answer message_box(platform_window owner, const char* text, const char* caption, mb_icon icon,
                          mb_buttons buttons) override;
    // Draws training's progress on standard error when asked to.
    void show_progress(const training_progress& at);
    // Ends the program. Code 0 is the library's end for lack of memory:
    // qz tells what asked for it (library memory, or the heap when
    // heap_short is set), removes the temporary files of the run, and exits
    // with 3 (from a thread other than the main one, without running the
    // exit handlers that the main thread's work may still need).
    [[noreturn]] void end_program(int code) override;
    bool heap_short = false;

    // Ends a progress line drawn in place, so that what follows starts on a
    // line of its own.
    void finish_progress();

private:
    void draw(const std::string& line);
    size_t drawn_ = 0;  // length of the line drawn in place, 0 for none
};

// Installs qz's new handler, with `backend` the installed backend, called
// on the main thread: an allocation that fails outside a
// heap_fallback_scope (platform/heap_shortage.h) ends qz as library memory
// does ("Could not allocate requested memory", then the line of what asked
// for it, exit 3), with every old file kept and no temporary left. A
// reserve taken now is given back first, so that the end has the memory
// it needs; once the run's files have begun taking their places
// (run_committed), the reserve is given back instead and the allocation
// tried again, so that the completed run is not ended. Inside a fallback
// scope the handler throws std::bad_alloc to the code that catches it.
void qz_install_heap_handler(qz_backend& backend);

// Ends qz for lack of heap memory as the handler does, for a shortage met
// another way (std::bad_alloc caught at the top, a thread not started).
[[noreturn]] void qz_out_of_heap();

// The progress line of one step of training: which tree of how many, its
// epoch and counts, and how many trees train at once when training runs on
// more than one core.
std::string qz_progress_text(const training_progress& at);
