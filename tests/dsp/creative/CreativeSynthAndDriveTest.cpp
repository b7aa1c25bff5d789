// The pitch-tracking synth (Harmonic Synthesizer - G): the pitch it follows, its sub, octave and
// square, and a sample count that lasts; the drive (Mulholland Drive - G): its gate's two
// thresholds, the tilt at the band edges, the DC its bias would leave, and silence after a burst
// with full feedback at every tone and rate.

#include "dsp/NodeProcessor.h"
#include "dsp/NodeTestSupport.h"
#include "graph/NodeFactories.h"
#include "support/SignalAnalysis.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

namespace lumivarex::test
{
namespace
{
constexpr double sr = 48000.0;

/** The synth with one oscillator heard, no dry signal and its filter wide open. */
NodeRecord harmonicSynth (float sub, float octave, float square, bool lowMode)
{
    NodeRecord r = makeHarmonicSynthGNode();
    r.hsg_subMix = sub;
    r.hsg_octMix = octave;
    r.hsg_sqrMix = square;
    r.hsg_dryMix = 0.0f;
    r.hsg_res = 0.0f;
    r.hsg_startHz = r.hsg_stopHz = 18000.0f;
    r.hsg_mode = lowMode ? 1 : 0;
    return r;
}
} // namespace

TEST (PitchTrackingSynthTest, FollowsThePitchWithinItsRangeAndPlaysItsOscillatorsThere)
{
    struct Case
    {
        double input;
        bool lowMode;
        double tracked;   // 30 Hz is below the normal range (60 Hz) but inside the low one (20 Hz)
        double sub;       // half the tracked pitch, a quarter in low mode
    };
    const Case cases[] = {
        { 220.0, false, 220.0, 110.0 },
        { 220.0, true, 220.0, 55.0 },
        { 30.0, false, 60.0, 30.0 },
        { 30.0, true, 30.0, 7.5 },
        { 15.0, false, 110.0, 55.0 },   // periods over 50 ms never move it from its start
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.input);
        SCOPED_TRACE (c.lowMode);
        const auto r = harmonicSynth (1.0f, 0.0f, 0.0f, c.lowMode);
        auto p = settled (r);
        const Signal tone = sine (c.input, sr, static_cast<size_t> (4.0 * sr), 0.5);
        const auto out = render (*p, r, tone, tone, tone.size());
        EXPECT_NEAR (p->creative.pitchTrackingSynth.trackedHz, c.tracked, 0.01 * c.tracked);
        const size_t n = 131072;
        EXPECT_NEAR (frequencyByFft (out.left.data() + out.left.size() - n, n, sr), c.sub, 0.02 * c.sub);
    }

    // The octave sine at twice and the square at the tracked pitch; the distance to the input's
    // pitch halves at each crossing, so a few periods are enough.
    for (const auto& [octave, square, expected] : { std::tuple { 1.0f, 0.0f, 440.0 }, std::tuple { 0.0f, 1.0f, 220.0 } })
    {
        const auto r = harmonicSynth (0.0f, octave, square, false);
        auto p = settled (r);
        const Signal tone = sine (220.0, sr, 48000, 0.5);
        const auto out = render (*p, r, tone, tone, tone.size());
        EXPECT_NEAR (frequencyByFft (out.left.data() + 8192, 32768, sr), expected, 1.0);
    }
    const auto r = harmonicSynth (1.0f, 0.0f, 0.0f, false);
    auto p = settled (r);
    render (*p, r, sine (220.0, sr, 2400, 0.5), {}, 2400);   // ten periods
    EXPECT_NEAR (p->creative.pitchTrackingSynth.trackedHz, 220.0, 0.5);
}

