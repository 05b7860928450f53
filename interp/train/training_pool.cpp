// The threads that train trees ahead.
#include "interp/train/training_pool.h"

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

training_pool::training_pool(int threads) {
    // The pool's threads never take a stop signal: the main thread does.
    stop_signals_held held;
    try {
        // A thread that cannot be had is a shortage met here, not the end of qz.
        heap_fallback_scope fallback;
        threads_.reserve(static_cast<size_t>(threads > 0 ? threads : 0));
        for (int i = 0; i < threads; ++i) {
            if (before_thread_start) before_thread_start();
            int started = 0;  // under lock_: 1 the thread has its data, -1 it has none
            threads_.emplace_back([this, &started] {
                const bool ready = take_thread_data();
                {
                    std::lock_guard<std::mutex> guard(lock_);
                    started = ready ? 1 : -1;
                }
                ready_.notify_all();
                if (ready) serve();
            });
            std::unique_lock<std::mutex> guard(lock_);
            ready_.wait(guard, [&started] { return started != 0; });
            if (started < 0) {
                guard.unlock();
                threads_.back().join();
                threads_.pop_back();
                break;
            }
        }
    } catch (const std::system_error&) {
        // Fewer threads than asked for.
    } catch (const std::bad_alloc&) {
        // Likewise.
    }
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
    {
        std::lock_guard<std::mutex> guard(lock_);
        queue_.push_back(std::move(j));
    }
    ready_.notify_one();
}

void training_pool::serve() {
    for (;;) {
        job next;
        {
            std::unique_lock<std::mutex> guard(lock_);
            ready_.wait(guard, [&] { return closing_ || !queue_.empty(); });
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
