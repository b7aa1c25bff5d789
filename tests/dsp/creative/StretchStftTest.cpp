// The time-stretcher's frame: FFT size, window, and plain analysis-synthesis reconstruction.

#include "dsp/creative/StretchStft.h"
#include "dsp/NodeTestSupport.h"
#include "support/SignalAnalysis.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace lumivarex::test
{
namespace
{
constexpr double pi = 3.14159265358979323846;
} // namespace

// For 5292 the candidate 5 · 1024 = 5120 is too short, so 3 · 2048 = 6144 is next. 3840 = 15 · 256
// has an odd part that is not allowed and goes up to 4096. A length of 1 still gets 4.
TEST (StretchStftTest, FftSizeCoversTheWindowWithSmallOddFactors)
{
    struct Case { int L, N; };
    for (const Case c : { Case { 5292, 6144 }, Case { 5760, 6144 }, Case { 2646, 3072 }, Case { 3840, 4096 },
                          Case { 10584, 12288 }, Case { 11520, 12288 }, Case { 4800, 5120 }, Case { 1, 4 } })
        EXPECT_EQ (StretchStft::fftSizeFor (c.L), c.N) << "L " << c.L;

    // Steps of 7 visit even and odd lengths alike. The sweep checks that a size fits and has an
    // allowed form; that it is the smallest such size is checked only by the table above.
    for (int L = 4; L < 40000; L += 7)
    {
        const int n = StretchStft::fftSizeFor (L);
        // Halving until the value is odd leaves the odd part: 5120 gives 2560 and ends at 5.
        int odd = n / 2;
        while (odd % 2 == 0)
            odd /= 2;
        ASSERT_GE (n, L);
        ASSERT_EQ (n % 4, 0);
        ASSERT_TRUE (odd == 1 || odd == 3 || odd == 5) << "L " << L << " N " << n;
    }
}

TEST (StretchStftTest, KaiserWindowMatchesAnIndependentDesignAndSumsToOne)
{
    // L = 4 I: bandwidth 4 + 8 / 49, β = π sqrt (w² / 4 - 1).
    for (const auto& [L, I] : { std::pair { 5292, 1323 }, std::pair { 5760, 1440 } })
    {
        SCOPED_TRACE (L);
        StretchStft frame;
        frame.configure (2, 2, L, I + 1, I);
        const auto& w = frame.window();
        ASSERT_EQ (w.size(), static_cast<size_t> (L));

        const double bandwidth = 4.0 + 8.0 / 49.0;
        const double beta = pi * std::sqrt (bandwidth * bandwidth / 4.0 - 1.0);
        EXPECT_NEAR (beta, 5.7356178, 1e-6);

        std::vector<double> reference (static_cast<size_t> (L));
        for (int i = 0; i < L; ++i)
        {
            // r runs from -1 at i = 0 to 0 at i = L / 2 and stops just short of 1, so the peak
            // falls exactly on sample L / 2 and the window is not mirrored end to end.
            const double r = 2.0 * i / L - 1.0;
            reference[static_cast<size_t> (i)] = std::cyl_bessel_i (0.0, beta * std::sqrt (1.0 - r * r)) / std::cyl_bessel_i (0.0, beta);
        }
        // Samples one interval apart overlap in the output. Dividing each such group by the root
        // of its sum of squares makes the squares add up to one, as needed when the window is
        // applied in both analysis and synthesis. The sum must be complete before the group is
        // changed.
        for (int j = 0; j < I; ++j)
        {
            double sum = 0.0;
            for (int i = j; i < L; i += I)
                sum += reference[static_cast<size_t> (i)] * reference[static_cast<size_t> (i)];
            for (int i = j; i < L; i += I)
                reference[static_cast<size_t> (i)] /= std::sqrt (sum);
        }

        double worst = 0.0;
        for (size_t i = 0; i < w.size(); ++i)
            worst = std::max (worst, std::abs (w[i] - reference[i]));
        EXPECT_LT (worst, 2e-4);   // the window's own Bessel series stops at terms below 1e-4

        // Phase 0 holds about 0.015, 0.408, 0.816 and 0.408, whose squares add up to one.
        EXPECT_NEAR (w[static_cast<size_t> (L / 2)], 0.8161, 5e-4);
        EXPECT_NEAR (w[0], 0.01544, 5e-5);
        EXPECT_EQ (frame.analysisOffset(), static_cast<size_t> (L / 2));
        EXPECT_EQ (frame.synthesisOffset(), static_cast<size_t> (L / 2));

        for (int j = 0; j < I; ++j)
        {
            double sum = 0.0;
            for (int i = j; i < L; i += I)
                sum += static_cast<double> (w[static_cast<size_t> (i)]) * w[static_cast<size_t> (i)];
            ASSERT_NEAR (sum, 1.0, 1e-5) << "phase " << j;
        }
    }
}

TEST (StretchStftTest, AnalysisThenSynthesisReconstructsTheInput)
{
    // Windows, peak rotation and window products: analysing each interval's newest block and
    // synthesising it unchanged gives the input back, L - I samples later, once frames overlap
    // fully; also where L is not a whole number of intervals and the peak is off centre.
    for (const auto& [L, I] : { std::pair { 5760, 1440 }, std::pair { 5292, 1323 }, std::pair { 2646, 661 }, std::pair { 11520, 2880 } })
    {
        SCOPED_TRACE (L);
        StretchStft frame;
        frame.configure (1, 1, L, I + 1, I);
        NoiseSource noise (3u);
        std::vector<float> x (static_cast<size_t> (I * 40)), y (x.size());
        for (auto& v : x)
            v = noise.next();
        for (size_t start = 0; start < x.size(); start += static_cast<size_t> (I))
        {
            frame.writeInput (0, x.data() + start, static_cast<size_t> (I));
            frame.advanceInput (static_cast<size_t> (I));
            frame.analyseStep (0, 0);
            frame.synthesiseStep (0);
            float* out[] = { y.data() };
            frame.readOutput (out, static_cast<int> (start), I);
        }
        double worst = 0.0;
        // For L = 5760 and I = 1440 the delay is 4320, so the comparison starts with y[11520]
        // against x[7200], well past the first partly overlapped frames.
        for (auto t = static_cast<size_t> (2 * L); t < y.size(); ++t)
            worst = std::max (worst, std::abs (static_cast<double> (y[t]) - x[t - static_cast<size_t> (L - I)]));
        EXPECT_LT (worst, 1e-4);
    }
}

TEST (StretchStftTest, AfterResetTheOutputIsSilentWithoutSynthesis)
{
    StretchStft frame;
    frame.configure (2, 2, 5292, 1324, 1323);
    // The buffers start at 1 so that zeros can only come from readOutput writing them.
    std::vector<float> left (5292, 1.0f), right (5292, 1.0f);
    float* out[] = { left.data(), right.data() };
    frame.readOutput (out, 0, 5292);
    EXPECT_EQ (peak (left), 0.0);
    EXPECT_EQ (peak (right), 0.0);
    // The products must keep a floor above zero even with no frame added, so that a quotient by
    // one of them stays finite.
    for (float p : frame.windowProducts())
        ASSERT_GE (p, 1e-30f);
}
} // namespace lumivarex::test
