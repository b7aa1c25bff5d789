/*
 * Measures the oscillator against formulas written out here in double precision, covering its
 * waves, pitch, unison, noise, drawn shapes and warps. The usual path is setUp, then reading
 * getUnisonPhase before nextSample, since the phase read is the one the coming sample is made
 * from. Warp tests also hand in a modulator value before each sample and let the amount ramp
 * finish before they compare. Where no formula fits, tests look at levels, spectra or bounds, or
 * run two oscillators side by side, as for block rendering against single samples.
 */
#include <gtest/gtest.h>

#include "engine/Oscillator.h"
#include "support/DrawnShapes.h"
#include "support/InstructionSets.h"
#include "support/SignalAnalysis.h"

#include <cmath>
#include <cstring>
#include <iterator>
#include <limits>
#include <cstdio>
#include <functional>
#include <vector>

using namespace lumivarex;
using namespace lumivarex::test;

namespace
{
constexpr double sr = 48000.0;
constexpr double twoPi = 2.0 * M_PI;
// The square root of 2/3. A sine of this amplitude has RMS sqrt(2/3) / sqrt(2) = 1/sqrt(3), the
// same as a ramp or triangle running from -1 to 1.
constexpr double sineGain = 0.81649655;
// 1/sqrt(3), the common RMS of the waves. A square has an RMS equal to its amplitude, so its naive
// form swings between plus and minus this value.
constexpr double rootThird = 0.57735026;

// Filled by position in the tests, so the order of the members matters. Tabs 0 to 3 are sine,
// triangle, square and saw; the default is a single sine copy at 440 Hz.
struct OscSetup
{
    int tab = 0;
    float pos = 0.0f;
    float frequency = 440.0f;
    int unison = 1;
    float detune = 0.0f;
    float startPhase = 0.0f;
};

// Shape settings go in before prepare so that the weights start at their targets.
void setUp (Oscillator& osc, const OscSetup& s)
{
    osc.setShapeTab (s.tab);
    osc.setShapePos (s.pos);
    osc.setStartPhase (s.startPhase);
    osc.prepare (sr);
    // Set after prepare, which supplies the sample rate that the phase step and the upper
    // frequency limit depend on.
    osc.setFrequency (s.frequency);
    osc.setUnison (s.unison, s.detune);
}

// Carries on from the oscillator's present state: two calls in a row give one continuous sound,
// not the same one twice.
Signal render (Oscillator& osc, size_t n)
{
    Signal out (n);
    for (auto& y : out)
        y = osc.nextSample();
    return out;
}

// Also right for negative input, since floor rounds down: -0.25 becomes 0.75.
double wrap01 (double x) { return x - std::floor (x); }
} // namespace

TEST (Oscillator, PureSineIsScaledSineOfThePhase)
{
    Oscillator osc;
    setUp (osc, { 0, 0.0f, 440.0f, 1, 0.0f, 0.3f });
    EXPECT_FLOAT_EQ (osc.getUnisonPhase (0), 0.3f);
    for (int i = 0; i < 4800; ++i)
    {
        // nextSample renders at the present phase and then advances it, so the phase has to be
        // read first.
        const double x = osc.getUnisonPhase (0);
        const float y = osc.nextSample();
        ASSERT_NEAR (y, sineGain * std::sin (twoPi * x), 1e-6) << i;
    }
}

TEST (Oscillator, FourBasicWavesHaveEqualRms)
{
    // 100 Hz at 48 kHz: 480 samples a period, 100 whole periods.
    for (int tab = 0; tab < 4; ++tab)
    {
        Oscillator osc;
        setUp (osc, { tab, 0.0f, 100.0f });
        const auto y = render (osc, 48000);
        // The 1 % tolerance leaves room for the rounded corners of the band-limited waves. Whole
        // periods keep a cut-off cycle from shifting the RMS or the mean.
        EXPECT_NEAR (rms (y), rootThird, 0.01 * rootThird) << "tab " << tab;
        EXPECT_NEAR (mean (y), 0.0, 1e-3) << "tab " << tab;
    }
}

// Weights are relative to their sum, so four times 25 gives the same as a quarter of each wave.
// The step dt is about 0.021: the phases 0.004, 0.499, 0.51 and 0.995 lie within one step of a
// corner, where the correction acts, while 0.1, 0.33 and 0.8 lie clear of it.
TEST (Oscillator, EqualWeightsGiveTheMeanOfTheFourWaves)
{
    const float dt = 1000.0f / 48000.0f;
    for (float x : { 0.0f, 0.004f, 0.1f, 0.33f, 0.499f, 0.5f, 0.51f, 0.8f, 0.995f })
    {
        const float mix = Oscillator::basicWave (x, dt, 25, 25, 25, 25);
        const float mean = (Oscillator::basicWave (x, dt, 1, 0, 0, 0) + Oscillator::basicWave (x, dt, 0, 1, 0, 0)
                            + Oscillator::basicWave (x, dt, 0, 0, 1, 0) + Oscillator::basicWave (x, dt, 0, 0, 0, 1)) / 4.0f;
        EXPECT_NEAR (mix, mean, 1e-6f) << x;
    }
    // With all weights 0 there is no sum to divide by; the result must be silence and not NaN.
    EXPECT_EQ (Oscillator::basicWave (0.3f, dt, 0, 0, 0, 0), 0.0f);
}

namespace
{
struct AliasCase
{
    const char* name;
    int tab;
    std::function<double (double)> naive;   // naive wave at phase x, same level as the oscillator's
};

double measureAliasing (const Signal& y, double f0) { return aliasingLevelDb (y, sr, f0); }
} // namespace

