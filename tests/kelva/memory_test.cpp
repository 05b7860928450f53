// Library memory: first fit over the block table, blocks given back with
// their last piece, zero fill, and the refusals.
#include <gtest/gtest.h>

#include <malloc.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "kelva/kelva.h"
#include "kelva/kelva_internal.h"
#include "kelva/memory.h"
#include "kelva/reset.h"

namespace {

// Fills block 0 with pieces of `size` until the next one lands elsewhere.
std::vector<void*> fill_block_zero(uint16_t size) {
    std::vector<void*> pieces;
    for (;;) {
        void* p = kelva_mem_alloc(0x42, size);
        EXPECT_NE(p, nullptr);
        if (kelva_mem_slot_of(p) != 0) {
            kelva_mem_free(p);
            return pieces;
        }
        pieces.push_back(p);
    }
}

}  // namespace

TEST(LibraryMemory, SmallRequestsFillBlockZeroThenOpenBlockOne) {
    void* first = kelva_mem_alloc(0x42, 100);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(kelva_mem_slot_of(first), 0);
    EXPECT_LE(kelva_mem_free_bytes(0), kelva_mem_heap_size - 100);
    EXPECT_FALSE(kelva_mem_slot_open(1));

    std::vector<void*> pieces{first};
    void* next = nullptr;
    for (;;) {
        next = kelva_mem_alloc(0x42, 4000);
        ASSERT_NE(next, nullptr);
        if (kelva_mem_slot_of(next) != 0) break;
        pieces.push_back(next);
    }
    EXPECT_EQ(kelva_mem_slot_of(next), 1);
    EXPECT_EQ(pieces.size(), 17u);  // 100 + 16 * 4000 fit in 65,520 bytes; a 17th 4000 does not

    // A small request still goes to block 0, the lowest with room.
    void* small = kelva_mem_alloc(0x42, 16);
    EXPECT_EQ(kelva_mem_slot_of(small), 0);
}

TEST(LibraryMemory, FreeCounterFollowsTheActualSizeAndComesBackWhole) {
    void* a = kelva_mem_alloc(0x42, 3);
    void* b = kelva_mem_alloc(0x42, 100);
    uint16_t after_both = kelva_mem_free_bytes(0);
    EXPECT_LE(after_both, kelva_mem_heap_size - 103);
    kelva_mem_free(a);
    EXPECT_GT(kelva_mem_free_bytes(0), after_both);
    EXPECT_TRUE(kelva_mem_slot_open(0));
    kelva_mem_free(b);
    EXPECT_FALSE(kelva_mem_slot_open(0));  // the last piece took the block with it
    EXPECT_EQ(kelva_mem_free_bytes(0), 0);
}

TEST(LibraryMemory, BlockGivenBackOnlyWithItsLastPieceInAnyOrder) {
    std::vector<void*> pieces = fill_block_zero(1000);
    void* in_one = kelva_mem_alloc(0x42, 1000);
    ASSERT_EQ(kelva_mem_slot_of(in_one), 1);

    // Release block 0's pieces out of order: evens, then odds backwards.
    for (size_t i = 0; i < pieces.size(); i += 2) kelva_mem_free(pieces[i]);
    EXPECT_TRUE(kelva_mem_slot_open(0));
    std::vector<void*> odds;
    for (size_t i = 1; i < pieces.size(); i += 2) odds.push_back(pieces[i]);
    while (!odds.empty()) {
        EXPECT_TRUE(kelva_mem_slot_open(0));
        kelva_mem_free(odds.back());
        odds.pop_back();
    }
    EXPECT_FALSE(kelva_mem_slot_open(0));
    EXPECT_TRUE(kelva_mem_slot_open(1));

    // The emptied slot is reused by the next request that reaches it.
    void* again = kelva_mem_alloc(0x42, 50000);
    EXPECT_EQ(kelva_mem_slot_of(again), 0);
    EXPECT_EQ(kelva_mem_free(again), nullptr);
    EXPECT_EQ(kelva_mem_free(in_one), nullptr);
}

TEST(LibraryMemory, FreedSpaceIsReusedZeroFilledAndCoalesced) {
    void* a = kelva_mem_alloc(0x42, 20000);
    void* b = kelva_mem_alloc(0x42, 20000);
    void* c = kelva_mem_alloc(0x42, 20000);
    void* keep = kelva_mem_alloc(0x42, 8);
    for (void* p : {a, b, c}) std::memset(p, 0xAB, 20000);
    kelva_mem_free(a);
    kelva_mem_free(b);
    // a and b together make room for one 40,000-byte piece in block 0.
    auto* big = static_cast<uint8_t*>(kelva_mem_alloc(0x42, 40000));
    ASSERT_NE(big, nullptr);
    EXPECT_EQ(kelva_mem_slot_of(big), 0);
    for (int i = 0; i < 40000; ++i) ASSERT_EQ(big[i], 0) << i;
    kelva_mem_free(big);
    kelva_mem_free(c);
    kelva_mem_free(keep);
    EXPECT_FALSE(kelva_mem_slot_open(0));
}

