#include "cli/qz_backend.h"

#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <new>

#include "interp/run.h"
#include "kelva/kelva.h"
#include "kelva/kelva_internal.h"
#include "platform/heap_shortage.h"
#include "platform/whole_file.h"

namespace {

qz_backend* heap_backend = nullptr;
pthread_t main_thread;
void* reserve = nullptr;
constexpr size_t reserve_bytes = size_t{1} << 20;
std::atomic<bool> ending{false};
// Set per thread, so that a second shortage in the ending thread is told apart from one in another
// thread.
thread_local bool ending_here = false;

void on_heap_exhausted() {
    if (heap_fallback_here()) throw std::bad_alloc();
    // Returning from a new handler makes operator new try again. The reserve is null afterwards,
    // so a further shortage ends the program.
    if (run_committed && reserve && pthread_equal(pthread_self(), main_thread)) {
        std::free(reserve);
        reserve = nullptr;
        return;
    }
    qz_out_of_heap();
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
    // Spaces cover the tail of a longer old line: 40 characters after 52 get 12 spaces.
    if (line.size() < drawn_) out.append(drawn_ - line.size(), ' ');
    std::fputs(out.c_str(), stderr);
    std::fflush(stderr);
    // An empty line counts as 1, because 0 would make finish_progress skip its line feed.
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
    if (code == 0) {
        whole_file_remove_pending();
        if (heap_short && !kelva_mem_purpose_what())
            // Each command names what it makes: qz had not begun one.
            std::fputs("qz: out of memory starting qz: the system gives no more memory\n", stderr);
        else if (heap_short)
            std::fprintf(stderr, "qz: %s\n", kelva_heap_exhausted_text().c_str());
        else
            std::fprintf(stderr, "qz: %s; use --memory, fewer trees or smaller trees\n",
                         kelva_mem_exhausted_text().c_str());
    }
    std::fflush(nullptr);
    const int status = code == 0 ? 3 : code;
    if (heap_backend && !pthread_equal(pthread_self(), main_thread)) ::_exit(status);
    std::exit(status);
}

void qz_install_heap_handler(qz_backend& backend) {
    heap_backend = &backend;
    main_thread = pthread_self();
    // If this fails, reserve stays null, which the handler tests for and free accepts.
    reserve = std::malloc(reserve_bytes);
    std::set_new_handler(on_heap_exhausted);
}

// Installed before any other initialisation of qz's, so that memory that
// runs out while the program starts ends it with 3 as well.
__attribute__((constructor(101))) static void qz_heap_handler_at_start() { std::set_new_handler(on_heap_exhausted); }

void qz_out_of_heap() {
    if (ending_here || !heap_backend) {
        // Memory ran out again while telling it, or before qz began: the
        // shortest end, with what was being made when there is a purpose.
        whole_file_remove_pending();
        constexpr char text[] = "kelva: Could not allocate requested memory\nqz: out of memory";
        (void)!::write(STDERR_FILENO, text, sizeof text - 1);
        const char* joint = " making ";
        const char* what = heap_backend ? kelva_mem_purpose_what() : nullptr;
        if (!heap_backend) {
            joint = " ";
            what = "starting qz";
        }
        if (what) {
            (void)!::write(STDERR_FILENO, joint, std::strlen(joint));
            (void)!::write(STDERR_FILENO, what, std::strlen(what));
        }
        (void)!::write(STDERR_FILENO, "\n", 1);
        ::_exit(3);
    }
    ending_here = true;
    if (ending.exchange(true))
        for (;;) ::pause();  // another thread is ending the program
    std::free(reserve);
    reserve = nullptr;
    if (heap_backend) {
        heap_backend->heap_short = true;
        platform_install(heap_backend);  // its end, however early the shortage
    }
    kelva_out_of_memory();
}
