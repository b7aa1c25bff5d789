#include "dsp/creative/NoiseTailReverb.h"

#include <algorithm>
#include <cmath>

namespace lumivarex
{
void NoiseTailReverb::prepare (double newSampleRate) noexcept
{
    sampleRate = newSampleRate;
}

void NoiseTailReverb::processSample (float left, float right, float& outLeft, float& outRight) noexcept   // audio thread
{
    // Nothing of its own sounds yet, so there is no tail to follow.
    outLeft = left;
    outRight = right;
}

void NoiseTailReverb::reset() noexcept
{
    tailLevel = 0.0;
}

void NoiseTailReverb::applyRoomPreset() noexcept { ++roomPresetUpdates; }
} // namespace lumivarex
