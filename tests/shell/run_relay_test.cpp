// A run on a thread of its own: the GUI thread keeps handling events, does
// what the run asks of the platform on its behalf, in order, and paints the
// status display's latest lines without hiding it between trees.
#include "shell/run_relay.h"

#include <QTimer>
#include <cstring>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "platform/recording.h"
#include "tests/shell/shell_support.h"

namespace {

// Records, besides the calls, the thread each call was made on.
struct thread_noting_backend : recording_backend {
    std::vector<std::thread::id> threads;
    mb_answer message_box(platform_window owner, const char* text, const char* caption, mb_icon icon,
                          mb_buttons buttons) override {
        threads.push_back(std::this_thread::get_id());
        return recording_backend::message_box(owner, text, caption, icon, buttons);
    }
    void beep() override {
        threads.push_back(std::this_thread::get_id());
        recording_backend::beep();
    }
    void wait_cursor_begin() override {
        threads.push_back(std::this_thread::get_id());
        recording_backend::wait_cursor_begin();
    }
    void wait_cursor_end() override {
        threads.push_back(std::this_thread::get_id());
        recording_backend::wait_cursor_end();
    }
    void status_show(const char (*lines)[60]) override {
        threads.push_back(std::this_thread::get_id());
        recording_backend::status_show(lines);
    }
    void status_scroll_and_paint(const char (*lines)[60]) override {
        threads.push_back(std::this_thread::get_id());
        recording_backend::status_scroll_and_paint(lines);
    }
    void status_hide() override {
        threads.push_back(std::this_thread::get_id());
        recording_backend::status_hide();
    }
};

struct installed {
    thread_noting_backend backend;
    platform_backend* previous = &platform_current();
    installed() { platform_install(&backend); }
    ~installed() { platform_install(previous); }
};

struct lines {
    char text[3][60] = {};
    explicit lines(const std::string& first) { std::strcpy(text[0], first.c_str()); }
};

TEST(run_relay, the_gui_thread_handles_its_events_while_the_work_runs) {
    std::promise<int> answer;
    // Only the GUI thread's own event loop can let the work end.
    QTimer::singleShot(0, [&] { answer.set_value(5); });
    int got = 0;
    run_off_gui_thread([&] { got = answer.get_future().get(); });
    EXPECT_EQ(got, 5);
}

TEST(run_relay, what_the_work_asks_is_done_on_the_gui_thread_in_order_and_waited_for) {
    installed i;
    i.backend.answers = {mb_answer::no};
    mb_answer seen = mb_answer::ok;
    std::thread::id work_thread;
    run_off_gui_thread([&] {
        work_thread = std::this_thread::get_id();
        platform_beep();
        platform_wait_cursor_begin();
        seen = platform_message_box(nullptr, "Go on?", "qz", mb_icon::question, mb_buttons::yes_no);
        platform_wait_cursor_end();
    });
    EXPECT_EQ(seen, mb_answer::no);
    EXPECT_NE(work_thread, std::this_thread::get_id());
    EXPECT_EQ(i.backend.services(),
              (std::vector<std::string>{"beep", "wait_cursor_begin", "message_box", "wait_cursor_end"}));
    for (std::thread::id t : i.backend.threads) EXPECT_EQ(t, std::this_thread::get_id());
    EXPECT_EQ(&platform_current(), &i.backend);
}

TEST(run_relay, the_status_shows_the_latest_lines_and_stays_up_between_trees) {
    installed i;
    run_off_gui_thread([] {
        for (int tree = 1; tree <= 3; ++tree) {
            platform_status_show(lines("tree " + std::to_string(tree)).text);
            for (int epoch = 1; epoch <= 2000; ++epoch)
                platform_status_scroll_and_paint(lines("tree " + std::to_string(tree) + " epoch " +
                                                       std::to_string(epoch)).text);
            platform_status_hide();
        }
        platform_message_box(nullptr, "Testing program", "QZ", mb_icon::none, mb_buttons::ok);
    });
    const std::vector<recorded_call>& calls = i.backend.calls;
    ASSERT_GE(calls.size(), 4u);
    EXPECT_EQ(calls.front().service, "status_show");
    EXPECT_EQ(calls.front().text, "tree 1\n\n");
    // Epochs between two paints are not drawn.
    EXPECT_LT(calls.size(), 100u);
    // The latest lines are painted before the box, then the window goes.
    const size_t n = calls.size();
    EXPECT_EQ(calls[n - 3].text, "tree 3 epoch 2000\n\n");
    EXPECT_EQ(calls[n - 2].service, "status_hide");
    EXPECT_EQ(calls[n - 1].text, "Testing program");
    for (size_t k = 0; k + 2 < n; ++k) EXPECT_NE(calls[k].service, "status_hide") << k;
    for (std::thread::id t : i.backend.threads) EXPECT_EQ(t, std::this_thread::get_id());
}

TEST(run_relay, the_end_of_the_program_is_asked_of_the_gui_thread) {
    installed i;
    // The recording backend ends the program by throwing, which reaches the
    // caller as it would without a thread.
    EXPECT_THROW(run_off_gui_thread([] { platform_end_program(3); }), program_ended);
    // At the end of a run the status window goes.
    run_off_gui_thread([] {
        platform_status_show(lines("tree 1").text);
        platform_status_hide();
    });
    EXPECT_EQ(i.backend.services(), (std::vector<std::string>{"end_program", "status_show", "status_hide"}));
}

}  // namespace
