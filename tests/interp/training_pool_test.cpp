// The pool's own promises: jobs in order, a job that throws handed to its
// failed call with the thread going on, threads that cannot start.
#include "interp/train/training_pool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <new>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <vector>

namespace {

// Polls about once a millisecond and gives up after 5000 tries. It reports no timeout itself: the
// checks after the pool's scope show a count that fell short.
void wait_for(const std::atomic<int>& count, int value) {
    for (int i = 0; i < 5000 && count.load() < value; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

TEST(TrainingPool, OneThreadRunsJobsInTheOrderQueued) {
    std::vector<int> order;
    std::atomic<int> done{0};
    {
        training_pool pool(1);
        ASSERT_EQ(pool.threads(), 1);
        for (int i = 0; i < 5; ++i)
            pool.submit({[&, i] {
                             // One thread writes order, so it needs no lock. The push comes before
                             // the count goes up, so once wait_for has read 5 all five entries are
                             // in place.
                             order.push_back(i);
                             ++done;
                         },
                         [](std::exception_ptr) {}});
        wait_for(done, 5);
    }
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
}

TEST(TrainingPool, AJobThatThrowsGoesToItsFailedCallAndTheThreadGoesOn) {
    std::atomic<int> failed{0}, ran{0}, bad_alloc_seen{0};
    {
        training_pool pool(2);
        for (int i = 0; i < 6; ++i)
            pool.submit({[&, i] {
                             // Jobs 0, 2 and 4 throw and jobs 1, 3 and 5 count themselves, so both
                             // sides come to 3.
                             if (i % 2 == 0) throw std::bad_alloc();
                             ++ran;
                         },
                         [&](std::exception_ptr e) {
                             try {
                                 std::rethrow_exception(e);
                             } catch (const std::bad_alloc&) {
                                 ++bad_alloc_seen;
                             }
                             // Raised last, so a failed count of 3 means bad_alloc_seen is already
                             // settled.
                             ++failed;
                         }});
        wait_for(ran, 3);
        wait_for(failed, 3);
    }
    EXPECT_EQ(ran, 3);
    EXPECT_EQ(failed, 3);
    EXPECT_EQ(bad_alloc_seen, 3);
}

TEST(TrainingPool, ThreadsThatCannotStartLeaveFewerOrNone) {
    static int starts_left;
    training_pool::before_thread_start = [] {
        // With 2 allowed, the calls see 2, 1 and then 0, and the third throws; with 0 the first
        // one does.
        if (starts_left-- <= 0) throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    };
    for (int allowed : {0, 2}) {
        starts_left = allowed;
        training_pool pool(4);
        EXPECT_EQ(pool.threads(), allowed);
    }
    // The hook is static and outlives this test, so it is cleared for pools made later.
    training_pool::before_thread_start = nullptr;
}

// A pool that may grow starts a thread only for a job that finds every
// thread busy, never past its most; a thread that cannot start leaves the
// jobs to the threads there are.
TEST(TrainingPool, AGrowingPoolStartsAThreadOnlyForAJobThatFindsEveryThreadBusy) {
    static int starts_left;
    training_pool::before_thread_start = [] {
        if (starts_left-- <= 0) throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    };
    struct fixture {
        int starts;   // threads the system gives
        int threads;  // the pool's threads once four jobs wait at once
    };
    for (const fixture f : {fixture{100, 3}, fixture{1, 1}}) {
        SCOPED_TRACE(f.starts);
        starts_left = f.starts;
        std::atomic<int> running{0}, done{0};
        std::atomic<bool> release{false};
        {
            training_pool pool(1, 3);
            ASSERT_EQ(pool.threads(), 1);
            // One job at a time: the first thread takes each in turn.
            for (int i = 0; i < 3; ++i) {
                pool.submit({[&] { ++done; }, [](std::exception_ptr) {}});
                wait_for(done, i + 1);
                // The thread waits for a job again before the next comes.
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
            EXPECT_EQ(pool.threads(), 1);
            // Jobs that hold their threads: each finds every thread busy.
            for (int i = 0; i < 4; ++i) {
                pool.submit({[&] {
                                 ++running;
                                 while (!release) std::this_thread::yield();
                                 ++done;
                             },
                             [](std::exception_ptr) {}});
                wait_for(running, std::min(i + 1, f.threads));
            }
            // Time for a thread too many to start, were one asked.
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            EXPECT_EQ(running, f.threads);
            EXPECT_EQ(pool.threads(), f.threads);
            release = true;
            wait_for(done, 7);
        }
        EXPECT_EQ(done, 7);
    }
    training_pool::before_thread_start = nullptr;
}

// The threads started ahead of the jobs are as many as the pool may have,
// and the jobs that come find them.
TEST(TrainingPool, TheRestStartsEveryThreadThePoolMayHave) {
    std::atomic<int> running{0}, done{0};
    std::atomic<bool> release{false};
    {
        training_pool pool(1, 3);
        pool.start_the_rest();
        EXPECT_EQ(pool.threads(), 3);
        for (int i = 0; i < 4; ++i)
            pool.submit({[&] {
                             ++running;
                             while (!release) std::this_thread::yield();
                             ++done;
                         },
                         [](std::exception_ptr) {}});
        wait_for(running, 3);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        EXPECT_EQ(running, 3);
        EXPECT_EQ(pool.threads(), 3);
        release = true;
        wait_for(done, 4);
    }
    EXPECT_EQ(done, 4);
}

TEST(TrainingPool, JobsNotBegunAreDroppedAtTheEnd) {
    std::atomic<int> ran{0};
    std::atomic<bool> release{false};
    std::thread releaser;
    {
        training_pool pool(1);
        pool.submit({[&] {
                         while (!release) std::this_thread::yield();
                         ++ran;
                     },
                     [](std::exception_ptr) {}});
        for (int i = 0; i < 3; ++i) pool.submit({[&] { ++ran; }, [](std::exception_ptr) {}});
        // This thread goes on to close the pool, so another one has to let the first job go. The
        // 20 ms make it likely that closing starts while that job still holds the only thread.
        releaser = std::thread([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            release = true;
        });
    }
    releaser.join();
    // The first job may or may not have begun when the pool closed; none queued behind it ran.
    EXPECT_LE(ran, 1);
}

}  // namespace
