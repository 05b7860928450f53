// The platform backend of qz: message boxes on standard error in the
// console form, the three progress boxes left out when quiet, the training
// progress drawn on standard error when asked, and the out-of-memory end
// turned into exit status 3.
#pragma once

#include <string>

#include "interp/training.h"
#include "platform/platform.h"

struct qz_backend : platform_backend {
    bool quiet = false;
    bool progress = false;
    bool terminal = false;  // standard error is a terminal: redraw one line in place

    mb_answer message_box(platform_window owner, const char* text, const char* caption, mb_icon icon,
                          mb_buttons buttons) override;
    // Draws training's progress on standard error when asked to.
    void show_progress(const training_progress& at);
    [[noreturn]] void end_program(int code) override;

    // Ends a progress line drawn in place, so that what follows starts on a
    // line of its own.
    void finish_progress();

private:
    void draw(const std::string& line);
    size_t drawn_ = 0;  // length of the line drawn in place, 0 for none
};

// The progress line of one step of training: which tree of how many, its
// epoch and counts, and how many trees train at once when training runs on
// more than one core.
std::string qz_progress_text(const training_progress& at);
