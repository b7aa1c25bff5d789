#include "dsp/creative/CharacterDelay.h"

#include <algorithm>
#include <cmath>

namespace lumivarex
{
void CharacterDelay::prepare (double newSampleRate) noexcept
{
    sampleRate = newSampleRate;
}

void CharacterDelay::processSample (float left, float right, float& outLeft, float& outRight) noexcept   // audio thread
{
    // Nothing of its own sounds yet, so there is no tail to follow.
    outLeft = left;
    outRight = right;
}

void CharacterDelay::updateBlock() noexcept {}
} // namespace lumivarex
