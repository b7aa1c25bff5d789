#include "support/SignalAnalysis.h"

#include <algorithm>
#include <cmath>

namespace lumivarex::test
{
namespace
{
constexpr double pi = 3.14159265358979323846;

size_t largestPowerOfTwo (size_t n)
{
    size_t p = 1;
    while (p * 2 <= n)
        p *= 2;
    return n == 0 ? 0 : p;
}
} // namespace

double rms (const float* x, size_t n)
{
    if (n == 0)
        return 0.0;
    double sum = 0.0;
    for (size_t i = 0; i < n; ++i)
        sum += static_cast<double> (x[i]) * x[i];
    return std::sqrt (sum / static_cast<double> (n));
}

double peak (const float* x, size_t n)
{
    double p = 0.0;
    for (size_t i = 0; i < n; ++i)
        p = std::max (p, std::abs (static_cast<double> (x[i])));
    return p;
}

double mean (const float* x, size_t n)
{
    if (n == 0)
        return 0.0;
    double sum = 0.0;
    for (size_t i = 0; i < n; ++i)
        sum += x[i];
    return sum / static_cast<double> (n);
}

double toDb (double ratio)
{
    return ratio > 0.0 ? 20.0 * std::log10 (ratio) : -400.0;
}

double frequencyByZeroCrossings (const float* x, size_t n, double sampleRate)
{
    double first = -1.0, last = -1.0;
    size_t crossings = 0;
    for (size_t i = 1; i < n; ++i)
    {
        if (x[i - 1] < 0.0f && x[i] >= 0.0f)
        {
            const double a = x[i - 1], b = x[i];
            const double position = static_cast<double> (i - 1) + (-a) / (b - a);
            if (crossings == 0)
                first = position;
            last = position;
            ++crossings;
        }
    }
    if (crossings < 2)
        return 0.0;
    return sampleRate * static_cast<double> (crossings - 1) / (last - first);
}

void fft (std::vector<std::complex<double>>& data)
{
    const size_t n = data.size();
    for (size_t i = 1, j = 0; i < n; ++i)
    {
        size_t bit = n >> 1;
        for (; j & bit; bit >>= 1)
            j ^= bit;
        j ^= bit;
        if (i < j)
            std::swap (data[i], data[j]);
    }
    for (size_t len = 2; len <= n; len <<= 1)
    {
        const double angle = -2.0 * pi / static_cast<double> (len);
        const std::complex<double> step (std::cos (angle), std::sin (angle));
        for (size_t start = 0; start < n; start += len)
        {
            std::complex<double> w (1.0, 0.0);
            for (size_t k = 0; k < len / 2; ++k)
            {
                const auto u = data[start + k];
                const auto v = data[start + k + len / 2] * w;
                data[start + k] = u + v;
                data[start + k + len / 2] = u - v;
                w *= step;
            }
        }
    }
}

std::vector<double> powerSpectrum (const float* x, size_t n)
{
    const size_t size = largestPowerOfTwo (n);
    if (size < 2)
        return {};
    std::vector<std::complex<double>> data (size);
    for (size_t i = 0; i < size; ++i)
    {
        const double phase = 2.0 * pi * static_cast<double> (i) / static_cast<double> (size);
        const double window = 0.35875 - 0.48829 * std::cos (phase) + 0.14128 * std::cos (2.0 * phase) - 0.01168 * std::cos (3.0 * phase);
        data[i] = { static_cast<double> (x[i]) * window, 0.0 };
    }
    fft (data);
    std::vector<double> power (size / 2 + 1);
    for (size_t k = 0; k < power.size(); ++k)
        power[k] = std::norm (data[k]);
    return power;
}

double frequencyByFft (const float* x, size_t n, double sampleRate)
{
    const auto power = powerSpectrum (x, n);
    if (power.size() < 3)
        return 0.0;
    const size_t size = (power.size() - 1) * 2;
    size_t best = 1;
    for (size_t k = 1; k + 1 < power.size(); ++k)
        if (power[k] > power[best])
            best = k;
    double offset = 0.0;
    if (best > 0 && best + 1 < power.size())
    {
        const double a = std::log (power[best - 1] + 1e-300);
        const double b = std::log (power[best] + 1e-300);
        const double c = std::log (power[best + 1] + 1e-300);
        const double denominator = a - 2.0 * b + c;
        if (denominator != 0.0)
            offset = 0.5 * (a - c) / denominator;
    }
    return (static_cast<double> (best) + offset) * sampleRate / static_cast<double> (size);
}

double aliasingLevelDb (const float* x, size_t n, double sampleRate, double fundamental, double guardHz)
{
    const auto power = powerSpectrum (x, n);
    if (power.empty() || fundamental <= 0.0)
        return 0.0;
    const size_t size = (power.size() - 1) * 2;
    const double binHz = sampleRate / static_cast<double> (size);
    const double nyquist = sampleRate * 0.5;

    double harmonic = 0.0, alias = 0.0;
    for (size_t k = 1; k < power.size(); ++k)
    {
        const double f = static_cast<double> (k) * binHz;
        const double nearest = std::max (1.0, std::round (f / fundamental)) * fundamental;
        const bool nearHarmonic = nearest < nyquist && std::abs (f - nearest) <= guardHz;
        (nearHarmonic ? harmonic : alias) += power[k];
    }
    if (harmonic <= 0.0)
        return 0.0;
    return 10.0 * std::log10 (std::max (alias, 1e-300) / harmonic);
}

double amplitudeAt (const float* x, size_t n, double sampleRate, double frequency)
{
    if (n == 0)
        return 0.0;
    std::complex<double> sum (0.0, 0.0);
    double windowSum = 0.0;
    for (size_t i = 0; i < n; ++i)
    {
        const double window = 0.5 - 0.5 * std::cos (2.0 * pi * static_cast<double> (i) / static_cast<double> (n));
        const double angle = -2.0 * pi * frequency * static_cast<double> (i) / sampleRate;
        sum += static_cast<double> (x[i]) * window * std::complex<double> (std::cos (angle), std::sin (angle));
        windowSum += window;
    }
    return 2.0 * std::abs (sum) / windowSum;
}

SampleCheck checkSamples (const float* x, size_t n)
{
    SampleCheck check;
    for (size_t i = 0; i < n; ++i)
    {
        switch (std::fpclassify (x[i]))
        {
            case FP_NAN:       ++check.nans; break;
            case FP_INFINITE:  ++check.infinities; break;
            case FP_SUBNORMAL: ++check.denormals; break;
            default: break;
        }
    }
    return check;
}
} // namespace lumivarex::test