TEST(LibraryMemory, Refusals) {
    EXPECT_EQ(kelva_mem_alloc(0x42, 65521), nullptr);
    EXPECT_EQ(kelva_mem_alloc(0x42, 65535), nullptr);
    EXPECT_FALSE(kelva_mem_slot_open(0));  // no block opened for them
    // 65,520 bytes never passes the counter test of any block.
    EXPECT_EQ(kelva_mem_alloc(0x42, 65520), nullptr);
    // Pointers the manager did not hand out come back unchanged.
    int local = 0;
    EXPECT_EQ(kelva_mem_free(nullptr), nullptr);
    EXPECT_EQ(kelva_mem_free(&local), &local);
    auto* p = static_cast<uint8_t*>(kelva_mem_alloc(0x42, 64));
    EXPECT_EQ(kelva_mem_free(p + 8), p + 8);  // inside a block, but no piece starts there
    EXPECT_EQ(kelva_mem_free(p), nullptr);
    EXPECT_EQ(kelva_mem_free(p), p);  // already released
}

TEST(LibraryMemory, FullTableRefusesWithoutChangingCounters) {
    std::vector<void*> pieces;
    for (int i = 0; i < kelva_mem_slot_count; ++i) {
        void* p = kelva_mem_alloc(0x42, 40000);
        ASSERT_NE(p, nullptr);
        ASSERT_EQ(kelva_mem_slot_of(p), i);
        pieces.push_back(p);
    }
    std::vector<uint16_t> before;
    for (int i = 0; i < kelva_mem_slot_count; ++i) before.push_back(kelva_mem_free_bytes(i));
    EXPECT_EQ(kelva_mem_alloc(0x42, 30000), nullptr);
    for (int i = 0; i < kelva_mem_slot_count; ++i) EXPECT_EQ(kelva_mem_free_bytes(i), before[i]);
    // Smaller requests still fit beside the big pieces.
    void* small = kelva_mem_alloc(0x42, 20000);
    EXPECT_EQ(kelva_mem_slot_of(small), 0);
    kelva_mem_free(small);
    for (void* p : pieces) kelva_mem_free(p);
    for (int i = 0; i < kelva_mem_slot_count; ++i) EXPECT_FALSE(kelva_mem_slot_open(i));
}

TEST(LibraryMemory, LargerTotalOpensMoreBlocksFirstFitAndCountsHeapArrays) {
    kelva_mem_set_total(100);  // never below the default 256 blocks
    EXPECT_EQ(kelva_mem_total(), size_t{kelva_mem_slot_count} * 65536);
    EXPECT_EQ(kelva_mem_extent(), "256 blocks of 64 KB");
    EXPECT_EQ(kelva_mem_array_room(), SIZE_MAX);  // heap arrays stand beside the default blocks

    const int blocks = 300;
    kelva_mem_set_total(size_t{blocks} * 65536);
    EXPECT_EQ(kelva_mem_extent(), "300 blocks of 64 KB");
    std::vector<void*> pieces;
    for (int i = 0; i < blocks; ++i) {
        void* p = kelva_mem_alloc(0x42, 40000);
        ASSERT_NE(p, nullptr);
        ASSERT_EQ(kelva_mem_slot_of(p), i);
        pieces.push_back(p);
    }
    EXPECT_EQ(kelva_mem_alloc(0x42, 30000), nullptr);
    EXPECT_EQ(kelva_mem_exhausted_text(), "out of library memory: all 300 blocks of 64 KB are in use");
    EXPECT_EQ(kelva_mem_in_use(), size_t{blocks} * 65536);
    // An emptied slot is the first with room again; smaller pieces still
    // go to block 0.
    kelva_mem_free(pieces[270]);
    pieces[270] = kelva_mem_alloc(0x42, 40000);
    EXPECT_EQ(kelva_mem_slot_of(pieces[270]), 270);
    void* small = kelva_mem_alloc(0x42, 20000);
    EXPECT_EQ(kelva_mem_slot_of(small), 0);
    kelva_mem_free(small);
    for (void* p : pieces) kelva_mem_free(p);
    EXPECT_EQ(kelva_mem_in_use(), 0u);

    // An array past a piece lives on the heap and counts toward the total.
    auto* array = static_cast<uint8_t*>(kelva_take_array(100000, 4));
    ASSERT_NE(array, nullptr);
    EXPECT_EQ(kelva_mem_slot_of(array), -1);
    EXPECT_EQ(array[399999], 0);
    EXPECT_EQ(kelva_mem_in_use(), 400000u);
    EXPECT_EQ(kelva_mem_array_room(), size_t{blocks} * 65536 - 400000);
    kelva_release_records(array);
    EXPECT_EQ(kelva_mem_in_use(), 0u);
}