TEST (PitchTrackingSynthTest, TracksAsWellAfterHoursAsAtTheStart)
{
    // Sample counts that a 32-bit count could not hold, or would turn into a wrong period: the
    // tone changes from 220 to 330 Hz just after 2^31 and 2^32 samples (12 and 25 hours at
    // 48 kHz), and a fortnight in.
    const auto r = harmonicSynth (1.0f, 0.0f, 0.0f, false);
    for (int64_t start : { (int64_t (1) << 31) - 4800, (int64_t (1) << 32) - 4800, int64_t (1) << 36 })
    {
        SCOPED_TRACE (start);
        auto p = settled (r);
        auto& synth = p->creative.pitchTrackingSynth;
        synth.reset();
        synth.sampleCount = start;
        const Signal before = sine (220.0, sr, 9600, 0.5);
        render (*p, r, before, before, before.size());
        EXPECT_NEAR (synth.trackedHz, 220.0, 0.5);
        const Signal after = sine (330.0, sr, 24000, 0.5);
        const auto out = render (*p, r, after, after, after.size());
        EXPECT_NEAR (synth.trackedHz, 330.0, 0.5);
        EXPECT_NEAR (frequencyByFft (out.left.data() + 7000, 16384, sr), 165.0, 2.0);
    }
}

TEST (PitchTrackingSynthTest, SilenceClosesTheGateAndListenGivesTheSynthAlone)
{
    auto r = harmonicSynth (1.0f, 1.0f, 1.0f, false);
    r.hsg_dryMix = 1.0f;
    auto p = settled (r);
    const Signal tone = sine (220.0, sr, 24000, 0.5);
    const auto playing = render (*p, r, tone, tone, tone.size());
    double synthLevel = 0.0;
    for (size_t i = 12000; i < tone.size(); ++i)
        synthLevel = std::max (synthLevel, std::fabs (static_cast<double> (playing.left[i] - tone[i])));
    EXPECT_GT (synthLevel, 0.05);
    const auto quiet = render (*p, r, {}, {}, 48000);
    EXPECT_LT (peak (quiet.left.data() + 24000, 24000), 1e-6);

    // Listen: output minus input, the synthesised part alone.
    r.hsg_listen = true;
    auto q = settled (r);
    const auto listened = render (*q, r, tone, tone, tone.size());
    for (size_t i = 12000; i < tone.size(); i += 13)
        ASSERT_NEAR (listened.left[i], playing.left[i] - tone[i], 1e-6) << i;
}

//======================================================================================

namespace
{
NodeRecord drive (float amount, float tone, bool gate = true)
{
    NodeRecord r = makeNode (NodeType::MulhollandDriveG);
    r.mlg_drive = amount;
    r.mlg_tone = tone;
    r.mlg_feedback = 0.0f;
    r.mlg_mix = 1.0f;
    r.mlg_gateOn = gate;
    return r;
}

double fromDb (double db) { return std::pow (10.0, db / 20.0); }

/** A 1 kHz square (a steady level for the gate) of n samples. */
Signal square (double amplitude, size_t n)
{
    Signal x (n);
    for (size_t i = 0; i < n; ++i)
        x[i] = static_cast<float> ((i / 24) % 2 == 0 ? amplitude : -amplitude);
    return x;
}
} // namespace

TEST (DriveTiltTest, TheGateOpensAboveMinus36DecibelsAndClosesBelowMinus44)
{
    // Each level held for a quarter second after the one before; the gate keeps its state
    // between the two thresholds.
    struct Step
    {
        double db;
        bool open;
    };
    const Step steps[] = { { -40.0, false }, { -37.0, false }, { -35.0, true }, { -43.0, true },
                           { -40.0, true },  { -45.0, false }, { -40.0, false }, { -20.0, true } };
    const auto r = drive (0.0f, 0.5f);
    auto p = settled (r);
    for (const auto& s : steps)
    {
        SCOPED_TRACE (s.db);
        const double level = fromDb (s.db);
        const Signal in = square (level, 12000);
        const auto out = render (*p, r, in, in, in.size());
        EXPECT_EQ (p->creative.driveTilt.isGateOpen(), s.open);
        const double heard = rms (out.left.data() + 9600, 2400) / level;
        if (s.open)
            EXPECT_GT (heard, 0.8);
        else
            EXPECT_LT (heard, 0.01);
    }

    // Gate off: the quiet square passes.
    const auto ungated = drive (0.0f, 0.5f, false);
    auto q = settled (ungated);
    const Signal in = square (fromDb (-50.0), 12000);
    const auto out = render (*q, ungated, in, in, in.size());
    EXPECT_GT (rms (out.left.data() + 9600, 2400) / fromDb (-50.0), 0.8);
}

