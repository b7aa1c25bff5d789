#pragma once

#include "dsp/LargeBlocks.h"
#include "dsp/blocks/Biquad.h"
#include "graph/NodeRecord.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace lumivarex
{
/** "Tape Echo - G": a tape loop with four playback heads at 1, 1.5, 2 and 4 times the base echo
    time (180 ms over the tape speed, or a tempo division), the first heads A feeding the left
    channel and the first heads B the right; bass and treble shelves on the echo and on a small
    spring-like reverb of four short lines that the echo feeds; echo and reverb levels, a dry
    switch, an input switch and a mute. The loop gain never exceeds 0.68, the echo's tone boost
    included, so the repeats always die away. Listen gives the echo
    alone. The tape holds eight seconds per channel on the heap, made by prepare(). */
class TapeEchoEngine
{
public:
    using Settings = TapeEchoGBlock;
    static constexpr int numHeads = 4;
    static constexpr float headFactors[numHeads] = { 1.0f, 1.5f, 2.0f, 4.0f };
    static constexpr float maxLoopGain = 0.68f;

    /** Samples of tape per channel, and per reverb line, at a rate. */
    static int tapeLengthFor (double rate) noexcept;
    static int reverbLineLengthFor (double rate) noexcept;

    bool needsAllocation (double rate) const noexcept;
    /** Sizes and clears the tape and the reverb lines; the next block takes the settings at once. */
    void prepare (double newSampleRate);

    /** Silences tape, reverb and filters; the next block takes the settings at once. */
    void reset() noexcept;   // audio thread

    /** Targets, tone filters and reverb lines from the settings, once per block. */
    void updateBlock() noexcept;   // audio thread

    /** Redesigns the eight shelving filters from the current tone values. */
    void updateTone() noexcept;   // audio thread

    void processSample (float left, float right, float& outLeft, float& outRight) noexcept;   // audio thread

    /** The longest a sound stays inside before it reaches the output, in samples. */
    int longestHold() const noexcept;
    /** n samples of silent input once the tail is gone: smoothers, modulation and positions
        move on as processSample moves them, and the lines take the silence. */
    void skipSilentSamples (int n) noexcept;   // audio thread

    /** Base echo time in samples (the first head) for the current speed or division. */
    double baseDelay() const noexcept;
    int getTapeLength() const noexcept { return state != nullptr ? state->length : 0; }
    size_t memoryBytes() const noexcept;

    Settings settings;
    double sampleRate = 48000.0;
    double tailLevel = 0.0;   // decaying peak of the echo and the reverb
    double tempo = 120.0;     // beats per minute, for the synced time

private:
    enum Control { speed, feedback, echoGain, reverbGain, echoBass, echoTreble, reverbBass, reverbTreble, numControls };
    static constexpr int numReverbLines = 4;

    struct Channel
    {
        Biquad echoLow, echoHigh, reverbLow, reverbHigh;
        float dcIn = 0.0f, dcOut = 0.0f;
    };

    struct ReverbLine
    {
        int write = 0;
        int delay = 1;
        float gain = 0.0f;
    };

    struct State
    {
        SampleVector left, right;   // the tape
        int length = 0;
        int writePosition = 0;
        SampleVector reverb;        // numReverbLines × reverbLength
        int reverbLength = 0;
        ReverbLine lines[numReverbLines];
        float current[numControls] {};
        float targets[numControls] {};
        bool started = false;
        float smoothing = 0.0f;   // 5 ms
        float toneBoost = 1.0f;   // largest gain of the echo shelves, which sit inside the loop
        Channel channels[2];
        bool dirty = false;
    };

    void glideControls() noexcept;
    std::unique_ptr<State> state;
};
} // namespace lumivarex
