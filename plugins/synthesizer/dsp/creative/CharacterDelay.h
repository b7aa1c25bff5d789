#pragma once

#include "dsp/LargeBlocks.h"
#include "dsp/blocks/Biquad.h"
#include "graph/NodeRecord.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace lumivarex
{
/** "Zadizad GR - G": a stereo delay of up to two seconds (ms or tempo division) with a wobbling
    read, low and high cut on the repeats, three colouring styles with their saturation curves
    inside the feedback loop (bright, band-limited with wow and flutter, held and quantised) and
    four feedback routings (straight, blended, ping-pong, none). The loop gain never exceeds 0.88,
    counting the saturation curve's slope.
    The first repeat is only filtered; colour and saturation reach the repeats after it. Lines of
    2.02 seconds live on the heap, made by prepare(). */
class CharacterDelay
{
public:
    using Settings = CharacterDelayGBlock;
    static constexpr float maxLoopGain = 0.88f;

    /** Samples per line at a rate. */
    static int lineLengthFor (double rate) noexcept;

    bool needsAllocation (double rate) const noexcept;
    /** Sizes and clears the lines for the rate; the next block takes the settings at once. */
    void prepare (double newSampleRate);

    /** Silences lines, filters, colouring and modulation; the next block takes the settings at once. */
    void reset() noexcept;   // audio thread

    /** Delay and control targets from the settings, once per block. */
    void updateBlock() noexcept;   // audio thread

    /** Low-pass at the current high cut and high-pass at the current low cut. */
    void updateFilters() noexcept;   // audio thread

    /** The style's saturation curve for one value. */
    static float saturate (float x, float saturation, int style) noexcept;

    void processSample (float left, float right, float& outLeft, float& outRight) noexcept;   // audio thread

    /** The longest a sound stays inside before it reaches the output, in samples. */
    int longestHold() const noexcept;
    /** n samples of silent input once the tail is gone: smoothers, modulation and positions
        move on as processSample moves them, and the lines take the silence. */
    void skipSilentSamples (int n) noexcept;   // audio thread

    int getLineLength() const noexcept { return state != nullptr ? state->length : 0; }
    float getTargetDelay() const noexcept { return state != nullptr ? state->targets[delay] : 0.0f; }
    size_t memoryBytes() const noexcept;

    Settings settings;
    double sampleRate = 48000.0;
    double tailLevel = 0.0;   // decaying peak of the wet reads
    double tempo = 120.0;     // beats per minute, for the synced time

private:
    enum Control { delay, feedback, saturation, highCut, lowCut, depth, wobbleRate, mix, numControls };

    struct Channel
    {
        Biquad lowPass, highPass;
        float bright = 0.0f;              // style 1: 6 kHz low-pass
        float band = 0.0f, rumble = 0.0f; // style 2: 3.5 kHz low-pass and its 80 Hz low-pass
        float held = 0.0f, heldLow = 0.0f; // style 3: held value and its 120 Hz low-pass
    };

    struct State
    {
        SampleVector left, right;
        int length = 0;
        int writePosition = 0;
        float current[numControls] {};
        float targets[numControls] {};
        bool started = false;
        float designedHighCut = 0.0f, designedLowCut = 0.0f;
        Channel channels[2];
        double phase = 0.0, wowPhase = 0.0, flutterPhase = 0.0;
        bool holdToggle = false;
        // Rate-dependent coefficients, set by prepare.
        float smoothing = 0.0f;   // 5 ms
        float brightCoefficient = 0.0f, bandCoefficient = 0.0f, rumbleCoefficient = 0.0f, heldCoefficient = 0.0f;
        bool dirty = false;
    };

    /** A sample's glides of the controls (with the filters they move) and of the wobble phases. */
    void stepControls() noexcept;
    std::unique_ptr<State> state;
};
} // namespace lumivarex
