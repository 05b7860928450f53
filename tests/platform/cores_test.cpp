#include "platform/cores.h"

#include <gtest/gtest.h>
#include <sched.h>

#include <thread>

// The count follows the affinity, not the machine: a thread held to one
// core sees one.
TEST(AvailableCores, AreTheCoresOfTheAffinity) {
    std::thread([] {
        cpu_set_t all;
        ASSERT_EQ(sched_getaffinity(0, sizeof all, &all), 0);
        EXPECT_EQ(platform_available_cores(), CPU_COUNT(&all));
        int first = 0;
        while (!CPU_ISSET(first, &all)) ++first;
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(first, &one);
        ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
        EXPECT_EQ(platform_available_cores(), 1);
    }).join();
}
