#pragma once

#include "dsp/LargeBlocks.h"
#include "dsp/blocks/Biquad.h"
#include "graph/NodeRecord.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace lumivarex
{
/** "Zadizad Shimmer - G": a stereo reverb of four allpasses per channel feeding an eight-line
    feedback network with slowly swaying read positions, into which a pitch-shifted copy of the
    network is fed back, so that the tail climbs by the chosen interval. A tanh limiter in every
    line holds the network at feedback 1. Lengths, sway and smoothing are tuned in samples at
    48 kHz and scaled with the rate, so decay and climb sound alike at every rate. The lines (a
    quarter second each) and the pitch shifter's half-second grain ring live on the heap, made
    by prepare(). */
class ShimmerEngine
{
public:
    using Settings = ShimmerGBlock;
    static constexpr int numLines = 8;
    static constexpr int numAllpasses = 4;
    static constexpr int lineLengths[numLines] = { 743, 919, 1117, 1399, 1607, 1801, 2003, 2143 };   // at 48 kHz
    static constexpr int allpassLengths[numAllpasses] = { 113, 233, 379, 521 };                      // at 48 kHz
    static constexpr double tailDecay = 0.99998;
    static constexpr double ringingLevel = 0.0003;

    /** Samples per network line and in the grain ring at a rate. */
    static int lineLengthFor (double rate) noexcept;
    static int grainLengthFor (double rate) noexcept;

    bool needsAllocation (double rate) const noexcept;
    /** Sizes and clears the lines for the rate and designs the filters. */
    void prepare (double newSampleRate);

    /** Silences lines, allpasses, grain ring and filters; the smoothed controls restart at their targets. */
    void reset() noexcept;   // audio thread

    /** Low cut (high-pass) on the input and high cut (low-pass) on the wet signal from the settings. */
    void updateFilters() noexcept;   // audio thread

    void processSample (float left, float right, float& outLeft, float& outRight) noexcept;   // audio thread

    /** The longest a sound stays inside before it reaches the output, in samples. */
    int longestHold() const noexcept;
    /** n samples of silent input once the tail is gone: smoothers, modulation and positions
        move on as processSample moves them, and the lines take the silence. */
    void skipSilentSamples (int n) noexcept;   // audio thread

    size_t memoryBytes() const noexcept;

    Settings settings;
    double sampleRate = 48000.0;
    double tailLevel = 0.0;    // decaying peak of the wet signal
    float pitchRatio = 2.0f;   // written by the applier from the interval
    int filterUpdates = 0;     // how often the filters were recomputed

private:
    enum Smoothed { size, movement, shimmer, feedback, mix, numSmoothed };

    struct Allpass
    {
        int offset = 0;   // into allpassStore
        int length = 0;
        int index = 0;
    };

    struct State
    {
        SampleVector lines;       // numLines × lineLength
        int lineLength = 0;
        int writeIndex = 0;
        SampleVector allpassStore;   // two channels of the four allpasses
        Allpass allpasses[2][numAllpasses];
        SampleVector grains;
        int grainWrite = 0;
        double heads[2] {};
        Biquad lowCut[2], highCut[2];
        float c14 = 0.0f;   // one-pole at 14 kHz
        float smoothing = 0.0f, dcPole = 0.0f;   // control smoothing step and DC blocker pole at the rate
        double atRate = 1.0;                     // samples at the rate per sample at 48 kHz
        float preShift = 0.0f, shimmerLeft = 0.0f, shimmerRight = 0.0f;
        double modulationPhase = 0.0;
        float smoothed[numSmoothed] {};
        float dcIn[numLines] {}, dcOut[numLines] {};
        // Line gain for the scale, feedback and time it was computed for.
        float gainFor[3] { -1.0f, -1.0f, -1.0f };
        float lineGain = 0.0f;
        bool dirty = false;
    };

    float pitchShift (float x) noexcept;
    void smoothedTargets (float (&targets)[numSmoothed]) const noexcept;

    std::unique_ptr<State> state;
};
} // namespace lumivarex