TEST (Oscillator, BandLimitedWavesAliasLessThanNaiveOnes)
{
    // About 3 kHz; a period of exactly 16 samples (3000 Hz) would fold every alias onto a harmonic,
    // where it cannot be told apart, so the period is made a non-integer number of samples.
    const double f0 = 3003.7;
    const size_t n = 1 << 16;
    const std::vector<AliasCase> cases {
        { "saw", 3, [] (double x) { return 2.0 * x - 1.0; } },
        { "square", 2, [] (double x) { return (x < 0.5 ? 1.0 : -1.0) * rootThird; } },
        { "triangle", 1, [] (double x) { return std::abs (x - 0.5) * 4.0 - 1.0; } },
    };

    for (const auto& c : cases)
    {
        Oscillator osc;
        setUp (osc, { c.tab, 0.0f, static_cast<float> (f0) });
        const auto corrected = render (osc, n);

        Signal naive (n);
        // Computes each phase from the sample index instead of adding up steps, so the naive wave
        // gathers no rounding drift. It starts at phase 0 like the oscillator.
        for (size_t i = 0; i < n; ++i)
            naive[i] = static_cast<float> (c.naive (wrap01 (f0 * static_cast<double> (i) / sr)));

        const double correctedDb = measureAliasing (corrected, f0);
        const double naiveDb = measureAliasing (naive, f0);
        std::printf ("[ alias    ] %-8s %.1f dB (naive %.1f dB)\n", c.name, correctedDb, naiveDb);
        // The triangle gets the smaller margin because its harmonics fall with the square of their
        // number: the naive form aliases less to begin with, which leaves less to gain.
        if (c.tab == 1)
            EXPECT_LT (correctedDb, naiveDb - 6.0) << c.name << ": " << correctedDb << " dB vs naive " << naiveDb << " dB";
        else
            EXPECT_LT (correctedDb, naiveDb - 10.0) << c.name << ": " << correctedDb << " dB vs naive " << naiveDb << " dB";

        // The correction must not cost level in band.
        EXPECT_NEAR (amplitudeAt (corrected, sr, f0), amplitudeAt (naive, sr, f0), 0.1 * amplitudeAt (naive, sr, f0)) << c.name;
    }

    // The triangle's ramp correction with the opposite sign (rounding the peak up and the trough
    // down) aliases more than no correction at all: guard the sign.
    const double dt = f0 / sr;
    // A bump around a corner at phase 0, one step wide on either side: 1/3 at the corner itself,
    // falling to 0 at a distance of dt.
    auto residual = [dt] (double p) {
        if (p < dt) return -(1.0 / 3.0) * std::pow (p / dt - 1.0, 3.0);
        if (p > 1.0 - dt) return (1.0 / 3.0) * std::pow ((p - 1.0) / dt + 1.0, 3.0);
        return 0.0;
    };
    Signal flipped (n), naive (n);
    for (size_t i = 0; i < n; ++i)
    {
        const double x = wrap01 (f0 * static_cast<double> (i) / sr);
        naive[i] = static_cast<float> (std::abs (x - 0.5) * 4.0 - 1.0);
        // The peak of 1 lies at phase 0 and the trough at 0.5, hence the second term with x
        // shifted by half. With dt about 0.0626 the peak rises by 4 * 0.0626 / 3, about 0.083, and
        // the trough sinks as much, which sharpens the corners instead of rounding them.
        flipped[i] = static_cast<float> (naive[i] + 4.0 * dt * residual (x) - 4.0 * dt * residual (wrap01 (x + 0.5)));
    }
    std::printf ("[ alias    ] triangle with the opposite correction %.1f dB\n", measureAliasing (flipped, f0));
    EXPECT_GT (measureAliasing (flipped, f0), measureAliasing (naive, f0));
}

TEST (Oscillator, NoteFrequencyFollowsPitchFineAndBend)
{
    struct Case { float note, pitch, fine, bend; double expected; };
    // Note, pitch and bend count in semitones and fine in hundredths of one, all summed before the
    // power of two. Pitch -2 and bend 2 cancel out; the last case sums to 57 + 7 + 0.25 - 1 - 69 =
    // -5.75 semitones from 440 Hz, about 315.7 Hz.
    const std::vector<Case> cases {
        { 69, 0, 0, 0, 440.0 },
        { 69, 12, 0, 0, 880.0 },
        { 69, -12, 0, 0, 220.0 },
        { 60, 0, 0, 0, 261.6255653 },
        { 69, 0, 100, 0, 466.1637615 },
        { 69, 0, -50, 0, 440.0 * std::pow (2.0, -0.5 / 12.0) },
        { 69, -2, 0, 2, 440.0 },
        { 57, 7, 25, -1, 440.0 * std::pow (2.0, (0.25 + 7 + 57 - 1 - 69) / 12.0) },
    };
    for (const auto& c : cases)
        EXPECT_NEAR (Oscillator::noteFrequency (c.note, c.pitch, c.fine, c.bend, sr), c.expected, c.expected * 1e-6)
            << c.note << " " << c.pitch << " " << c.fine << " " << c.bend;

    // Extreme notes are clamped to 0.001 Hz at the bottom and to half the sample rate at the top.
    EXPECT_FLOAT_EQ (Oscillator::noteFrequency (-2000, 0, 0, 0, sr), 0.001f);
    EXPECT_FLOAT_EQ (Oscillator::noteFrequency (200, 48, 0, 0, sr), 24000.0f);

    // The sound itself: a sine set to note 69 and to note 57 plus 12 semitones plus 50 cents.
    for (const auto& c : { Case { 69, 0, 0, 0, 440.0 }, Case { 57, 12, 50, 0, 440.0 * std::pow (2.0, 0.5 / 12.0) } })
    {
        Oscillator osc;
        setUp (osc, { 0, 0.0f, Oscillator::noteFrequency (c.note, c.pitch, c.fine, c.bend, sr) });
        const auto y = render (osc, 1 << 16);
        // Two unlike measures of the same pitch. Over 65536 samples a plain FFT bin is 0.73 Hz
        // wide, so the 0.1 Hz tolerance needs a peak placed between bins.
        EXPECT_NEAR (frequencyByZeroCrossings (y, sr), c.expected, 0.02);
        EXPECT_NEAR (frequencyByFft (y, sr), c.expected, 0.1);
    }
}

TEST (Oscillator, FrequencyIsLimited)
{
    Oscillator osc;
    osc.prepare (sr);
    // NaN has to come out as the lower limit. Comparisons with NaN are false, so the order of a
    // clamp decides whether it is caught or passed on into the phase.
    const std::vector<std::pair<float, float>> cases { { 0.0f, 0.001f }, { -5.0f, 0.001f }, { 0.0005f, 0.001f },
                                                       { std::nanf (""), 0.001f }, { 1e6f, 24000.0f }, { 1000.0f, 1000.0f } };
    for (const auto& [in, out] : cases)
    {
        osc.setFrequency (in);
        EXPECT_FLOAT_EQ (osc.getFrequency(), out) << in;
    }
    // The count is held within 1 to 8; the arrays of eight phases in the tests below rely on that
    // maximum.
    osc.setUnison (0, 10);
    EXPECT_EQ (osc.getUnisonCount(), 1);
    osc.setUnison (12, 10);
    EXPECT_EQ (osc.getUnisonCount(), 8);
}

// Copy i is detuned by detune * i / (count - 1) - detune / 2 cents. Three copies at 20 cents sit
// at -10, 0 and 10, so around 500 Hz they run at about 497.12, 500 and 502.90 Hz. The formula
// needs at least two copies, hence no case with one.
TEST (Oscillator, UnisonCopiesSpreadEvenlyAcrossTheDetune)
{
    struct Case { int count; float detune; };
    for (const auto& c : { Case { 2, 20 }, Case { 3, 20 }, Case { 8, 35 } })
    {
        Oscillator osc;
        setUp (osc, { 3, 0.0f, 500.0f, c.count, c.detune });
        float before[8];
        for (int i = 0; i < c.count; ++i)
            before[i] = osc.getUnisonPhase (i);
        osc.nextSample();
        for (int i = 0; i < c.count; ++i)
        {
            // The frequency is read from how far the phase moves in one sample, wrapped because a
            // copy may pass 1 in that step.
            const double step = wrap01 (static_cast<double> (osc.getUnisonPhase (i)) - before[i]);
            const double cents = c.detune * i / (c.count - 1) - c.detune / 2.0;
            const double expected = 500.0 * std::pow (2.0, cents / 1200.0);
            EXPECT_NEAR (step * sr, expected, 0.01) << "count " << c.count << " copy " << i;
        }
    }
}

