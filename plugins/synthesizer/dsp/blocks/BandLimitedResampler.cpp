#include "dsp/blocks/BandLimitedResampler.h"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace lumivarex
{
namespace
{
constexpr double pi = 3.14159265358979323846;
// Stop-band attenuation the window is designed for, and the share of the lower Nyquist
// frequency that stays flat (20 kHz at 44.1 kHz).
constexpr double attenuationDb = 100.0;
constexpr double passShare = 0.91;
// Rows of the table per source frame; the taps between two rows are interpolated linearly,
// which keeps the table's own error under the stop band.
constexpr int tableRows = 512;
// Rates whose ratio is a fraction up / down with up at most this many take a row for each of the
// up phases an output can fall on, and read one row instead of interpolating between two.
constexpr int64_t mostExactPhases = 1024;

float dot (const float* a, const float* b, int n) noexcept
{
    float s0 = 0.0f, s1 = 0.0f, s2 = 0.0f, s3 = 0.0f;
    int i = 0;
    for (; i + 4 <= n; i += 4)
    {
        s0 += a[i] * b[i];
        s1 += a[i + 1] * b[i + 1];
        s2 += a[i + 2] * b[i + 2];
        s3 += a[i + 3] * b[i + 3];
    }
    for (; i < n; ++i)
        s0 += a[i] * b[i];
    return (s0 + s1) + (s2 + s3);
}
} // namespace

BandLimitedResampler::BandLimitedResampler (double sourceRate, double targetRate)
    : step (sourceRate / targetRate)
{
    // Frequencies in cycles per source frame; the stop band starts at the lower rate's Nyquist.
    const double lower = std::min (1.0, targetRate / sourceRate);
    const double stopEdge = 0.5 * lower;
    const double transition = stopEdge * (1.0 - passShare);
    const double cutoff = stopEdge - 0.5 * transition;
    const double beta = 0.1102 * (attenuationDb - 8.7);
    const double length = (attenuationDb - 7.95) / (2.285 * 2.0 * pi * transition);
    half = std::max (2, (int) std::ceil (0.5 * length) + 1);
    phases = tableRows;
    const auto wholeHz = [] (double rate) { return rate >= 1.0 && rate < 1.0e7 && rate == std::floor (rate); };
    if (wholeHz (sourceRate) && wholeHz (targetRate))
    {
        const auto from = (int64_t) sourceRate, to = (int64_t) targetRate;
        const auto common = std::gcd (from, to);
        if (to / common <= mostExactPhases)
        {
            up = to / common;
            down = from / common;
            phases = (int) up;
        }
    }

    const int width = 2 * half;
    const double windowNorm = 1.0 / std::cyl_bessel_i (0.0, beta);
    table.resize ((size_t) (phases + 1) * (size_t) width);
    for (int p = 0; p <= phases; ++p)
    {
        const double frac = (double) p / phases;
        for (int k = 0; k < width; ++k)
        {
            // The tap for source frame (floor (t) - half + 1 + k) of an output at time t.
            const double tau = (double) (k - (half - 1)) - frac;
            const double x = tau / half;
            double value = 0.0;
            if (std::abs (x) < 1.0)
            {
                const double arg = 2.0 * cutoff * tau;
                const double sinc = std::abs (arg) < 1e-12 ? 1.0 : std::sin (pi * arg) / (pi * arg);
                value = 2.0 * cutoff * sinc * std::cyl_bessel_i (0.0, beta * std::sqrt (1.0 - x * x)) * windowNorm;
            }
            table[(size_t) p * (size_t) width + (size_t) k] = (float) value;
        }
    }
}

void BandLimitedResampler::process (const float* source, int64_t sourceFrames, float* output, int64_t first, int count) const
{
    const int width = 2 * half;
    std::vector<float> edge ((size_t) width);   // the window of an output near either end, zero-padded
    for (int j = 0; j < count; ++j)
    {
        int64_t whole = 0;
        int row = 0;
        float blend = 0.0f;
        if (up > 0)
        {
            const int64_t position = (first + j) * down;
            whole = position / up;
            row = (int) (position % up);
        }
        else
        {
            const double t = (double) (first + j) * step;
            whole = (int64_t) std::floor (t);
            const double rowPosition = (t - (double) whole) * phases;
            row = std::min ((int) rowPosition, phases - 1);
            blend = (float) (rowPosition - row);
        }
        const int64_t from = whole - (half - 1);
        const float* x = source + from;
        if (from < 0 || from + width > sourceFrames)
        {
            std::fill (edge.begin(), edge.end(), 0.0f);
            for (int k = 0; k < width; ++k)
                if (const auto i = from + k; i >= 0 && i < sourceFrames)
                    edge[(size_t) k] = source[i];
            x = edge.data();
        }
        const float* a = table.data() + (size_t) row * (size_t) width;
        const float lo = dot (x, a, width);
        output[j] = up > 0 ? lo : lo + blend * (dot (x, a + width, width) - lo);
    }
}
} // namespace lumivarex
