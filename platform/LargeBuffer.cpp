#include "platform/LargeBuffer.h"

#include <sys/mman.h>

#include <cstdint>
#include <cstdlib>

namespace KestrilonPlatform {

namespace {

constexpr std::size_t hugePage = std::size_t(2) << 20;
// Below this the heap is as fast and keeps its free lists.
constexpr std::size_t mappedFrom = std::size_t(4) << 20;

std::size_t mappedLength(std::size_t bytes)
{
    return (bytes + hugePage - 1) & ~(hugePage - 1);
}

}

void *allocateLargeBuffer(std::size_t bytes)
{
    if (bytes < mappedFrom) {
        void *pointer = std::malloc(bytes ? bytes : 1);
        if (!pointer)
            throw std::bad_alloc();
        return pointer;
    }
    const std::size_t length = mappedLength(bytes);
    if (length < bytes || length + hugePage < length)
        throw std::bad_alloc();
    // Map one huge page more, then trim both ends so the buffer starts on a huge page.
    void *mapped = mmap(nullptr, length + hugePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED)
        throw std::bad_alloc();
    const auto base = reinterpret_cast<std::uintptr_t>(mapped);
    const std::uintptr_t aligned = (base + hugePage - 1) & ~(std::uintptr_t(hugePage) - 1);
    if (aligned > base)
        munmap(mapped, aligned - base);
    const std::uintptr_t tail = aligned + length;
    const std::uintptr_t mappedEnd = base + length + hugePage;
    if (mappedEnd > tail)
        munmap(reinterpret_cast<void *>(tail), mappedEnd - tail);
    // Only advice: without huge pages the buffer is an ordinary mapping.
    madvise(reinterpret_cast<void *>(aligned), length, MADV_HUGEPAGE);
    return reinterpret_cast<void *>(aligned);
}

void releaseLargeBuffer(void *pointer, std::size_t bytes) noexcept
{
    if (!pointer)
        return;
    if (bytes < mappedFrom)
        std::free(pointer);
    else
        munmap(pointer, mappedLength(bytes));
}

}