// Detune is 0 but the copies start at different phases, so the sum is a real mix and not eight
// times one sine. Dividing by sqrt(8) keeps the power near that of one copy when the phases are
// unrelated.
TEST (Oscillator, UnisonSumIsScaledByOneOverRootCount)
{
    Oscillator osc;
    setUp (osc, { 0, 0.0f, 300.0f, 8, 0.0f, 0.2f });
    for (int n = 0; n < 1000; ++n)
    {
        double expected = 0.0;
        for (int i = 0; i < 8; ++i)
            expected += sineGain * std::sin (twoPi * osc.getUnisonPhase (i));
        expected /= std::sqrt (8.0);
        ASSERT_NEAR (osc.nextSample(), expected, 1e-5) << n;
    }
}

TEST (Oscillator, UnisonStartPhasesAreRandomPerNoteExceptCopyZero)
{
    Oscillator osc;
    setUp (osc, { 0, 0.0f, 300.0f, 8, 20.0f, 0.25f });
    float first[8];
    for (int i = 0; i < 8; ++i)
        first[i] = osc.getUnisonPhase (i);
    osc.setStartPhase (0.6f);
    // restart is what applies the new start phase to copy 0 and draws new phases for the other
    // copies.
    osc.restart();
    EXPECT_FLOAT_EQ (osc.getUnisonPhase (0), 0.6f);
    EXPECT_FLOAT_EQ (first[0], 0.25f);
    for (int i = 1; i < 8; ++i)
    {
        EXPECT_GE (osc.getUnisonPhase (i), 0.0f);
        EXPECT_LT (osc.getUnisonPhase (i), 1.0f);
        EXPECT_NE (osc.getUnisonPhase (i), first[i]) << i;
        // Compares each pair of random copies; copy 0 is left out, as its phase is set and not
        // drawn.
        for (int j = 1; j < i; ++j)
            EXPECT_NE (osc.getUnisonPhase (i), osc.getUnisonPhase (j));
    }
}

TEST (Oscillator, ShapeChangesRampOverTenMilliseconds)
{
    Oscillator osc;
    setUp (osc, { 0, 0.0f, 200.0f });
    osc.setShapeTab (2);   // sine -> square, ramped over 480 samples
    const float* w = osc.getWaveWeights();
    // Shows the target weights: the square already stands at 100 before a single sample of the
    // ramp has been rendered.
    EXPECT_EQ (w[2], 100.0f);
    for (int i = 0; i < 479; ++i)
    {
        const double x = osc.getUnisonPhase (0);
        const float y = osc.nextSample();
        if (i == 0)
        {
            // One step of 480 covers 1/480 of the way, and the two waves are at most about 1.4
            // apart, so the first sample may move by some 0.003.
            EXPECT_NEAR (y, sineGain * std::sin (twoPi * x), 0.01);   // barely moved from the sine
        }
    }
    // The 480th sample since the change, with which the ramp ends.
    osc.nextSample();
    // From here on the output is the square.
    for (int i = 0; i < 200; ++i)
    {
        const double x = osc.getUnisonPhase (0);
        const float y = osc.nextSample();
        const double naive = (x < 0.5 ? 1.0 : -1.0) * rootThird;
        // At 200 Hz one step is about 0.0042 of the phase, so a margin of 0.01 clears the rounded
        // edges at 0 and 0.5. Just the upper half of the square is compared.
        if (x > 0.01 && x < 0.49)
        {
            ASSERT_NEAR (y, naive, 1e-5);
        }
    }
}

// Walks a drawn shape from the empty one, which is silent, through straight segments to a curved
// one, then to point counts the shape cannot really have.
TEST (Oscillator, CustomWaveform)
{
    Oscillator osc;
    setUp (osc, { Oscillator::tabCustom, 0.0f, 200.0f });
    // Empty shape: silence.
    for (float y : render (osc, 1000))
        ASSERT_EQ (y, 0.0f);

    // A linear triangle (0,0) (0.25,1) (0.75,-1) (1,0).
    CustomShapeRecord shape = test::drawnShape ({ { 0.0f, 0.0f }, { 0.25f, 1.0f }, { 0.75f, -1.0f }, { 1.0f, 0.0f } });
    osc.setCustomShape (shape);
    for (int n = 0; n < 2000; ++n)
    {
        const double x = osc.getUnisonPhase (0);
        // The three straight segments, with slopes 4, -4 and 4; at x = 0.5 the middle one gives 1
        // - 4 * 0.25 = 0.
        const double expected = x < 0.25 ? 4 * x : (x < 0.75 ? 1 - 4 * (x - 0.25) : -1 + 4 * (x - 0.75));
        ASSERT_NEAR (osc.nextSample(), expected, 1e-5) << x;
    }

    // Quadratic segment kind is honoured; a point count beyond the array reads as 32.
    shape.segmentTypes[0] = 1;
    shape.ctrlAX[0] = 0.0f;
    shape.ctrlAY[0] = 1.0f;
    // The straight segment would give 4 * 0.05 = 0.2 here; the control point at (0, 1) lies above
    // that line and must lift the value past 0.25.
    EXPECT_GT (Oscillator::customWave (shape, 0.05f), 0.2f * 1.0f + 0.05f);
    shape.pointCount = 500;
    EXPECT_TRUE (std::isfinite (Oscillator::customWave (shape, 0.9f)));
    // A single point spans no segment, so the result is 0.
    shape.pointCount = 1;
    EXPECT_EQ (Oscillator::customWave (shape, 0.5f), 0.0f);
}

// --- Noise ------------------------------------------------------------------------------------

namespace
{
// Sums the bins from the first up to but not including the last, cut at the end of the spectrum.
// Callers start at bin 1 to leave out the constant part.
double bandPower (const std::vector<double>& p, size_t from, size_t to)
{
    double s = 0.0;
    for (size_t k = from; k < to && k < p.size(); ++k)
        s += p[k];
    return s;
}
} // namespace

TEST (Oscillator, NoiseTabIsNoiseWhateverUnisonAndWarps)
{
    // Position 0 of the noise path is pure white noise: uniform, RMS 1/sqrt(3).
    Oscillator plain;
    setUp (plain, { Oscillator::tabNoise, 0.0f, 440.0f });
    const auto white = render (plain, 1 << 15);
    EXPECT_NEAR (rms (white), rootThird, 0.02);
    EXPECT_NEAR (mean (white), 0.0, 0.02);
    const auto spectrum = powerSpectrum (white);
    // Splits the spectrum into halves of equal width, which hold equal power in white noise, so
    // their ratio should be 0 dB.
    const double low = bandPower (spectrum, 1, spectrum.size() / 2), high = bandPower (spectrum, spectrum.size() / 2, spectrum.size());
    EXPECT_NEAR (10.0 * std::log10 (low / high), 0.0, 1.0);   // flat

    struct Case { int unison; int mode; float amount; };
    // Mode 17 is the low-pass, which at amount 0 must pass the noise untouched, and mode 2 bends
    // the phase. The samples are compared for equality, which works because the noise of each new
    // Oscillator begins from the same seed.
    for (const auto& c : { Case { 8, 0, 0.0f }, Case { 1, 17, 0.0f }, Case { 8, 17, 0.0f }, Case { 8, 2, 0.7f } })
    {
        Oscillator osc;
        setUp (osc, { Oscillator::tabNoise, 0.0f, 440.0f, c.unison, 20.0f });
        osc.setWarpMode (0, c.mode);
        osc.setWarpAmount (0, c.amount);
        const auto y = render (osc, 1 << 15);
        // White noise is the same stream in every case (phase warps have no phase to bend).
        for (size_t i = 0; i < y.size(); ++i)
            ASSERT_EQ (y[i], white[i]) << "unison " << c.unison << " mode " << c.mode << " sample " << i;
    }

    // Sample warps shape the noise, which stays noise.
    Oscillator rectified;
    setUp (rectified, { Oscillator::tabNoise, 0.0f, 440.0f, 8, 20.0f });
    // At amount 1 mode 16 gives 2 * abs(s) - 1. For uniform noise in -1..1 that is uniform in
    // -1..1 again, so the level stays well above the 0.3 asked for while single samples change.
    rectified.setWarpMode (1, 16);
    rectified.setWarpAmount (1, 1.0f);
    const auto r = render (rectified, 1 << 15);
    EXPECT_TRUE (checkSamples (r).clean());
    EXPECT_GT (rms (r), 0.3);
    EXPECT_NE (r[5000], white[5000]);
}

