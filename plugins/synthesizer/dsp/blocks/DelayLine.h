#pragma once

#include "dsp/LargeBlocks.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <utility>

namespace lumivarex
{
/** A power-of-two delay line whose storage lives on the heap and is made only by allocate(), on
    the message thread, so an object that never runs a delay costs a pointer. Moving hands the
    storage over. Reads are "delay samples behind the write index", linearly interpolated towards
    the next older sample. */
class DelayLine
{
public:
    DelayLine() noexcept = default;
    DelayLine (DelayLine&& other) noexcept { *this = std::move (other); }
    DelayLine& operator= (DelayLine&& other) noexcept
    {
        if (this != &other)
        {
            line = std::move (other.line);
            capacity = std::exchange (other.capacity, 0);
            mask = std::exchange (other.mask, 0);
            writeIndex = std::exchange (other.writeIndex, 0);
        }
        return *this;
    }
    DelayLine (const DelayLine&) = delete;
    DelayLine& operator= (const DelayLine&) = delete;

    /** Gives the line room for at least minimumSize samples (a power of two, at least 2), cleared.
        Storage already that large is kept with its contents. Message thread only. */
    void allocate (int minimumSize)
    {
        int32_t n = 2;
        while (n < minimumSize)
            n *= 2;
        if (n <= capacity)
            return;
        zeroSamples (line, static_cast<size_t> (n));
        capacity = n;
        mask = n - 1;
        writeIndex = 0;
    }

    bool isAllocated() const noexcept { return ! line.empty(); }
    int size() const noexcept { return capacity; }

    /** Silences the line; the storage is kept. */
    void clear() noexcept
    {
        clearSamples (line);
        writeIndex = 0;
    }

    /** Value `delay` samples behind the write index, 0 <= delay <= size() - 2. The index pair is
        j = write - floor(delay) and j - 1 (wrapped), mixed by the fractional part. Needs storage. */
    float read (float delay) const noexcept   // audio thread
    {
        const auto whole = static_cast<int32_t> (delay);
        const float frac = delay - static_cast<float> (whole);
        const int32_t j = (writeIndex - whole) & mask;
        const int32_t k = (j - 1) & mask;
        const float* samples = line.data();
        const float a = samples[j];
        return a + (samples[k] - a) * frac;
    }

    /** Stores x at the write index without moving it. Needs storage. */
    void write (float x) noexcept { line[static_cast<size_t> (writeIndex)] = x; }   // audio thread

    void advance() noexcept { writeIndex = (writeIndex + 1) & mask; }   // audio thread

    /** n write (0) and advance steps at once. Needs storage. */
    void writeSilence (int n) noexcept   // audio thread
    {
        for (int i = 0; i < std::min (n, capacity); ++i)
            line[static_cast<size_t> ((writeIndex + i) & mask)] = 0.0f;
        writeIndex = (writeIndex + n) & mask;
    }

    /** The stored samples, for inspection; empty before allocate(). */
    const float* begin() const noexcept { return line.data(); }
    const float* end() const noexcept { return line.data() + line.size(); }

private:
    SampleVector line;
    int32_t capacity = 0;
    int32_t mask = 0;
    int32_t writeIndex = 0;
};
} // namespace lumivarex
