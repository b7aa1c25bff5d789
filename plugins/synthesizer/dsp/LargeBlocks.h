#pragma once

#include "platform/SystemPages.h"

#include <cstddef>
#include <memory>
#include <new>
#include <vector>

namespace lumivarex
{
/** The allocator of the engines' large buffers (delay lines, reverb networks): a block of at least
    `ownPagesFrom` bytes lives on pages of its own, which go back to the system when the block is
    freed, so a heavy engine that is let go leaves no resident memory behind. Smaller blocks, and
    every block under a sanitizer (which checks only its own heap), come from the C++ heap. Like
    any allocation, never on the audio thread. */
template <typename T>
class LargeBlockAllocator
{
public:
    using value_type = T;

    static constexpr size_t ownPagesFrom = 256 * 1024;

    LargeBlockAllocator() noexcept = default;
    template <typename U>
    LargeBlockAllocator (const LargeBlockAllocator<U>&) noexcept {}

    T* allocate (size_t n)
    {
        if (! onOwnPages (n))
            return std::allocator<T>().allocate (n);
        if (auto* block = platform::mapPages (n * sizeof (T)))
            return static_cast<T*> (block);
        throw std::bad_alloc();
    }

    void deallocate (T* block, size_t n) noexcept
    {
        if (onOwnPages (n))
            platform::unmapPages (block, n * sizeof (T));
        else
            std::allocator<T>().deallocate (block, n);
    }

    friend bool operator== (const LargeBlockAllocator&, const LargeBlockAllocator&) noexcept { return true; }
    friend bool operator!= (const LargeBlockAllocator&, const LargeBlockAllocator&) noexcept { return false; }

private:
    static bool onOwnPages (size_t n) noexcept
    {
       #if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
        (void) n;
        return false;
       #else
        return n * sizeof (T) >= ownPagesFrom;
       #endif
    }
};

/** Samples of an engine's delay line or network. */
using SampleVector = std::vector<float, LargeBlockAllocator<float>>;
} // namespace lumivarex