TEST (Oscillator, NoiseColoursAndRepeatAtEachNote)
{
    Oscillator brown;
    setUp (brown, { Oscillator::tabNoise, 1.0f, 440.0f });   // end of the path: (100, 0, 0) brown
    EXPECT_EQ (brown.getNoiseWeights()[0], 100.0f);
    const auto b = render (brown, 1 << 15);
    const auto spectrum = powerSpectrum (b);
    // Compares the lowest sixteenth with the upper half, which has eight times as many bins, so a
    // gap of 20 dB means a steep fall per bin.
    const double lowDb = 10.0 * std::log10 (bandPower (spectrum, 1, spectrum.size() / 16));
    const double highDb = 10.0 * std::log10 (bandPower (spectrum, spectrum.size() / 2, spectrum.size()));
    EXPECT_GT (lowDb - highDb, 20.0);
    EXPECT_TRUE (checkSamples (b).clean());
    EXPECT_LE (peak (b), 1.0);

    Oscillator white;
    setUp (white, { Oscillator::tabNoise, 0.0f });
    const auto first = render (white, 256);
    // restart takes the noise generator back to its start as well, so each note has the same
    // noise.
    white.restart();
    EXPECT_EQ (render (white, 256), first);
}

// Each oscillator's pink noise has its own row pattern: two pink sources rendered side by side,
// a sample of each in turn, are both pink (low octaves stronger than high ones), not one white
// and one missing its top row.
TEST (Oscillator, TwoPinkSourcesRenderedInTurnStayPink)
{
    Oscillator a, b;
    setUp (a, { Oscillator::tabNoise, 0.1f });   // mostly pink on the noise path
    setUp (b, { Oscillator::tabNoise, 0.1f });
    ASSERT_GT (a.getNoiseWeights()[2], 80.0f);
    Signal ya (1 << 16), yb (1 << 16);
    // Drawing one sample from each in turn matters: a row counter shared by both would be split
    // between them, which rendering one after the other would not show.
    for (size_t i = 0; i < ya.size(); ++i)
    {
        ya[i] = a.nextSample();
        yb[i] = b.nextSample();
    }
    for (const auto* y : { &ya, &yb })
    {
        const auto p = powerSpectrum (*y);
        const size_t bins = p.size();
        // Power per bin around 300 Hz against around 9 kHz: about 30 (15 dB) for pink, 1 for white.
        const double low = bandPower (p, bins * 200 / 24000, bins * 400 / 24000) / (double) (bins * 200 / 24000);
        // The divisors are the widths of the bands in bins (400 - 200 and 12000 - 6000), so both
        // figures are means per bin. The threshold of 8 dB lies between 0 for white and about 15
        // for pink.
        const double high = bandPower (p, bins * 6000 / 24000, bins * 12000 / 24000) / (double) (bins * 6000 / 24000);
        EXPECT_GT (10.0 * std::log10 (low / high), 8.0) << (y == &ya ? "first" : "second");
    }
}

// --- Warps ------------------------------------------------------------------------------------

