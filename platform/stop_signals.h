// The stop signals: an interrupt, a termination request and a hang-up, which
// end a run at its next check (a second one at once).
#pragma once

#include <pthread.h>

#include <csignal>

inline constexpr int stop_signal_numbers[] = {SIGINT, SIGTERM, SIGHUP};

// Holds back the stop signals on the calling thread while it lives; one that
// comes meanwhile is delivered when it ends. Threads started meanwhile hold
// them back for good (they inherit the mask). Scopes nest.
class stop_signals_held {
public:
    stop_signals_held() {
        sigset_t stops;
        sigemptyset(&stops);
        for (int number : stop_signal_numbers) sigaddset(&stops, number);
        pthread_sigmask(SIG_BLOCK, &stops, &previous_);
    }
    ~stop_signals_held() { pthread_sigmask(SIG_SETMASK, &previous_, nullptr); }
    stop_signals_held(const stop_signals_held&) = delete;
    stop_signals_held& operator=(const stop_signals_held&) = delete;

    // The thread's signal mask before.
    const sigset_t& previous() const { return previous_; }

private:
    sigset_t previous_;
};
