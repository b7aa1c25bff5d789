#pragma once

#include "dsp/blocks/RestHash.h"

namespace lumivarex
{
/** Estimates the peaks between samples by 8-phase polyphase interpolation over the last 8
    samples of each channel and scales the current pair so that the estimate stays at or below
    the ceiling. */
class TruePeakLimiter
{
public:
    static constexpr int numPhases = 8;
    static constexpr int numTaps = 8;

    /** Interpolation weights; tap 0 weighs the newest sample. */
    static const float table[numPhases][numTaps];

    void prepare (double sampleRate) noexcept;

    /** Linear ceiling, set by the owner before each sample. */
    void setCeiling (float linear) noexcept { ceiling = linear; }

    /** One pair in place. */
    void process (float& left, float& right) noexcept;   // audio thread

    /** Estimate of the last processed pair. */
    float getLastEstimate() const noexcept { return lastEstimate; }

    void reset() noexcept;

    /** Rest on silence: everything but the history's place, and whether the history is silent. */
    void addRestState (RestHash& h) const noexcept
    {
        h.add (sampleRate);
        h.add (ceiling);
        h.add (lastEstimate);
    }
    bool linesSilent() const noexcept { return holdsOnlyZeros (&history[0][0], 2 * static_cast<size_t> (numTaps)); }
    void skipSilentSamples (int n) noexcept { position = (position + n) & (numTaps - 1); }   // audio thread

private:
    double sampleRate = 48000.0;
    float ceiling = 1.0f;
    float history[2][numTaps] {};
    int position = 0;
    float lastEstimate = 0.0f;
};
} // namespace lumivarex