namespace
{
double fracD (double x) { return x - std::floor (x); }
// Two straight lines that meet at x = g with value 0.5, so half a cycle is played in the first g
// of the period. It divides by g and by 1 - g; callers keep g within 0.02 to 0.98.
double knee (double x, double g) { return x < g ? 0.5 * x / g : 0.5 * (x - g) / (1 - g) + 0.5; }
double clampD (double x, double lo, double hi) { return x < lo ? lo : (x > hi ? hi : x); }
// Maps s from -1..1 to 0..1, scales it by f, wraps it and reads a half sine, then blends by c.
// With c = 1 and s = 0.5, f = 1 gives g = 0.75 and sin(pi / 4) = 0.707, while f = 2 gives g = 1.5,
// wrapped to 0.5, and so 0.
double foldD (double s, double c, double f)
{
    const double g = (0.5 * s + 0.5) * f;
    return (std::sin ((g - std::floor (g) - 0.5) * M_PI) - s) * c + s;
}

// Reference of the curve shapes, mode 19..32, a clamped sample, b the drive.
double shapeD (int mode, double a, double b)
{
    const double y = a * b;
    switch (mode)
    {
        // The term with a * a is the same for both signs, so it pushes positive and negative
        // halves apart and makes the curve lopsided.
        case 19: return std::tanh (0.15 * b * a * a + y) / std::tanh (b + 0.0001);
        case 20: return std::tanh (y) / std::tanh (b);
        case 21: return clampD (y, -1, 1);
        case 22: return std::tanh (y) * (a < 0 ? 0.4 : 1.0);
        case 23: return a >= 0 ? std::tanh (y) : std::tanh (0.6 * y);
        case 24: return std::abs (fracD (0.25 * y + 0.25) - 0.5) * 4 - 1;
        // A falling triangle with a period of 4 in y: y = 0 gives 0, 1 gives -1, 2 gives 0 again
        // and -1 gives 1. Stronger drive therefore folds more often.
        case 25: return std::sin (y * M_PI / 2);
        case 26: return std::abs (a) < 0.2 ? 0.0 : (a > 0 ? 1.0 : -1.0) * std::min (std::abs (y), 1.0);
        // The dead zone is measured on the undriven sample a, so raising the drive does not narrow
        // it.
        case 27: return a >= 0 ? std::tanh (y) : clampD (0.5 * y, -1, 1);
        case 28: return 2 * std::abs (a) - 1;
        case 29: return std::sin (clampD (y, -1, 1) * M_PI / 2);
        case 30: return clampD (1.1 * std::tanh (1.5 * y), -1, 1);
        case 31: return 0.05 * std::tanh (y) * std::tanh (y) + std::tanh (y) / std::tanh (b);
        case 32: return std::tanh (0.7 * y) / std::tanh (0.7 * b);
        default: return a;
    }
}

// Expected sample of a sine oscillator with one warp slot: x the unwarped phase, c amount, v var, m input.
double expectedWarp (int mode, double x, double c, double v, double m)
{
    // Phase warps put a bent phase into this sine, while sample warps work on s, the sine at the
    // plain phase.
    auto sine = [] (double p) { return sineGain * std::sin (twoPi * p); };
    const double s = sine (x);
    switch (mode)
    {
        // Runs the phase 7c + 1 times as fast and restarts it at each cycle: at amount 0.6 that is
        // 5.2 cycles per period. The variation mixes the plain phase back in, at 0.4 with a share
        // of 0.28.
        case 1: return sine (fracD (fracD ((7 * c + 1) * x) * (1 - 0.7 * v) + 0.7 * v * x));
        case 2: return sine (fracD (x - std::sin (twoPi * x) * c / twoPi));
        case 3: return sine (fracD (x + std::sin (twoPi * x) * c / twoPi));
        // The two-way form of modes 2 and 3: 0.5 is neutral, and 0.6 bends by 0.2 in the direction
        // of mode 2.
        case 4: return sine (fracD (x - std::sin (twoPi * x) * (2 * c - 1) / twoPi));
        // At amount 0.6 the knee is at 0.23 here, at 0.77 in mode 7 and at 0.41 in mode 8, whose
        // neutral point is amount 0.5.
        case 5: case 6: return sine (knee (x, clampD (0.5 - 0.45 * c, 0.02, 0.98)));
        case 7: return sine (knee (x, clampD (0.5 + 0.45 * c, 0.02, 0.98)));
        case 8: return sine (knee (x, clampD (0.5 - 0.9 * (c - 0.5), 0.02, 0.98)));
        case 9: return x > 1 - c ? -s : s;
        // Blends towards a phase that runs up to 1 and back again. At x = 0.75 the mirrored phase
        // is 0.5, so amount 0.6 gives -0.25 * 0.6 + 0.75 = 0.6.
        case 10: return sine (fracD (((x < 0.5 ? 2 * x : 2 * (1 - x)) - x) * c + x));
        case 11: case 13: return foldD (s, c, 1);
        case 12: return foldD (s, c, 2);
        case 14: return foldD (s, c, 4);
        // Rounds to a grid of n steps per unit: 26.8 at amount 0.6 and just 2 at amount 1, where
        // the output is fully stepped.
        case 15: { const double n = 62 * (1 - c) + 2; return (std::round (n * s) / n - s) * c + s; }
        // Does nothing up to amount 0.5; above it, 0.6 blends in a fifth of the rectified wave.
        case 16: { const double d = 2 * (c - 0.5); return d > 0 ? (2 * std::abs (s) - 1 - s) * d + s : s; }
        case 33: return sine (fracD (x + 2 * c * m));
        case 34: return sine (fracD (x + 1.5 * c * m));
        // The modulator is lifted to 0..2, so that an input of 0 leaves the level alone. With
        // amount and input both 0.6 the gain is 0.6 * 1.6 + 0.4 = 1.36; mode 36 multiplies by the
        // bare input and gives 0.76.
        case 35: return (c * clampD (m + 1, 0, 2) + 1 - c) * s;
        case 36: return (c * m + 1 - c) * s;
        default:
            if (mode >= 19 && mode <= 32)
                return (shapeD (mode, clampD (s, -1.5, 1.5), 8 * c + 1) - s) * c + s;
            return s;
    }
}

// The amount is off 0.5 on purpose of the formulas: modes 4, 8 and 16 are neutral there and would
// leave the wave unchanged.
constexpr double warpAmount = 0.6, warpVariation = 0.4, warpModulator = 0.6;

// Brings one slot to its steady state at 220 Hz, 480 samples being twice the length of the ramp.
// Filters have been running by then, so a caller cannot assume a zero filter state.
void setUpWarp (Oscillator& osc, int slot, int mode, float amount)
{
    setUp (osc, { 0, 0.0f, 220.0f, 1, 0.0f, 0.1f });
    osc.setWarpMode (slot, mode);
    osc.setWarpAmount (slot, amount);
    osc.setWarpVar (slot, static_cast<float> (warpVariation));
    for (int i = 0; i < 480; ++i)   // let the 5 ms amount ramp finish
    {
        osc.setWarpInput (slot, static_cast<float> (warpModulator));
        osc.nextSample();
    }
}
} // namespace

TEST (OscillatorWarp, EveryModeShapesTheWaveByItsFormula)
{
    for (int slot = 0; slot < 2; ++slot)
    {
        for (int mode = 1; mode < Oscillator::numWarpModes; ++mode)
        {
            Oscillator osc;
            setUpWarp (osc, slot, mode, static_cast<float> (warpAmount));
            double filterState = 0.0, largestChange = 0.0;
            // Until the filter state has been recovered from one sample there is nothing to
            // compare with, so that sample is skipped.
            bool filterPrimed = false;
            for (int n = 0; n < 2000; ++n)
            {
                osc.setWarpInput (slot, static_cast<float> (warpModulator));
                const double x = osc.getUnisonPhase (0);
                const float y = osc.nextSample();
                const double plain = sineGain * std::sin (twoPi * x);
                double expected;
                if (mode == 17 || mode == 18)
                {
                    // The share of the distance to the input covered per sample: 1 - 0.98 * 0.6 =
                    // 0.412. Mode 18 outputs what the low-pass of mode 17 leaves over.
                    const double alpha = clampD (1 - 0.98 * warpAmount, 0.02, 1);
                    if (! filterPrimed)
                    {
                        // The one-pole ran during settling: recover its state from this sample.
                        filterState = mode == 17 ? y : plain - y;
                        filterPrimed = true;
                        continue;
                    }
                    filterState += (plain - filterState) * alpha;
                    expected = mode == 17 ? filterState : plain - filterState;
                }
                else
                {
                    expected = expectedWarp (mode, x, warpAmount, warpVariation, warpModulator);
                }
                // Phase warps that jump (sync, FM) differ near their discontinuities by the float phase.
                ASSERT_NEAR (y, expected, 2e-4) << "slot " << slot << " mode " << mode << " phase " << x;
                largestChange = std::max (largestChange, std::abs (y - plain));
            }
            // expectedWarp returns the plain wave for a mode it does not know, so a mode that does
            // nothing would match it; this check catches that.
            EXPECT_GT (largestChange, 0.005) << "slot " << slot << " mode " << mode << " leaves the wave unchanged";
        }
    }
}

// The formulas of modes 4 and 8 would bend the wave fully at amount 0, as their neutral point is
// 0.5. Since the plain wave is required here in all modes, amount 0 has to act as a bypass and not
// as the end of their curve.
TEST (OscillatorWarp, AmountZeroLeavesTheWaveAlone)
{
    Oscillator reference;
    setUp (reference, { 3, 0.3f, 220.0f, 4, 15.0f, 0.1f });
    const auto plain = render (reference, 2000);
    for (int mode = 1; mode < Oscillator::numWarpModes; ++mode)
    {
        Oscillator osc;
        setUp (osc, { 3, 0.3f, 220.0f, 4, 15.0f, 0.1f });
        osc.setWarpMode (0, mode);
        osc.setWarpAmount (0, 0.0f);
        osc.setWarpInput (0, 0.8f);
        // Unison start phases are random per oscillator object, but the generator is seeded alike.
        const auto y = render (osc, 2000);
        for (size_t i = 0; i < y.size(); ++i)
            ASSERT_NEAR (y[i], plain[i], 1e-6) << "mode " << mode;
    }
}

