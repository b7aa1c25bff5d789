#pragma once

#include <cstdint>

namespace lumivarex
{
/** Low-frequency oscillator of a voice, advanced once per block by the block length. */
class VoiceLfo
{
public:
    enum Shape : int32_t { sine = 0, triangle = 1, saw = 2, square = 3, sampleAndHold = 4 };

    void prepare (double newSampleRate) noexcept;
    void reset() noexcept;                        // audio thread

    /** Moves the phase by numSamples and returns the shape's value times depth and fade-in. */
    float advance (int numSamples) noexcept;      // audio thread

    /** Moves the phase, the held value and the fade-in as advance does, without working out the
        value nobody reads. */
    void move (int numSamples) noexcept;          // audio thread

    /** The shape's value (-1..1) at the current phase, without depth or fade and without advancing. */
    float value() const noexcept;                 // audio thread

    void setShape (int newShape) noexcept { shape = newShape; }
    void setRate (float hz) noexcept { rate = hz; }
    void setDepth (float newDepth) noexcept { depth = newDepth; }
    void setFadeIn (float seconds) noexcept { fadeIn = seconds; }

    int getShape() const noexcept { return shape; }
    float getRate() const noexcept { return rate; }
    float getDepth() const noexcept { return depth; }
    float getFadeIn() const noexcept { return fadeIn; }
    float getPhase() const noexcept { return phase; }
    float getHeld() const noexcept { return held; }

private:
    double sampleRate = 44100.0;
    int32_t shape = sine;
    float rate = 1.0f;
    float depth = 0.5f;
    float fadeIn = 0.0f;
    float phase = 0.0f;
    float fadeElapsed = 0.0f;
    uint32_t rng = 1234567u;
    float held = 0.0f;
};
} // namespace lumivarex
