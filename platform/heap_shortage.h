// When the heap gives no memory. A program may install a new handler
// (std::set_new_handler) that ends it for lack of memory; code that has a
// fallback for a failed allocation says so with a heap_fallback_scope, in
// which such a handler lets std::bad_alloc be thrown to that code instead.
#pragma once

// Marks the calling thread, while it lives, as one whose allocations have
// a fallback: the code around catches std::bad_alloc. Scopes nest.
class heap_fallback_scope {
public:
    heap_fallback_scope();
    ~heap_fallback_scope();
    heap_fallback_scope(const heap_fallback_scope&) = delete;
    heap_fallback_scope& operator=(const heap_fallback_scope&) = delete;
};

// Whether the calling thread is inside a heap_fallback_scope.
bool heap_fallback_here();

// Tells the program that the heap gave no memory to a caller that has no
// fallback but did not get it through operator new (a stream in memory, a
// C allocation): the installed new handler is called (qz's ends the
// program). Returns when there is none, or when it returns; the caller then
// reports the failure as it would.
void platform_heap_short();
