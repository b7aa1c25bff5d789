#include "dsp/creative/TwinDelayEngine.h"

#include <algorithm>
#include <cmath>

namespace lumivarex
{
void TwinDelayEngine::prepare (double newSampleRate) noexcept
{
    sampleRate = newSampleRate;
}

void TwinDelayEngine::processSample (float left, float right, float& outLeft, float& outRight) noexcept   // audio thread
{
    // Nothing of its own sounds yet, so there is no tail to follow.
    outLeft = left;
    outRight = right;
}

void TwinDelayEngine::reset() noexcept
{
    tailLevel = 0.0;
}

void TwinDelayEngine::updateBlock (int) noexcept {}
} // namespace lumivarex
