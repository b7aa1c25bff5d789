#pragma once

#include "dsp/blocks/OnePole.h"
#include "dsp/blocks/RestHash.h"

namespace lumivarex
{
/** Normalised double-precision coefficients of one second-order section (a0 = 1), by the
    formulas of JUCE's IIR coefficient makers but without allocating, so designs can change on
    the audio thread. Callers keep the frequency below Nyquist and Q positive. */
struct BiquadDesign
{
    double b0 = 1.0, b1 = 0.0, b2 = 0.0, a1 = 0.0, a2 = 0.0;

    static BiquadDesign lowPass (double sampleRate, double frequency, double q) noexcept;
    static BiquadDesign highPass (double sampleRate, double frequency, double q) noexcept;
    static BiquadDesign bandPass (double sampleRate, double frequency, double q) noexcept;
    static BiquadDesign notch (double sampleRate, double frequency, double q) noexcept;
    static BiquadDesign allPass (double sampleRate, double frequency, double q) noexcept;
    /** gainFactor is linear, as in the JUCE makers. */
    static BiquadDesign peak (double sampleRate, double frequency, double q, double gainFactor) noexcept;
    static BiquadDesign lowShelf (double sampleRate, double frequency, double q, double gainFactor) noexcept;
    static BiquadDesign highShelf (double sampleRate, double frequency, double q, double gainFactor) noexcept;

    void addRestState (RestHash& h) const noexcept { h.addAll (b0, b1, b2, a1, a2); }
};

} // namespace lumivarex
