#pragma once

// Counts heap allocations made on the calling thread. The test executable replaces the global
// operator new / delete (every form) with versions that bump a thread-local counter, so a test
// can show that an audio-thread path allocates nothing.

#include <cstddef>

namespace lumivarex::test
{
/** Number of operator new calls made so far on this thread. */
size_t allocationsOnThisThread() noexcept;

/** Allocations on this thread since construction. */
class ScopedAllocationCounter
{
public:
    ScopedAllocationCounter() noexcept : start (allocationsOnThisThread()) {}
    size_t count() const noexcept { return allocationsOnThisThread() - start; }

private:
    size_t start;
};
} // namespace lumivarex::test
