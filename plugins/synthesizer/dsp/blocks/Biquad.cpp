/*
 * Turns filter parameters into the float coefficients of one second-order section. Each maker
 * limits frequency and Q, has BiquadDesign compute in double precision and rounds to float as the
 * last step. magnitudeAt works from the stored floats, so its answer includes that rounding.
 */
#include "dsp/blocks/Biquad.h"

#include "dsp/blocks/BiquadDesign.h"

#include <algorithm>
#include <cmath>
#include <complex>

namespace lumivarex
{
namespace
{
constexpr double pi = 3.14159265358979323846;

// At 48000 Hz the upper limit is 23952 Hz, so a request for 30000 Hz is designed at 23952 Hz, just
// below Nyquist.
double limitFrequency (double sampleRate, double frequency) noexcept
{
    return std::clamp (frequency, 1.0, 0.499 * sampleRate);
}

// A Q of zero or below becomes 1e-4.
double limitQ (double q) noexcept { return std::max (q, 1.0e-4); }

BiquadCoefficients toFloat (const BiquadDesign& d) noexcept
{
    BiquadCoefficients c;
    c.b0 = static_cast<float> (d.b0);
    c.b1 = static_cast<float> (d.b1);
    c.b2 = static_cast<float> (d.b2);
    c.a1 = static_cast<float> (d.a1);
    c.a2 = static_cast<float> (d.a2);
    return c;
}
} // namespace

// In every maker a rate of zero or below yields the default coefficients (b0 = 1, the rest 0),
// which pass the signal unchanged.
BiquadCoefficients BiquadCoefficients::lowPass (double sr, double f, double q) noexcept
{
    return sr <= 0.0 ? BiquadCoefficients {} : toFloat (BiquadDesign::lowPass (sr, limitFrequency (sr, f), limitQ (q)));
}

BiquadCoefficients BiquadCoefficients::highPass (double sr, double f, double q) noexcept
{
    return sr <= 0.0 ? BiquadCoefficients {} : toFloat (BiquadDesign::highPass (sr, limitFrequency (sr, f), limitQ (q)));
}

BiquadCoefficients BiquadCoefficients::bandPass (double sr, double f, double q) noexcept
{
    return sr <= 0.0 ? BiquadCoefficients {} : toFloat (BiquadDesign::bandPass (sr, limitFrequency (sr, f), limitQ (q)));
}

BiquadCoefficients BiquadCoefficients::notch (double sr, double f, double q) noexcept
{
    return sr <= 0.0 ? BiquadCoefficients {} : toFloat (BiquadDesign::notch (sr, limitFrequency (sr, f), limitQ (q)));
}

BiquadCoefficients BiquadCoefficients::allPass (double sr, double f, double q) noexcept
{
    return sr <= 0.0 ? BiquadCoefficients {} : toFloat (BiquadDesign::allPass (sr, limitFrequency (sr, f), limitQ (q)));
}

// gainFactor is passed on without a limit; 2.0 is about +6 dB and 1.0 is no change.
BiquadCoefficients BiquadCoefficients::peak (double sr, double f, double q, double gainFactor) noexcept
{
    return sr <= 0.0 ? BiquadCoefficients {}
                     : toFloat (BiquadDesign::peak (sr, limitFrequency (sr, f), limitQ (q), gainFactor));
}

BiquadCoefficients BiquadCoefficients::lowShelf (double sr, double f, double q, double gainFactor) noexcept
{
    return sr <= 0.0 ? BiquadCoefficients {}
                     : toFloat (BiquadDesign::lowShelf (sr, limitFrequency (sr, f), limitQ (q), gainFactor));
}

BiquadCoefficients BiquadCoefficients::highShelf (double sr, double f, double q, double gainFactor) noexcept
{
    return sr <= 0.0 ? BiquadCoefficients {}
                     : toFloat (BiquadDesign::highShelf (sr, limitFrequency (sr, f), limitQ (q), gainFactor));
}

double BiquadCoefficients::magnitudeAt (double frequency, double sampleRate) const noexcept
{
    // z1 stands for a delay of one sample at this frequency. At a quarter of the sample rate it is
    // -j and z2 is -1; at 0 Hz both are 1. The sample rate must not be zero.
    const std::complex<double> z1 = std::polar (1.0, -2.0 * pi * frequency / sampleRate);
    const std::complex<double> z2 = z1 * z1;
    const auto num = static_cast<double> (b0) + static_cast<double> (b1) * z1 + static_cast<double> (b2) * z2;
    // The feedback terms are added here because processSample subtracts them; both must keep the
    // same sign convention.
    const auto den = 1.0 + static_cast<double> (a1) * z1 + static_cast<double> (a2) * z2;
    return std::abs (num / den);
}
} // namespace lumivarex
