/*
 * Produces a slow modulation value from a phase in 0..1. advance calls move to shift the phase,
 * the held random value and the fade-in clock, then scales value() by depth and fade; move alone
 * keeps the same state going when the result is not needed.
 */
#include "engine/VoiceLfo.h"

#include <algorithm>
#include <cmath>

namespace lumivarex
{
void VoiceLfo::prepare (double newSampleRate) noexcept
{
    sampleRate = newSampleRate > 0.0 ? newSampleRate : 44100.0;
    reset();
}

void VoiceLfo::reset() noexcept
{
    phase = 0.0f;
    fadeElapsed = 0.0f;
    held = 0.0f;
}

float VoiceLfo::value() const noexcept
{
    switch (shape)
    {
        case sine:          return std::sin (6.28318530717959f * phase);
        case triangle:      return phase < 0.5f ? 4.0f * phase - 1.0f : 3.0f - 4.0f * phase;
        case saw:           return 2.0f * phase - 1.0f;
        case square:        return phase < 0.5f ? 1.0f : -1.0f;
        case sampleAndHold: return held;
        default:            return 0.0f;
    }
}

float VoiceLfo::advance (int numSamples) noexcept
{
    move (numSamples);
    const float fade = fadeIn > 0.0f ? std::min (fadeElapsed / fadeIn, 1.0f) : 1.0f;
    return value() * depth * fade;
}

void VoiceLfo::move (int numSamples) noexcept
{
    const float dt = static_cast<float> (numSamples / sampleRate);
    phase += dt * rate;
    // A new random value is drawn once per call at most, even if the phase passed several cycles,
    // and it has to happen before the wrap below hides the crossing.
    if (shape == sampleAndHold && phase >= 1.0f)
    {
        rng ^= rng << 13;
        rng ^= rng >> 17;
        rng ^= rng << 5;
        // Reading the bits as signed spreads them over -1..1: 0x40000000 becomes 0.5.
        held = static_cast<float> (static_cast<int32_t> (rng)) * (1.0f / 2147483648.0f);
    }
    if (! std::isfinite (phase))
        phase = 0.0f;
    else if (phase >= 1.0f)
        phase -= std::floor (phase);   // as repeated subtraction of 1, in bounded time for any rate
    if (fadeIn > 0.0f)
        fadeElapsed += dt;
}
} // namespace lumivarex
