// A library tree as a training thread sees it: an image of its nodes that
// the main thread takes, a heap tree that a thread makes from the image and
// trains, and the trained counters written back into the library tree.
//
// Thread-safety: tree_image_of and write_inner_heads read or write a library
// tree and belong to the main thread; a work_tree belongs to the thread that
// made it.
#pragma once

#include <cstddef>
#include <memory>
#include <vector>

#include "kelva/kelva.h"

// The first bytes of a node's record: an inner node's counters, kind and
// child outputs, a leaf's bit, kind and complement. Four bytes a node where
// the library's nodes take 8 (leaf) or 24.
struct node_head {
    unsigned char bytes[4];
};
constexpr size_t node_head_size = sizeof(node_head);

// The nodes of `root` in pre-order (left child before right).
std::vector<node_head> tree_image_of(const kelva_node* root);

// A tree on the heap made from an image: its nodes in pre-order in one
// block, a leaf taking only the bytes a leaf is allocated with (as in the
// node pools), the children of an inner node pointing into the same block.
// Throws std::bad_alloc when the heap has no room for it.
class work_tree {
public:
    explicit work_tree(const std::vector<node_head>& image);

    kelva_node* root() { return reinterpret_cast<kelva_node*>(block_.get()); }

    // The inner nodes' heads in pre-order: all that training changes.
    std::vector<node_head> inner_heads() const;

private:
    std::unique_ptr<unsigned char[]> block_;
    size_t end_ = 0;
};

// Writes what training changes (the kind, the counters and the child
// outputs of every inner node) from a trained tree's inner heads into the
// library tree of the same shape that the image was taken from. Training
// never writes a leaf.
void write_inner_heads(const std::vector<node_head>& heads, kelva_node* root);
