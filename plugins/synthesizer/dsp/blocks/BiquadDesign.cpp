/*
 * Turns a sample rate, a frequency and a Q, plus a linear gain for the peak and shelves, into the
 * five coefficients of a second-order section. Each designer builds a numerator and denominator
 * from trigonometric terms and ends in normalise, which scales them until a0 is 1. Nothing is kept
 * between calls, and only the gain is clamped.
 */
#include "dsp/blocks/BiquadDesign.h"

#include <algorithm>
#include <cmath>

namespace lumivarex
{
namespace
{
constexpr double pi = 3.14159265358979323846;

// Needs a nonzero a0; designs that pass 1.0 have already divided their terms through c1.
BiquadDesign normalise (double b0, double b1, double b2, double a0, double a1, double a2) noexcept
{
    const double inv = 1.0 / a0;
    return { b0 * inv, b1 * inv, b2 * inv, a1 * inv, a2 * inv };
}
} // namespace

BiquadDesign BiquadDesign::lowPass (double sr, double f, double q) noexcept
{
    // f must be above 0: a zero tangent makes n infinite and a1 NaN. At f = sr / 4, n is about 1
    // and a1 about 0.
    const double n = 1.0 / std::tan (pi * f / sr);
    const double nSq = n * n, invQ = 1.0 / q;
    const double c1 = 1.0 / (1.0 + invQ * n + nSq);
    return normalise (c1, c1 * 2.0, c1, 1.0, c1 * 2.0 * (1.0 - nSq), c1 * (1.0 - invQ * n + nSq));
}

BiquadDesign BiquadDesign::highPass (double sr, double f, double q) noexcept
{
    // The tangent itself, not its reciprocal: this denominator is lowPass's divided by its n
    // squared, hence nSq - 1.0 in a1.
    const double n = std::tan (pi * f / sr);
    const double nSq = n * n, invQ = 1.0 / q;
    const double c1 = 1.0 / (1.0 + invQ * n + nSq);
    return normalise (c1, c1 * -2.0, c1, 1.0, c1 * 2.0 * (nSq - 1.0), c1 * (1.0 - invQ * n + nSq));
}

BiquadDesign BiquadDesign::bandPass (double sr, double f, double q) noexcept
{
    const double n = 1.0 / std::tan (pi * f / sr);
    const double nSq = n * n, invQ = 1.0 / q;
    const double c1 = 1.0 / (1.0 + invQ * n + nSq);
    // b0 is half of 1 - a2, which gives unity gain at f whatever the Q.
    return normalise (c1 * n * invQ, 0.0, -c1 * n * invQ, 1.0, c1 * 2.0 * (1.0 - nSq), c1 * (1.0 - invQ * n + nSq));
}

BiquadDesign BiquadDesign::notch (double sr, double f, double q) noexcept
{
    const double n = 1.0 / std::tan (pi * f / sr);
    const double nSq = n * n, invQ = 1.0 / q;
    const double c1 = 1.0 / (1.0 + n * invQ + nSq);
    return normalise (c1 * (1.0 + nSq), 2.0 * c1 * (1.0 - nSq), c1 * (1.0 + nSq),
                      1.0, c1 * 2.0 * (1.0 - nSq), c1 * (1.0 - n * invQ + nSq));
}

BiquadDesign BiquadDesign::allPass (double sr, double f, double q) noexcept
{
    const double n = 1.0 / std::tan (pi * f / sr);
    const double nSq = n * n, invQ = 1.0 / q;
    const double c1 = 1.0 / (1.0 + invQ * n + nSq);
    const double b0 = c1 * (1.0 - n * invQ + nSq);
    const double b1 = c1 * 2.0 * (1.0 - nSq);
    // The numerator is the denominator reversed, so each frequency keeps its level and only its
    // phase moves.
    return normalise (b0, b1, 1.0, 1.0, b1, b0);
}

BiquadDesign BiquadDesign::peak (double sr, double f, double q, double gainFactor) noexcept
{
    // The gain at f is alphaTimesA / alphaOverA, or A squared: a gainFactor of 4 gives A = 2 and a
    // gain of 4.
    const double A = std::sqrt (std::max (gainFactor, 0.0));
    const double omega = 2.0 * pi * f / sr;
    const double alpha = std::sin (omega) / (2.0 * q);
    const double c2 = -2.0 * std::cos (omega);
    const double alphaTimesA = alpha * A;
    // The floor avoids a division by zero when gainFactor is 0.
    const double alphaOverA = alpha / std::max (A, 1.0e-12);
    return normalise (1.0 + alphaTimesA, c2, 1.0 - alphaTimesA, 1.0 + alphaOverA, c2, 1.0 - alphaOverA);
}

BiquadDesign BiquadDesign::lowShelf (double sr, double f, double q, double gainFactor) noexcept
{
    const double A = std::sqrt (std::max (gainFactor, 0.0));
    const double aminus1 = A - 1.0, aplus1 = A + 1.0;
    const double omega = 2.0 * pi * f / sr;
    const double coso = std::cos (omega);
    const double beta = std::sin (omega) * std::sqrt (A) / q;
    const double aminus1TimesCoso = aminus1 * coso;
    // The gain is A squared, the whole gainFactor, at 0 Hz and 1 at Nyquist.
    return normalise (A * (aplus1 - aminus1TimesCoso + beta), A * 2.0 * (aminus1 - aplus1 * coso),
                      A * (aplus1 - aminus1TimesCoso - beta), aplus1 + aminus1TimesCoso + beta,
                      -2.0 * (aminus1 + aplus1 * coso), aplus1 + aminus1TimesCoso - beta);
}

BiquadDesign BiquadDesign::highShelf (double sr, double f, double q, double gainFactor) noexcept
{
    const double A = std::sqrt (std::max (gainFactor, 0.0));
    const double aminus1 = A - 1.0, aplus1 = A + 1.0;
    const double omega = 2.0 * pi * f / sr;
    const double coso = std::cos (omega);
    const double beta = std::sin (omega) * std::sqrt (A) / q;
    const double aminus1TimesCoso = aminus1 * coso;
    // lowShelf mirrored: the cosine terms change sign, as do b1 and a1, so the full gain moves to
    // Nyquist.
    return normalise (A * (aplus1 + aminus1TimesCoso + beta), A * -2.0 * (aminus1 + aplus1 * coso),
                      A * (aplus1 + aminus1TimesCoso - beta), aplus1 - aminus1TimesCoso + beta,
                      2.0 * (aminus1 - aplus1 * coso), aplus1 - aminus1TimesCoso - beta);
}
} // namespace lumivarex
