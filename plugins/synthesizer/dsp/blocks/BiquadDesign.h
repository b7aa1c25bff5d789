#pragma once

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
    /** gainFactor is linear, as in the JUCE makers. */
    static BiquadDesign peak (double sampleRate, double frequency, double q, double gainFactor) noexcept;
    static BiquadDesign lowShelf (double sampleRate, double frequency, double q, double gainFactor) noexcept;
    static BiquadDesign highShelf (double sampleRate, double frequency, double q, double gainFactor) noexcept;
};

/** Zero for double states too small to matter, so decaying filters never turn subnormal. */
inline double flushTinyDouble (double x) noexcept
{
    return (x > -1.0e-20 && x < 1.0e-20) ? 0.0 : x;
}
} // namespace lumivarex
