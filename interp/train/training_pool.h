// The threads that train trees ahead: a fixed set of threads taking jobs
// from one queue, first in first out.
//
// A job that throws does not end the program: its exception is handed to
// the job's own `failed` call on the thread that ran it, and the thread
// takes the next job. A thread that the system cannot start, or that finds
// no memory for its thread data as it starts, counts as a shortage of
// memory: the pool runs with the threads it got.
//
// Thread-safety: submit and the destructor belong to the thread that made
// the pool; a job's calls run on a pool thread, never two at once for one
// job.
#pragma once

#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

class training_pool {
public:
    struct job {
        std::function<void()> run;
        // Called instead of the rest of `run` when it throws; must not throw.
        std::function<void(std::exception_ptr)> failed;
    };

    // Starts up to `threads` threads, with the stop signals (SIGINT,
    // SIGTERM, SIGHUP) blocked so that they go to the calling thread; fewer
    // when the system gives fewer, possibly none.
    explicit training_pool(int threads);
    // Drops the jobs not begun and waits for those running to return.
    ~training_pool();
    training_pool(const training_pool&) = delete;
    training_pool& operator=(const training_pool&) = delete;

    // The threads that run.
    int threads() const { return static_cast<int>(threads_.size()); }

    // Queues `j` behind the jobs queued before it.
    void submit(job j);

    // For tests: called on the calling thread before each thread is
    // started; throwing std::system_error stands for a thread that the
    // system cannot start.
    static void (*before_thread_start)();

private:
    void serve();

    std::mutex lock_;
    std::condition_variable ready_;
    std::deque<job> queue_;  // under lock_
    bool closing_ = false;   // under lock_
    std::vector<std::thread> threads_;
};
