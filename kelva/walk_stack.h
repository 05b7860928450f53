// Internal to the library: the stack that the tree walks keep in place of
// recursion, so that a tree's depth (a chain of 300,000 nodes is a valid
// tree) costs heap memory, never the call stack.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "kelva/kelva.h"

// A last-in first-out stack of trivially copyable items. The first
// `local_room` items live inside the record (a balanced tree of 32,767
// leaves is 15 levels deep); a deeper walk moves them to the program's heap
// (never library memory), doubling the room each time. Not copyable or
// movable: its top points into itself. A heap allocation that fails throws
// std::bad_alloc as any container would.
template <class T, size_t local_room = 64>
class walk_stack {
public:
    walk_stack() = default;
    walk_stack(const walk_stack&) = delete;
    walk_stack& operator=(const walk_stack&) = delete;

    bool empty() const { return top_ == base_; }
    void push(const T& item) {
        if (top_ == end_) [[unlikely]]
            grow();
        *top_++ = item;
    }
    // The top item; the stack must not be empty.
    T& top() { return top_[-1]; }
    T pop() { return *--top_; }

private:
    void grow() {
        size_t size = static_cast<size_t>(top_ - base_);
        size_t room = 2 * static_cast<size_t>(end_ - base_);
        auto bigger = std::make_unique_for_overwrite<T[]>(room);
        for (size_t i = 0; i < size; ++i) bigger[i] = base_[i];
        heap_ = std::move(bigger);
        base_ = heap_.get();
        top_ = base_ + size;
        end_ = base_ + room;
    }

    T local_[local_room];
    std::unique_ptr<T[]> heap_;
    T* base_ = local_;
    T* top_ = local_;
    T* end_ = local_ + local_room;
};

// Visits every node of a tree in post-order (a node's left subtree, its
// right subtree, then the node), stopping at the first visit that gives
// false; false then. A node is visited after its children, so a visit may
// release it. An entry keeps the count of its node's children already
// visited (0, 1 or 2) in the two low bits of the node's address.
template <class Node, class Visit>
bool walk_post_order(Node* tree, Visit visit) {
    static_assert(alignof(kelva_node) >= 4, "the walk keeps two flag bits in a node's address");
    walk_stack<uintptr_t> pending;
    pending.push(reinterpret_cast<uintptr_t>(tree));
    while (!pending.empty()) {
        uintptr_t& entry = pending.top();
        auto* node = reinterpret_cast<Node*>(entry & ~uintptr_t{3});
        unsigned done = entry & 3;
        if (node->kind != LEAF && done < 2) {
            ++entry;
            pending.push(reinterpret_cast<uintptr_t>(done == 0 ? node->left : node->right));
            continue;
        }
        pending.pop();
        if (!visit(node)) return false;
    }
    return true;
}

// Visits every node of a tree in pre-order (a node, its left subtree, then
// its right subtree), stopping at the first visit that gives false; false
// then. A visit may change a node's counters but not whether it is a leaf.
template <class Node, class Visit>
bool for_each_node_preorder(Node* tree, Visit visit) {
    walk_stack<Node*> pending;
    pending.push(tree);
    while (!pending.empty()) {
        Node* node = pending.pop();
        if (!visit(node)) return false;
        if (node->kind != LEAF) {
            pending.push(node->right);
            pending.push(node->left);
        }
    }
    return true;
}
