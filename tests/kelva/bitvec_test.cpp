// Bit vectors: layout, the ten operations, and the assertions.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "kelva/kelva.h"
#include "kelva/kelva_internal.h"
#include "kelva/memory.h"
#include "kelva/reset.h"
#include "platform/recording.h"
#include "tests/support/message_box.h"

namespace {

// Takes one byte per bit, element i becoming bit i. The caller deletes the result.
bitvec* from(const std::vector<uint8_t>& bits) {
    return bitvec_from_bytes(bits.data(), static_cast<int16_t>(bits.size()));
}

// Gives the text bitvec_write produces. The buffer starts zeroed, so the text ends properly as
// long as it is under 256 characters, and fclose flushes it before it is read.
std::string written(const bitvec* v) {
    char buffer[256] = {};
    FILE* f = fmemopen(buffer, sizeof buffer, "w");
    EXPECT_EQ(bitvec_write(f, v), 0);
    fclose(f);
    return buffer;
}

}  // namespace

TEST(Bitvec, StorageLayout) {
    bitvec* one = bitvec_new(1);
    EXPECT_EQ(one->length, 1);
    EXPECT_EQ(one->bits[0], 0);
    bitvec* nine = bitvec_new(9);
    bitvec_put(8, nine, 1);
    EXPECT_EQ(nine->bits[0], 0x00);
    EXPECT_EQ(nine->bits[1], 0x01);  // bit 8 is bit 0 of the second byte
    bitvec_put(8, nine, 0);
    EXPECT_EQ(nine->bits[1], 0x00);

    bitvec* v = from({1, 0, 1, 1, 0, 0, 0, 0, 1});
    // Bits fill a byte from its lowest end: indexes 0, 2 and 3 give 1 + 4 + 8 = 0x0D, and index 8
    // falls into the next byte.
    EXPECT_EQ(v->bits[0], 0x0D);
    EXPECT_EQ(v->bits[1], 0x01);
    EXPECT_EQ(written(v), "101100001");
    for (bitvec* x : {one, nine, v}) bitvec_delete(x);
}

TEST(Bitvec, PutAndGet) {
    bitvec* v = bitvec_new(12);
    bitvec_put(3, v, 5);  // any non-zero value sets the bit
    EXPECT_EQ(bitvec_get(3, v), 1);
    EXPECT_EQ(v->bits[0], 0x08);
    bitvec_put(11, v, -1);
    EXPECT_EQ(bitvec_get(11, v), 1);  // exactly 1, never the mask
    EXPECT_EQ(bitvec_get(10, v), 0);
    bitvec copy = *v;  // a copied record shares the storage
    bitvec_put(0, v, 1);
    EXPECT_EQ(bitvec_get(0, &copy), 1);
    // Only v is deleted, because copy points at the same storage.
    bitvec_delete(v);
}

TEST(Bitvec, JoinConcatenatesInArrayOrder) {
    bitvec* a = from({1, 0});
    bitvec* b = from({0, 1, 1});
    bitvec* parts[] = {a, b};
    bitvec* j = bitvec_join(2, parts);
    EXPECT_EQ(j->length, 5);
    EXPECT_EQ(written(j), "10011");
    // "10011" sets indexes 0, 3 and 4, so 1 + 8 + 16 = 0x19.
    EXPECT_EQ(j->bits[0], 0x19);  // nothing set past the length
    for (bitvec* x : {a, b, j}) bitvec_delete(x);
}

// Vectors of every length about a byte's edge, joined in twos and threes:
// each bit lands in its place, nothing is set past the length, and the
// joined storage sits where the one-byte-per-bit scratch of the join has
// always put it in library memory.
TEST(Bitvec, JoinOfLengthsAboutByteEdges) {
    const std::vector<int> lengths = {1, 3, 7, 8, 9, 15, 16, 17, 63, 64, 65};
    std::vector<std::vector<int>> joins;
    for (int a : lengths)
        for (int b : lengths) joins.push_back({a, b});
    joins.push_back({5, 8, 13});
    joins.push_back({64, 1, 7, 9});
    unsigned seed = 7;
    for (const std::vector<int>& join : joins) {
        std::vector<uint8_t> expected;
        std::vector<bitvec*> parts;
        for (int length : join) {
            std::vector<uint8_t> bits(static_cast<size_t>(length));
            for (uint8_t& bit : bits) bit = (seed = seed * 1103515245u + 12345u) >> 16 & 1;
            parts.push_back(from(bits));
            expected.insert(expected.end(), bits.begin(), bits.end());
        }
        const auto total = static_cast<int16_t>(expected.size());
        // Where the old join's pieces fall: the scratch, then the record and its storage.
        void* scratch = kelva_mem_take(static_cast<uint16_t>(total));
        void* record = kelva_mem_take(sizeof(bitvec));
        void* storage = kelva_mem_take(static_cast<uint16_t>((total + 7) / 8));
        for (void* piece : {scratch, record, storage}) kelva_mem_free(piece);

        bitvec* j = bitvec_join(static_cast<int16_t>(parts.size()), parts.data());
        ASSERT_EQ(j->length, total);
        EXPECT_EQ(static_cast<void*>(j->bits), storage) << join.size() << " parts from " << join[0];
        bitvec* want = from(expected);
        EXPECT_EQ(bitvec_same(j, want), 1) << join.size() << " parts from " << join[0] << ", " << join[1];
        for (bitvec* x : parts) bitvec_delete(x);
        bitvec_delete(j);
        bitvec_delete(want);
    }
}

