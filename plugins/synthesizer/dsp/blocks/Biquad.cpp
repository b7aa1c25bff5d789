#include "dsp/blocks/Biquad.h"

#include <algorithm>
#include <cmath>
#include <complex>

namespace lumivarex
{
namespace
{
constexpr double pi = 3.14159265358979323846;

double limitFrequency (double sampleRate, double frequency) noexcept
{
    return std::clamp (frequency, 1.0, 0.499 * sampleRate);
}

double limitQ (double q) noexcept { return std::max (q, 1.0e-4); }

BiquadCoefficients normalise (double b0, double b1, double b2, double a0, double a1, double a2) noexcept
{
    const double inv = 1.0 / a0;
    BiquadCoefficients c;
    c.b0 = static_cast<float> (b0 * inv);
    c.b1 = static_cast<float> (b1 * inv);
    c.b2 = static_cast<float> (b2 * inv);
    c.a1 = static_cast<float> (a1 * inv);
    c.a2 = static_cast<float> (a2 * inv);
    return c;
}
} // namespace

BiquadCoefficients BiquadCoefficients::lowPass (double sr, double f, double q) noexcept
{
    if (sr <= 0.0) return {};
    const double n = 1.0 / std::tan (pi * limitFrequency (sr, f) / sr);
    const double nSq = n * n, invQ = 1.0 / limitQ (q);
    const double c1 = 1.0 / (1.0 + invQ * n + nSq);
    return normalise (c1, c1 * 2.0, c1, 1.0, c1 * 2.0 * (1.0 - nSq), c1 * (1.0 - invQ * n + nSq));
}

BiquadCoefficients BiquadCoefficients::highPass (double sr, double f, double q) noexcept
{
    if (sr <= 0.0) return {};
    const double n = std::tan (pi * limitFrequency (sr, f) / sr);
    const double nSq = n * n, invQ = 1.0 / limitQ (q);
    const double c1 = 1.0 / (1.0 + invQ * n + nSq);
    return normalise (c1, c1 * -2.0, c1, 1.0, c1 * 2.0 * (nSq - 1.0), c1 * (1.0 - invQ * n + nSq));
}

BiquadCoefficients BiquadCoefficients::bandPass (double sr, double f, double q) noexcept
{
    if (sr <= 0.0) return {};
    const double n = 1.0 / std::tan (pi * limitFrequency (sr, f) / sr);
    const double nSq = n * n, invQ = 1.0 / limitQ (q);
    const double c1 = 1.0 / (1.0 + invQ * n + nSq);
    return normalise (c1 * n * invQ, 0.0, -c1 * n * invQ, 1.0, c1 * 2.0 * (1.0 - nSq), c1 * (1.0 - invQ * n + nSq));
}

BiquadCoefficients BiquadCoefficients::notch (double sr, double f, double q) noexcept
{
    if (sr <= 0.0) return {};
    const double n = 1.0 / std::tan (pi * limitFrequency (sr, f) / sr);
    const double nSq = n * n, invQ = 1.0 / limitQ (q);
    const double c1 = 1.0 / (1.0 + n * invQ + nSq);
    return normalise (c1 * (1.0 + nSq), 2.0 * c1 * (1.0 - nSq), c1 * (1.0 + nSq),
                      1.0, c1 * 2.0 * (1.0 - nSq), c1 * (1.0 - n * invQ + nSq));
}

BiquadCoefficients BiquadCoefficients::allPass (double sr, double f, double q) noexcept
{
    if (sr <= 0.0) return {};
    const double n = 1.0 / std::tan (pi * limitFrequency (sr, f) / sr);
    const double nSq = n * n, invQ = 1.0 / limitQ (q);
    const double c1 = 1.0 / (1.0 + invQ * n + nSq);
    const double b0 = c1 * (1.0 - n * invQ + nSq);
    const double b1 = c1 * 2.0 * (1.0 - nSq);
    return normalise (b0, b1, 1.0, 1.0, b1, b0);
}

BiquadCoefficients BiquadCoefficients::peak (double sr, double f, double q, double gainFactor) noexcept
{
    if (sr <= 0.0) return {};
    const double A = std::sqrt (std::max (gainFactor, 0.0));
    const double omega = 2.0 * pi * limitFrequency (sr, f) / sr;
    const double alpha = std::sin (omega) / (2.0 * limitQ (q));
    const double c2 = -2.0 * std::cos (omega);
    const double alphaTimesA = alpha * A;
    const double alphaOverA = alpha / std::max (A, 1.0e-9);
    return normalise (1.0 + alphaTimesA, c2, 1.0 - alphaTimesA, 1.0 + alphaOverA, c2, 1.0 - alphaOverA);
}

BiquadCoefficients BiquadCoefficients::lowShelf (double sr, double f, double q, double gainFactor) noexcept
{
    if (sr <= 0.0) return {};
    const double A = std::sqrt (std::max (gainFactor, 0.0));
    const double aminus1 = A - 1.0, aplus1 = A + 1.0;
    const double omega = 2.0 * pi * limitFrequency (sr, f) / sr;
    const double coso = std::cos (omega);
    const double beta = std::sin (omega) * std::sqrt (A) / limitQ (q);
    const double aminus1TimesCoso = aminus1 * coso;
    return normalise (A * (aplus1 - aminus1TimesCoso + beta), A * 2.0 * (aminus1 - aplus1 * coso),
                      A * (aplus1 - aminus1TimesCoso - beta), aplus1 + aminus1TimesCoso + beta,
                      -2.0 * (aminus1 + aplus1 * coso), aplus1 + aminus1TimesCoso - beta);
}

BiquadCoefficients BiquadCoefficients::highShelf (double sr, double f, double q, double gainFactor) noexcept
{
    if (sr <= 0.0) return {};
    const double A = std::sqrt (std::max (gainFactor, 0.0));
    const double aminus1 = A - 1.0, aplus1 = A + 1.0;
    const double omega = 2.0 * pi * limitFrequency (sr, f) / sr;
    const double coso = std::cos (omega);
    const double beta = std::sin (omega) * std::sqrt (A) / limitQ (q);
    const double aminus1TimesCoso = aminus1 * coso;
    return normalise (A * (aplus1 + aminus1TimesCoso + beta), A * -2.0 * (aminus1 + aplus1 * coso),
                      A * (aplus1 + aminus1TimesCoso - beta), aplus1 - aminus1TimesCoso + beta,
                      2.0 * (aminus1 - aplus1 * coso), aplus1 - aminus1TimesCoso - beta);
}

double BiquadCoefficients::magnitudeAt (double frequency, double sampleRate) const noexcept
{
    const std::complex<double> z1 = std::polar (1.0, -2.0 * pi * frequency / sampleRate);
    const std::complex<double> z2 = z1 * z1;
    const auto num = static_cast<double> (b0) + static_cast<double> (b1) * z1 + static_cast<double> (b2) * z2;
    const auto den = 1.0 + static_cast<double> (a1) * z1 + static_cast<double> (a2) * z2;
    return std::abs (num / den);
}
} // namespace lumivarex
