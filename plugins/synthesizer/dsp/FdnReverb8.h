#pragma once

#include "dsp/LargeBlocks.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <vector>

namespace lumivarex
{
/** The classic Reverb: mono in, stereo out. A band-limited input and pre-delay feed four
    diffusion stages of eight delays, then eight modulated feedback lines with two-band damping
    and a Householder matrix; the output is a mid/side pair with a width control. Buffers live on
    the heap and are sized by prepare (message thread); process allocates nothing. */
class FdnReverb8
{
public:
    struct Parameters
    {
        float preDelayMs = 20.0f, size = 1.0f, decaySeconds = 2.0f, lowDamping = 0.2f, highDamping = 0.5f;
        float lowCutHz = 80.0f, highCutHz = 12000.0f, modRateHz = 0.7f, modDepthMs = 2.0f, width = 1.0f;
    };

    /** Whether preparing at sampleRate would have to allocate. */
    bool needsAllocation (double sampleRate) const noexcept;
    /** Sizes the rings for sampleRate; allocates only when needsAllocation (message thread). */
    void prepare (double sampleRate);
    void setParameters (const Parameters& set) noexcept;                   // audio thread
    void process (float input, float& outLeft, float& outRight) noexcept;  // audio thread
    void reset() noexcept;

    /** The longest a sound stays inside before it reaches the output, in samples: the pre-delay,
        the longest diffuser of each stage and the longest line at its deepest swing. */
    int longestHold() const noexcept;
    /** n samples of silent input once the tail is gone: smoothers and modulation move on, and
        the rings take the silence. */
    void skipSilentSamples (int n) noexcept;   // audio thread

    bool isPrepared() const noexcept { return prepared; }
    double getTailLevel() const noexcept { return tailLevel; }
    const Parameters& getParameters() const noexcept { return params; }
    float getFeedback() const noexcept { return feedback; }
    float getDiffuserDelay (int index) const noexcept { return diffuserDelay[index]; }
    bool isSizeRamping() const noexcept { return sizeSmoother.isSmoothing(); }

private:
    void setSize (float s, float d, bool rounding) noexcept;
    float coefficientFor (double frequency) const noexcept;

    Parameters params;
    double sampleRate = 48000.0;
    bool prepared = false;
    int diffuserLength = 6000, lineLength = 8500, preDelayLength = 12100;

    using Smoother = juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear>;
    Smoother sizeSmoother, decaySmoother, widthSmoother, depthSmoother;
    bool smoothersSet = false;

    float lowCutCoeff = 0.0f, lowCutState = 0.0f, highCutCoeff = 0.0f, highCutState = 0.0f;

    SampleVector preDelayRing;
    int preDelayWrite = 0;
    float preDelaySamples = 0.0f;

    SampleVector diffuserRings;   // 32 rings of diffuserLength
    int diffuserWrite[32] {};
    float diffuserDelay[32] {};
    int diffuserSign[32] {};

    SampleVector lineRings;       // 8 rings of lineLength
    int lineWrite[8] {};
    float lineBaseDelay[8] {};

    float dampState[8] {}, lowState[8] {};
    float dampingCoeff = 0.0f, lowSplitCoeff = 0.0f, lowGain = 1.0f, feedback = 0.85f;

    double tailLevel = 0.0;
    float lfoPhase[8] {};
    float lastSize = -1.0f, lastDecay = -1.0f;
};
} // namespace lumivarex
