#pragma once

#include "dsp/LargeBlocks.h"

#include <cstdint>

#include <juce_audio_basics/juce_audio_basics.h>

#include <vector>

namespace lumivarex
{
/** Faturator - K: a level-normalised tanh saturator with optional noise, a peaking tone filter,
    a two-channel widening delay and a soft output limiter. The delay lines live on the heap
    (message thread). */
class TanhSaturator
{
public:
    static constexpr juce::int64 noiseSeed = 4201695998LL;

    float drive = 0.5f, noise = 0.0f, tone = 0.0f, width = 0.0f, mix = 1.0f;

    bool needsAllocation (double sampleRate) const noexcept;
    void prepare (double sampleRate);
    /** Sets the smoothers' targets from the fields; tone takes effect at once, and so does
        everything the first time after a prepare or a reset, so a node does not glide in from
        defaults or from settings it had before. */
    void setTargets() noexcept;   // audio thread
    void updateTone() noexcept;   // audio thread
    void process (float inL, float inR, float& outL, float& outR) noexcept;   // audio thread
    void reset() noexcept;

    double getSampleRate() const noexcept { return sampleRate; }
    int getDelayLength() const noexcept { return W; }

    /** Rest on silence: a hash of the state and settings that silent input could move or that
        shape the sound, leaving out lines and what moves on its own; whether the lines hold only
        zeros; and what moves on its own advanced over n silent samples, as processing would. */
    uint64_t restSignature() const noexcept;
    bool linesSilent() const noexcept;
    void skipSilentSamples (int n) noexcept;   // audio thread

private:
    static int delayLengthFor (double sampleRate) noexcept;
    float saturate (float a) const noexcept;

    double sampleRate = 0.0;
    using Smoother = juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear>;
    Smoother driveSmoother, noiseSmoother, toneSmoother, widthSmoother, mixSmoother;
    float tanhTable[65] {};
    double toneCoeff[5] { 1.0, 0.0, 0.0, 0.0, 0.0 };   // b0, b1, b2, a1, a2
    double x1[2] {}, x2[2] {}, y1[2] {}, y2[2] {};
    bool targetsSet = false;
    float lastTone = std::numeric_limits<float>::quiet_NaN();
    float peak = 0.0f;
    SampleVector delayL, delayR;
    int pos = 0, W = 0;
    juce::Random random { noiseSeed };
};
} // namespace lumivarex
