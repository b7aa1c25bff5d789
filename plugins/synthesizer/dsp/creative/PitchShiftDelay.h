#pragma once

#include "dsp/LargeBlocks.h"
#include "graph/NodeRecord.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace lumivarex
{
/** "Psyche Delay - G": a stereo delay (ms or tempo division) whose repeats can be pitch-shifted by
    two read heads sweeping across a 50 ms span around the delay (each faded in and out by a sin²
    window, half a sweep apart, so one jumps back while the other is heard, and landing where
    the input matches what the other plays), detuned in mirror
    between the channels, or played backwards in overlapping grains; with a channel offset, cross
    feedback, brightening, saturation and a slow auto-pan. A time change without pitch or reverse
    crossfades from the old reads to the new over 30 ms; with pitch or reverse it glides for
    750 ms. Listen gives the raw wet reads. The two lines hold eight seconds (six of time, two of
    offset) and the heads' reach on the heap, made by prepare(). */
class PitchShiftDelay
{
public:
    using Settings = PsycheDelayGBlock;

    /** Samples per line at a rate. */
    static int lineLengthFor (double rate) noexcept;

    bool needsAllocation (double rate) const noexcept;
    void prepare (double newSampleRate);

    void processSample (float left, float right, float& outLeft, float& outRight) noexcept;   // audio thread

    /** The longest a sound stays inside before it reaches the output, in samples. */
    int longestHold() const noexcept;
    /** n samples of silent input once the tail is gone: smoothers, modulation and positions
        move on as processSample moves them, and the lines take the silence. */
    void skipSilentSamples (int n) noexcept;   // audio thread

    /** Silences the lines and every running value; the next block takes the settings at once. */
    void reset() noexcept;   // audio thread

    /** Delay, offset, feedback and mix targets from the settings, once per block. */
    void updateBlock() noexcept;   // audio thread

    int getLineLength() const noexcept { return state != nullptr ? state->length : 0; }
    float getTargetDelay() const noexcept { return state != nullptr ? state->delay.target : 0.0f; }
    float getTargetFeedback() const noexcept { return state != nullptr ? state->feedback.target : 0.0f; }
    float getTargetCrossFeedback() const noexcept { return state != nullptr ? state->cross.target : 0.0f; }
    size_t memoryBytes() const noexcept;

    Settings settings;
    double sampleRate = 48000.0;
    double tailLevel = 0.0;   // decaying peak of the wet reads
    double tempo = 120.0;     // beats per minute, for the synced time

private:
    struct Smoothed
    {
        float current = 0.0f, target = 0.0f;
    };

    struct Grain
    {
        double phase = -1.0;   // samples into the grain; below 0 = idle
        double start = 0.0;
    };

    struct State
    {
        SampleVector left, right;
        int length = 0;
        int writePosition = 0;
        Smoothed delay, offset, feedback, cross, wet, dry;
        float oldDelay = 0.0f, oldOffset = 0.0f;
        int crossfade = 0, glide = 0;
        float fast = 0.0f, slow = 0.0f;   // 5 ms and 150 ms coefficients
        bool started = false;
        double headPhase[2] {};       // pitch heads' place in their sweep, 0..1, per channel
        double headOffset[2][2] {};   // how much further back each head landed at its last jump
        double span = 0.0;            // samples the pitch heads sweep across
        int spliceSearch = 0, spliceMatch = 0;   // samples searched, and matched, at a jump
        Grain grains[2][2];
        double panPhase = 0.0, panIncrement = 0.0;
        float brightLowPass[2] {};
        float brightCoefficient = 0.0f;
        float dcIn[2] {}, dcOut[2] {};
        bool dirty = false;
    };

    void updateGrains (double length, double half, double distanceLeft, double distanceRight) noexcept;
    float read (int channel, double position) const noexcept;
    /** The pitch heads of a channel at a ratio around a read position `delay` behind the write
        position; they move on by a sample. */
    float readShifted (int channel, double position, double delay, double ratio) noexcept;
    /** The heads' move by a sample, and where a head that jumps back across the span lands. */
    void moveHeads (int channel, double position, double delay, double ratio) noexcept;
    /** Where head k of a channel reads. */
    double headAt (int channel, double position, double delay, int k) const noexcept;
    /** A sample's glides of the delay, offset and gains, and of the auto-pan. */
    void stepControls() noexcept;
    /** The read ratios of the left and right repeats. */
    void ratios (double& left, double& right) const noexcept;
    /** The reverse grains' length at a delay. */
    double grainLength (double delay) const noexcept;
    /** How much further back (whole samples, 0..search span) a jumping head should land, at
        `landing`, to match the stretch heard at `heard`. */
    float spliceMatch (int channel, double heard, double landing) const noexcept;

    std::unique_ptr<State> state;
};
} // namespace lumivarex
