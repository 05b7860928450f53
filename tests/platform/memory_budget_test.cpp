// The run's memory budget: a share of the machine, or the size set.
#include "platform/memory_budget.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <vector>

TEST(MemoryBudget, IsASetSizeOrAShareOfTheAddressSpaceLimit) {
    platform_set_memory_budget(123456789);
    EXPECT_EQ(platform_memory_budget(), 123456789u);
    // Zero drops the set size, so the later call works out a share again.
    platform_set_memory_budget(0);

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "a sanitizer's shadow memory does not fit under an address-space limit";
#endif
    rlimit old{};
    ASSERT_EQ(getrlimit(RLIMIT_AS, &old), 0);
    rlimit tight = old;
    tight.rlim_cur = rlim_t{1} << 40;  // 1 TiB: above any machine here, below infinity
    // The soft limit cannot be raised above the hard one, so a lower hard limit skips the test.
    if (old.rlim_max != RLIM_INFINITY && old.rlim_max < tight.rlim_cur) GTEST_SKIP();
    ASSERT_EQ(setrlimit(RLIMIT_AS, &tight), 0);
    std::size_t budget = platform_memory_budget();
    // The limit holds for the whole process, so it is put back before anything is checked.
    ASSERT_EQ(setrlimit(RLIMIT_AS, &old), 0);
    // At most a quarter: 2^40 / 4 is 2^38 bytes, 256 GiB.
    EXPECT_LE(budget, (std::size_t{1} << 40) / 4);
    EXPECT_GE(budget, std::size_t{8} << 20);
}

TEST(MemoryBudget, TheResidentSizeGrowsWithTouchedMemory) {
    const std::size_t before = platform_resident_bytes();
    EXPECT_GT(before, 0u);
    // Filling with ones writes to every page, which makes the 64 MiB resident.
    std::vector<char> touched(64u << 20, 1);
    const std::size_t during = platform_resident_bytes();
    // Asking for 48 of the 64 MiB leaves 16 MiB of slack for pages given back meanwhile.
    EXPECT_GE(during, before + (48u << 20)) << touched[12345];
}
