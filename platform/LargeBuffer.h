#pragma once

#include <cstddef>
#include <new>

namespace KestrilonPlatform {

// Memory for buffers of tens of megabytes that are filled once and read many times. Large
// requests are mapped on their own and offered to transparent huge pages, so filling them
// costs a fault per 2 MiB instead of one per 4 KiB page; small ones come from the heap.
// Throws std::bad_alloc.
void *allocateLargeBuffer(std::size_t bytes);
void releaseLargeBuffer(void *pointer, std::size_t bytes) noexcept;

template <typename T>
struct LargeBufferAllocator
{
    using value_type = T;

    LargeBufferAllocator() noexcept = default;
    template <typename U>
    LargeBufferAllocator(const LargeBufferAllocator<U> &) noexcept
    {
    }

    T *allocate(std::size_t count)
    {
        if (count > static_cast<std::size_t>(-1) / sizeof(T))
            throw std::bad_alloc();
        return static_cast<T *>(allocateLargeBuffer(count * sizeof(T)));
    }
    void deallocate(T *pointer, std::size_t count) noexcept { releaseLargeBuffer(pointer, count * sizeof(T)); }

    template <typename U>
    bool operator==(const LargeBufferAllocator<U> &) const noexcept
    {
        return true;
    }
    template <typename U>
    bool operator!=(const LargeBufferAllocator<U> &) const noexcept
    {
        return false;
    }
};

}
