#pragma once

#include "platform/SystemPages.h"

#include <cstddef>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

namespace lumivarex
{
/** The allocator of the engines' large buffers (delay lines, reverb networks): a block of at least
    `ownPagesFrom` bytes lives on pages of its own, which go back to the system when the block is
    freed, so a heavy engine that is let go leaves no resident memory behind. Smaller blocks, and
    every block under a sanitizer (which checks only its own heap), come from the C++ heap. Every
    block starts as zeros, and a sample made without a value is left as it is: fresh pages are
    zeros the system hands over only when first touched, so 64 voices' lines made ahead cost what
    the voices that play touch, not their whole length. Like any allocation, never on the audio
    thread. */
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
        {
            auto* block = std::allocator<T>().allocate (n);
            std::memset (static_cast<void*> (block), 0, n * sizeof (T));
            return block;
        }
        if (auto* block = platform::mapPages (n * sizeof (T)))
            return static_cast<T*> (block);
        throw std::bad_alloc();
    }

    /** A sample made without a value is a zero already (see above). */
    template <typename U>
    void construct (U*) noexcept
    {
    }

    template <typename U, typename... Args>
    void construct (U* p, Args&&... args)
    {
        ::new (static_cast<void*> (p)) U (std::forward<Args> (args)...);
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

/** `size` zeros in `buffer`, the one way engines size their lines. Storage it must grow to is made
    afresh and not written (it is zeros already, see LargeBlockAllocator); storage it keeps is
    cleared. Allocates only when it grows (message thread then). */
inline void zeroSamples (SampleVector& buffer, size_t size)
{
    if (size > buffer.capacity())
    {
        SampleVector().swap (buffer);   // the old block goes first: never both at once
        SampleVector (size).swap (buffer);
        return;
    }
    buffer.assign (size, 0.0f);
}
} // namespace lumivarex