namespace {

// Library memory in a state of holes: pieces of `seed`'s sizes taken until
// about `bytes` are in use, every other one of them given back unless
// `full`, and vectors of the encoding's shapes (8 and 1 bits) among them.
std::vector<bitvec*> holes_and_vectors(unsigned seed, size_t bytes, bool full) {
    kelva_mem_release_all();
    std::mt19937 draw(seed);
    std::vector<void*> pieces;
    std::vector<bitvec*> vectors;
    for (size_t used = 0; used < bytes;) {
        const auto size = static_cast<uint16_t>(draw() % 200);
        pieces.push_back(kelva_mem_take(size));
        used += size;
        if (draw() % 8 == 0) vectors.push_back(bitvec_new(static_cast<int16_t>(draw() % 2 ? 8 : 1)));
    }
    for (bitvec* v : vectors)
        for (int16_t i = 0; i < v->length; ++i) bitvec_put(i, v, static_cast<int16_t>(draw() & 1));
    for (size_t i = draw() % 2; !full && i < pieces.size(); i += 2) kelva_mem_free(pieces[i]);
    return vectors;
}

}  // namespace

// Joining into a kept record (its storage placed, then its bits filled)
// leaves library memory as a join whose record is then given back: the
// same layout of every block after each join (the storage in the same
// place), from states where the scratch lands before, after or in the
// place the storage would take alone, and where a join must open a block.
TEST(Bitvec, AJoinIntoARecordLeavesLibraryMemoryAsAJoinGivingBackItsRecord) {
    struct state {
        unsigned seed;
        size_t bytes;
        bool full;    // no holes: the joins fill the last block and open the next
        uint16_t tail;  // when set, block 0 is filled up to this many bytes, and the first join is of 64 bits
    };
    // Of a tail of 88 bytes, a 64-bit join's scratch (64 bytes) and record
    // (16) leave 8, as many as its storage asks: the counter test, which
    // wants more room than the size, passes over the block.
    const std::vector<state> states = {{1, 2000, false, 0},  {2, 30000, false, 0}, {3, 65000, false, 0},
                                       {4, 70000, false, 0}, {5, 200000, false, 0}, {6, 500000, false, 0},
                                       {7, 64000, true, 0},  {8, 130000, true, 0},  {9, 2000, true, 88},
                                       {10, 2000, true, 96}};
    for (const state& st : states) {
        std::vector<std::string> layouts[2];
        std::vector<std::string> joined[2];
        for (int way = 0; way < 2; ++way) {
            std::vector<bitvec*> vectors = holes_and_vectors(st.seed, st.bytes, st.full);
            bitvec* eight = bitvec_new(8);
            vectors.push_back(eight);
            if (st.tail) kelva_mem_take(static_cast<uint16_t>(kelva_mem_free_bytes(0) - st.tail));
            std::mt19937 draw(st.seed + 100);
            std::vector<bitvec> kept(300);
            for (bitvec& into : kept) {
                // 19 vectors of 8 bits and one of 1, or a few of any shape.
                std::vector<bitvec*> parts;
                const size_t count = draw() % 3 == 0 ? 1 : draw() % 3 == 0 ? 19 : 1 + draw() % 4;
                for (size_t k = 0; k < count; ++k) parts.push_back(vectors[draw() % vectors.size()]);
                if (st.tail && &into == &kept[0]) parts.assign(8, eight);
                if (way == 0) {
                    bitvec* j = bitvec_join(static_cast<int16_t>(parts.size()), parts.data());
                    into = *j;
                    kelva_mem_free(j);
                } else {
                    if (bitvec_join_place(into, static_cast<int16_t>(parts.size()), parts.data()))
                        bitvec_join_fill(into, static_cast<int16_t>(parts.size()), parts.data());
                }
                layouts[way].push_back(kelva_mem_layout());
                std::string bits;
                for (int16_t i = 0; i < into.length; ++i) bits += bitvec_get(i, &into) ? '1' : '0';
                joined[way].push_back(bits);
            }
        }
        ASSERT_EQ(layouts[0].size(), layouts[1].size());
        for (size_t j = 0; j < layouts[0].size(); ++j) {
            ASSERT_EQ(layouts[0][j], layouts[1][j]) << "state " << st.seed << ", join " << j;
            ASSERT_EQ(joined[0][j], joined[1][j]) << "state " << st.seed << ", join " << j;
        }
    }
}

