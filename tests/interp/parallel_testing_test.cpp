// The evaluation that testing's threads use gives kelva_evaluate's output
// for trees of every kind and of any depth, and writes nothing.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "interp/test/parallel_testing.h"
#include "kelva/kelva.h"
#include "platform/platform.h"

namespace {

kelva_node* parse(const std::string& text) {
    FILE* f = fmemopen(const_cast<char*>(text.data()), text.size(), "r");
    kelva_node* tree = kelva_read(f);
    std::fclose(f);
    return tree;
}

// The nodes' kinds and records in pre-order, to see that nothing was written.
std::string records(const kelva_node* node) {
    if (node->kind == LEAF) return "l";
    return format_text("%d%d%d", node->kind, node->left_value, node->right_value) + records(node->left) +
           records(node->right);
}

TEST(ParallelTesting, ReadingEvaluationGivesWhatKelvaEvaluateGives) {
    std::string left_chain = "0", right_chain;
    for (int i = 1; i < 200000; ++i) left_chain += format_text(" %d %c", i % 4, "&|"[i % 2]);
    // Right-deep as deep as the reader reads.
    for (int i = 0; i < 90; ++i) right_chain += format_text("%s%d", i ? " " : "", i % 4);
    for (int i = 1; i < 90; ++i) right_chain += i % 3 ? "&" : "|";
    const std::string shallow[] = {"0 1 &", "0 !1 |", "0 1 L", "!0 1 R", "0 1 & !2 3 R L", "0 1 L 2 3 | R !0 & 3 |"};
    std::vector<std::string> trees(std::begin(shallow), std::end(shallow));
    trees.push_back(left_chain);
    trees.push_back(right_chain);
    for (const std::string& text : trees) {
        kelva_node* tree = parse(text + ";\n");
        ASSERT_NE(tree, nullptr) << text.substr(0, 40);
        for (uint8_t x = 0; x < 16; ++x) {
            const std::string before = text.size() < 100 ? records(tree) : "";
            uint8_t byte = x;
            const int reading = evaluate_reading(tree, &byte);
            if (text.size() < 100) {
                EXPECT_EQ(records(tree), before) << text;
            }
            bitvec v{4, &byte};
            EXPECT_EQ(reading, kelva_evaluate(tree, &v)) << text.substr(0, 40) << " on " << int(x);
        }
        kelva_free_tree(tree);
    }
}

}  // namespace
