// A replaced operator new for runs of qz (LD_PRELOAD): with QZ_FAIL_NEW_AT=N
// the Nth allocation fails as one the system refuses (the new handler is
// called, as operator new calls it; without one std::bad_alloc is thrown),
// every other one is served by malloc; with QZ_COUNT_NEW_TO=FILE the number
// of allocations is written to FILE when the program ends.
#include <unistd.h>

#include <atomic>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <new>

namespace {

std::atomic<long> allocations{0};

long fail_at() {
    static const long at = [] {
        const char* text = std::getenv("QZ_FAIL_NEW_AT");
        return text ? std::atol(text) : 0L;
    }();
    return at;
}

void* allocate(std::size_t size, std::size_t alignment) {
    if (size == 0) size = 1;
    const long number = ++allocations;
    bool refuse = number == fail_at();
    for (;;) {
        void* p = nullptr;
        if (!refuse) {
            if (alignment <= alignof(std::max_align_t))
                p = std::malloc(size);
            else if (::posix_memalign(&p, alignment, size) != 0)
                p = nullptr;
        }
        refuse = false;
        if (p) return p;
        std::new_handler handler = std::get_new_handler();
        if (!handler) throw std::bad_alloc();
        handler();
    }
}

__attribute__((destructor)) void tell_count() {
    const char* path = std::getenv("QZ_COUNT_NEW_TO");
    if (!path) return;
    if (FILE* f = std::fopen(path, "w")) {
        std::fprintf(f, "%ld\n", allocations.load());
        std::fclose(f);
    }
}

}  // namespace

void* operator new(std::size_t size) { return allocate(size, 0); }
void* operator new[](std::size_t size) { return allocate(size, 0); }
void* operator new(std::size_t size, std::align_val_t a) { return allocate(size, static_cast<std::size_t>(a)); }
void* operator new[](std::size_t size, std::align_val_t a) { return allocate(size, static_cast<std::size_t>(a)); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    try {
        return allocate(size, 0);
    } catch (...) {
        return nullptr;
    }
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    try {
        return allocate(size, 0);
    } catch (...) {
        return nullptr;
    }
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
