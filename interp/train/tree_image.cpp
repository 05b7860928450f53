// A library tree as a training thread sees it.
#include "interp/train/tree_image.h"

#include <cstring>

#include "kelva/kelva_internal.h"

// Copies a tree's nodes as four-byte heads, rebuilds them as a linked tree in one heap block, and
// carries the inner heads back after training. Only its place in pre-order ties a head to its
// node, so the image, the block and the write-back must walk trees of the same shape in the same
// order.
static_assert(offsetof(kelva_node, complement) + sizeof(uint8_t) <= node_head_size);
// Leaves and inner nodes lie mixed in one block, so a leaf's size must keep the node after it
// aligned.
static_assert(node_head_size <= kelva_leaf_size && kelva_leaf_size % alignof(kelva_node) == 0);

namespace {

node_head head_of(const kelva_node& node) {
    node_head head;
    std::memcpy(head.bytes, &node, node_head_size);
    return head;
}

size_t size_of(const node_head& head) {
    kelva_node node{};
    std::memcpy(static_cast<void*>(&node), head.bytes, node_head_size);
    return node.kind == LEAF ? kelva_leaf_size : sizeof(kelva_node);
}

}  // namespace

std::vector<node_head> tree_image_of(const kelva_node* root) {
    std::vector<node_head> image;
    for_each_node_preorder(root, [&](const kelva_node* node) {
        image.push_back(head_of(*node));
        return true;
    });
    return image;
}

work_tree::work_tree(const std::vector<node_head>& image) {
    size_t bytes = 0;
    for (const node_head& head : image) bytes += size_of(head);
    // Room for a whole record past the last node, so that every node lies
    // within the block however it is read.
    block_ = std::make_unique<unsigned char[]>(bytes + sizeof(kelva_node));
    // A stack of child pointers still to be filled, with null standing for the root. The right
    // child is pushed first so that the left is popped next: for an inner node and two leaves, the
    // second head fills `left` and the third `right`.
    std::vector<kelva_node**> slots{nullptr};
    size_t at = 0;
    for (const node_head& head : image) {
        auto* node = reinterpret_cast<kelva_node*>(block_.get() + at);
        std::memcpy(static_cast<void*>(node), head.bytes, node_head_size);
        at += size_of(head);
        kelva_node** slot = slots.back();
        slots.pop_back();
        if (slot) *slot = node;
        if (node->kind != LEAF) {
            slots.push_back(&node->right);
            slots.push_back(&node->left);
        }
    }
    end_ = at;
}

std::vector<node_head> work_tree::inner_heads() const {
    std::vector<node_head> heads;
    for (size_t at = 0; at < end_;) {
        const auto* node = reinterpret_cast<const kelva_node*>(block_.get() + at);
        if (node->kind != LEAF) heads.push_back(head_of(*node));
        // The step depends on the kind, so an inner node must never have become a LEAF in
        // training, or every later node would be misread.
        at += node->kind == LEAF ? kelva_leaf_size : sizeof(kelva_node);
    }
    return heads;
}

void write_inner_heads(const std::vector<node_head>& heads, kelva_node* root) {
    size_t next = 0;
    for_each_node_preorder(root, [&](kelva_node* node) {
        if (node->kind == LEAF) return true;
        kelva_node from{};
        // `next` moves only at inner nodes, so `heads` needs an entry for each of them.
        std::memcpy(static_cast<void*>(&from), heads[next++].bytes, node_head_size);
        node->kind = from.kind;
        node->left_only_count = from.left_only_count;
        node->right_only_count = from.right_only_count;
        node->left_value = from.left_value;
        node->right_value = from.right_value;
        return true;
    });
}