TEST(Bitvec, DistanceSameAndClone) {
    bitvec* a = from({1, 0, 1, 0});
    bitvec* b = from({0, 1, 1, 0});
    // Indexes 0 and 1 differ, the other two agree.
    EXPECT_EQ(bitvec_distance(a, b), 2);
    EXPECT_EQ(bitvec_distance(a, a), 0);
    bitvec* c = bitvec_clone(a);
    EXPECT_NE(c->bits, a->bits);
    EXPECT_EQ(bitvec_same(a, c), 1);
    EXPECT_EQ(bitvec_same(a, b), 0);
    bitvec* longer = from({1, 0, 1, 0, 0});  // same first byte, other length
    EXPECT_EQ(longer->bits[0], a->bits[0]);
    EXPECT_EQ(bitvec_same(a, longer), 0);
    for (bitvec* x : {a, b, c, longer}) bitvec_delete(x);
}

TEST(Bitvec, WriteStopsAtTheFirstFailedWrite) {
    bitvec* v = from({1, 1, 0});
    FILE* f = tmpfile();
    // A stream opened for reading refuses the write at once. It gets a duplicate descriptor so
    // that each fclose closes its own.
    FILE* read_only = fdopen(dup(fileno(f)), "r");
    EXPECT_EQ(bitvec_write(read_only, v), 1);
    fclose(read_only);
    fclose(f);
    bitvec_delete(v);
}

TEST(Bitvec, AssertionsReportTheirLineAndTouchNothingOutside) {
    recording_scope rec;
    bitvec* v = bitvec_new(3);
    bitvec_put(3, v, 1);
    EXPECT_EQ(v->bits[0], 0);
    EXPECT_EQ(bitvec_get(8, v), 0);
    EXPECT_EQ(bitvec_get(-1, v), 0);  // never a byte before the storage
    bitvec* w = bitvec_new(10);
    bitvec_put(9, w, 1);
    // v has 3 bits and w has 10; the bit set at index 9 of w lies past the common part and does
    // not count.
    EXPECT_EQ(bitvec_distance(v, w), 0);  // over the common indexes only
    bitvec* z = bitvec_new(0);
    auto boxes = rec.backend.boxes();
    auto assertion = [](const char* line) { return box(std::string("..\\kelva, Line ") + line, "Assertion Failed", mb_icon::error); };
    // In the order of the calls above: the put at 3, the gets at 8 and -1, the distance of unequal
    // lengths, and the vector of length 0.
    EXPECT_THAT(boxes, ElementsAre(assertion("1799"), assertion("1835"), assertion("1835"), assertion("1670"),
                                   assertion("1570")));
    for (auto& b : boxes) EXPECT_FALSE(b.has_owner);
    for (bitvec* x : {v, w, z}) bitvec_delete(x);
}

TEST(Bitvec, OutOfMemoryShowsTheMessageAndEndsWithCodeZero) {
    recording_scope rec;
    std::vector<void*> hog;
    try {
        for (;;) {
            // Takes blocks of 65000 bytes until none is left, so the request that follows must
            // fail. The blocks are kept in hog to be given back at the end.
            void* p = kelva_mem_alloc(0x42, 65000);
            if (!p) break;
            hog.push_back(p);
        }
        // Every block has under 600 bytes left: a 4,000-bit vector cannot fit.
        bitvec_new(4000 * 8);
        ADD_FAILURE() << "bitvec_new returned";
    } catch (const program_ended& e) {
        EXPECT_EQ(e.code, 0);
    }
    auto boxes = rec.backend.boxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_THAT(boxes[0], box("Could not allocate requested memory", "kelva", mb_icon::error));
    EXPECT_FALSE(boxes[0].has_owner);
    // The library's memory is shared by the tests of this process, so a later one would otherwise
    // find it full.
    for (void* p : hog) kelva_mem_free(p);
}
