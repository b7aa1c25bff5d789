#pragma once

#include "dsp/LargeBlocks.h"
#include "graph/NodeRecord.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace lumivarex
{
/** "Duzorirarove - G": a feedback delay network of 16 modulated lines mixed by four stages of
    plane rotations, run on blocks of 32 samples (so its wet signal is 32 samples late). One of
    22 modes sets the rotation angle, the line spacing, the feedback scaling and the smoothing
    speeds. The network's output passes an allpass, a high cut, a width matrix, a low cut and a
    soft clip that bounds it to +-1. Line spacings, modulation smoothing and the allpass are
    tuned at 48 kHz and scaled with the rate; no line (modulated or not) is shorter than a block.
    Each line holds the smallest power of two of at least two seconds and 40 samples (16384 up to
    262144); at higher rates, two seconds with the offsets and the modulation beyond them in whole
    blocks (391136 at 192 kHz). Made on the heap by prepare(). */
class ModulatedFdnReverb
{
public:
    /** The settings in the engine's own order (not the record block's). */
    struct Settings
    {
        float smg_delayMs = 300.0f;
        float smg_feedback = 50.0f;
        float smg_density = 0.0f;
        float smg_modRate = 0.5f;
        float smg_modDepth = 50.0f;
        float smg_width = 100.0f;
        float smg_highCut = 20000.0f;
        float smg_mix = 50.0f;
        float smg_lowCut = 10.0f;
        float smg_delayWarp = 0.0f;
        float smg_outGainDb = 0.0f;
        int32_t smg_mode = 0;
        bool smg_bypassed = false;
        bool smg_listen = false;
        uint8_t smg_clearRequested = 0;
    };

    static constexpr int numLines = 16;
    static constexpr int blockSize = 32;
    static constexpr int numModes = 22;

    /** Samples per line at a rate. */
    static int lineLengthFor (double rate) noexcept;

    bool needsAllocation (double rate) const noexcept;
    /** Sizes and clears the lines for the rate, then takes the settings. */
    void prepare (double newSampleRate);

    void processSample (float left, float right, float& outLeft, float& outRight) noexcept;   // audio thread

    /** Silences lines, blocks, modulation and filters. */
    void reset() noexcept;   // audio thread

    /** Gains, feedback, modulation, filters, line delays and rotation from the settings. */
    void updateParameters() noexcept;   // audio thread

    /** The longest a sound stays in the lines before it is read out and reaches the output. */
    int longestHold() const noexcept;
    /** n samples of silent input once the tail is gone: the mix glide, the modulation and the
        block position move on as processSample would move them; the lines, holding nothing
        audible within the longest delay, are not touched. */
    void skipSilentSamples (int n) noexcept;   // audio thread

    int getLineLength() const noexcept { return state != nullptr ? state->lineLength : 0; }
    float getLineDelay (int line) const noexcept { return state != nullptr ? state->delay[line] : 0.0f; }
    float getTargetFeedback() const noexcept { return state != nullptr ? state->feedbackTarget : 0.0f; }
    /** Modulation phase: 8 bits of table index above 24 bits of fraction. */
    uint32_t getModulationPhase() const noexcept { return state != nullptr ? state->phase : 0u; }
    size_t memoryBytes() const noexcept;

    Settings settings;
    double sampleRate = 48000.0;
    double tailLevel = 0.0;   // decaying peak of the wet signal
    float mixCurrent = 0.0f;   // mix smoother (0..1), started at its first value
    bool mixStarted = false;
    int parameterUpdates = 0;  // how often mode tables and gain were recomputed
    int clears = 0;            // how often a clear request was served

private:
    struct State
    {
        SampleVector lines;   // numLines × lineLength
        int lineLength = 0;
        int mask = 0;   // length - 1 for a power-of-two length, else -1
        int writePosition = 0;
        float delay[numLines] {};
        float previousOffset[numLines] {};

        float inLeft[blockSize] {}, inRight[blockSize] {}, outLeft[blockSize] {}, outRight[blockSize] {};
        int blockIndex = 0;
        float reads[numLines][blockSize] {};
        float rotated[numLines][blockSize] {};

        uint32_t phase = 0, phaseIncrement = 0;
        float smoothSine = 0.0f, smoothCosine = 0.0f;
        float depth = 0.0f, depthTarget = 0.0f;
        float depthCoefficient = 0.0f, sineCoefficient = 0.0f;

        float feedback = 0.0f, feedbackTarget = 0.0f, feedbackCoefficient = 0.0f;
        bool feedbackStarted = false;
        float rotationSine = 0.0f, rotationCosine = 1.0f;

        float allpass = 0.0f;
        float allpassIn[2] {}, allpassOut[2] {};   // even, odd
        float highCutPole = 0.0f;
        float highCutState[2] {};
        float width = 1.0f;
        float lowCutPole = 0.0f;
        float lowCutIn[2] {}, lowCutOut[2] {};     // left, right
        float outputGain = 1.0f;
        float mixCoefficient = 0.0f;
        bool dirty = false;
    };

    void processBlock() noexcept;   // audio thread
    /** One block's move of the modulation and the feedback; targets gets each line's delay offset. */
    void advanceModulation (float* targets) noexcept;   // audio thread
    void rotateLines() noexcept;    // audio thread

    std::unique_ptr<State> state;
};
} // namespace lumivarex
