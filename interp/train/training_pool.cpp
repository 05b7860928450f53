// The threads that train trees ahead.
#include "interp/train/training_pool.h"

#include <algorithm>
#include <cstdlib>
#include <exception>
#include <new>
#include <system_error>
#include <utility>

#include "platform/heap_shortage.h"
#include "platform/stop_signals.h"

void (*training_pool::before_thread_start)() = nullptr;

namespace {

// A new thread's share of the runtime's thread data (what an exception
// thrown or caught on it needs) is taken at its start: where the runtime was
// loaded after the program started, that data is made on first use, and one
// that finds no memory then ends the whole process. Room for it is asked of
// the heap first, and a thread that finds none serves no job.
bool take_thread_data() {
    void* room = std::malloc(64 * 1024);
    if (!room) return false;
    std::free(room);
    // Its value used, so that the call (a pure one) is made.
    return std::uncaught_exceptions() >= 0;
}

}  // namespace

training_pool::training_pool(int threads, int most) : most_(std::max(threads, most)) {
    threads_.reserve(static_cast<size_t>(std::max(threads, 0)));
    for (int i = 0; i < threads; ++i)
        if (!start_thread()) break;
}

// One more thread, started here and waited for, with the stop signals held
// back for good; false, and no more growth, when the system gives none or
// it finds no memory for its thread data. A thread that cannot be had is a
// shortage met here, not the end of qz.
bool training_pool::start_thread() {
    // The pool's threads never take a stop signal: the main thread does.
    stop_signals_held held;
    try {
        heap_fallback_scope fallback;
        if (before_thread_start) before_thread_start();
        int started = 0;  // under lock_: 1 the thread has its data, -1 it has none
        {
            std::lock_guard<std::mutex> guard(lock_);
            ++coming_;
        }
        try {
            threads_.emplace_back([this, &started] {
                const bool ready = take_thread_data();
                {
                    std::lock_guard<std::mutex> guard(lock_);
                    started = ready ? 1 : -1;
                    if (!ready) --coming_;
                }
                ready_.notify_all();
                if (ready) serve();
            });
        } catch (...) {
            std::lock_guard<std::mutex> guard(lock_);
            --coming_;
            throw;
        }
        std::unique_lock<std::mutex> guard(lock_);
        ready_.wait(guard, [&started] { return started != 0; });
        if (started > 0) return true;
        guard.unlock();
        threads_.back().join();
        threads_.pop_back();
    } catch (const std::system_error&) {
        // Fewer threads than asked for.
    } catch (const std::bad_alloc&) {
        // Likewise.
    }
    most_ = threads();
    return false;
}

// The starter's life: a thread for every one asked, until the pool closes
// or a start fails. Its threads inherit its mask, the stop signals held.
void training_pool::start_asked() {
    for (;;) {
        {
            std::unique_lock<std::mutex> guard(lock_);
            grow_.wait(guard, [this] { return closing_ || asked_ > 0; });
            if (closing_ || short_) {
                coming_ -= asked_;
                growing_ -= asked_;
                asked_ = 0;
                if (closing_) return;
                continue;
            }
            --asked_;
        }
        try {
            heap_fallback_scope fallback;
            if (before_thread_start) before_thread_start();
            {
                // Room for the thread first: once it runs, keeping it must not throw.
                std::lock_guard<std::mutex> guard(lock_);
                grown_.reserve(grown_.size() + 1);
            }
            std::thread thread([this] {
                const bool ready = take_thread_data();
                if (!ready) {
                    std::lock_guard<std::mutex> guard(lock_);
                    --coming_;
                    short_ = true;
                    return;
                }
                serve();
            });
            std::lock_guard<std::mutex> guard(lock_);
            grown_.push_back(std::move(thread));
        } catch (const std::exception&) {
            // No thread (the system's refusal or no memory): the jobs wait
            // for the threads there are.
            std::lock_guard<std::mutex> guard(lock_);
            --coming_;
            --growing_;
            short_ = true;
        }
    }
}

int training_pool::threads() const {
    std::lock_guard<std::mutex> guard(lock_);
    return static_cast<int>(threads_.size()) + growing_;
}

training_pool::~training_pool() {
    {
        std::lock_guard<std::mutex> guard(lock_);
        closing_ = true;
        queue_.clear();
    }
    ready_.notify_all();
    grow_.notify_all();
    // The starter first: once it has ended, no thread is added.
    if (starter_.joinable()) starter_.join();
    for (std::thread& thread : threads_) thread.join();
    for (std::thread& thread : grown_) thread.join();
}

void training_pool::start_the_rest() {
    {
        std::lock_guard<std::mutex> guard(lock_);
        const int more = most_ - static_cast<int>(threads_.size()) - growing_;
        if (short_ || more <= 0 || threads_.empty()) return;
        coming_ += more;
        growing_ += more;
        asked_ += more;
    }
    ask_starter();
}

void training_pool::ask_starter() {
    // The threads after the first are started by a thread of the pool's
    // own, so that their starts cost the caller nothing.
    if (starter_.joinable()) {
        grow_.notify_one();
        return;
    }
    stop_signals_held held;
    try {
        heap_fallback_scope fallback;
        starter_ = std::thread([this] {
            // The starter catches what a start throws: it needs its thread
            // data as much as a thread that serves. Without it, no thread
            // is started and the jobs wait for the threads there are.
            if (!take_thread_data()) {
                std::lock_guard<std::mutex> guard(lock_);
                coming_ -= asked_;
                growing_ -= asked_;
                asked_ = 0;
                short_ = true;
                return;
            }
            start_asked();
        });
    } catch (const std::exception&) {
        std::lock_guard<std::mutex> guard(lock_);
        coming_ -= asked_;
        growing_ -= asked_;
        asked_ = 0;
        short_ = true;
    }
}

void training_pool::submit(job j) {
    bool more = false;
    {
        std::lock_guard<std::mutex> guard(lock_);
        queue_.push_back(std::move(j));
        if (short_) most_ = static_cast<int>(threads_.size()) + growing_;
        more = queue_.size() > static_cast<size_t>(idle_ + coming_) &&
               static_cast<int>(threads_.size()) + growing_ < most_ && (threads_.size() > 0 || growing_ > 0);
        if (more) {
            ++coming_;
            ++growing_;
            ++asked_;
        }
    }
    ready_.notify_one();
    if (more) ask_starter();
}

void training_pool::serve() {
    bool fresh = true;  // counted as coming until it first waits
    for (;;) {
        job next;
        {
            std::unique_lock<std::mutex> guard(lock_);
            if (fresh) --coming_;
            fresh = false;
            ++idle_;
            ready_.wait(guard, [&] { return closing_ || !queue_.empty(); });
            --idle_;
            if (closing_) return;
            next = std::move(queue_.front());
            queue_.pop_front();
        }
        try {
            // A job that cannot get memory hands its work back (failed).
            heap_fallback_scope fallback;
            next.run();
        } catch (...) {
            next.failed(std::current_exception());
        }
    }
}
