#pragma once

#include "dsp/LargeBlocks.h"
#include "dsp/LevelHistory.h"
#include "graph/NodeRecord.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace lumivarex
{
struct NodeMeterRing;

/** "Twin Delay - G": a stereo delay with separate left and right times and pre-delays (in ms or
    tempo divisions), own and cross feedback, output levels, a left/right balance and a mix that
    scales what enters the lines. Its taps interpolate toward the older neighbour, so with a
    pre-delay P and time T the wet signal holds the input after 2P followed by echoes every T + 1
    samples. It also feeds the node's meter ring and a level history for the editor. Lines of
    two seconds live on the heap, made by prepare(). */
class TwinDelayEngine
{
public:
    using Settings = TwinDelayGBlock;

    /** Frames of the line at a rate: two seconds and four. */
    static int frameCountFor (double rate) noexcept;

    /** Whether prepare (rate) would have to allocate. */
    bool needsAllocation (double rate) const noexcept;
    /** Sizes the lines for the rate and clears everything; allocates only when needsAllocation. */
    void prepare (double newSampleRate);

    /** Silences lines, taps and ramps (the delay times rise again over the next block). */
    void reset() noexcept;   // audio thread

    /** Time and gain targets from the settings, reached linearly across the block. */
    void updateBlock (int numSamples) noexcept;   // audio thread

    void processSample (float left, float right, float& outLeft, float& outRight) noexcept;   // audio thread

    /** The longest a sound stays inside before it reaches the output, in samples. */
    int longestHold() const noexcept;
    /** n samples of silent input once the tail is gone: smoothers, modulation and positions
        move on as processSample moves them, and the lines take the silence. */
    void skipSilentSamples (int n) noexcept;   // audio thread

    /** Appends one sample to the meter ring; nothing without one. */
    void writeMeterRing (float x) noexcept;   // audio thread

    int getFrameCount() const noexcept { return state != nullptr ? state->frameCount : 0; }
    const LevelHistory* getLevelHistory() const noexcept { return state != nullptr ? &state->history : nullptr; }
    /** Heap bytes held (lines and level history). */
    size_t memoryBytes() const noexcept;

    Settings settings;
    double sampleRate = 48000.0;
    double tailLevel = 0.0;                // decaying peak of the wet signal
    double tempo = 120.0;                  // beats per minute, for synced times
    NodeMeterRing* meterRing = nullptr;    // the node's meter ring (not owned), set before every block

private:
    /** A value moving by a fixed increment per sample, stopping at its target. */
    struct Ramp
    {
        float current = 0.0f, increment = 0.0f, target = 0.0f;
        float next() noexcept
        {
            const float moved = current + increment;
            current = (increment > 0.0f && moved > target) || (increment < 0.0f && moved < target) ? target : moved;
            return current;
        }
    };

    enum RampIndex
    {
        timeLeft, timeRight, preLeft, preRight, feedbackLeft, feedbackRight, feedbackCross,
        wetRamp, ownTapGain, outputCrossMix, dryGain, lineInputGain, outputGainLeft, outputGainRight,
        numRamps
    };

    struct State
    {
        SampleVector frames;   // frameCount × {left delay, right delay, left input, right input}
        int frameCount = 0;
        int writeIndex = 0;
        float lastTapLeft = 0.0f, lastTapRight = 0.0f;
        Ramp ramps[numRamps];
        float inputPeak = 0.0f;
        int blockLength = 512;
        bool dirty = false;   // lines written since the last clear
        LevelHistory history;
    };

    /** Line `channel` (0..3) at a delay behind the write index, toward the older neighbour. */
    float readLine (const State& s, int channel, float delay) const noexcept;
    void meterAndHistory (float inL, float inR, float levelOut, float meterLeft, float meterRight) noexcept;

    std::unique_ptr<State> state;
};
} // namespace lumivarex
