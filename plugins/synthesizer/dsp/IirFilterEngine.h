#pragma once

#include "dsp/blocks/BiquadDesign.h"

#include <limits>

namespace lumivarex
{
/** Filter - K: one biquad design (low-pass, band-pass, high-pass, notch, low shelf, peak, high
    shelf) run as a cascade of one to six identical sections in double precision, with a 5 ms
    coefficient crossfade whenever the design changes. Needs no memory of its own.
    Q and gain describe the whole cascade: a section's gain is the set gain shared out, and its Q
    is lowered so that the cascade's resonance peaks no higher than one section at the set Q and
    gain would. One section is exactly the set design. */
class IirFilterEngine
{
public:
    static constexpr int maxSections = 6;
    enum Mode { lowPass = 0, bandPass, highPass, notch, lowShelf, peak, highShelf };

    int mode = 0;
    float frequency = 1000.0f, q = 0.70710677f, gainDb = 0.0f;
    int sections = 1;

    /** The design of each of `sections` sections for the given settings at sampleRate, limited as
        the engine limits them. */
    static BiquadDesign design (int mode, float frequency, float q, float gainDb, int sections, double sampleRate) noexcept;

    /** The largest gain of one section over all frequencies (from its analog prototype, whose
        peak the bilinear transform keeps); 1 for modes that never rise above unity. */
    static double peakGain (int mode, double q, double gainFactor) noexcept;

    void prepare (double sampleRate) noexcept;
    void updateBlock() noexcept;   // audio thread
    void processSample (float inL, float inR, float& outL, float& outR) noexcept;   // audio thread
    /** Clears the sections; the next design is heard at once, without a crossfade. */
    void reset() noexcept;

    double getSampleRate() const noexcept { return sampleRate; }
    const BiquadDesign& getCurrentDesign() const noexcept { return current; }
    bool isCrossfading() const noexcept { return progress < 1.0; }

private:
    void makeDesign() noexcept;

    double sampleRate = 0.0;
    BiquadDesign current, previous;   // every section holds the same design
    double progress = 1.0, step = 1.0;
    double state[2][maxSections][2] {};
    int lastMode = 7;
    float lastFrequency = std::numeric_limits<float>::quiet_NaN();
    float lastQ = std::numeric_limits<float>::quiet_NaN();
    float lastGain = std::numeric_limits<float>::quiet_NaN();
    int lastSections = -1;
};
} // namespace lumivarex
