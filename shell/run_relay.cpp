#include "shell/run_relay.h"

#include <QCoreApplication>
#include <sched.h>
#include <QTimer>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

#include "platform/platform.h"
#include "shell/open_boxes.h"

namespace {

using status_text = char[3][60];
using clock_type = std::chrono::steady_clock;

// How often the GUI thread looks for what the run asks of it.
constexpr std::chrono::milliseconds serve_interval{10};

class run_relay final : public platform_backend {
public:
    run_relay() : inner_(platform_current()), gui_(std::this_thread::get_id()) { platform_install(this); }
    ~run_relay() override { platform_install(&inner_); }
    run_relay(const run_relay&) = delete;
    run_relay& operator=(const run_relay&) = delete;

    mb_answer message_box(platform_window owner, const char* text, const char* caption, mb_icon icon,
                          mb_buttons buttons) override {
        if (on_gui()) return inner_.message_box(owner, text, caption, icon, buttons);
        mb_answer answer = mb_answer::ok;
        call_on_gui([&] { answer = inner_.message_box(owner, text, caption, icon, buttons); }, true);
        return answer;
    }
    void beep() override {
        if (on_gui()) return inner_.beep();
        post_to_gui([this] { inner_.beep(); });
    }
    void wait_cursor_begin() override {
        if (on_gui()) return inner_.wait_cursor_begin();
        post_to_gui([this] { inner_.wait_cursor_begin(); });
    }
    void wait_cursor_end() override {
        if (on_gui()) return inner_.wait_cursor_end();
        post_to_gui([this] { inner_.wait_cursor_end(); });
    }
    uint32_t tick_count() override { return inner_.tick_count(); }
    // The GUI thread handles its events by itself.
    bool pump_one_message() override { return on_gui() && inner_.pump_one_message(); }
    void status_show(const char (*lines)[60]) override;
    void status_scroll_and_paint(const char (*lines)[60]) override;
    void status_hide() override;
    bool protected_mode() override { return inner_.protected_mode(); }
    [[noreturn]] void end_program(int code) override {
        // On the GUI thread; a backend that throws there throws on the run's
        // thread too.
        if (!on_gui()) call_on_gui([this, code] { inner_.end_program(code); }, false);
        inner_.end_program(code);
        std::abort();  // not reached: a backend's end does not return
    }

    // On the run's thread, when the work has returned.
    void work_ended() {
        std::lock_guard<std::mutex> guard(lock_);
        ended_ = true;
    }
    bool ended() {
        std::lock_guard<std::mutex> guard(lock_);
        return ended_;
    }
    // On the GUI thread: does what the run asked, paints the status.
    void serve();
    // On the GUI thread once the run's thread is joined.
    void finish() {
        serve();
        paint_status(true);
    }

private:
    struct request {
        std::function<void()> act;
        bool box = false;  // a message box of the run: the status and the keys typed come first
        bool blocking = false;
        bool done = false;
        std::exception_ptr error;
    };

    bool on_gui() const { return std::this_thread::get_id() == gui_; }
    void call_on_gui(std::function<void()> act, bool box);
    void post_to_gui(std::function<void()> act);
    // Paints the latest lines when they changed and the last paint is old
    // enough; `settle` (before a box, at the end) paints them at once and
    // carries out a hide that training asked for.
    void paint_status(bool settle);

    platform_backend& inner_;
    const std::thread::id gui_;
    bool serving_ = false;  // GUI thread only
    clock_type::time_point last_paint_{};  // GUI thread only