TEST (OscillatorWarp, FlipInvertsTheLastQuarterAndLowPassUsesItsFloor)
{
    Oscillator flip;
    setUpWarp (flip, 0, 9, 0.25f);
    for (int n = 0; n < 1000; ++n)
    {
        const double x = flip.getUnisonPhase (0);
        const double plain = sineGain * std::sin (twoPi * x);
        ASSERT_NEAR (flip.nextSample(), x > 0.75 ? -plain : plain, 1e-5);
    }

    // Low-pass at amount 1: alpha 0.02, i.e. each sample moves 2 % towards the input.
    Oscillator lp;
    setUp (lp, { 2, 0.0f, 100.0f });
    lp.setWarpMode (1, 17);
    lp.setWarpAmount (1, 1.0f);
    Oscillator dry;
    setUp (dry, { 2, 0.0f, 100.0f });
    double state = 0.0;
    // Both oscillators run through the ramp together, so that dry stays at the same phase and can
    // serve as the filter's input afterwards.
    for (int n = 0; n < 480; ++n)   // amount ramps 0 -> 1 over 240 samples
    {
        lp.nextSample();
        dry.nextSample();
    }
    // A low-pass puts out its own state, so the last output is all that is needed to carry on the
    // recursion.
    state = lp.getLastOutput();
    for (int n = 0; n < 2000; ++n)
    {
        const double in = dry.nextSample();
        state += (in - state) * 0.02;
        ASSERT_NEAR (lp.nextSample(), state, 1e-4);
    }
}

TEST (OscillatorWarp, EveryModeStaysBoundedAndFinite)
{
    // Each mode alone at full amount and variation, on a bright blend, with a modulator swinging
    // a little beyond full scale as another oscillator's output can.
    for (int slot = 0; slot < 2; ++slot)
    {
        for (int mode = 0; mode < Oscillator::numWarpModes; ++mode)
        {
            Oscillator osc;
            setUp (osc, { 1, 0.45f, 1234.5f, 1, 0.0f, 0.7f });
            osc.setWarpMode (slot, mode);
            osc.setWarpAmount (slot, 1.0f);
            osc.setWarpVar (slot, 1.0f);
            osc.setWarpFmScaling (slot, true);
            Signal y (24000);
            for (size_t i = 0; i < y.size(); ++i)
            {
                // Peaks at 1.2, which reaches past the clamp of the amplitude modulation: there
                // the input plus 1 is held within 0 to 2.
                osc.setWarpInput (slot, static_cast<float> (1.2 * std::sin (twoPi * 97.0 * static_cast<double> (i) / sr)));
                y[i] = osc.nextSample();
            }
            EXPECT_TRUE (checkSamples (y).clean()) << "slot " << slot << " mode " << mode;
            EXPECT_LE (peak (y), 4.0) << "slot " << slot << " mode " << mode;
        }
    }
}

TEST (OscillatorWarp, BothSlotsWithWideUnisonStayFinite)
{
    for (int mode = 0; mode < Oscillator::numWarpModes; ++mode)
    {
        Oscillator osc;
        setUp (osc, { 3, 0.8f, 2345.0f, 8, 50.0f, 0.7f });
        osc.setWarpMode (0, mode);
        // Gives the second slot a mode by a fixed rule, 0 going with 3 and 1 with 10, so pairs are
        // tried without running all combinations.
        osc.setWarpMode (1, (mode * 7 + 3) % Oscillator::numWarpModes);
        osc.setWarpAmount (0, 1.0f);
        osc.setWarpAmount (1, 0.8f);
        osc.setWarpVar (0, 1.0f);
        osc.setWarpSpread (0, 1.0f);
        osc.setWarpSpread (1, 0.5f);
        Signal y (24000);
        for (size_t i = 0; i < y.size(); ++i)
        {
            const float m = static_cast<float> (std::sin (twoPi * 97.0 * static_cast<double> (i) / sr));
            // The slots get opposite inputs, so that modulated modes in both slots are pushed
            // different ways at the same moment.
            osc.setWarpInput (0, m);
            osc.setWarpInput (1, -m);
            y[i] = osc.nextSample();
        }
        EXPECT_TRUE (checkSamples (y).clean()) << "mode " << mode;
        // Eight copies add up to sqrt(8) times one copy at most.
        EXPECT_LE (peak (y), 2.1 * 2.1 * std::sqrt (8.0)) << "mode " << mode;
    }
}

// An oscillator whose warp slots read its own last output (a slot's default source) feeds every
// stage back on itself. Whatever the pair of modes, spread, amount and unison, no stage may gain
// without bound: each copy stays within what its wave and shapers reach (1.7), twice that for
// each amplitude-modulation slot, and the copies add up to sqrt(count) times a copy at most.
TEST (OscillatorWarp, NoPairOfWarpsRunsAwayOnItsOwnOutput)
{
    const int modes[] { 0, 9, 12, 16, 17, 31, 32, Oscillator::warpFm, Oscillator::warpPm, Oscillator::warpAm, Oscillator::warpRing };
    struct Controls { float amount0, amount1, spread0, spread1; };
    const Controls controls[] { { 0.0f, 0.86f, 0.84f, 0.0f }, { 0.5f, 1.0f, 0.84f, 0.3f }, { 1.0f, 1.0f, 1.0f, 1.0f } };
    int cases = 0;
    // Runs all pairs of the eleven modes in both orders, on a sine and on a saw, with each set of
    // controls and each unison count: 2178 oscillators of 2048 samples.
    for (int tab : { 0, 3 })
        for (int mode0 : modes)
            for (int mode1 : modes)
                for (const auto& c : controls)
                    for (int unison : { 1, 3, 8 })
                    {
                        Oscillator osc;
                        setUp (osc, { tab, 0.0f, 261.63f, unison, 20.0f, 0.0f });
                        osc.setWarpMode (0, mode0);
                        osc.setWarpMode (1, mode1);
                        osc.setWarpAmount (0, c.amount0);
                        osc.setWarpAmount (1, c.amount1);
                        osc.setWarpSpread (0, c.spread0);
                        osc.setWarpSpread (1, c.spread1);
                        double largest = 0.0;
                        for (int i = 0; i < 2048; ++i)
                        {
                            // The loop is closed here: the last output becomes the input of both
                            // slots, one sample late.
                            for (int slot = 0; slot < 2; ++slot)
                                osc.setWarpInput (slot, osc.getLastOutput());
                            largest = std::max (largest, (double) std::abs (osc.nextSample()));
                        }
                        // For eight copies with amplitude modulation in both slots the bound is
                        // 2.83 * 1.7 * 4, about 19.2; for one copy without it, 1.7.
                        const double bound = std::sqrt ((double) unison) * 1.7 * (mode0 == Oscillator::warpAm ? 2.0 : 1.0)
                                             * (mode1 == Oscillator::warpAm ? 2.0 : 1.0);
                        EXPECT_LE (largest, bound) << "tab " << tab << ", modes " << mode0 << " and " << mode1 << ", amounts "
                                                   << c.amount0 << " " << c.amount1 << ", spreads " << c.spread0 << " "
                                                   << c.spread1 << ", unison " << unison;
                        ++cases;
                    }
    // Confirms that no list was emptied or shortened by accident, which would let the test pass
    // with less checked.
    EXPECT_EQ (cases, 2 * 11 * 11 * 3 * 3);
}

