// Helpers shared by the tree tests: trees from and to text, input vectors
// from integers, a reference evaluator that writes nothing, and a scratch
// directory for the printers and tree files.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "kelva/kelva.h"
#include "kelva/tree_nodes.h"
#include "tests/support/test_files.h"

namespace tree_test {

// A tree read from text; null (and a message) when the text is not a tree.
inline kelva_node* parse(const std::string& text) {
    FILE* f = fmemopen(const_cast<char*>(text.data()), text.size(), "r");
    if (!f) return nullptr;
    kelva_node* tree = kelva_read(f);
    std::fclose(f);
    return tree;
}

// The library's generator, written out again so that tests can predict
// every draw.
struct model_rand {
    uint32_t state;
    int next() {
        state = state * 214013u + 2531011u;
        return static_cast<int>((state >> 16) & 0x7FFF);
    }
    // A place below n: one draw up to 32,768, two (high part first) above.
    int below(int n) {
        if (n <= 32768) return next() % n;
        long high = next();
        return static_cast<int>((high * 32768 + next()) % n);
    }
};

// What kelva_write gives for the tree.
inline std::string text_of(const kelva_node* tree) {
    char* buffer = nullptr;
    size_t size = 0;
    FILE* f = open_memstream(&buffer, &size);
    kelva_write(f, tree);
    std::fclose(f);
    std::string out(buffer, size);
    std::free(buffer);
    return out;
}

// An input vector of `width` bits holding the low bits of `value`.
struct input {
    std::vector<uint8_t> bytes;
    bitvec v;
    input(unsigned value, int width) : bytes(static_cast<size_t>((width + 7) / 8), 0) {
        for (int i = 0; i < width; ++i)
            if ((value >> i) & 1u) bytes[static_cast<size_t>(i / 8)] |= uint8_t(1u << (i % 8));
        v = bitvec{static_cast<int16_t>(width), bytes.data()};
    }
    input(const input& o) : bytes(o.bytes), v{o.v.length, bytes.data()} {}
    input& operator=(const input&) = delete;
};

// The tree's output computed from the kinds alone; touches no record.
inline int reference_output(const kelva_node* node, unsigned value) {
    if (node->kind == LEAF) return int(((value >> node->bit_index) & 1u) != node->complement);
    int l = reference_output(node->left, value);
    int r = reference_output(node->right, value);
    if (l == r) return l;
    return l ? (node->kind >> 1) & 1 : node->kind & 1;
}

// Visits every node in pre-order.
template <class F>
void each_node(kelva_node* node, F&& f) {
    f(node);
    if (node->kind != LEAF) {
        each_node(node->left, f);
        each_node(node->right, f);
    }
}

inline int count_kind(kelva_node* tree, int kind) {
    int n = 0;
    each_node(tree, [&](kelva_node* x) { n += x->kind == kind; });
    return n;
}

// The counters of every inner node in pre-order: training's footprint.
inline std::vector<int> counters_of(kelva_node* tree) {
    std::vector<int> out;
    each_node(tree, [&](kelva_node* x) {
        if (x->kind != LEAF) {
            out.push_back(x->left_only_count);
            out.push_back(x->right_only_count);
        }
    });
    return out;
}

// A training set over all 2^width inputs with the desired bit given by f.
struct training_set {
    std::vector<input> in, out;
    std::vector<bitvec> inputs, outputs;
    template <class F>
    training_set(int width, F&& f) {
        for (unsigned x = 0; x < (1u << width); ++x) {
            in.emplace_back(x, width);
            out.emplace_back(f(x) ? 1u : 0u, 1);
        }
        for (size_t i = 0; i < in.size(); ++i) {
            inputs.push_back(in[i].v);
            outputs.push_back(out[i].v);
        }
    }
    int16_t count() const { return static_cast<int16_t>(inputs.size()); }
};

// A fresh directory made current for the test, removed afterwards.
class scratch_dir : public ::testing::Test {
protected:
    current_temp_dir scratch;
};

}  // namespace tree_test
