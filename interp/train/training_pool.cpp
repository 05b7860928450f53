// The threads that train trees ahead.
#include "interp/train/training_pool.h"

#include <algorithm>
#include <cstdlib>
#include <exception>
#include <memory>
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
    threads_.reserve(static_cast<size_t>(std::max(most_, 0)));
    for (int i = 0; i < threads; ++i)
        if (!start_thread(true)) break;
}

// One more thread, with the stop signals held back for good; false, and no
// more growth, when the system gives none. A thread that cannot be had is a
// shortage met here, not the end of qz. With `wait`, the thread's start is
// waited for, and one that finds no memory for its thread data counts as
// not started; without, such a thread ends at once and ends the growth, and
// the jobs are left to the threads there are.
bool training_pool::start_thread(bool wait) {
    // The pool's threads never take a stop signal: the main thread does.
    stop_signals_held held;
    try {
        heap_fallback_scope fallback;
        if (before_thread_start) before_thread_start();
        auto started = std::make_shared<int>(0);  // under lock_: 1 the thread has its data, -1 it has none
        {
            std::lock_guard<std::mutex> guard(lock_);
            ++coming_;
        }
        try {
            threads_.emplace_back([this, started] {
                const bool ready = take_thread_data();
                {
                    std::lock_guard<std::mutex> guard(lock_);
                    *started = ready ? 1 : -1;
                    if (!ready) {
                        --coming_;
                        short_ = true;
                    }
                }
                ready_.notify_all();
                if (ready) serve();
            });
        } catch (...) {
            std::lock_guard<std::mutex> guard(lock_);
            --coming_;
            throw;
        }
        if (!wait) return true;
        std::unique_lock<std::mutex> guard(lock_);
        ready_.wait(guard, [&started] { return *started != 0; });
        if (*started > 0) return true;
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

training_pool::~training_pool() {
    {
        std::lock_guard<std::mutex> guard(lock_);
        closing_ = true;
        queue_.clear();
    }
    ready_.notify_all();
    for (std::thread& thread : threads_) thread.join();
}

void training_pool::submit(job j) {
    bool more = false;
    {
        std::lock_guard<std::mutex> guard(lock_);
        queue_.push_back(std::move(j));
        if (short_) most_ = threads();
        more = queue_.size() > static_cast<size_t>(idle_ + coming_) && threads() < most_;
    }
    ready_.notify_one();
    if (more) start_thread(false);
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
