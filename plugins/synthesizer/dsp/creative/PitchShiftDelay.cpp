#include "dsp/creative/PitchShiftDelay.h"

#include <algorithm>
#include <cmath>

namespace lumivarex
{
void PitchShiftDelay::prepare (double newSampleRate) noexcept
{
    sampleRate = newSampleRate;
}

void PitchShiftDelay::processSample (float left, float right, float& outLeft, float& outRight) noexcept   // audio thread
{
    // Nothing of its own sounds yet, so there is no tail to follow.
    outLeft = left;
    outRight = right;
}

void PitchShiftDelay::reset() noexcept
{
    tailLevel = 0.0;
}

void PitchShiftDelay::updateBlock() noexcept {}
} // namespace lumivarex
