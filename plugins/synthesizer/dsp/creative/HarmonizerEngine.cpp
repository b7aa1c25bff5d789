#include "dsp/creative/HarmonizerEngine.h"

#include <algorithm>
#include <cmath>

namespace lumivarex
{
void HarmonizerEngine::prepare (double newSampleRate) noexcept
{
    sampleRate = newSampleRate;
}

void HarmonizerEngine::processSample (float left, float right, float& outLeft, float& outRight) noexcept   // audio thread
{
    // Nothing of its own sounds yet, so there is no tail to follow.
    outLeft = left;
    outRight = right;
}

void HarmonizerEngine::reset() noexcept   // audio thread
{
    tailLevel = 0.0;
}
} // namespace lumivarex
