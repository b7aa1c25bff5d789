#pragma once

#include <cstdint>
#include <cstring>

namespace lumivarex
{
/** A delay line of a fixed power-of-two length held inline, so it needs no preparation and never
    allocates. Reads are "delay samples behind the write index", linearly interpolated towards the
    next older sample. */
template <int Size>
struct FixedDelayLine
{
    static_assert (Size > 1 && (Size & (Size - 1)) == 0, "the length is a power of two");
    static constexpr int size = Size;
    static constexpr int32_t mask = Size - 1;

    float line[static_cast<unsigned> (Size)] {};
    int32_t writeIndex = 0;

    void clear() noexcept
    {
        std::memset (line, 0, sizeof (line));
        writeIndex = 0;
    }

    /** Value `delay` samples behind the write index, 0 <= delay <= Size - 2. The index pair is
        j = write - floor(delay) and j - 1 (wrapped), mixed by the fractional part. */
    float read (float delay) const noexcept   // audio thread
    {
        const auto whole = static_cast<int32_t> (delay);
        const float frac = delay - static_cast<float> (whole);
        const int32_t j = (writeIndex - whole) & mask;
        const int32_t k = (j - 1) & mask;
        const float a = line[j];
        return a + (line[k] - a) * frac;
    }

    /** Stores x at the write index without moving it. */
    void write (float x) noexcept { line[writeIndex] = x; }   // audio thread

    void advance() noexcept { writeIndex = (writeIndex + 1) & mask; }   // audio thread
};
} // namespace lumivarex
