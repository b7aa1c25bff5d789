// Reverb and the "- K" node types against references computed here, independently of the engines.

#include "dsp/NodeProcessor.h"
#include "dsp/OversampledDistortion.h"
#include "support/SignalAnalysis.h"
#include "dsp/NodeTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <complex>
#include <iterator>
#include <random>

namespace lumivarex::test
{
namespace
{
constexpr double sr = 48000.0;
constexpr double pi = 3.14159265358979323846;

std::unique_ptr<NodeProcessor> preparedFor (const NodeRecord& record, double rate = sr)
{
    auto proc = makeProcessor();
    proc->prepareForRecord (record, rate, 512);
    return proc;
}

/** Steady-state gain in dB of a node for a sine of amplitude `amplitude` in both channels. */
double gainDb (const NodeRecord& record, double frequency, double rate = sr, double amplitude = 0.25)
{
    auto proc = preparedFor (record, rate);
    const auto n = static_cast<size_t> (rate);
    auto left = sine (frequency, rate, n, amplitude);
    auto right = left;
    runBlocks (*proc, record, rate, left, right);
    const size_t half = n / 2;
    return toDb (amplitudeAt (left.data() + half, n - half, rate, frequency) / amplitude);
}

/** Index of the largest |x|. */
size_t peakIndex (const std::vector<float>& x)
{
    size_t best = 0;
    for (size_t i = 1; i < x.size(); ++i)
        if (std::fabs (x[i]) > std::fabs (x[best]))
            best = i;
    return best;
}

// ---------------------------------------------------------------------------------------------
// Delay - K

TEST (DelayKTest, ImpulseReturnsAfterTheDelayOfTempoAndDivision)
{
    // The plain read lies 6 samples behind the delay and the write order adds one.
    struct Case { double tempo; int division; double beats; };
    for (const Case c : { Case { 120.0, 0, 1.0 }, Case { 137.0, 5, 0.75 }, Case { 90.0, 8, 0.375 },
                          Case { 0.0, 9, 0.125 }, Case { 174.0, 1, 2.0 / 3.0 }, Case { 60.0, 2, 1.5 } })
    {
        const auto record = makeNode (NodeType::DelayK, { 0.3f, 1.0f, static_cast<float> (c.division), 0.0f, 0.0f, 0.0f, 0.0f, 1.0f });
        auto proc = makeProcessor();
        proc->kEngines.setDelayTempo (c.tempo);   // set before preparation: the engine starts with it
        proc->prepareForRecord (record, sr, 512);
        const double bpm = c.tempo > 0.0 ? c.tempo : 120.0;
        const double delaySamples = c.beats * 60.0 / bpm * sr;
        const auto expected = static_cast<size_t> (std::floor (delaySamples + 6.5)) + 1;

        std::vector<float> left (expected + 1000), right (expected + 1000);
        left[0] = right[0] = 1.0f;
        runBlocks (*proc, record, sr, left, right);
        EXPECT_EQ (peakIndex (left), expected) << c.tempo << " bpm, division " << c.division;
        EXPECT_EQ (peakIndex (right), expected);
        EXPECT_NEAR (left[expected], 1.0f, 1e-6f);
        EXPECT_EQ (left[0], 0.0f) << "mix 1 removes the dry impulse";
    }
}

TEST (DelayKTest, FreeTimeAndTempoChangesAfterPreparation)
{
    const auto free = makeNode (NodeType::DelayK, { 0.3f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 1.0f });
    auto proc = preparedFor (free);
    std::vector<float> left (20000), right (20000);
    left[0] = right[0] = 1.0f;
    runBlocks (*proc, free, sr, left, right);
    EXPECT_EQ (peakIndex (left), 14407u);

    // A master slot's tempo reaches a prepared engine.
    const auto synced = makeNode (NodeType::DelayK, { 0.3f, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 1.0f });
    auto slot = preparedFor (synced);
    slot->kEngines.setDelayTempo (100.0);
    std::vector<float> l2 (30000), r2 (30000);
    l2[0] = r2[0] = 1.0f;
    runBlocks (*slot, synced, sr, l2, r2);
    EXPECT_EQ (peakIndex (l2), 28807u);   // 0.6 s
}

TEST (DelayKTest, PingPongAlternatesSidesAndPanSendsAllToOneLine)
{
    // Left-only impulse, feedback 1: first echo right, second left.
    const auto record = makeNode (NodeType::DelayK, { 0.01f, 0.0f, 0.0f, 1.0f, 0.0f, 1.0f, 0.0f, 1.0f });
    auto proc = preparedFor (record);
    std::vector<float> left (2000), right (2000);
    left[0] = 1.0f;
    runBlocks (*proc, record, sr, left, right);
    const size_t first = 480 + 7;
    EXPECT_NEAR (right[first], 1.0f, 1e-6f);
    EXPECT_NEAR (peak (left.data() + 1, 900), 0.0, 1e-6);
    EXPECT_NEAR (peak (left.data() + 900, 100), 1.0, 1e-6);   // the second echo, on the left
    EXPECT_NEAR (peak (right.data() + 900, 100), 0.0, 1e-6);

    // Pan -1: all input enters the left line with gain sqrt 2.
    const auto panned = makeNode (NodeType::DelayK, { 0.01f, 0.0f, 0.0f, 0.0f, -1.0f, 0.0f, 0.0f, 1.0f });
    auto p2 = preparedFor (panned);
    std::vector<float> l2 (1000), r2 (1000);
    l2[0] = r2[0] = 1.0f;
    runBlocks (*p2, panned, sr, l2, r2);
    EXPECT_NEAR (l2[487], std::sqrt (2.0f), 1e-5f);
    EXPECT_NEAR (peak (r2), 0.0, 1e-6);
}

TEST (DelayKTest, TimeChangeGlidesWithoutJumpOrLoss)
{
    // While the time ramps the windowed-sinc read must keep the level (a DC input stays at its
    // value) and read the same place as the plain read (a sine moves no faster than its slope).
    auto record = makeNode (NodeType::DelayK, { 0.1f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 1.0f });
    auto proc = preparedFor (record);
    const double f = 200.0;
    const size_t n = 256 * 94;
    std::vector<float> dcL (n, 0.5f), dcR (n, 0.5f), sineL = sine (f, sr, n, 0.5), sineR = sineL;

    auto run = [&] (std::vector<float>& l, std::vector<float>& r) {
        auto p = preparedFor (record);
        for (size_t start = 0; start < n; start += 256)
        {
            // From 0.2 s on, move the time a little every block.
            const float t = start < 9600 ? 0.1f : 0.1f + 0.0000137f * static_cast<float> ((start - 9600) / 256);
            record.p[0] = t;
            p->processBlock (l.data() + start, r.data() + start, 256, record, sr, nullptr, true);
        }
    };
    run (dcL, dcR);
    for (size_t i = 6000; i < n; ++i)
        ASSERT_NEAR (dcL[i], 0.5f, 0.01f) << i;

    run (sineL, sineR);
    const double maxStep = 0.5 * 2.0 * pi * f / sr;
    for (size_t i = 6001; i < n; ++i)
        ASSERT_LT (std::fabs (sineL[i] - sineL[i - 1]), maxStep * 1.2) << i;
}

TEST (DelayKTest, DuckingMutesTheWetWhileTheInputPlays)
{
    // A loud square wave (steady level) mutes the wet signal; the echoes return when it stops.
    const auto record = makeNode (NodeType::DelayK, { 0.05f, 0.0f, 0.0f, 0.5f, 0.0f, 0.0f, 1.0f, 1.0f });
    auto proc = preparedFor (record);
    std::vector<float> left (24064), right (24064);
    for (size_t i = 0; i < 12000; ++i)
        left[i] = right[i] = ((i / 50) % 2 == 0) ? 0.9f : -0.9f;
    const auto input = left;
    runBlocks (*proc, record, sr, left, right);
    for (size_t i = 4000; i < 11000; i += 101)
        EXPECT_NEAR (left[i], input[i], 1e-6f);
    EXPECT_GT (peak (left.data() + 12200, 4000), 0.1);
}

// ---------------------------------------------------------------------------------------------
// Reverb - K

TEST (ReverbKTest, FeedbackFollowsLongestLineAndRt60)
{
    struct Case { float size, decay; double rate; };
    for (const Case c : { Case { 1.0f, 1.0f, 48000.0 }, Case { 0.5f, 0.0f, 48000.0 }, Case { 0.3f, 0.5f, 44100.0 },
                          Case { 0.005f, 0.7f, 96000.0 } })
    {
        const auto record = makeNode (NodeType::ReverbK, { c.size, c.decay, 0.3f, 1.0f, 0.5f, 1.0f });
        auto proc = preparedFor (record, c.rate);
        std::vector<float> left (64), right (64);
        runBlocks (*proc, record, c.rate, left, right);
        const double s = std::max (0.01, static_cast<double> (c.size));
        const double longest = std::ceil (s * 0.10037088 * c.rate);
        const double rt60 = c.decay * c.decay * 19.9 + 0.1;
        const double expected = std::min (0.98, std::pow (10.0, -3.0 * (longest / c.rate) / rt60));
        EXPECT_NEAR (proc->kEngines.reverbK->getFeedbackTarget(), expected, 1e-6) << c.size << " " << c.decay;
    }
    // The figure of the documented case.
    EXPECT_NEAR (std::pow (10.0, -3.0 * 4818.0 / 48000.0 / 20.0), 0.9659, 1e-4);
}

TEST (ReverbKTest, LongerDecayGivesLongerTail)
{
    // The feedback is set from the longest line, so the shorter lines make the tail die faster
    // than the nominal RT60: the measured 60 dB time lies between a third of it and all of it.
    double previous = 0.0;
    for (float decay : { 0.2f, 0.3f, 0.45f })
    {
        const auto record = makeNode (NodeType::ReverbK, { 0.8f, decay, 0.0f, 1.0f, 0.5f, 1.0f });
        auto proc = preparedFor (record);
        const size_t n = static_cast<size_t> (2.5 * sr);
        std::vector<float> left (n), right (n);
        NoiseSource noise;
        for (size_t i = 0; i < 4800; ++i)
            left[i] = right[i] = noise.next (0.5f);
        runBlocks (*proc, record, sr, left, right);
        const auto level = [&] (double t) { return rms (left.data() + static_cast<size_t> (t * sr), 4800); };
        const double measured = -60.0 / ((toDb (level (0.9)) - toDb (level (0.4))) / 0.5);
        const double rt60 = decay * decay * 19.9 + 0.1;
        EXPECT_GT (measured, rt60 / 3.0) << decay;
        EXPECT_LT (measured, rt60) << decay;
        EXPECT_GT (measured, previous) << decay;
        previous = measured;
    }
}

TEST (ReverbKTest, MixZeroIsTransparentAndWidthZeroIsMono)
{
    const auto dryOnly = makeNode (NodeType::ReverbK, { 0.5f, 0.5f, 0.3f, 1.0f, 0.5f, 0.0f });
    auto proc = preparedFor (dryOnly);
    NoiseSource noise;
    std::vector<float> left (4096), right (4096);
    for (size_t i = 0; i < left.size(); ++i)
    {
        left[i] = noise.next (0.5f);
        right[i] = noise.next (0.5f);
    }
    const auto inL = left, inR = right;
    runBlocks (*proc, dryOnly, sr, left, right);
    for (size_t i = 0; i < left.size(); ++i)
    {
        ASSERT_EQ (left[i], inL[i]);
        ASSERT_EQ (right[i], inR[i]);
    }

    const auto mono = makeNode (NodeType::ReverbK, { 0.5f, 0.5f, 0.3f, 0.0f, 0.5f, 1.0f });
    auto p2 = preparedFor (mono);
    for (size_t i = 0; i < left.size(); ++i)
        left[i] = noise.next (0.5f), right[i] = 0.0f;
    runBlocks (*p2, mono, sr, left, right);
    EXPECT_GT (rms (left), 1e-3);
    for (size_t i = 0; i < left.size(); ++i)
        ASSERT_EQ (left[i], right[i]);
}

// ---------------------------------------------------------------------------------------------
// Reverb (classic)

TEST (ReverbTest, FeedbackFromSizeAndDecayAndMonoAtWidthZero)
{
    struct Case { float decay, size; float expectDecay, expectSize; };
    for (const Case c : { Case { 2.0f, 1.0f, 2.0f, 1.0f }, Case { 0.0f, 0.5f, 0.2f, 0.5f }, Case { 10.0f, 5.0f, 10.0f, 2.0f } })
    {
        const auto record = makeNode (NodeType::Reverb, { 1.0f, c.decay, c.size, 20.0f, 0.5f, 0.2f, 2.0f, 0.0f });
        auto proc = preparedFor (record);
        std::vector<float> left (24000), right (24000);
        NoiseSource noise;
        for (auto& v : left)
            v = noise.next (0.5f);
        right = left;
        runBlocks (*proc, record, sr, left, right);
        const double expected = std::min (0.995, std::pow (10.0, -3.0 * c.expectSize * 0.09625 / c.expectDecay));
        EXPECT_NEAR (proc->kEngines.reverb->getFeedback(), expected, 1e-5);
        for (size_t i = 0; i < left.size(); ++i)
            ASSERT_EQ (left[i], right[i]);
        EXPECT_TRUE (proc->isRinging (record));
    }
}

TEST (ReverbTest, WetArrivesAfterTheShortestPathAndFadesWithTheInputGate)
{
    const auto record = makeNode (NodeType::Reverb, { 1.0f, 2.0f, 1.0f, 20.0f, 0.5f, 0.2f, 0.0f, 1.0f });
    auto proc = preparedFor (record);
    const size_t toneEnd = 24000;
    const size_t n = toneEnd + static_cast<size_t> (3.0 * sr);
    std::vector<float> left (n), right (n);
    for (size_t i = 0; i < toneEnd; ++i)   // a sustained tone keeps the gate open
        left[i] = right[i] = 0.5f * static_cast<float> (std::sin (2.0 * pi * 440.0 * static_cast<double> (i) / sr));
    runBlocks (*proc, record, sr, left, right);
    // Shortest path: pre-delay 20 ms, one diffuser per stage (5, 17, 33, 67 ms), shortest line 61 ms.
    const auto first = static_cast<size_t> ((20.0 + 5.0 + 17.0 + 33.0 + 67.0 + 61.0) * 0.001 * sr);
    EXPECT_LT (peak (left.data(), first - 2), 1e-6);
    EXPECT_GT (peak (left.data() + first - 2, 1000), 1e-4);
    // The gate closes about 0.25 ln 500 = 1.55 s after the input stops; then the wet dies away.
    EXPECT_GT (rms (left.data() + toneEnd + 48000, 4800), 1e-4);
    EXPECT_LT (peak (left.data() + toneEnd + static_cast<size_t> (2.6 * sr), 4800), 1e-3);
}

TEST (ReverbTest, LevelIsTheSameAtEveryRate)
{
    // A chord of partials through the wet reverb at each rate: the level of its last second within 1 dB of
    // 48 kHz. (At sizes whose longest lines reach the end of their rings, the modulated reads
    // once wrapped round to the newest samples: a short resonant loop, up to 7 dB louder at
    // 96 kHz than at 48 kHz.)
    struct Case { float decay, size, depthMs; };
    const double rates[] = { 44100.0, 48000.0, 88200.0, 96000.0, 176400.0, 192000.0 };
    for (const Case c : { Case { 2.0f, 1.0f, 2.0f }, Case { 60.0f, 1.0f, 2.0f }, Case { 60.0f, 1.5f, 2.0f },
                          Case { 60.0f, 2.0f, 2.0f }, Case { 60.0f, 2.0f, 10.0f }, Case { 5.0f, 2.0f, 0.0f } })
    {
        double levelDb[std::size (rates)] {};
        for (size_t i = 0; i < std::size (rates); ++i)
        {
            const double rate = rates[i];
            const auto record = makeNode (NodeType::Reverb, { 1.0f, c.decay, c.size, 20.0f, 0.5f, 0.2f, c.depthMs, 1.0f });
            auto proc = preparedFor (record, rate);
            // Partials at the same frequencies at every rate (white noise would spread over the band).
            std::vector<float> left (static_cast<size_t> (4.0 * rate), 0.0f);
            for (double hz : { 110.0, 231.0, 377.0, 619.0, 1013.0, 1657.0, 2711.0 })
            {
                const auto partial = sine (hz, rate, left.size(), 0.1);
                for (size_t j = 0; j < left.size(); ++j)
                    left[j] += partial[j];
            }
            std::vector<float> right = left;
            runBlocks (*proc, record, rate, left, right);
            const auto second = static_cast<size_t> (rate);
            levelDb[i] = toDb (rms (left.data() + left.size() - second, second));
            std::printf ("[ level ] decay %g size %g depth %g at %6.0f Hz: %.2f dB\n", c.decay, c.size, c.depthMs, rate, levelDb[i]);
            EXPECT_TRUE (checkSamples (left).allFinite());
        }
        for (size_t i = 0; i < std::size (rates); ++i)
            EXPECT_NEAR (levelDb[i], levelDb[1], 1.0) << "decay " << c.decay << " size " << c.size << " depth " << c.depthMs
                                                     << " at " << rates[i] << " Hz";
    }
}

// ---------------------------------------------------------------------------------------------
// Stereo - K on a mid/side pair

TEST (StereoKTest, WidthScalesTheSideAndBalanceIsEqualPower)
{
    struct Case { float width, balance; };
    for (const Case c : { Case { 0.5f, 0.0f }, Case { 0.0f, 0.0f }, Case { 1.0f, 0.0f }, Case { 0.25f, 0.0f },
                          Case { 0.5f, 1.0f }, Case { 0.8f, -0.4f } })
    {
        const auto record = makeNode (NodeType::StereoK, { c.width, c.balance, 0.0f });
        auto proc = preparedFor (record);
        // Mid at 300 Hz, side at 700 Hz.
        const size_t n = 24000;
        const auto mid = sine (300.0, sr, n, 0.3), side = sine (700.0, sr, n, 0.2);
        std::vector<float> left (n), right (n);
        for (size_t i = 0; i < n; ++i)
            left[i] = mid[i] + side[i], right[i] = mid[i] - side[i];
        runBlocks (*proc, record, sr, left, right);

        const double angle = (c.balance + 1.0) * pi / 4.0;
        const double gL = std::cos (angle) * std::sqrt (2.0), gR = std::sin (angle) * std::sqrt (2.0);
        const double w = 2.0 * c.width;
        const size_t s = n / 2;
        EXPECT_NEAR (amplitudeAt (left.data() + s, n - s, sr, 300.0), 0.3 * gL, 2e-4) << c.width << " " << c.balance;
        EXPECT_NEAR (amplitudeAt (left.data() + s, n - s, sr, 700.0), 0.2 * w * gL, 2e-4);
        EXPECT_NEAR (amplitudeAt (right.data() + s, n - s, sr, 300.0), 0.3 * gR, 2e-4);
        EXPECT_NEAR (amplitudeAt (right.data() + s, n - s, sr, 700.0), 0.2 * w * gR, 2e-4);
    }
}

TEST (StereoKTest, RoutingModes)
{
    struct Case { float mode; float inL, inR; float outL, outR; };
    const float h = 0.70710677f;
    for (const Case c : { Case { 0, 0.5f, 0.2f, 0.5f, 0.2f }, Case { 1, 0.5f, 0.2f, 0.5f, 0.5f }, Case { 2, 0.5f, 0.2f, 0.2f, 0.2f },
                          Case { 3, 0.5f, 0.0f, 0.5f * h, 0.5f * h }, Case { 5, 0.4f, 0.4f, 0.0f, 0.0f },
                          Case { 4.5f, 0.5f, 0.2f, 0.7f * h, 0.7f * h }, Case { 9.0f, 0.5f, 0.3f, 0.8f * h * 0.0f + 0.2f * h, -0.2f * h } })
    {
        const auto record = makeNode (NodeType::StereoK, { 0.5f, 0.0f, c.mode });
        auto proc = preparedFor (record);
        proc->beginBlock (16, record, sr);
        StereoSample out {};
        for (int i = 0; i < 16; ++i)
            out = proc->processSample ({ c.inL, c.inR }, record, sr, nullptr, true);
        EXPECT_NEAR (out.left, c.outL, 1e-5f) << c.mode;
        EXPECT_NEAR (out.right, c.outR, 1e-5f) << c.mode;
    }
}

// ---------------------------------------------------------------------------------------------
// 3-Band EQ - K: the shelves against their analog prototypes at pre-warped frequencies. At its
// corner a shelf gives exactly half its gain in dB.

double shelfDb (bool high, double gainDb, double f, double corner, double rate)
{
    const double A = std::pow (10.0, gainDb / 40.0), k = std::sqrt (2.0);
    const double omega = std::tan (pi * f / rate) / std::tan (pi * corner / rate);
    if (! high)
    {
        const std::complex<double> s (0.0, omega * std::sqrt (A));
        return toDb (std::abs ((s * s + k * A * s + A * A) / (s * s + k * s + 1.0)));
    }
    const std::complex<double> s (0.0, omega / std::sqrt (A));
    return toDb (std::abs ((A * A * s * s + k * A * s + 1.0) / (s * s + k * s + 1.0)));
}

TEST (ThreeBandEqKTest, CrossoversAndShelvesMatchPrototypes)
{
    struct Case { float low, mid, high, lowHz, highHz; };
    for (const Case c : { Case { 12, 0, 0, 220, 2200 }, Case { 0, 0, -12, 220, 2200 }, Case { 0, 12, 0, 220, 2200 },
                          Case { -9, 3, 6, 100, 5000 } })
    {
        const auto record = makeNode (NodeType::ThreeBandEqK, { c.low, c.mid, c.high, c.lowHz, c.highHz });
        for (double f : { 30.0, static_cast<double> (c.lowHz), 700.0, static_cast<double> (c.highHz), 12000.0 })
        {
            const double expected = shelfDb (false, c.low - c.mid, f, c.lowHz, sr) + shelfDb (true, c.high - c.mid, f, c.highHz, sr);
            EXPECT_NEAR (gainDb (record, f), expected, 0.02) << f << " Hz";
        }
        // At the low corner the low shelf is half way (in dB).
        EXPECT_NEAR (shelfDb (false, c.low - c.mid, c.lowHz, c.lowHz, sr), 0.5 * (c.low - c.mid), 1e-9);
    }
    EXPECT_NEAR (gainDb (makeNode (NodeType::ThreeBandEqK, { 12, 0, 0, 220, 2200 }), 20.0), 12.0, 0.3);
    EXPECT_NEAR (gainDb (makeNode (NodeType::ThreeBandEqK, { 0, 0, 0, 220, 2200 }), 1000.0), 0.0, 1e-4);
}

// ---------------------------------------------------------------------------------------------
// Filter - K: identical Q = 0.7071 sections; each is a second-order Butterworth section, so n
// sections give n × -3.01 dB at the cutoff and n × 12 dB per octave far from it.

double butterworthDb (bool highPass, double f, double fc, double rate, int sections)
{
    const double w = std::tan (pi * f / rate) / std::tan (pi * fc / rate);
    const double r = highPass ? 1.0 / w : w;
    return sections * -10.0 * std::log10 (1.0 + std::pow (r, 4.0));
}

TEST (FilterKTest, ButterworthSectionsPerOrder)
{
    for (int sections = 1; sections <= 6; ++sections)
    {
        const auto lp = makeNode (NodeType::FilterK, { 0.0f, 1000.0f, 0.70710677f, 0.0f, static_cast<float> (sections) });
        EXPECT_NEAR (gainDb (lp, 1000.0), sections * -3.0103, 0.02 * sections) << sections;
        for (double f : { 250.0, 500.0, 2000.0 })
            EXPECT_NEAR (gainDb (lp, f), butterworthDb (false, f, 1000.0, sr, sections), 0.05 * sections) << sections << " " << f;

        const auto hp = makeNode (NodeType::FilterK, { 2.5f, 1000.0f, 0.70710677f, 0.0f, static_cast<float> (sections) });
        EXPECT_NEAR (gainDb (hp, 1000.0), sections * -3.0103, 0.02 * sections);
        EXPECT_NEAR (gainDb (hp, 500.0), butterworthDb (true, 500.0, 1000.0, sr, sections), 0.05 * sections);
    }
    // Slope per octave well above the cutoff of a 100 Hz low-pass: about 12 dB per section.
    for (int sections = 1; sections <= 3; ++sections)
    {
        const auto lp = makeNode (NodeType::FilterK, { 0.0f, 100.0f, 0.70710677f, 0.0f, static_cast<float> (sections) });
        const double slope = gainDb (lp, 1600.0) - gainDb (lp, 800.0);
        EXPECT_NEAR (slope, -12.04 * sections, 0.1 * sections);
    }
}

TEST (FilterKTest, CutoffLimitsSlopeLimitsAndShelfGain)
{
    // 23 kHz at 44.1 kHz is designed at 20 kHz; at 32 kHz at 0.49 × 32000 = 15680 Hz.
    const auto high = makeNode (NodeType::FilterK, { 0.0f, 23000.0f, 0.70710677f, 0.0f, 1.0f });
    EXPECT_NEAR (gainDb (high, 20000.0, 44100.0), -3.0103, 0.05);
    EXPECT_NEAR (gainDb (high, 15680.0, 32000.0), -3.0103, 0.05);
    // Slot 4 = 0 gives one section, 10 gives six.
    EXPECT_NEAR (gainDb (makeNode (NodeType::FilterK, { 0.0f, 1000.0f, 0.70710677f, 0.0f, 0.0f }), 1000.0), -3.0103, 0.03);
    EXPECT_NEAR (gainDb (makeNode (NodeType::FilterK, { 0.0f, 1000.0f, 0.70710677f, 0.0f, 10.0f }), 1000.0), -18.06, 0.1);
    // Peak mode: +12 dB at the centre (limited from +20); low shelf (3.5 rounds to 4) ~ +12 dB far below.
    EXPECT_NEAR (gainDb (makeNode (NodeType::FilterK, { 5.0f, 1000.0f, 1.0f, 20.0f, 1.0f }), 1000.0), 12.0, 0.05);
    EXPECT_NEAR (gainDb (makeNode (NodeType::FilterK, { 3.5f, 1000.0f, 0.70710677f, 12.0f, 1.0f }), 30.0), 12.0, 0.1);
    // Gain is ignored in the band-pass mode: unity at the centre.
    EXPECT_NEAR (gainDb (makeNode (NodeType::FilterK, { 1.0f, 1000.0f, 2.0f, 12.0f, 1.0f }), 1000.0), 0.0, 0.05);
}

// Q and gain describe the whole cascade: identical sections multiply their peaks, so however many
// sections run, the resonance may rise no higher than one section's at the same settings, and one
// section is the plain design of its mode.

/** The largest gain over frequency of `sections` copies of a design, in dB, from a dense sweep. */
double cascadePeakDb (const BiquadDesign& d, int sections, double rate)
{
    double best = 0.0;
    constexpr int points = 20000;
    for (int i = 0; i <= points; ++i)
    {
        const double f = 10.0 * std::pow (0.499 * rate / 10.0, static_cast<double> (i) / points);
        const std::complex<double> z = std::polar (1.0, -2.0 * pi * f / rate);
        const auto h = (d.b0 + d.b1 * z + d.b2 * z * z) / (1.0 + d.a1 * z + d.a2 * z * z);
        best = std::max (best, std::abs (h));
    }
    return sections * toDb (best);
}

/** The design a Filter - K node runs once its settings are applied. */
BiquadDesign filterKDesign (const NodeRecord& record)
{
    auto proc = preparedFor (record);
    std::vector<float> left (64), right (64);
    runBlocks (*proc, record, sr, left, right, 32);
    return proc->kEngines.filter->getCurrentDesign();
}

TEST (FilterKTest, ResonanceStandsForTheWholeCascade)
{
    for (int mode = 0; mode <= 6; ++mode)
        for (float q : { 0.5f, 0.70710677f, 1.0f, 2.5f, 10.0f, 36.0f })
            for (float gain : { 12.0f, -12.0f })
                for (float hz : { 50.0f, 1000.0f, 15000.0f })
                {
                    const double one = cascadePeakDb (filterKDesign (makeNode (NodeType::FilterK, { (float) mode, hz, q, gain, 1.0f })), 1, sr);
                    for (int sections = 2; sections <= IirFilterEngine::maxSections; ++sections)
                    {
                        const auto record = makeNode (NodeType::FilterK, { (float) mode, hz, q, gain, (float) sections });
                        EXPECT_LE (cascadePeakDb (filterKDesign (record), sections, sr), one + 0.25)
                            << "mode " << mode << ", Q " << q << ", " << gain << " dB, " << hz << " Hz, " << sections << " sections";
                    }
                }
}

TEST (FilterKTest, OneSectionIsThePlainDesignBitForBit)
{
    // Shelves at a Q whose rise over their gain stays within the shelf limit (about Q 1.55 at +9 dB),
    // the low- and high-pass at one whose resonance stays within +12 dB (about Q 3.98).
    const double factor = std::pow (10.0, 9.0 / 20.0);
    const float q[] { 3.5f, 7.0f, 3.5f, 7.0f, 1.5f, 7.0f, 1.5f };
    const BiquadDesign expected[] { BiquadDesign::lowPass (sr, 700.0, 3.5), BiquadDesign::bandPass (sr, 700.0, 7.0),
                                    BiquadDesign::highPass (sr, 700.0, 3.5), BiquadDesign::notch (sr, 700.0, 7.0),
                                    BiquadDesign::lowShelf (sr, 700.0, 1.5, factor), BiquadDesign::peak (sr, 700.0, 7.0, factor),
                                    BiquadDesign::highShelf (sr, 700.0, 1.5, factor) };
    for (int mode = 0; mode <= 6; ++mode)
    {
        const auto d = filterKDesign (makeNode (NodeType::FilterK, { (float) mode, 700.0f, q[mode], 9.0f, 1.0f }));
        const auto& e = expected[mode];
        EXPECT_TRUE (d.b0 == e.b0 && d.b1 == e.b1 && d.b2 == e.b2 && d.a1 == e.a1 && d.a2 == e.a2) << "mode " << mode;
    }
}

// A shelf rises at most a few dB over its gain (a cut, over unity) whatever its Q; the low- and
// high-pass resonance rises at most to the top of the gain range over the pass band; the peak and
// band-pass modes keep the peak their Q and gain ask for.
TEST (FilterKTest, ShelvesRiseNoMoreThanAFewDbOverTheirGain)
{
    for (int mode : { IirFilterEngine::lowShelf, IirFilterEngine::highShelf })
        for (float gain : { -12.0f, -6.0f, 6.0f, 12.0f })
            for (float q : { 0.5f, 0.70710677f, 1.5f, 5.0f, 36.0f })
                for (float hz : { 20.0f, 154.0f, 1000.0f, 15000.0f })
                    for (int sections : { 1, 3, 6 })
                    {
                        const auto record = makeNode (NodeType::FilterK, { (float) mode, hz, q, gain, (float) sections });
                        EXPECT_LE (cascadePeakDb (filterKDesign (record), sections, sr), std::max (gain, 0.0f) + IirFilterEngine::shelfOvershootDb + 0.25)
                            << "mode " << mode << ", Q " << q << ", " << gain << " dB, " << hz << " Hz, " << sections << " sections";
                    }
    struct Kept { int mode; float q, gain; double peakDb; };
    for (const Kept k : { Kept { IirFilterEngine::lowPass, 36.0f, 0.0f, 12.0 }, Kept { IirFilterEngine::highPass, 36.0f, 0.0f, 12.0 },
                          Kept { IirFilterEngine::lowPass, 2.0f, 0.0f, 6.3 }, Kept { IirFilterEngine::highPass, 2.0f, 0.0f, 6.3 },
                          Kept { IirFilterEngine::peak, 36.0f, 12.0f, 12.0 }, Kept { IirFilterEngine::bandPass, 36.0f, 0.0f, 0.0 } })
        EXPECT_NEAR (cascadePeakDb (filterKDesign (makeNode (NodeType::FilterK, { (float) k.mode, 1000.0f, k.q, k.gain, 1.0f })), 1, sr), k.peakDb, 0.1)
            << "mode " << k.mode;
}

TEST (FilterKTest, ASineAtTheResonanceGainsNoMoreThroughSixSectionsThanThroughOne)
{
    // The design's loudest frequency, from a sweep of its response.
    const auto peakFrequency = [] (const BiquadDesign& d)
    {
        double best = 0.0, at = 1000.0;
        for (double f = 900.0; f <= 1100.0; f += 0.25)
        {
            const std::complex<double> z = std::polar (1.0, -2.0 * pi * f / sr);
            const double m = std::abs ((d.b0 + d.b1 * z + d.b2 * z * z) / (1.0 + d.a1 * z + d.a2 * z * z));
            if (m > best)
                best = m, at = f;
        }
        return at;
    };
    for (float q : { 5.0f, 36.0f })
    {
        const auto one = makeNode (NodeType::FilterK, { 0.0f, 1000.0f, q, 0.0f, 1.0f });
        const double oneDb = gainDb (one, peakFrequency (filterKDesign (one)));
        for (int sections : { 2, 4, 6 })
        {
            const auto many = makeNode (NodeType::FilterK, { 0.0f, 1000.0f, q, 0.0f, (float) sections });
            EXPECT_LT (gainDb (many, peakFrequency (filterKDesign (many))), oneDb + 0.5) << "Q " << q << ", " << sections << " sections";
        }
    }
}

// Each section runs as a state-variable filter so that a move glides safely; held, it must be the
// very filter its biquad design describes: a noisy saw through the node and through the design's
// sections run as plain biquads agree to float precision, in every mode, at the ends of the
// ranges and through every section count.
TEST (FilterKTest, AHeldSettingSoundsAsItsDesignRunAsBiquads)
{
    std::mt19937 random (2087u);
    const size_t n = 9600;
    std::vector<float> input (n);
    for (size_t i = 0; i < n; ++i)
        input[i] = 0.3f * (float) (2.0 * std::fmod (97.0 * (double) i / sr, 1.0) - 1.0)
                   + 0.1f * std::uniform_real_distribution<float> (-1.0f, 1.0f) (random);
    for (int mode = 0; mode <= 6; ++mode)
        for (float hz : { 20.0f, 440.0f, 20000.0f })
            for (float q : { 0.5f, 0.70710677f, 7.0f, 36.0f })
                for (float gain : { -12.0f, 5.0f })
                    for (int sections : { 1, 3, 6 })
                    {
                        const auto record = makeNode (NodeType::FilterK, { (float) mode, hz, q, gain, (float) sections });
                        const BiquadDesign d = filterKDesign (record);
                        std::vector<float> left = input, right = input;
                        auto proc = preparedFor (record);
                        runBlocks (*proc, record, sr, left, right);
                        double state[6][2] {};
                        double worst = 0.0, loudest = 1.0e-9;
                        for (size_t i = 0; i < n; ++i)
                        {
                            double x = input[i];
                            for (int s = 0; s < sections; ++s)
                            {
                                const double y = d.b0 * x + state[s][0];
                                state[s][0] = d.b1 * x + state[s][1] - d.a1 * y;
                                state[s][1] = d.b2 * x - d.a2 * y;
                                x = y;
                            }
                            worst = std::max (worst, std::abs (x - (double) left[i]));
                            loudest = std::max (loudest, std::abs (x));
                        }
                        EXPECT_LT (worst, 1.0e-5 * std::max (loudest, 1.0)) << "mode " << mode << ", " << hz << " Hz, Q " << q << ", "
                                                                           << gain << " dB, " << sections << " sections";
                    }
}

TEST (FilterKTest, ASawThroughSixResonantSectionsStaysNearOne)
{
    // A -11 dBFS saw at 110 Hz, whose ninth harmonic sits in a 1 kHz low-pass resonance. Six
    // sections peak as high as one, but their resonance is wider and takes in more harmonics:
    // the saw comes out a few dB louder than through one (at Q 36 it was 135 dB louder).
    const double amplitude = std::pow (10.0, -11.0 / 20.0);
    const auto peakThrough = [&] (float q, int sections)
    {
        const auto record = makeNode (NodeType::FilterK, { 0.0f, 1000.0f, q, 0.0f, (float) sections });
        auto proc = preparedFor (record);
        const auto n = static_cast<size_t> (sr);
        std::vector<float> left (n), right (n);
        for (size_t i = 0; i < n; ++i)
            left[i] = right[i] = static_cast<float> (amplitude * (2.0 * std::fmod (110.0 * static_cast<double> (i) / sr, 1.0) - 1.0));
        runBlocks (*proc, record, sr, left, right);
        return peak (left);
    };
    for (float q : { 5.0f, 36.0f })
    {
        const double one = peakThrough (q, 1);
        for (int sections = 2; sections <= IirFilterEngine::maxSections; ++sections)
            EXPECT_LT (toDb (peakThrough (q, sections) / one), 8.0) << "Q " << q << ", " << sections << " sections";
    }
}

// ---------------------------------------------------------------------------------------------
// Static curves. A square wave has |x| and its RMS equal to its amplitude, so every detector
// reads the amplitude and the steady output level is the curve's output for that level.

double steadyOutputDb (const NodeRecord& record, double inputDb)
{
    auto proc = preparedFor (record);
    const float a = static_cast<float> (std::pow (10.0, inputDb / 20.0));
    const size_t n = static_cast<size_t> (2.0 * sr);
    std::vector<float> left (n), right (n);
    for (size_t i = 0; i < n; ++i)
        left[i] = right[i] = ((i / 60) % 2 == 0) ? a : -a;
    runBlocks (*proc, record, sr, left, right);
    return toDb (rms (left.data() + n - 4800, 4800));
}

TEST (CompressorKTest, StaticCurveAboveThreshold)
{
    struct Case { float detector, thresholdLin, ratioControl; };
    for (const Case c : { Case { 1, 0.25f, 0.5f }, Case { 0, 0.25f, 0.5f }, Case { 2, 0.1f, 0.25f }, Case { 1, 0.5f, 0.0f } })
    {
        const auto record = makeNode (NodeType::CompressorK, { c.detector, 5.0f, 0.05f, c.thresholdLin, c.ratioControl, 1.0f, 0.0f, 1.0f });
        const double T = 20.0 * std::log10 (c.thresholdLin);
        const double ratio = std::pow (10.0, 2.0 * c.ratioControl);
        for (double L : { -30.0, -15.0, -6.0, 0.0 })
        {
            const double expected = L > T ? T + (L - T) / ratio : L;
            EXPECT_NEAR (steadyOutputDb (record, L), expected, 0.05) << "detector " << c.detector << " ratio " << ratio << " at " << L;
        }
    }
}

TEST (CompressorKTest, MixZeroReturnsInput)
{
    const auto record = makeNode (NodeType::CompressorK, { 1.0f, 5.0f, 0.05f, 0.0f, 2.0f, 2.0f, 0.0f, 0.0f });
    auto proc = preparedFor (record);
    NoiseSource noise;
    std::vector<float> left (2048), right (2048);
    for (auto& v : left)
        v = noise.next();
    right = left;
    const auto input = left;
    runBlocks (*proc, record, sr, left, right);
    for (size_t i = 0; i < left.size(); ++i)
        ASSERT_EQ (left[i], input[i]);
}

/** Independent statement of the dynamics curve with hard corners (knee 0). */
double dynamicsHardDb (double x, double lowT, double lowRatio, double highT, double amount)
{
    double out = x;
    if (x > highT)
        out += (highT + (x - highT) * amount) - x;
    if (x < lowT)
        out += (lowT + (x - lowT) / lowRatio) - x;
    return out;
}

TEST (DynamicsKTest, StaticCurveOfBothThresholds)
{
    struct Case { float lowT, lowRatio, highT, amount; };
    for (const Case c : { Case { -60, 1, -20, 0.25f }, Case { -30, 0.5f, -6, 1 }, Case { -40, 2, -12, 0 } })
    {
        const auto record = makeNode (NodeType::DynamicsK, { 0.0f, 0.0f, c.lowT, c.lowRatio, c.highT, c.amount, 0.0f, 1.0f });
        for (double L : { -50.0, -35.0, -25.0, -10.0, -3.0 })
        {
            if (std::fabs (L - c.lowT) < 1.0 || std::fabs (L - c.highT) < 1.0)
                continue;   // table interpolation rounds the corners
            EXPECT_NEAR (steadyOutputDb (record, L), dynamicsHardDb (L, c.lowT, c.lowRatio, c.highT, c.amount), 0.1)
                << c.lowT << " " << c.highT << " at " << L;
        }
    }
    // Input and output gains at the defaults (curve flat): level + in + out dB.
    const auto gains = makeNode (NodeType::DynamicsK, { 6.0f, -9.0f, -24.0f, 1.0f, -6.0f, 1.0f, 6.0f, 1.0f });
    EXPECT_NEAR (steadyOutputDb (gains, -20.0), -23.0, 0.05);
}

TEST (DynamicsKTest, SoftKneeKeepsTheCurveMonotonic)
{
    // A limiting curve with a wide knee: more input never gives less output.
    const auto record = makeNode (NodeType::DynamicsK, { 0.0f, 0.0f, -80.0f, 1.0f, -20.0f, 0.0f, 12.0f, 1.0f });
    double previous = -1000.0;
    for (double L = -32.0; L <= -8.0; L += 1.5)
    {
        const double out = steadyOutputDb (record, L);
        EXPECT_GE (out, previous - 0.02) << L;
        previous = out;
    }
    EXPECT_NEAR (steadyOutputDb (record, -5.0), -20.0, 0.1);    // above the knee: held at the threshold
    EXPECT_NEAR (steadyOutputDb (record, -35.0), -35.0, 0.05);  // below it: unchanged
}

// ---------------------------------------------------------------------------------------------
// Chorus - K, Flanger - K, Distortion - K, Faturator - K

TEST (ChorusKTest, DepthZeroDelaysByDelayTimeAndMixZeroIsTransparent)
{
    const auto record = makeNode (NodeType::ChorusK, { 10.0f, 1.0f, 0.0f, 0.0f, 1.0f, 2.0f });
    auto proc = preparedFor (record);
    std::vector<float> left (2000), right (2000);
    left[10] = right[10] = 1.0f;
    runBlocks (*proc, record, sr, left, right);
    EXPECT_EQ (peakIndex (left), 10u + 480u + 1u);

    const auto dry = makeNode (NodeType::ChorusK, { 10.0f, 1.0f, 1.0f, 1.0f, 0.0f, 4.0f });
    auto p2 = preparedFor (dry);
    auto l2 = sine (500.0, sr, 4096, 0.5), r2 = l2;
    const auto in = l2;
    runBlocks (*p2, dry, sr, l2, r2);
    for (size_t i = 0; i < in.size(); ++i)
        ASSERT_EQ (l2[i], in[i]);
}

TEST (FlangerKTest, OversampledPathPassesHighFrequenciesAtEitherParity)
{
    // Depth 0, feedback 0, mix 1: the output is the input read back at a fixed delay of the
    // doubled rate. Odd and even delays read the two interpolator phases; both must be flat.
    for (float baseMs : { 1.0f, 1.0f + 1000.0f / 96000.0f })
    {
        const auto record = makeNode (NodeType::FlangerK, { baseMs, 0.0f, 1.0f, 0.0f, 0.0f, 0.0f, 1.0f, 0.0f });
        for (double f : { 1000.0, 15000.0 })
            EXPECT_NEAR (gainDb (record, f), 0.0, 0.5) << baseMs << " ms, " << f << " Hz";
    }
}

TEST (DistortionKTest, CurvesStayCentredAndMixZeroIsTransparent)
{
    // Silence in gives silence out for every smooth curve, whatever the bias (DC compensation).
    for (float curve : { 0.0f, 1.0f, 2.0f, 3.0f, 4.0f })
    {
        const auto record = makeNode (NodeType::DistortionK, { 6.0f, 0.5f, 0.3f, curve, 0.7f, 1.0f });
        auto proc = preparedFor (record);
        std::vector<float> left (4096), right (4096);
        runBlocks (*proc, record, sr, left, right);
        EXPECT_LT (peak (left.data() + 1024, 3072), 1e-6) << curve;
        EXPECT_LT (peak (right.data() + 1024, 3072), 1e-6) << curve;
    }
    const auto dry = makeNode (NodeType::DistortionK, { 6.0f, 0.5f, 0.3f, 0.0f, 0.7f, 0.0f });
    auto proc = preparedFor (dry);
    auto left = sine (300.0, sr, 2048, 0.7), right = left;
    const auto in = left;
    runBlocks (*proc, dry, sr, left, right);
    for (size_t i = 0; i < in.size(); ++i)
        ASSERT_EQ (left[i], in[i]);
    // Curve 0, no envelope following: tanh(drive x) with the dc removed.
    const auto plain = makeNode (NodeType::DistortionK, { 2.0f, 0.0f, 0.0f, 0.0f, 0.0f, 1.0f });
    auto p2 = preparedFor (plain);
    StereoSample out {};
    p2->beginBlock (1, plain, sr);
    out = p2->processSample ({ 0.3f, -0.3f }, plain, sr, nullptr, true);
    EXPECT_NEAR (out.left, std::tanh (0.6f), 1e-6f);
    EXPECT_NEAR (out.right, -std::tanh (0.6f), 1e-6f);
}

TEST (DistortionKTest, BiasOrAsymmetryMovedByHairsStaysSilentAtDriveZero)
{
    // At Drive 0 the curve sees only its offset, which the DC compensation takes out: silence at
    // Mix 1 however the offset moves, even by steps finer than a block's worth of drift (as a slow
    // knob LFO moves it, once per sample).
    struct Row { float curve; bool movesBias; };
    for (const Row row : { Row { 0.0f, true }, Row { 1.0f, true }, Row { 2.0f, true }, Row { 3.0f, true }, Row { 4.0f, true },
                           Row { 0.0f, false }, Row { 2.0f, false } })
    {
        OversampledDistortion e;
        e.prepare (sr);
        e.drive = 0.0f;
        e.bias = 0.2f;
        e.asymmetry = 0.3f;
        e.curve = static_cast<int> (row.curve);
        e.envelopeAmount = 0.7f;
        e.mix = 1.0f;
        const auto input = sine (220.0, sr, 8192, 0.9);
        double loudest = 0.0;
        for (size_t i = 0; i < input.size(); ++i)
        {
            if (i % 512 == 0)
                e.updateBlock();
            (row.movesBias ? e.bias : e.asymmetry) += 3.0e-6f;
            float left = input[i], right = -input[i];
            e.process (left, right);
            loudest = std::max ({ loudest, (double) std::fabs (left), (double) std::fabs (right) });
        }
        EXPECT_EQ (loudest, 0.0) << "curve " << row.curve << (row.movesBias ? ", bias" : ", asymmetry") << " moving: peak " << toDb (loudest) << " dBFS";
    }
}

TEST (FaturatorKTest, WidthDelaysTheChannelsAndMixZeroIsTransparent)
{
    const auto record = makeNode (NodeType::FaturatorK, { 0.5f, 0.0f, 0.0f, 1.0f, 1.0f });
    auto proc = preparedFor (record);
    std::vector<float> left (4000), right (4000);
    left[100] = right[100] = 0.5f;
    runBlocks (*proc, record, sr, left, right);
    EXPECT_EQ (peakIndex (left), 850u);
    EXPECT_EQ (peakIndex (right), 1600u);

    const auto dry = makeNode (NodeType::FaturatorK, { 1.0f, 0.5f, 1.0f, 1.0f, 0.0f });
    auto p2 = preparedFor (dry);
    auto l2 = sine (300.0, sr, 2048, 0.7), r2 = l2;
    const auto in = l2;
    runBlocks (*p2, dry, sr, l2, r2);
    for (size_t i = 0; i < in.size(); ++i)
        ASSERT_EQ (l2[i], in[i]);
}
} // namespace
} // namespace lumivarex::test