// --- A block at a time ------------------------------------------------------------------------

namespace
{
struct BlockCase
{
    const char* name;
    int tab;
    float pos;
    float frequency;
    int unison;
    int warp0, warp1;
    float amount0, amount1;
    bool modulated;   // modulator inputs from a swinging sine
    // Goes to slot 0 alone; the spread of slot 1 keeps its default.
    float spread;
};

// Between blocks a case moves its controls as a voice does between render calls.
void moveControls (Oscillator& osc, int block)
{
    // The block numbers index the lengths in the test below. The warp change falls on a block of 7
    // samples and the unison change on one of 2, so the ramps they start cross block borders. The
    // 17000 Hz case also meets the frequency limit when its pitch goes up by half.
    if (block == 3)
        osc.setShapePos (0.8f);
    if (block == 5)
        osc.setFrequency (osc.getFrequency() * 1.5f);
    if (block == 6)
    {
        osc.setWarpAmount (0, 0.9f);
        osc.setWarpVar (1, 0.3f);
    }
    if (block == 8)
        osc.setUnison (osc.getUnisonCount() > 1 ? 2 : 1, 30.0f);
}
} // namespace

// Rendering a block at a time gives the samples of rendering one sample at a time, for every
// kind of wave, unison, warp, modulator and control ramp, over blocks of awkward lengths, on every
// instruction set this processor has: the wider paths give the plain x86-64 path's bits.
TEST (Oscillator, BlocksGiveTheSamplesOfOneSampleAtATime)
{
    std::vector<BlockCase> cases {
        { "sine", 0, 0.0f, 440.0f, 1, 0, 0, 0, 0, false, 0 },
        { "blend", 0, 0.45f, 1234.5f, 1, 0, 0, 0, 0, false, 0 },
        { "saw unison", 3, 0.0f, 110.0f, 8, 0, 0, 0, 0, false, 0 },
        { "square near Nyquist", 2, 0.0f, 17000.0f, 3, 0, 0, 0, 0, false, 0 },
        { "triangle path", 1, 0.6f, 2500.0f, 4, 0, 0, 0, 0, false, 0 },
        // Low notes: most groups of samples meet no corner of the wave.
        { "low saw", 3, 0.0f, 55.0f, 1, 0, 0, 0, 0, false, 0 },
        { "very low saw", 3, 0.0f, 0.7f, 2, 0, 0, 0, 0, false, 0 },
        { "low square", 2, 0.0f, 70.0f, 1, 0, 0, 0, 0, false, 0 },
        { "low triangle", 1, 0.0f, 41.0f, 3, 0, 0, 0, 0, false, 0 },
        { "low blend", 1, 0.5f, 97.0f, 2, 0, 0, 0, 0, false, 0 },
        { "low sine unison", 0, 0.0f, 30.0f, 5, 0, 0, 0, 0, false, 0 },
        { "custom", Oscillator::tabCustom, 0.0f, 300.0f, 2, 0, 0, 0, 0, false, 0 },
        { "noise", Oscillator::tabNoise, 0.5f, 300.0f, 1, 0, 0, 0, 0, false, 0 },
        { "noise with warps", Oscillator::tabNoise, 1.0f, 300.0f, 4, 9, 16, 0.5f, 0.8f, false, 0 },
        { "two output filters", 3, 0.2f, 220.0f, 3, 17, 18, 0.6f, 0.4f, false, 0 },
        { "fm and ring", 1, 0.3f, 330.0f, 5, 33, 36, 0.7f, 0.5f, true, 0.8f },
        { "pm and am", 0, 0.7f, 95.0f, 2, 34, 35, 0.4f, 1.0f, true, 0.3f },
    };
    // Adds each warp mode in slot 0 together with a second mode in slot 1, and feeds a moving
    // modulator where the first one takes it.
    for (int mode = 1; mode < Oscillator::numWarpModes; ++mode)
        cases.push_back ({ "warp mode", 2, 0.35f, 523.25f, 3, mode, (mode * 5 + 3) % Oscillator::numWarpModes, 0.65f, 0.35f,
                           Oscillator::warpModeTakesModulator (mode), 0.6f });

    CustomShapeRecord shape = test::drawnShape ({ { 0.0f, 0.0f }, { 0.3f, 1.0f }, { 0.6f, -0.5f }, { 1.0f, 0.0f } });
    shape.segmentTypes[1] = 1;

    // Lengths such as 1, 3, 7 and 31 leave remainders that do not fill a vector register, and 513
    // runs one past a round size.
    const int lengths[] { 1, 3, 5, 64, 300, 513, 7, 256, 2, 600, 31, 128 };
    for (const auto& c : cases)
    {
        // Filled at the baseline level and compared with at the others, so instructionSetLevels
        // has to list baseline first.
        std::vector<float> plain;   // the plain path's blocks
        for (const auto level : test::instructionSetLevels())
        {
            // Declared before the oscillators, so that their set-up and rendering both run under
            // the limit.
            const simd::ScopedLimit limit (level);
            Oscillator single, block;
            for (auto* osc : { &single, &block })
            {
                setUp (*osc, { c.tab, c.pos, c.frequency, c.unison, 20.0f, 0.37f });
                osc->setCustomShape (shape);
                osc->setWarpMode (0, c.warp0);
                osc->setWarpMode (1, c.warp1);
                osc->setWarpAmount (0, c.amount0);
                osc->setWarpAmount (1, c.amount1);
                osc->setWarpSpread (0, c.spread);
                osc->setWarpFmScaling (0, true);
            }
            std::vector<float> blocks;
            size_t t = 0;
            for (int b = 0; b < (int) std::size (lengths); ++b)
            {
                moveControls (single, b);
                moveControls (block, b);
                const int n = lengths[b];
                std::vector<float> modulator[2];
                // The modulator is computed from the running time t, so it continues smoothly
                // across blocks; the second row swings twice as fast. Cases without modulation get
                // a constant 0.25.
                for (int k = 0; k < 2; ++k)
                    for (int i = 0; i < n; ++i)
                        modulator[k].push_back (c.modulated ? (float) (1.1 * std::sin (0.011 * (double) (t + (size_t) i) * (k + 1))) : 0.25f);
                const float* rows[2] { modulator[0].data(), modulator[1].data() };

                Signal expected ((size_t) n), got ((size_t) n);
                for (int i = 0; i < n; ++i)
                {
                    single.setWarpInput (0, rows[0][i]);
                    single.setWarpInput (1, rows[1][i]);
                    expected[(size_t) i] = single.nextSample();
                }
                block.renderBlock (got.data(), n, rows);
                for (int i = 0; i < n; ++i)
                    ASSERT_NEAR (got[(size_t) i], expected[(size_t) i], 1e-6)
                        << c.name << " modes " << c.warp0 << "/" << c.warp1 << " level " << (int) level << " block " << b
                        << " sample " << i;
                blocks.insert (blocks.end(), got.begin(), got.end());
                t += (size_t) n;
            }
            // Last output and phase are what the next call continues from, so they must agree
            // exactly and not just nearly.
            EXPECT_EQ (block.getLastOutput(), single.getLastOutput()) << c.name;
            EXPECT_EQ (block.getUnisonPhase (0), single.getUnisonPhase (0)) << c.name;
            if (level == simd::Level::baseline)
                plain = blocks;
            else
                ASSERT_EQ (std::memcmp (blocks.data(), plain.data(), plain.size() * sizeof (float)), 0)
                    << c.name << " modes " << c.warp0 << "/" << c.warp1 << ": level " << (int) level << " against the plain path";
        }
    }
}

