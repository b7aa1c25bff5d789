#pragma once

#include "dsp/LargeBlocks.h"

#include <algorithm>
#include <vector>

namespace lumivarex
{
/** Two power-of-two sample rings sharing one write index, for stereo delays read at their own
    taps. Storage grows only in prepare(), on the message thread. */
struct StereoRing
{
    SampleVector left, right;
    int capacity = 0, mask = 0, writeIndex = 0;

    bool needsAllocation (int size) const noexcept { return size > capacity; }

    /** Silences the rings where they were written, the index back at the start. */
    void clear() noexcept
    {
        clearSamples (left);
        clearSamples (right);
        writeIndex = 0;
    }

    /** Silences the rings, growing them to `size` (a power of two) when they are smaller. */
    void prepare (int size)
    {
        if (size > capacity)
        {
            capacity = size;
            mask = size - 1;
            zeroSamples (left, static_cast<size_t> (size));
            zeroSamples (right, static_cast<size_t> (size));
        }
        else
        {
            clearSamples (left);
            clearSamples (right);
        }
        writeIndex = 0;
    }
};
} // namespace lumivarex
