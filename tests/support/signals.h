// Signals as a test relies on them, however the tests were started: from a
// terminal, as a background job of a script (SIGINT and SIGQUIT ignored),
// under nohup (SIGHUP ignored), under setsid, or by a runner that blocks
// some. A test that sends a signal sets it up first, or sends it to a
// child that default_signals_in_child set up.
#pragma once

#include <pthread.h>

#include <csignal>

// In a child about to run the program under test: the signals the tests
// send (and SIGPIPE) take their default actions and none is blocked, as
// in a program started from a terminal. Only calls that a child of fork
// may make.
inline void default_signals_in_child() {
    for (int number : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE}) std::signal(number, SIG_DFL);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
}

// For the span of a scope: `number` handled by `handler` and unblocked in
// the calling thread; the previous action and mask come back at its end.
class signal_handled_scope {
public:
    signal_handled_scope(int number, void (*handler)(int)) : number_(number) {
        struct sigaction action{};
        action.sa_handler = handler;
        sigemptyset(&action.sa_mask);
        sigaction(number, &action, &previous_action_);
        sigset_t one;
        sigemptyset(&one);
        sigaddset(&one, number);
        pthread_sigmask(SIG_UNBLOCK, &one, &previous_mask_);
    }
    ~signal_handled_scope() {
        pthread_sigmask(SIG_SETMASK, &previous_mask_, nullptr);
        sigaction(number_, &previous_action_, nullptr);
    }
    signal_handled_scope(const signal_handled_scope&) = delete;
    signal_handled_scope& operator=(const signal_handled_scope&) = delete;

private:
    int number_;
    struct sigaction previous_action_{};
    sigset_t previous_mask_{};
};