// The phase stays exact over long notes: after 30 s a block-rendered sine is still in phase with
// the sine of the exact phase, and with the one rendered a sample at a time.
TEST (Oscillator, LongNotesKeepAnExactPhase)
{
    Oscillator single, block;
    setUp (single, { 0, 0.0f, 1000.1f, 1, 0.0f, 0.1f });
    setUp (block, { 0, 0.0f, 1000.1f, 1, 0.0f, 0.1f });
    // 1,440,000 samples, which the loop rounds up to 352 chunks of 4096, or 1,441,792 samples.
    const size_t total = (size_t) (30.0 * sr);
    Signal chunk (4096);
    for (size_t done = 0; done < total; done += chunk.size())
    {
        block.renderBlock (chunk.data(), (int) chunk.size());
        for (size_t i = 0; i < chunk.size(); ++i)
            ASSERT_NEAR (chunk[i], single.nextSample(), 1e-6) << done + i;
    }
    // The step is rounded to float before it is widened. Over some 30,000 cycles a step taken in
    // double could put the expected phase off by up to about 0.002, far beyond the tolerance of
    // 1e-6.
    const double dt = (double) (1000.1f / (float) sr);
    const size_t rendered = (total + chunk.size() - 1) / chunk.size() * chunk.size();
    const double exactPhase = wrap01 (0.1 + dt * (double) rendered);
    EXPECT_NEAR (block.getUnisonPhase (0), exactPhase, 1e-6);
}

// The voices skip setting warp controls that warpControlsAre reports as already set: an
// oscillator that skips them must sound, sample for sample, as one that sets them every time,
// through ramps, jumps pending after a note settles its controls, clamped and NaN values.
TEST (OscillatorWarp, ControlsReportedAsSetSoundTheSameWhenNotSetAgain)
{
    struct Controls
    {
        float amount[2], var[2], spread[2];
        bool settle = false;   // as a voice does when a note starts after it sat out
    };
    // NaN does not equal even itself, while -0.0 equals 0.0: two places where comparing values and
    // comparing bits disagree, and where a wrong answer from warpControlsAre could change the
    // sound.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // The steps run one after another on the same two oscillators, so each starts from the ramps
    // and pending jumps that the previous ones left.
    const Controls steps[] {
        { { 0.3f, 0.6f }, { 0.2f, 0.5f }, { 0.4f, 0.1f } },
        { { 0.3f, 0.6f }, { 0.2f, 0.5f }, { 0.4f, 0.1f } },   // the same: nothing to set
        { { 0.3f, 0.6f }, { 0.2f, 0.5f }, { 0.4f, 0.1f } },
        { { 0.7f, 0.6f }, { 0.2f, 0.5f }, { 0.4f, 0.1f } },   // one amount moves: a ramp starts
        { { 0.7f, 0.6f }, { 0.2f, 0.5f }, { 0.4f, 0.1f } },   // mid-ramp, the same target
        { { 0.7f, 0.6f }, { 0.2f, 0.9f }, { 0.4f, 0.1f } },
        { { 0.7f, 0.6f }, { 0.2f, 0.9f }, { 0.4f, 0.1f }, true },   // a jump is pending
        { { 0.7f, 0.6f }, { 0.2f, 0.9f }, { 0.4f, 0.1f } },
        { { 1.5f, 0.6f }, { 0.2f, 0.9f }, { 0.4f, 0.1f } },   // clamps to 1
        { { 1.0f, 0.6f }, { 0.2f, 0.9f }, { 0.4f, 0.1f } },   // the clamped value again
        { { 1.0f, 0.6f }, { 0.2f, 0.9f }, { 0.9f, 0.1f } },   // the spread moves
        { { 1.0f, nan }, { 0.2f, 0.9f }, { 0.9f, 0.1f } },
        { { 1.0f, 0.6f }, { 0.2f, 0.9f }, { 0.9f, -0.0f } },
        { { 1.0f, 0.6f }, { 0.2f, 0.9f }, { 0.9f, 0.0f } },
        { { 0.1f, 0.2f }, { 0.3f, 0.4f }, { 0.5f, 0.6f }, true },
        { { 0.1f, 0.2f }, { 0.3f, 0.4f }, { 0.5f, 0.6f } },
    };
    for (const int mode : { 2, 9, 12 })
    {
        Oscillator setEveryTime, setWhenNeeded;
        for (auto* osc : { &setEveryTime, &setWhenNeeded })
        {
            setUp (*osc, { 0, 0.0f, 330.0f, 3, 30.0f, 0.1f });
            osc->setWarpMode (0, mode);
            osc->setWarpMode (1, mode);
        }
        int skipped = 0;
        for (size_t s = 0; s < std::size (steps); ++s)
        {
            const auto& c = steps[s];
            if (c.settle)
            {
                setEveryTime.settleControls();
                setWhenNeeded.settleControls();
            }
            // Asked after settling but before any setter, because the answer has to describe what
            // this oscillator holds at that moment.
            const bool alreadySet = setWhenNeeded.warpControlsAre (c.amount, c.var, c.spread);
            skipped += alreadySet ? 1 : 0;
            for (int w = 0; w < 2; ++w)
            {
                setEveryTime.setWarpAmount (w, c.amount[w]);
                setEveryTime.setWarpVar (w, c.var[w]);
                setEveryTime.setWarpSpread (w, c.spread[w]);
                if (! alreadySet)
                {
                    setWhenNeeded.setWarpAmount (w, c.amount[w]);
                    setWhenNeeded.setWarpVar (w, c.var[w]);
                    setWhenNeeded.setWarpSpread (w, c.spread[w]);
                }
            }
            // 100 samples against a ramp of 240, so a ramp begun in one step is still under way in
            // the next.
            for (int i = 0; i < 100; ++i)   // shorter than a warp ramp
            {
                for (int w = 0; w < 2; ++w)
                {
                    setEveryTime.setWarpInput (w, 0.3f);
                    setWhenNeeded.setWarpInput (w, 0.3f);
                }
                const float a = setEveryTime.nextSample(), b = setWhenNeeded.nextSample();
                // Compares bits and not values, which also tells 0.0 from -0.0 and lets identical
                // NaNs count as equal.
                ASSERT_EQ (std::memcmp (&a, &b, sizeof (float)), 0)
                    << "mode " << mode << ", step " << s << ", sample " << i << ": " << a << " against " << b;
            }
        }
        // Without this a warpControlsAre that returned false each time would pass. Counting from
        // 0, steps 1, 2, 4, 6, 7 and 15 repeat the values of the step before.
        EXPECT_GE (skipped, 5) << "mode " << mode << ": controls set as they stand should need no setting";
    }
}