    std::mutex lock_;
    std::condition_variable answered_;
    std::deque<std::shared_ptr<request>> requests_;
    bool ended_ = false;
    // The status display as the run left it, under the lock.
    status_text lines_ = {};
    bool status_visible_ = false;
    bool new_tree_ = false;  // shown again for a later tree since the last paint
    int epochs_ = 0;         // scrolls since the last paint
    bool hide_asked_ = false;
};

void run_relay::call_on_gui(std::function<void()> act, bool box) {
    auto r = std::make_shared<request>();
    r->act = std::move(act);
    r->box = box;
    r->blocking = true;
    std::unique_lock<std::mutex> guard(lock_);
    requests_.push_back(r);
    answered_.wait(guard, [&] { return r->done; });
    if (r->error) std::rethrow_exception(r->error);
}

void run_relay::post_to_gui(std::function<void()> act) {
    auto r = std::make_shared<request>();
    r->act = std::move(act);
    std::lock_guard<std::mutex> guard(lock_);
    requests_.push_back(std::move(r));
}

void run_relay::status_show(const char (*lines)[60]) {
    if (on_gui()) return inner_.status_show(lines);
    status_text shown;
    {
        std::lock_guard<std::mutex> guard(lock_);
        std::memcpy(lines_, lines, sizeof lines_);
        hide_asked_ = false;
        if (status_visible_) {
            // A later tree: the window stays, its lines change.
            new_tree_ = true;
            epochs_ = 0;
            return;
        }
        status_visible_ = true;
        new_tree_ = false;
        epochs_ = 0;
        std::memcpy(shown, lines, sizeof shown);
    }
    // The first show waits until the window is up and painted.
    call_on_gui([this, &shown] {
        inner_.status_show(shown);
        last_paint_ = clock_type::now();
    }, false);
}

void run_relay::status_scroll_and_paint(const char (*lines)[60]) {
    if (on_gui()) return inner_.status_scroll_and_paint(lines);
    std::lock_guard<std::mutex> guard(lock_);
    std::memcpy(lines_, lines, sizeof lines_);
    ++epochs_;
}

void run_relay::status_hide() {
    if (on_gui()) return inner_.status_hide();
    std::lock_guard<std::mutex> guard(lock_);
    hide_asked_ = true;
}

void run_relay::paint_status(bool settle) {
    status_text lines;
    bool new_tree = false, hide = false;
    int epochs = 0;
    {
        std::lock_guard<std::mutex> guard(lock_);
        const bool changed = new_tree_ || epochs_ > 0;
        if (!changed && !(settle && hide_asked_)) return;
        if (changed && !settle && clock_type::now() - last_paint_ < std::chrono::milliseconds(status_paint_interval_ms))
            return;
        std::memcpy(lines, lines_, sizeof lines);
        new_tree = new_tree_;
        epochs = epochs_;
        new_tree_ = false;
        epochs_ = 0;
        if (settle && hide_asked_) {
            hide = true;
            hide_asked_ = false;
            status_visible_ = false;
        }
    }
    if (new_tree)
        inner_.status_show(lines);
    else if (epochs > 0)
        inner_.status_scroll_and_paint(lines);
    if (new_tree || epochs > 0) last_paint_ = clock_type::now();
    if (hide) inner_.status_hide();
}

void run_relay::serve() {
    if (serving_) {
        // Entered again from inside a box of the run: the run waits.
        paint_status(false);
        return;
    }
    serving_ = true;
    for (;;) {
        std::shared_ptr<request> r;
        {
            std::lock_guard<std::mutex> guard(lock_);
            if (requests_.empty()) break;
            // A box of the run waits, and the run with it, while a box or
            // dialog of the editor is open: it comes up when the last closes.
            if (requests_.front()->box && editor_box_open()) break;
            r = std::move(requests_.front());
            requests_.pop_front();
        }
        if (r->box) {
            paint_status(true);
            // Keys typed so far go to the window they were typed in, not
            // behind the box.
            QCoreApplication::sendPostedEvents();
            QCoreApplication::processEvents(QEventLoop::AllEvents);
            if (editor_box_open()) {
                std::lock_guard<std::mutex> guard(lock_);
                requests_.push_front(std::move(r));
                break;
            }
        }
        try {
            r->act();
        } catch (...) {
            r->error = std::current_exception();
        }
        if (r->blocking) {
            std::lock_guard<std::mutex> guard(lock_);
            r->done = true;
            answered_.notify_all();
        }
    }
    serving_ = false;
    paint_status(false);
}

}  // namespace

void run_off_gui_thread(const std::function<void()>& work) {
    run_relay relay;
    std::exception_ptr error;
    std::mutex started_lock;
    std::condition_variable started;
    bool own_directory = false;
    std::thread thread([&] {
        // The work's thread takes a copy of the current directory of its
        // own: what the GUI thread enters from now on (a file dialog, an
        // opened script) does not move the work's relative names. The
        // threads it starts share the copy. (Were it refused, the thread
        // would share the process's directory.)
        ::unshare(CLONE_FS);
        {
            std::lock_guard<std::mutex> guard(started_lock);
            own_directory = true;
        }
        started.notify_all();
        try {
            work();
        } catch (...) {
            error = std::current_exception();
        }
        relay.work_ended();
    });
    {
        // Nothing changes the directory before the work has its copy.
        std::unique_lock<std::mutex> guard(started_lock);
        started.wait(guard, [&] { return own_directory; });
    }
    QTimer timer;
    timer.setInterval(serve_interval);
    QObject::connect(&timer, &QTimer::timeout, [&relay] { relay.serve(); });
    timer.start();
    while (!relay.ended()) {
        relay.serve();
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    thread.join();
    timer.stop();
    relay.finish();
    if (error) std::rethrow_exception(error);
}
