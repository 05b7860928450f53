#include "cli/qz_backend.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "kelva/kelva.h"

namespace {

bool is_progress_box(const char* text, const char* caption) {
    return std::strcmp(caption, "QZ") == 0 &&
           (std::strcmp(text, "Processing program") == 0 || std::strcmp(text, "Testing program") == 0 ||
            std::strcmp(text, "Completed program") == 0);
}

}  // namespace

std::string qz_progress_text(const training_progress& at) {
    std::string text = format_text("tree %d of %d (output bit %d, vote %d): ", at.tree_number, at.tree_count,
                                   at.output_bit, at.vote);
    if (at.what == training_progress::stage::begin) return text + "Beginning Training...";
    text += format_text("epoch %d, estimated %d correct", at.epoch, at.estimated);
    if (at.clean_pass) text += format_text(", actual %d correct", at.actual);
    if (at.jobs > 1) text += format_text(" (%d training at once)", at.trees_training);
    return text;
}

mb_answer qz_backend::message_box(platform_window owner, const char* text, const char* caption, mb_icon icon,
                                  mb_buttons buttons) {
    if (quiet && is_progress_box(text, caption)) return mb_answer::ok;
    finish_progress();
    return platform_backend::message_box(owner, text, caption, icon, buttons);
}

void qz_backend::show_progress(const training_progress& at) {
    if (progress) draw(qz_progress_text(at));
}

void qz_backend::draw(const std::string& line) {
    if (!terminal) {
        std::fprintf(stderr, "%s\n", line.c_str());
        std::fflush(stderr);
        return;
    }
    std::string out = "\r" + line;
    if (line.size() < drawn_) out.append(drawn_ - line.size(), ' ');
    std::fputs(out.c_str(), stderr);
    std::fflush(stderr);
    drawn_ = line.size() > 0 ? line.size() : 1;
}

void qz_backend::finish_progress() {
    if (drawn_ == 0) return;
    std::fputc('\n', stderr);
    std::fflush(stderr);
    drawn_ = 0;
}

void qz_backend::end_program(int code) {
    finish_progress();
    // The library ends the program with code 0 only when memory runs out;
    // the user is told what asked for it, the limit, and what to change.
    if (code == 0)
        std::fprintf(stderr, "qz: %s; use --memory, fewer trees or smaller trees\n",
                     kelva_mem_exhausted_text().c_str());
    std::fflush(nullptr);
    std::exit(code == 0 ? 3 : code);
}
