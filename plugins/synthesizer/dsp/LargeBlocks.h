#pragma once

#include "platform/SystemPages.h"

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <utility>
#include <vector>

namespace lumivarex
{
/** The allocator of the engines' large buffers (delay lines, reverb networks): a block of at least
    `ownPagesFrom` bytes lives on pages of its own, which go back to the system when the block is
    freed, so a heavy engine that is let go leaves no resident memory behind. Smaller blocks, and
    every block under a sanitizer (which checks only its own heap), come from the C heap. Every
    block starts as zeros, and a sample made without a value is left as it is: fresh pages are
    zeros the system hands over only when first touched, so 64 voices' lines made ahead cost what
    the voices that play touch, not their whole length. Like any allocation, never on the audio
    thread. */
template <typename T>
class LargeBlockAllocator
{
public:
    using value_type = T;

    static constexpr size_t ownPagesFrom = 16 * 1024;

    LargeBlockAllocator() noexcept = default;
    template <typename U>
    LargeBlockAllocator (const LargeBlockAllocator<U>&) noexcept {}

    T* allocate (size_t n)
    {
        if (! onOwnPages (n))
        {
            // calloc writes only memory the heap had used before: fresh heap is the system's zeros.
            if (auto* block = std::calloc (n, sizeof (T)))
                return static_cast<T*> (block);
            throw std::bad_alloc();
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
            std::free (block);
    }

    friend bool operator== (const LargeBlockAllocator&, const LargeBlockAllocator&) noexcept { return true; }
    friend bool operator!= (const LargeBlockAllocator&, const LargeBlockAllocator&) noexcept { return false; }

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

/** Samples of an engine's delay line or network. It knows whether it may have been written since
    it was last all zeros: every access that can write (data(), [], begin(), end() of a line that is
    not const) says it may, and clearSamples() writes only such a line. A line made, reset, restored
    and prepared again with no note played so stays on the system's zero pages; the first write (a
    page faulted in) is the audio thread's. Past its size a line holds zeros. */
class SampleVector : public std::vector<float, LargeBlockAllocator<float>>
{
    using Base = std::vector<float, LargeBlockAllocator<float>>;

public:
    SampleVector() noexcept = default;
    explicit SampleVector (size_t size) : Base (size) {}

    float* data() noexcept { written = true; return Base::data(); }
    const float* data() const noexcept { return Base::data(); }
    float& operator[] (size_t i) noexcept { written = true; return Base::operator[] (i); }
    const float& operator[] (size_t i) const noexcept { return Base::operator[] (i); }
    iterator begin() noexcept { written = true; return Base::begin(); }
    const_iterator begin() const noexcept { return Base::begin(); }
    iterator end() noexcept { written = true; return Base::end(); }
    const_iterator end() const noexcept { return Base::end(); }

    void swap (SampleVector& other) noexcept
    {
        Base::swap (other);
        std::swap (written, other.written);
    }

    // Whole-line values go in only through zeroSamples and clearSamples.
    void assign (size_t, float) = delete;
    void resize (size_t) = delete;
    void clear() = delete;

private:
    friend void clearSamples (SampleVector&) noexcept;
    friend void zeroSamples (SampleVector&, size_t);
    bool written = false;
};

/** Zeros in every sample of `line`, the one way engines clear a whole line: one not written since
    it was last zeros is left untouched; one on pages of its own gives its pages back to the system
    (they read as zeros, and none is read or written to find out what it held); a small one is
    written. Not on the audio thread. */
void clearSamples (SampleVector& line) noexcept;

/** `size` zeros in `buffer`, the one way engines size their lines. Storage it must grow to is made
    afresh and not written (it is zeros already, see LargeBlockAllocator); storage it keeps is
    cleared where it was written. Allocates only when it grows (message thread then). */
inline void zeroSamples (SampleVector& buffer, size_t size)
{
    if (size > buffer.capacity())
    {
        SampleVector().swap (buffer);   // the old block goes first: never both at once
        SampleVector (size).swap (buffer);
        return;
    }
    clearSamples (buffer);
    buffer.Base::resize (size);   // samples made without a value stay the zeros past the old size
}
} // namespace lumivarex
