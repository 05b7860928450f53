/*
 * Keeps a per-thread count of open fallback scopes; while it is above zero, a reported shortage
 * returns without calling the new handler.
 */
#include "platform/heap_shortage.h"

#include <new>

namespace {

thread_local int fallback_depth = 0;

}  // namespace

heap_fallback_scope::heap_fallback_scope() { ++fallback_depth; }
heap_fallback_scope::~heap_fallback_scope() { --fallback_depth; }

bool heap_fallback_here() { return fallback_depth > 0; }

void platform_heap_short() {
    if (heap_fallback_here()) return;
    if (std::new_handler handler = std::get_new_handler()) handler();
}
