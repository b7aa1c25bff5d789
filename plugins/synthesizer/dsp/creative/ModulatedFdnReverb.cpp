#include "dsp/creative/ModulatedFdnReverb.h"

#include <algorithm>
#include <cmath>

namespace lumivarex
{
void ModulatedFdnReverb::prepare (double newSampleRate) noexcept
{
    sampleRate = newSampleRate;
}

void ModulatedFdnReverb::processSample (float left, float right, float& outLeft, float& outRight) noexcept   // audio thread
{
    // Nothing of its own sounds yet, so there is no tail to follow.
    outLeft = left;
    outRight = right;
}

void ModulatedFdnReverb::reset() noexcept
{
    tailLevel = 0.0;
    ++clears;
}

void ModulatedFdnReverb::updateParameters() noexcept { ++parameterUpdates; }
} // namespace lumivarex
