#include "dsp/creative/TapeEchoEngine.h"

#include <algorithm>
#include <cmath>

namespace lumivarex
{
void TapeEchoEngine::prepare (double newSampleRate) noexcept
{
    sampleRate = newSampleRate;
}

void TapeEchoEngine::processSample (float left, float right, float& outLeft, float& outRight) noexcept   // audio thread
{
    // Nothing of its own sounds yet, so there is no tail to follow.
    outLeft = left;
    outRight = right;
}

void TapeEchoEngine::reset() noexcept
{
    tailLevel = 0.0;
}

void TapeEchoEngine::updateBlock() noexcept {}
} // namespace lumivarex
