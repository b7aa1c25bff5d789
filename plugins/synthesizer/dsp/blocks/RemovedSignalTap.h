#pragma once

#include "dsp/blocks/RestHash.h"

#include <algorithm>
#include <cstddef>
#include <iterator>

namespace lumivarex
{
/** The input of a look-ahead stage kept in step with its output, so "listen" can play what
    the stage removed: the input from `delay` samples ago minus the output it became. */
template <int Capacity>
class RemovedSignalTap
{
    static_assert ((Capacity & (Capacity - 1)) == 0, "power of two");

public:
    void clear() noexcept
    {
        for (auto& channel : line)
            std::fill (std::begin (channel), std::end (channel), 0.0f);
        writeIndex = 0;
    }

    void push (float left, float right) noexcept
    {
        line[0][writeIndex] = left;
        line[1][writeIndex] = right;
    }

    void replaceWithRemoved (float* out, int delay) const noexcept
    {
        const int readIndex = (writeIndex - delay) & (Capacity - 1);
        out[0] = line[0][readIndex] - out[0];
        out[1] = line[1][readIndex] - out[1];
    }

    void advance() noexcept { writeIndex = (writeIndex + 1) & (Capacity - 1); }

    bool linesSilent() const noexcept { return holdsOnlyZeros (&line[0][0], 2 * static_cast<size_t> (Capacity)); }
    void skipSilentSamples (int n) noexcept { writeIndex = (writeIndex + n) & (Capacity - 1); }   // audio thread

private:
    float line[2][static_cast<size_t> (Capacity)] {};
    int writeIndex = 0;
};
} // namespace lumivarex
