#pragma once

#include "dsp/LargeBlocks.h"
#include "dsp/blocks/BlockRamp.h"
#include "dsp/blocks/RestHash.h"
#include "dsp/blocks/SteppedPhase.h"

#include <cstdint>

#include <vector>

namespace lumivarex
{
/** Flanger - K: a flanger running at twice the sample rate behind a 32-tap windowed-sinc
    interpolator, with soft-limited feedback and an optional frequency-shifting mode built from
    allpass phase-difference networks. The four rings live on the heap (message thread). */
class SincFlanger
{
public:
    static constexpr int ringSize = 16384;

    float baseDelaySec = 0.001f, depthSec = 0.003f, rateHz = 0.3f, stereoPhase = 0.0f, shiftHz = 0.0f;
    float feedback = 0.2f, mix = 0.5f;
    bool shiftMode = false;

    bool needsAllocation() const noexcept { return rings.empty(); }
    void prepare (double sampleRate);
    void updateBlock (int numSamples) noexcept;   // audio thread
    void process (float inL, float inR, float& outL, float& outR) noexcept;   // audio thread
    void reset() noexcept;

    double getSampleRate() const noexcept { return sampleRate; }

    /** Rest on silence: settings, taps, allpass states and ramps, not the rings, the input
        history, their places or the sweeps; whether rings and history hold only zeros; the
        places and sweeps moved over n silent samples. */
    uint64_t restSignature() const noexcept;
    bool linesSilent() const noexcept;
    void skipSilentSamples (int n) noexcept;   // audio thread

private:
    struct Allpass
    {
        double c0 = 0.0, c1 = 0.0, c2 = 1.0, c3 = 0.0, c4 = 0.0;
        double x1 = 0.0, x2 = 0.0, y1 = 0.0, y2 = 0.0;
        float process (float x) noexcept;
        void addRestState (RestHash& h) const noexcept { h.addAll (c0, c1, c2, c3, c4, x1, x2, y1, y2); }
    };

    float* ring (int index) noexcept { return rings.data() + static_cast<size_t> (index) * ringSize; }
    float readRing (int index, float delay) const noexcept;
    void writeRing (int index, float v) noexcept;
    void clearDelayMemory() noexcept;

    double sampleRate = 48000.0;
    bool lastShiftMode = false;
    SampleVector rings;   // L, R, L2, R2
    int ringWrite[4] {};
    float historyL[32] {}, historyR[32] {};
    int historyIndex = 0;
    float phase0Taps[32] {}, phase1Taps[32] {};
    float lfoPhase = 0.0f, lfoPhaseRight = 0.0f;
    double shiftPhase = 0.0, shiftPhaseRight = 0.0;
    SteppedPhase lfo, shift;   // the sweeps, which set lfoPhase and shiftPhase each pass
    Allpass sections[8];
    RampedValue baseDelay, depthRamp, rateRamp, phaseRamp, shiftRamp, feedbackRamp, mixRamp;
};
} // namespace lumivarex
