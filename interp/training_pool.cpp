// The threads that train trees ahead.
#include "interp/training_pool.h"

#include <new>
#include <system_error>
#include <utility>

#include "platform/heap_shortage.h"
#include "platform/stop_signals.h"

void (*training_pool::before_thread_start)() = nullptr;

training_pool::training_pool(int threads) {
    // The pool's threads never take a stop signal: the main thread does.
    stop_signals_held held;
    try {
        // A thread that cannot be had is a shortage met here, not the end of qz.
        heap_fallback_scope fallback;
        for (int i = 0; i < threads; ++i) {
            if (before_thread_start) before_thread_start();
            threads_.emplace_back([this] { serve(); });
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
