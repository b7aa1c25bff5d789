#pragma once

#include "dsp/blocks/DesignCrossfade.h"

#include <cstdint>

namespace lumivarex
{
/** 3-Band EQ - K: a low shelf and a high shelf in series, topology-preserving state-variable
    filters in double precision whose settings glide linearly across each block. The middle
    band is the reference: both shelves are set relative to the mid gain. A glide moves each
    shelf's warped frequency and the square root of its gain, so every sample is a true shelf
    between the two settings (coefficients moved one by one pass through resonant mixtures).
    A move faster than a glide can follow (a shelf's gain by more than 12 dB or its frequency by
    more than an octave per 128 samples at 48 kHz: the states, which belong to the old setting,
    would ring the new one's gain far above both) is crossfaded instead. The sections before the
    move run on beside the new ones; a section that moved too fast starts afresh where its output
    is the quieter of its two levels (the input at unity, or at the shelf's gain where that is
    lower), the other glides on, and the new pair settles unheard (three time constants of the
    restarted poles, 10 to 100 ms) before a 5 ms crossfade. Changes during a crossfade wait for
    its end. */
class ThreeBandShelfEq
{
public:
    float lowGainDb = 0.0f, midGainDb = 0.0f, highGainDb = 0.0f, lowFreqHz = 220.0f, highFreqHz = 2200.0f;

    void prepare (double sampleRate) noexcept;
    void updateBlock (int numSamples) noexcept;   // audio thread
    void process (float inL, float inR, float& outL, float& outR) noexcept;   // audio thread
    /** Both sections return to their constructed state. */
    void reset() noexcept;

    double getSampleRate() const noexcept { return sampleRate; }

    /** Rest on silence: a hash of the state and settings that silent input could move or that
        shape the sound, leaving out lines and what moves on its own; whether the lines hold only
        zeros; and what moves on its own advanced over n silent samples, as processing would. */
    uint64_t restSignature() const noexcept;
    bool linesSilent() const noexcept;
    void skipSilentSamples (int n) noexcept;   // audio thread

private:
    struct Section
    {
        double s1[2] {}, s2[2] {};
        double current[5] { 0.0, 1.4142135623730951, 1.0, 0.0, 0.0 };   // g, k, m0, m1, m2
        double target[5] { 0.0, 1.4142135623730951, 1.0, 0.0, 0.0 };
        double step[5] {};
        bool jump = true;
        // The shape the glide moves: tan (pi f / rate) and the square root of the gain root A.
        double warpCurrent = 0.0, warpTarget = 0.0, warpStep = 0.0;
        double rootCurrent = 1.0, rootTarget = 1.0, rootStep = 0.0;

        void addRestState (RestHash& h) const noexcept
        {
            h.addAll (s1, s2, current, target, step, jump, warpCurrent, warpTarget, warpStep, rootCurrent, rootTarget, rootStep);
        }

        void setTargets (double g, double k, double m0, double m1, double m2) noexcept;
        void setShape (double warp, double root) noexcept;
        void advanceBlock (int n) noexcept;
        /** One sample further along the glide; the last lands exactly on the targets. */
        void glide (bool last, bool high) noexcept;
        /** Whether moving to the targets within n samples is too fast for a glide. */
        bool outrunsGlide (int n, double sampleRate) const noexcept;
        /** The state in which the section passes x, held, at the quieter of its two levels. */
        void startQuietly (double x, int channel, bool high) noexcept;
        double process (double x, int channel) noexcept;
    };

    double sampleRate = 48000.0;
    Section low, high;
    Section fadingLow, fadingHigh;   // the setting before a crossfade, running on until its end
    DesignCrossfade crossfade;
    bool lowStartPending = false, highStartPending = false;   // restarted: their start comes from the next input
    // Last: the rest hash takes every member before it.
    int rampRemaining = 0;   // samples left of the current glide
};
} // namespace lumivarex
