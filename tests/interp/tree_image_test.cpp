// A tree through its image and back: the heap tree a training thread makes
// is the library tree, and its trained counters written back give the tree
// that training the library tree itself gives.
#include "interp/train/tree_image.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "interp/prog_record.h"
#include "kelva/kelva.h"
#include "kelva/train_core.h"
#include "tests/kelva/tree_test_util.h"

namespace {

using tree_test::text_of;

TEST(TreeImage, AHeapTreeFromTheImageIsTheTreeAndTrainsAsIt) {
    reset_prog_record();  // starts the library
    // Examples of 5 input bits; the output is bit 0 xor bit 3.
    std::vector<uint8_t> in_bytes, out_bytes;
    for (unsigned x = 0; x < 32; ++x) {
        in_bytes.push_back(static_cast<uint8_t>(x));
        out_bytes.push_back(static_cast<uint8_t>(((x & 1) ^ ((x >> 3) & 1)) ? 1 : 0));
    }
    std::vector<bitvec> inputs, outputs;
    for (size_t i = 0; i < in_bytes.size(); ++i) {
        inputs.push_back(bitvec{5, &in_bytes[i]});
        outputs.push_back(bitvec{1, &out_bytes[i]});
    }
    for (int32_t leaves : {1, 2, 7, 40}) {
        SCOPED_TRACE(leaves);
        kelva_srand(77);
        kelva_node* tree = kelva_make_tree(5, leaves);
        kelva_srand(77);
        kelva_node* twin = kelva_make_tree(5, leaves);
        const std::string before = text_of(tree);
        ASSERT_EQ(text_of(twin), before);

        const std::vector<node_head> image = tree_image_of(tree);
        work_tree copy(image);
        EXPECT_EQ(text_of(copy.root()), before);

        uint32_t on_copy = 1234, on_twin = 1234;
        train_outcome a = kelva_train_tree(copy.root(), inputs.data(), outputs.data(), 0, 32, 32, 5, &on_copy, {});
        train_outcome b = kelva_train_tree(twin, inputs.data(), outputs.data(), 0, 32, 32, 5, &on_twin, {});
        EXPECT_EQ(a.epochs_run, b.epochs_run);
        EXPECT_EQ(on_copy, on_twin);
        write_inner_heads(copy.inner_heads(), tree);
        EXPECT_EQ(text_of(tree), text_of(twin));
        if (leaves > 2) {
            EXPECT_NE(text_of(tree), before) << "training changed nothing to compare";
        }
        kelva_free_tree(tree);
        kelva_free_tree(twin);
    }
}

}  // namespace
