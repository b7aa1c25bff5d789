#pragma once

#include "dsp/blocks/OnePole.h"
#include "dsp/blocks/RestHash.h"

namespace lumivarex
{
/** Normalised coefficients of one second-order section (a0 = 1). The makers use the
    bilinear-transform formulas of JUCE's IIR coefficient makers, but write into a plain value,
    so they can run on the audio thread without allocating. Frequencies are limited to
    1 Hz .. 0.499 × sampleRate and Q to at least 1e-4 so that tan() and divisions stay finite. */
struct BiquadCoefficients
{
    float b0 = 1.0f, b1 = 0.0f, b2 = 0.0f, a1 = 0.0f, a2 = 0.0f;

    static BiquadCoefficients lowPass (double sampleRate, double frequency, double q = 0.70710678118654752) noexcept;
    static BiquadCoefficients highPass (double sampleRate, double frequency, double q = 0.70710678118654752) noexcept;
    static BiquadCoefficients bandPass (double sampleRate, double frequency, double q) noexcept;
    static BiquadCoefficients notch (double sampleRate, double frequency, double q) noexcept;
    static BiquadCoefficients allPass (double sampleRate, double frequency, double q) noexcept;
    /** gainFactor is linear (not dB), as in the JUCE makers. */
    static BiquadCoefficients peak (double sampleRate, double frequency, double q, double gainFactor) noexcept;
    static BiquadCoefficients lowShelf (double sampleRate, double frequency, double q, double gainFactor) noexcept;
    static BiquadCoefficients highShelf (double sampleRate, double frequency, double q, double gainFactor) noexcept;

    /** |H(e^jw)| at `frequency`; message thread or tests (uses complex arithmetic). */
    double magnitudeAt (double frequency, double sampleRate) const noexcept;

    void addRestState (RestHash& h) const noexcept { h.addAll (b0, b1, b2, a1, a2); }
};

/** One transposed direct-form II section. A state that becomes non-finite is cleared and the
    sample yields 0, so the section recovers by itself; tiny states are flushed to zero. */
class Biquad
{
public:
    void setCoefficients (const BiquadCoefficients& c) noexcept { coeffs = c; }   // audio thread
    const BiquadCoefficients& getCoefficients() const noexcept { return coeffs; }
    void reset() noexcept { s1 = s2 = 0.0f; }
    void addRestState (RestHash& h) const noexcept { h.addAll (coeffs, s1, s2); }

    float processSample (float x) noexcept   // audio thread
    {
        const float y = coeffs.b0 * x + s1;
        s1 = coeffs.b1 * x - coeffs.a1 * y + s2;
        s2 = coeffs.b2 * x - coeffs.a2 * y;
        if (! (y - y == 0.0f) || ! (s1 - s1 == 0.0f) || ! (s2 - s2 == 0.0f))
        {
            reset();
            return 0.0f;
        }
        s1 = flushTiny (s1);
        s2 = flushTiny (s2);
        return y;
    }

private:
    BiquadCoefficients coeffs;
    float s1 = 0.0f, s2 = 0.0f;
};
} // namespace lumivarex
