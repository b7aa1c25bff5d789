/*
 * Unrolls a circular sample buffer into a straight array, with ScopeSource forwarding to the
 * overload for whichever ring it points at.
 */
#include "engine/ScopeRing.h"

namespace lumivarex
{
void copyScopeRing (const OutputScopeRing& ring, float* dest) noexcept
{
    const int start = ring.nextWritePosition();
    for (int i = 0; i < scopeRingSize; ++i)
        dest[i] = ring.samples[(size_t) ((start + i) % scopeRingSize)].load (std::memory_order_relaxed);
}

void copyScopeRing (const ScopeTapBuffer& ring, float* dest) noexcept
{
    // The counter is reduced to an index first: a count of 5000 gives start 904, so dest[0] takes
    // element 904 and dest[4095] element 903.
    const auto start = ring.writeCount.load (std::memory_order_acquire) % (uint32_t) scopeRingSize;
    for (uint32_t i = 0; i < (uint32_t) scopeRingSize; ++i)
        dest[i] = ring.samples[(start + i) % (uint32_t) scopeRingSize].load (std::memory_order_relaxed);
}

void ScopeSource::copyTo (float* dest) const noexcept
{
    if (output != nullptr)
        copyScopeRing (*output, dest);
    else if (tap != nullptr)
        copyScopeRing (*tap, dest);
}
} // namespace lumivarex
