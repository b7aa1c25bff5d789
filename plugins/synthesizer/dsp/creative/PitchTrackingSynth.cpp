#include "dsp/creative/PitchTrackingSynth.h"

#include <algorithm>
#include <cmath>

namespace lumivarex
{
void PitchTrackingSynth::prepare (double newSampleRate) noexcept
{
    sampleRate = newSampleRate;
    trackedHz = startPitchHz;
    coeffSampleRate = 0.0;
    coeffAttMs = coeffRateMs = -1.0f;
}

void PitchTrackingSynth::processSample (float left, float right, float& outLeft, float& outRight) noexcept   // audio thread
{
    // Nothing of its own sounds yet, so there is no tail to follow.
    outLeft = left;
    outRight = right;
}

void PitchTrackingSynth::reset() noexcept
{
    tailLevel = 0.0;
    trackedHz = startPitchHz;
}
} // namespace lumivarex
