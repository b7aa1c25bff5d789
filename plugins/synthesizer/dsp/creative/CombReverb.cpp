#include "dsp/creative/CombReverb.h"

#include <algorithm>
#include <cmath>

namespace lumivarex
{
void CombReverb::prepare (double newSampleRate) noexcept
{
    sampleRate = newSampleRate;
}

void CombReverb::processSample (float left, float right, float& outLeft, float& outRight) noexcept   // audio thread
{
    // Nothing of its own sounds yet, so there is no tail to follow.
    outLeft = left;
    outRight = right;
}

void CombReverb::reset() noexcept
{
    tailLevel = 0.0;
}

void CombReverb::updateParameters() noexcept { ++parameterUpdates; }
} // namespace lumivarex
