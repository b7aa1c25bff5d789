// The stretcher's half-bin real FFT against a direct transform computed here in double precision.

#include "dsp/creative/StretchRealFft.h"
#include "dsp/NodeTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <vector>

namespace lumivarex::test
{
namespace
{
constexpr double pi = 3.14159265358979323846;
using Cd = std::complex<double>;

/** e^{-2πi m / (2N)} for m < 2N: every phase of the half-bin transform, exactly reduced. */
std::vector<Cd> halfBinPhasors (size_t n)
{
    // The phase step is -π / N, half of an ordinary bin's, so the table closes after 2 N entries
    // instead of N: entry N is -1 and an entry 2 N would be 1 again.
    std::vector<Cd> table (2 * n);
    for (size_t m = 0; m < table.size(); ++m)
        table[m] = std::polar (1.0, -pi * static_cast<double> (m) / static_cast<double> (n));
    return table;
}

/** X[k] = Σ x[n] e^{-2πi n (k + 1/2) / N}, k < N / 2, in double precision. */
std::vector<Cd> halfBinDft (const std::vector<float>& x)
{
    const size_t n = x.size();
    const auto phasor = halfBinPhasors (n);
    // For real input, bin N - 1 - k is the conjugate of bin k, so N / 2 bins hold the whole
    // spectrum and no bin is its own mirror.
    std::vector<Cd> bins (n / 2);
    for (size_t k = 0; k < n / 2; ++k)
    {
        // Reducing the integer product before the lookup keeps rounding out of the phase: for N =
        // 24, t = 23 and k = 11 the product is 529, and 529 % 48 = 1 picks table entry 1.
        Cd sum {};
        for (size_t t = 0; t < n; ++t)
            sum += static_cast<double> (x[t]) * phasor[(t * (2 * k + 1)) % (2 * n)];
        bins[k] = sum;
    }
    return bins;
}

/** x[n] = Σ_k 2 Re (X[k] e^{+2πi n (k + 1/2) / N}). */
std::vector<double> halfBinInverseDft (const std::vector<std::complex<float>>& bins)
{
    const size_t n = bins.size() * 2;
    const auto phasor = halfBinPhasors (n);
    std::vector<double> x (n);
    for (size_t t = 0; t < n; ++t)
    {
        // Twice the real part accounts for each bin's conjugate mirror. Nothing divides by N, so a
        // forward transform followed by this sum returns N times the frame.
        double sum = 0.0;
        for (size_t k = 0; k < bins.size(); ++k)
            sum += 2.0 * (Cd (bins[k]) * std::conj (phasor[(t * (2 * k + 1)) % (2 * n)])).real();
        x[t] = sum;
    }
    return x;
}

std::vector<float> noise (size_t n, uint32_t seed)
{
    NoiseSource source (seed);
    std::vector<float> x (n);
    for (auto& v : x)
        v = source.next();
    return x;
}
} // namespace

TEST (StretchRealFftTest, ForwardMatchesTheDirectTransformAndInverseGivesNTimesTheFrame)
{
    // These sizes bring in both odd factors: 6144 = 3 · 2048, 12288 = 3 · 4096, 5120 = 5 · 1024
    // and 24 = 3 · 8.
    for (const int n : { 6144, 12288, 5120, 24 })
    {
        SCOPED_TRACE (n);
        StretchRealFft fft;
        fft.setSize (n);
        ASSERT_EQ (fft.size(), n);

        const auto x = noise (static_cast<size_t> (n), 7u + static_cast<uint32_t> (n));
        std::vector<std::complex<float>> bins (static_cast<size_t> (n / 2));
        fft.forward (x.data(), bins.data());
        const auto expected = halfBinDft (x);
        // The error is judged against the largest bin, because single bins of noise can lie near
        // zero and would blow up a ratio taken bin by bin.
        double worst = 0.0, scale = 0.0;
        for (size_t k = 0; k < bins.size(); ++k)
        {
            worst = std::max (worst, std::abs (Cd (bins[k]) - expected[k]));
            scale = std::max (scale, std::abs (expected[k]));
        }
        EXPECT_LT (worst / scale, 2e-5);

        std::vector<float> back (static_cast<size_t> (n));
        fft.inverse (bins.data(), back.data());
        // The inverse is not normalised, so each sample is divided by n first; the limit is then
        // an absolute error, not a relative one.
        worst = 0.0;
        for (size_t t = 0; t < back.size(); ++t)
            worst = std::max (worst, std::abs (static_cast<double> (back[t]) / n - x[t]));
        EXPECT_LT (worst, 1e-5);
    }
}

TEST (StretchRealFftTest, InverseOfAnyBinsMatchesTheDirectSum)
{
    // Not only the bins of a real frame: the synthesis transforms spectra the stretcher made.
    for (const int n : { 6144, 5120, 24 })
    {
        SCOPED_TRACE (n);
        StretchRealFft fft;
        fft.setSize (n);
        std::vector<std::complex<float>> bins (static_cast<size_t> (n / 2));
        const auto re = noise (bins.size(), 11u), im = noise (bins.size(), 13u);
        for (size_t k = 0; k < bins.size(); ++k)
            bins[k] = { re[k], im[k] };
        std::vector<float> back (static_cast<size_t> (n));
        fft.inverse (bins.data(), back.data());
        // Both sums leave out the division by N, so they are compared as they are.
        const auto direct = halfBinInverseDft (bins);
        double worst = 0.0, scale = 0.0;
        for (size_t t = 0; t < back.size(); ++t)
        {
            worst = std::max (worst, std::abs (back[t] - direct[t]));
            scale = std::max (scale, std::abs (direct[t]));
        }
        EXPECT_LT (worst / scale, 2e-5);
    }
}

TEST (StretchRealFftTest, ImpulsesGiveUnitAndOneSampleDelayedSpectra)
{
    const int n = 6144;
    StretchRealFft fft;
    fft.setSize (n);
    std::vector<float> x (static_cast<size_t> (n), 0.0f);
    std::vector<std::complex<float>> bins (static_cast<size_t> (n / 2));

    // At sample 0 every phase factor is 1, so all bins must be 1 + 0i.
    x[0] = 1.0f;
    fft.forward (x.data(), bins.data());
    for (size_t k = 0; k < bins.size(); ++k)
        ASSERT_LT (std::abs (Cd (bins[k]) - Cd (1.0, 0.0)), 1e-5) << k;

    // One sample later, bin k must turn by -2π (k + 1/2) / N, which exposes a wrong sign or a
    // missing half bin: bin 0 already sits at -π / 6144, not at 0.
    x[0] = 0.0f;
    x[1] = 1.0f;
    fft.forward (x.data(), bins.data());
    for (size_t k = 0; k < bins.size(); ++k)
        ASSERT_LT (std::abs (Cd (bins[k]) - std::polar (1.0, -2.0 * pi * (k + 0.5) / n)), 1e-5) << k;
}
} // namespace lumivarex::test
