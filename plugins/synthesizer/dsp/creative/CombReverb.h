#pragma once

#include "dsp/LargeBlocks.h"
#include "graph/NodeRecord.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace lumivarex
{
/** "Ruvorir Reverb - G": four feedback combs on the mono sum of the input, each damped by a
    one-pole low-pass and high-pass, cross-coupled by a four-way Householder reflection. Size
    scales the comb lengths (503, 691, 911 and 1217 samples at 48 kHz times 1..8, at most 8190;
    as many milliseconds at any rate) and the feedback (0.4..0.95); freeze closes the input and
    holds the tail at 0.9995. Lengths, poles and feedback glide over about 60 ms. The combs hold
    a power of two of at least 8192 samples at 48 kHz, scaled with the rate, so the reverb lasts
    as long at every rate; they live on the heap, made by prepare(). */
class CombReverb
{
public:
    using Settings = RuvorirReverbGBlock;
    static constexpr int numCombs = 4;
    static constexpr int baseLengths[numCombs] = { 503, 691, 911, 1217 };   // samples at 48 kHz
    static constexpr int longestAtReference = 8190;                         // samples at 48 kHz

    /** Samples per comb at a rate: a power of two that holds the longest comb. */
    static int combSizeFor (double rate) noexcept;

    bool needsAllocation (double rate) const noexcept;
    /** Clears the combs, computes the glide coefficient and starts the glides at their targets. */
    void prepare (double newSampleRate);

    void processSample (float left, float right, float& outLeft, float& outRight) noexcept;   // audio thread

    /** The longest a sound stays inside before it reaches the output, in samples. */
    int longestHold() const noexcept;
    /** n samples of silent input once the tail is gone: smoothers, modulation and positions
        move on as processSample moves them, and the lines take the silence. */
    void skipSilentSamples (int n) noexcept;   // audio thread

    /** Silences the combs and their filters; lengths, poles, feedback and mix keep their values. */
    void reset() noexcept;   // audio thread

    /** Targets of comb lengths, filters and feedback from the settings. */
    void updateParameters() noexcept;   // audio thread

    float getTargetDelay (int comb) const noexcept { return state != nullptr ? state->combs[comb].targetDelay : 0.0f; }
    float getTargetFeedback() const noexcept { return state != nullptr ? state->feedback.target : 0.0f; }
    size_t memoryBytes() const noexcept;

    Settings settings;
    double sampleRate = 48000.0;
    double tailLevel = 0.0;   // decaying peak of the wet signal
    float mixCurrent = 0.0f;   // mix smoother, started at its first value
    bool mixStarted = false;
    int parameterUpdates = 0;  // how often comb lengths, filters and feedback were recomputed

private:
    struct Glide
    {
        float current = 0.0f, target = 0.0f;
    };

    struct Comb
    {
        double currentDelay = 0.0;   // in double: a float glide stalls short of the target
        float targetDelay = 0.0f;
        float lowPass = 0.0f, highPass = 0.0f;
        int writePosition = 0;
    };

    struct State
    {
        SampleVector lines;   // numCombs × combSize
        int combSize = 0;
        Comb combs[numCombs];
        Glide lowPole, highPole, feedback;
        bool glidesStarted = false;
        float glideCoefficient = 0.0f;   // 60 ms
        bool dirty = false;
    };

    std::unique_ptr<State> state;
};
} // namespace lumivarex
