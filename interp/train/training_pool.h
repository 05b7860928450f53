// The threads that train trees ahead: threads taking jobs from one queue,
// first in first out. A pool may start with fewer threads than it may have
// and start the others on a starter thread of its own, which the owner
// does not wait for: all at once (start_the_rest), or as jobs come, a job
// queued while every thread is busy asking for one more.
//
// A job that throws does not end the program: its exception is handed to
// the job's own `failed` call on the thread that ran it, and the thread
// takes the next job. A thread that the system cannot start, or that finds
// no memory for its thread data as it starts, counts as a shortage of
// memory: the pool runs with the threads it got.
//
// Thread-safety: submit, threads, most and the destructor belong to the
// thread that made the pool; a job's calls run on a pool thread, never two
// at once for one job.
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
    explicit training_pool(int threads) : training_pool(threads, threads) {}
    // Starts up to `threads` threads now and, as jobs come, more up to
    // `most` in all. A thread that cannot start as a job comes (or that
    // finds no memory for its thread data and ends at once) ends the
    // growth: the jobs wait for the threads there are, none only when none
    // started here. The threads started here are waited for; those started
    // for a job are started by a thread of the pool's own, so that a
    // submit costs its caller no thread's start.
    training_pool(int threads, int most);
    // Drops the jobs not begun and waits for those running to return.
    ~training_pool();
    training_pool(const training_pool&) = delete;
    training_pool& operator=(const training_pool&) = delete;

    // The threads started or asked of the pool's starter (one started for a
    // job may have ended at once for want of memory).
    int threads() const;
    // The threads it may have: those that run and those that jobs may
    // still start.
    int most() const { return most_; }

    // Starts, on the pool's starter, the threads it may still have, so that
    // they wait for jobs before any comes.
    void start_the_rest();

    // Queues `j` behind the jobs queued before it; starts a thread for it
    // when every thread is busy and the pool may have more.
    void submit(job j);

    // For tests: called before each thread is started, on the thread that
    // starts it (the pool's starter for one started for a job); throwing
    // std::system_error stands for a thread that the system cannot start.
    static void (*before_thread_start)();

private:
    bool start_thread();
    void start_asked();
    void ask_starter();
    void serve();

    mutable std::mutex lock_;
    std::condition_variable ready_;  // a job, a thread's start or the end
    std::condition_variable grow_;   // the starter's: a thread asked, or the end
    std::deque<job> queue_;  // under lock_
    bool closing_ = false;   // under lock_
    int idle_ = 0;           // under lock_: threads waiting for a job
    int coming_ = 0;         // under lock_: threads started or asked, not yet waiting for a job
    int growing_ = 0;        // under lock_: threads asked of the starter, started or not
    int asked_ = 0;          // under lock_: of those, the ones the starter has yet to start
    bool short_ = false;     // under lock_: a thread could not be had; no more are asked
    int most_ = 0;           // the owner's: threads the pool may have
    std::vector<std::thread> threads_;  // the owner's: those started here
    std::vector<std::thread> grown_;    // under lock_: those the starter started
    std::thread starter_;               // the owner's
};
