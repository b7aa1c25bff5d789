/*
 * Checks the signal measurements against synthetic signals whose results follow from how they are
 * made: sines, sums of sines, special float values, silence and decaying noise. One sine generator
 * supplies the tonal inputs, and sample-by-sample addition builds the mixtures. The tests share no
 * state, so their order does not matter.
 */
#include <gtest/gtest.h>

#include "support/SignalAnalysis.h"

#include <cmath>
#include <limits>

using namespace lumivarex::test;

namespace
{
// The phase comes from the sample index rather than a running sum, so rounding does not build up
// over long signals. The 0.3 rad offset makes the first sample about 0.296 × amplitude instead of
// zero.
Signal sine (double frequency, double amplitude, size_t n, double sampleRate)
{
    Signal s (n);
    for (size_t i = 0; i < n; ++i)
        s[i] = static_cast<float> (amplitude * std::sin (2.0 * M_PI * frequency * static_cast<double> (i) / sampleRate + 0.3));
    return s;
}
} // namespace

TEST (SignalAnalysis, LevelAndPitchOfASine)
{
    // 32768 samples last 0.683 s and hold about 842.75 periods, so the tolerances on level and
    // mean must absorb a partial cycle.
    const auto s = sine (1234.5, 0.5, 1 << 15, 48000.0);
    EXPECT_NEAR (rms (s), 0.5 / std::sqrt (2.0), 1e-3);
    EXPECT_NEAR (peak (s), 0.5, 1e-3);
    EXPECT_NEAR (mean (s), 0.0, 1e-3);
    EXPECT_NEAR (frequencyByZeroCrossings (s, 48000.0), 1234.5, 0.01);
    // The FFT bins lie 48000 / 32768 = 1.46 Hz apart, so this tolerance is about a third of a bin.
    EXPECT_NEAR (frequencyByFft (s, 48000.0), 1234.5, 0.5);
    EXPECT_NEAR (amplitudeAt (s, 48000.0, 1234.5), 0.5, 1e-3);
    EXPECT_LT (amplitudeAt (s, 48000.0, 3000.0), 1e-3);
    EXPECT_NEAR (toDb (0.5), -6.0206, 1e-4);
    EXPECT_EQ (frequencyByZeroCrossings (Signal (100, 0.0f), 48000.0), 0.0);
}

TEST (SignalAnalysis, AliasingOfHarmonicAndInharmonicContent)
{
    // Harmonics of 1000.3 Hz only: nothing outside the harmonic bands.
    Signal clean (1 << 16, 0.0f);
    for (int h = 1; h <= 5; ++h)
    {
        // The highest partial is 5001.5 Hz, far below the 24 kHz Nyquist limit, so nothing folds
        // back.
        const auto part = sine (1000.3 * h, 1.0 / h, clean.size(), 48000.0);
        for (size_t i = 0; i < clean.size(); ++i)
            clean[i] += part[i];
    }
    EXPECT_LT (aliasingLevelDb (clean, 48000.0, 1000.3), -80.0);

    // An extra tone 40 dB down between harmonics reads as about -40 dB.
    auto dirty = clean;
    // A sine's peak is √2 times its RMS, so this tone has a hundredth of the mixture's RMS: -40
    // dB. At 2500 Hz it is about 500 Hz from the nearest harmonics, well outside the default 8 Hz
    // guard.
    const auto extra = sine (2500.0, 0.01 * rms (clean) * std::sqrt (2.0), dirty.size(), 48000.0);
    for (size_t i = 0; i < dirty.size(); ++i)
        dirty[i] += extra[i];
    EXPECT_NEAR (aliasingLevelDb (dirty, 48000.0, 1000.3), -40.0, 1.0);
}

TEST (SignalAnalysis, SampleChecks)
{
    // The smallest normal float is about 1.18e-38, so the last two values are subnormal; zero must
    // not count as one.
    Signal s { 0.0f, 1.0f, std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
               std::numeric_limits<float>::denorm_min(), -1e-40f };
    const auto c = checkSamples (s);
    EXPECT_EQ (c.nans, 1u);
    EXPECT_EQ (c.infinities, 1u);
    EXPECT_EQ (c.denormals, 2u);
    EXPECT_FALSE (c.allFinite());
    EXPECT_TRUE (checkSamples (Signal { 0.0f, 0.5f }).clean());
}

TEST (SignalAnalysis, PowerShareFundamentalAndReverberationTime)
{
    // Two tones of equal level: half the power near each.
    auto two = sine (1000.0, 0.5, 1 << 15, 48000.0);
    const auto other = sine (3000.0, 0.5, two.size(), 48000.0);
    for (size_t i = 0; i < two.size(); ++i)
        two[i] += other[i];
    EXPECT_NEAR (powerShareNear (two, 48000.0, 1000.0, 20.0), 0.5, 0.01);
    EXPECT_LT (powerShareNear (two, 48000.0, 2000.0, 20.0), 1e-6);
    EXPECT_EQ (powerShareNear (Signal (1024, 0.0f), 48000.0, 1000.0, 20.0), 0.0);

    // The period of harmonics 2 to 4 of 110 Hz, whose fundamental itself is missing, is 110 Hz,
    // where the strongest spectral peak says 220 Hz.
    Signal missing (1 << 14, 0.0f);
    for (int h = 2; h <= 4; ++h)
    {
        // The 220 Hz partial is the strongest, yet 220, 330 and 440 Hz together repeat after 1/110
        // s, about 436.4 samples.
        const auto part = sine (110.0 * h, h == 2 ? 0.5 : 0.3, missing.size(), 48000.0);
        for (size_t i = 0; i < missing.size(); ++i)
            missing[i] += part[i];
    }
    EXPECT_NEAR (fundamentalFrequency (missing, 48000.0, 50.0, 1000.0), 110.0, 0.2);
    EXPECT_NEAR (frequencyByFft (missing, 48000.0), 220.0, 1.0);
    // The period is 217.7 samples; the nearest whole lag, 218, would give 440.4 Hz and miss the
    // tolerance, so this also tests refinement between lags.
    EXPECT_NEAR (fundamentalFrequency (sine (441.0, 0.5, 8192, 96000.0), 96000.0, 50.0, 1000.0), 441.0, 0.2);
    EXPECT_EQ (fundamentalFrequency (Signal (8192, 0.0f), 48000.0, 50.0, 1000.0), 0.0);

    // Noise under an exponential decay of 60 dB in 1.2 s.
    uint32_t state = 1u;
    Signal tail (96000);
    for (size_t i = 0; i < tail.size(); ++i)
    {
        // Unsigned overflow wraps by definition, and the fixed seed repeats the same noise on
        // every run. The upper 24 bits then map to [-1, 1).
        state = state * 1664525u + 1013904223u;
        const double noise = static_cast<double> (state >> 8) / 8388608.0 - 1.0;
        // At 1.2 s the exponent is -3, a gain of 0.001 or -60 dB. The two seconds generated fall
        // to about -100 dB, well past the default fit range.
        tail[i] = static_cast<float> (noise * std::pow (10.0, -3.0 * static_cast<double> (i) / 48000.0 / 1.2));
    }
    EXPECT_NEAR (reverberationTime (tail, 48000.0), 1.2, 0.03);
    EXPECT_EQ (reverberationTime (Signal (4800, 0.0f), 48000.0), 0.0);
}
