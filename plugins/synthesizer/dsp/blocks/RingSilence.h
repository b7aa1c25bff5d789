#pragma once

#include <algorithm>

namespace lumivarex
{
/** What n samples of silent input leave in a ring of `length` samples once the sound in it has
    died away: zeros in the n places from `from` on (wrapping), the places the engine would have
    written next. Returns the place after them. */
inline int writeSilence (float* ring, int length, int from, int n) noexcept   // audio thread
{
    if (length <= 0 || n <= 0)
        return from;
    if (n >= length)
    {
        std::fill (ring, ring + length, 0.0f);
        return (from + n) % length;
    }
    const int first = std::min (n, length - from);
    std::fill (ring + from, ring + from + first, 0.0f);
    std::fill (ring, ring + (n - first), 0.0f);
    return (from + n) % length;
}
} // namespace lumivarex