TEST (DriveTiltTest, TiltIsSixDecibelsEitherWayAtTheBandEdges)
{
    // Against a flat tone (0.5), at a level where the drive is linear: tone 1 takes 6 dB from the
    // bass and gives 6 dB to the treble, tone 0 the reverse.
    const auto levelAt = [] (float tone, double f)
    {
        const auto r = drive (0.0f, tone, false);
        auto p = settled (r);
        const Signal in = sine (f, sr, 96000, 0.01);
        const auto out = render (*p, r, in, in, in.size());
        return amplitudeAt (out.left.data() + 48000, 32768, sr, f);
    };
    for (const auto& [tone, bassDb, trebleDb] : { std::tuple { 1.0f, -6.0, 6.0 }, std::tuple { 0.0f, 6.0, -6.0 } })
    {
        SCOPED_TRACE (tone);
        EXPECT_NEAR (toDb (levelAt (tone, 30.0) / levelAt (0.5f, 30.0)), bassDb, 0.3);
        EXPECT_NEAR (toDb (levelAt (tone, 20000.0) / levelAt (0.5f, 20000.0)), trebleDb, 0.3);
        EXPECT_NEAR (toDb (levelAt (tone, 1000.0) / levelAt (0.5f, 1000.0)), 0.0, 1.5);
    }
}

TEST (DriveTiltTest, TheBiasLeavesNoDirectCurrent)
{
    // Full drive: gain 40 and a bias of 0.1, which alone would leave the DC computed here.
    const auto r = drive (1.0f, 0.5f, false);
    auto p = settled (r);
    const Signal in = sine (200.0, sr, 96000, 0.02);
    const auto out = render (*p, r, in, in, in.size());
    double biasDc = 0.0;
    for (size_t i = 48000; i < in.size(); ++i)
        biasDc += std::tanh (40.0 * in[i] + 0.1) / 1.1;
    biasDc /= 48000.0;
    EXPECT_GT (std::fabs (biasDc), 0.05);
    EXPECT_LT (std::fabs (mean (out.left.data() + 48000, 48000)), 0.01 * std::fabs (biasDc));
    EXPECT_GT (rms (out.left.data() + 48000, 48000), 0.3);   // driven 40 times up

    // In silence the biased stage gives a constant, which the blocker takes to zero.
    const auto quiet = render (*p, r, {}, {}, 48000);
    EXPECT_LT (peak (quiet.left.data() + 24000, 24000), 1e-6);
}

TEST (DriveTiltTest, SilenceFollowsSilenceAtEveryToneFeedbackAndRate)
{
    // Full feedback, either sign, with the tone anywhere: a short burst rings out and the node
    // falls silent within half a second. (The treble shelf inside an inverted loop once lifted
    // it above unity at Nyquist, where a burst started a tone that never ended.)
    for (double rate : { 44100.0, 48000.0, 96000.0 })
        for (float tone : { 0.0f, 0.5f, 0.75f, 1.0f })
            for (bool invert : { false, true })
                for (float amount : { 0.0f, 0.35f, 1.0f })
                {
                    SCOPED_TRACE (testing::Message() << rate << " Hz, tone " << tone << ", invert " << invert << ", drive " << amount);
                    auto r = drive (amount, tone, false);
                    r.mlg_feedback = 1.0f;
                    r.mlg_fbInvert = invert;
                    auto p = settled (r, rate);
                    NoiseSource noise;
                    Signal burst (static_cast<size_t> (0.002 * rate));
                    for (auto& x : burst)
                        x = noise.next (0.5f);
                    const auto out = render (*p, r, burst, burst, static_cast<size_t> (rate), rate);
                    EXPECT_GT (peak (out.left), 0.01);
                    const auto half = static_cast<size_t> (rate / 2);
                    EXPECT_LT (peak (out.left.data() + half, half), 1e-6);
                    EXPECT_LT (peak (out.right.data() + half, half), 1e-6);
                    EXPECT_TRUE (silentForASecond (*p, r, rate, 256));
                }
}
} // namespace lumivarex::test
