#pragma once

#include "dsp/blocks/BlockRamp.h"
#include "dsp/blocks/RestHash.h"
#include "dsp/blocks/StereoRing.h"

#include <cstdint>

namespace lumivarex
{
/** Chorus - K: a sine-swept stereo delay with two or four voices, read with 4-point cubic
    interpolation. Settings ramp across each block; delay and depth glide further through a
    3 ms one-pole. Lines live on the heap, sized by prepare (message thread). */
class ModulatedChorus
{
public:
    float delaySec = 0.007f, rateHz = 0.8f, depth = 0.5f, spread = 1.0f, mix = 0.5f;
    int voices = 2;

    bool needsAllocation (double sampleRate) const noexcept;
    void prepare (double sampleRate);
    void updateBlock (int numSamples) noexcept;   // audio thread
    void process (float inL, float inR, float& outL, float& outR) noexcept;   // audio thread
    void reset() noexcept;
    /** The modulation, which runs on through a reset, from its start. */
    void restartModulation() noexcept { lfoPhase = 0.0f; }

    /** Rest on silence: settings, ramps and glides, not the lines, their place or the sweep;
        whether the lines hold only zeros; the place and the sweep moved over n silent samples. */
    uint64_t restSignature() const noexcept;
    bool linesSilent() const noexcept;
    void skipSilentSamples (int n) noexcept;   // audio thread

    double getSampleRate() const noexcept { return sampleRate; }
    int getCapacity() const noexcept { return ring.capacity; }

private:
    static int capacityFor (double sampleRate) noexcept;
    float read (const float* buffer, float angle) const noexcept;
    void clearRamps() noexcept;

    double sampleRate = 48000.0;
    StereoRing ring;
    float lfoPhase = 0.0f;
    RampedValue delayRamp, rateRamp, depthRamp, spreadRamp, phaseOffsetRamp, mixRamp;
    float smoothDepth = 0.0f, smoothDelay = 0.0f, smoothCoeff = 0.0f;
    bool smoothSet = false;
};
} // namespace lumivarex
