#pragma once
// Request bodies are large and short-lived: one mapped on its own goes back to the system when it
// is freed, where the allocator's arenas would keep it for the process's life.
#include <sys/mman.h>

#include <cstddef>
#include <new>

namespace zkf {

template <class T>
struct MappedAllocator {
    using value_type = T;
    static constexpr size_t kMapFrom = 256 * 1024;  // smaller pieces come from the heap

    MappedAllocator() = default;
    template <class U>
    MappedAllocator(const MappedAllocator<U>&) {}

    T* allocate(size_t n) {
        const size_t bytes = n * sizeof(T);
        if (bytes < kMapFrom) return static_cast<T*>(::operator new(bytes));
        void* mapped = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (mapped == MAP_FAILED) throw std::bad_alloc();
        return static_cast<T*>(mapped);
    }
    void deallocate(T* p, size_t n) {
        const size_t bytes = n * sizeof(T);
        if (bytes < kMapFrom)
            ::operator delete(p);
        else
            ::munmap(p, bytes);
    }
    friend bool operator==(const MappedAllocator&, const MappedAllocator&) { return true; }
};

}  // namespace zkf