#if defined(QZ_SANITIZE) && defined(__SANITIZE_ADDRESS__)
TEST(LibraryMemoryDeathTest, OverrunInsideABlockIsCaught) {
    auto* p = static_cast<uint8_t*>(kelva_mem_alloc(0x42, 3));
    EXPECT_DEATH(p[3] = 1, "AddressSanitizer");
    kelva_mem_free(p);
}
#endif

TEST(LibraryMemoryNote, NamesTheInnermostPurposeAndItsLimitOrTheRefusal) {
    EXPECT_EQ(kelva_mem_alloc(0x42, 65521), nullptr);
    EXPECT_EQ(kelva_mem_exhausted_text(), "out of library memory: 65521 bytes in one piece, where a block holds 65520");
    {
        kelva_mem_purpose outer("the trees", "256 blocks of 64 KB hold about 10 trees");
        EXPECT_EQ(kelva_mem_exhausted_text(), "out of library memory making the trees: 256 blocks of 64 KB hold about 10 trees");
        {
            kelva_mem_purpose inner("the codes");
            EXPECT_EQ(kelva_mem_exhausted_text(),
                      "out of library memory making the codes: 65521 bytes in one piece, where a block holds 65520");
        }
        EXPECT_EQ(kelva_mem_exhausted_text(), "out of library memory making the trees: 256 blocks of 64 KB hold about 10 trees");
    }
    EXPECT_EQ(kelva_mem_capacity(65520), 256);
}

// A total far past the machine's memory costs nothing until it is used;
// blocks past the first index of slots are still taken first fit.
TEST(LibraryMemory, AHugeTotalCostsOnlyWhatIsUsed) {
    const size_t heap_before = mallinfo2().uordblks;
    kelva_mem_set_total(size_t{1} << 50);
    EXPECT_EQ(kelva_mem_extent(), "17179869184 blocks of 64 KB");
    EXPECT_LT(mallinfo2().uordblks, heap_before + (size_t{1} << 20));

    const int blocks = 1100;
    std::vector<void*> pieces;
    for (int i = 0; i < blocks; ++i) {
        void* p = kelva_mem_alloc(0x42, 40000);
        ASSERT_NE(p, nullptr);
        ASSERT_EQ(kelva_mem_slot_of(p), i);
        pieces.push_back(p);
    }
    for (int slot : {1050, 3}) {
        kelva_mem_free(pieces[slot]);
        pieces[slot] = kelva_mem_alloc(0x42, 40000);
        EXPECT_EQ(kelva_mem_slot_of(pieces[slot]), slot);
    }
    void* small = kelva_mem_alloc(0x42, 20000);
    EXPECT_EQ(kelva_mem_slot_of(small), 0);
    kelva_mem_free(small);
    for (void* p : pieces) kelva_mem_free(p);
    EXPECT_EQ(kelva_mem_in_use(), 0u);
}

// A batch of releases leaves library memory as the same releases one at a
// time: every block's pieces and free runs, the blocks given back, and where
// the next requests land (the counters the search tests). Pieces in address
// order and shuffled, most or all of them (whole blocks emptied), with null,
// a piece given twice, a pointer inside a piece and memory of no block
// passed over.
TEST(LibraryMemory, AReleaseBatchLeavesWhatReleasesOneAtATimeLeave) {
    struct release {
        unsigned seed;
        int pieces;
        int kept_in;  // one piece in this many stays; 0: none stays
        bool shuffled;
        unsigned sizes;  // pieces of 0 .. sizes - 1 bytes: of small ones, a block holds thousands
    };
    for (const release& r : std::vector<release>{{1, 3000, 3, false, 400}, {2, 3000, 5, true, 400},
                                                 {3, 800, 0, true, 400}, {4, 4000, 0, false, 400},
                                                 {5, 50, 2, true, 400}, {6, 20000, 3, true, 24},
                                                 {7, 9000, 0, false, 16}}) {
        std::string layouts[2];
        for (int way = 0; way < 2; ++way) {
            kelva_mem_release_all();
            std::mt19937 draw(r.seed);
            std::vector<void*> pieces;
            for (int i = 0; i < r.pieces; ++i) pieces.push_back(kelva_mem_take(static_cast<uint16_t>(draw() % r.sizes)));
            std::vector<void*> given;
            for (void* p : pieces)
                if (r.kept_in == 0 || draw() % r.kept_in != 0) given.push_back(p);
            if (r.shuffled) std::shuffle(given.begin(), given.end(), draw);
            int outside = 0;
            given.insert(given.begin() + given.size() / 2, {nullptr, given[0], static_cast<char*>(pieces[1]) + 8,
                                                            &outside});
            if (way == 0) {
                for (void* p : given) kelva_mem_free(p);
            } else {
                kelva_mem_release_batch batch;
                for (void* p : given) batch.free(p);
            }
            layouts[way] = kelva_mem_layout();
            for (int i = 0; i < 40; ++i) kelva_mem_take(static_cast<uint16_t>(draw() % 3000));
            layouts[way] += "then\n" + kelva_mem_layout();
        }
        EXPECT_EQ(layouts[0], layouts[1]) << "release " << r.seed;
    }
}
