#include "dsp/creative/ShimmerEngine.h"

#include <algorithm>
#include <cmath>

namespace lumivarex
{
void ShimmerEngine::prepare (double newSampleRate) noexcept
{
    sampleRate = newSampleRate;
}

void ShimmerEngine::processSample (float left, float right, float& outLeft, float& outRight) noexcept   // audio thread
{
    // Nothing of its own sounds yet, so there is no tail to follow.
    outLeft = left;
    outRight = right;
}

void ShimmerEngine::reset() noexcept
{
    tailLevel = 0.0;
}

void ShimmerEngine::updateFilters() noexcept { ++filterUpdates; }
} // namespace lumivarex
