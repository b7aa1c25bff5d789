#include "dsp/creative/DriveTiltEngine.h"

#include <algorithm>
#include <cmath>

namespace lumivarex
{
void DriveTiltEngine::prepare (double newSampleRate) noexcept
{
    sampleRate = newSampleRate;
}

void DriveTiltEngine::processSample (float left, float right, float& outLeft, float& outRight) noexcept   // audio thread
{
    // Nothing of its own sounds yet, so there is no tail to follow.
    outLeft = left;
    outRight = right;
}

void DriveTiltEngine::updateTone() noexcept
{
    ++toneUpdates;
    toneFor = tone.current;
}
} // namespace lumivarex
