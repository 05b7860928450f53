// Heap tables give kelva_evaluate's output for trees of every kind, one
// input at a time and many at once, for any count of inputs.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kelva/fast_table.h"
#include "tests/kelva/tree_test_util.h"

namespace {

TEST(FastTable, EveryInputGivesWhatKelvaEvaluateGives) {
    const std::string trees[] = {"0",       "!3",           "0 1 &",          "0 !1 |", "0 1 L", "!0 1 R",
                                 "0 1 & !2 3 R L", "0 1 L 2 3 | R !0 & 3 |", "!0 !1 & !2 | 3 &"};
    for (const std::string& text : trees) {
        SCOPED_TRACE(text);
        kelva_node* tree = tree_test::parse(text + " ;\n");
        ASSERT_NE(tree, nullptr);
        const fast_table table = fast_table_of(tree);
        // The 16 inputs of 4 bits, then again, for counts around the lanes.
        std::vector<uint8_t> inputs;
        std::vector<int> expected;
        for (int k = 0; k < 37; ++k) {
            uint8_t byte = static_cast<uint8_t>(k % 16);
            inputs.push_back(byte);
            bitvec v{4, &byte};
            expected.push_back(kelva_evaluate(tree, &v));
            EXPECT_EQ(fast_table_evaluate(table, &inputs.back()), expected.back()) << k;
        }
        for (size_t rows : {0, 1, 7, 8, 9, 37}) {
            // Counts add to what is there, every second entry.
            std::vector<int16_t> ones(2 * rows, 5);
            fast_table_count(table, inputs.data(), 1, rows, ones.data(), 2);
            for (size_t r = 0; r < rows; ++r) {
                EXPECT_EQ(ones[2 * r], 5 + expected[r]) << rows << " rows, row " << r;
                EXPECT_EQ(ones[2 * r + 1], 5);
            }
        }
        kelva_free_tree(tree);
    }
}

}  // namespace
