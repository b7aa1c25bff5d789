// The tempo divisions and the creative delays: Twin Delay's echo positions, feedback limit and
// host tempo, Psyche Delay's crossfade on a time change, its pitch heads at every rate and its
// reverse replay, Tape Echo's heads,
// loop limit and switches, and Zadizad GR's loop limit, styles and feedback routings.

#include "dsp/NodeProcessor.h"
#include "dsp/NodeTestSupport.h"
#include "dsp/creative/CreativeEngineFrame.h"
#include "dsp/creative/TapeEchoEngine.h"
#include "graph/DisplayBlock.h"
#include "graph/NodeFactories.h"
#include "support/SignalAnalysis.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <functional>
#include <limits>
#include <vector>

namespace lumivarex::test
{
namespace
{
constexpr double sr = 48000.0;

NodeRecord twinDelay (float timeLeftMs, float timeRightMs, float preLeftMs, float preRightMs, float feedbackLeft,
                      float feedbackRight, float cross, float mix)
{
    NodeRecord r = makeTwinDelayGNode();
    r.tdg_timeLeftMs = timeLeftMs;
    r.tdg_timeRightMs = timeRightMs;
    r.tdg_preDelayLeftMs = preLeftMs;
    r.tdg_preDelayRightMs = preRightMs;
    r.tdg_feedbackLeft = feedbackLeft;
    r.tdg_feedbackRight = feedbackRight;
    r.tdg_crossFeedback = cross;
    r.tdg_mix = mix;
    return r;
}

} // namespace

TEST (TempoDivisionTableTest, LengthsFollowBeatsTempoAndRate)
{
    // Beats by index, as note fractions of a quarter note.
    const double beats[17] = { 1.0 / 16, 1.0 / 12, 1.0 / 8, 3.0 / 16, 1.0 / 6, 1.0 / 4, 3.0 / 8, 1.0 / 3, 1.0 / 2,
                               3.0 / 4,  2.0 / 3,  1.0,     3.0 / 2,  4.0 / 3, 2.0,     3.0,     4.0 };
    for (int i = 0; i < 17; ++i)
        for (double bpm : { 60.0, 120.0, 174.0 })
            EXPECT_NEAR (TempoDivisionTable::samples (i, bpm, sr), beats[i] * 60.0 / bpm * sr, 1e-6) << i << " at " << bpm;

    EXPECT_DOUBLE_EQ (TempoDivisionTable::samples (11, 120.0, 48000.0), 24000.0);
    EXPECT_DOUBLE_EQ (TempoDivisionTable::samples (11, 60.0, 48000.0), 48000.0);
    EXPECT_DOUBLE_EQ (TempoDivisionTable::samples (200, 120.0, 48000.0), 96000.0);   // above 16 reads 16
    for (double none : { 0.0, -30.0, std::numeric_limits<double>::quiet_NaN() })
        EXPECT_DOUBLE_EQ (TempoDivisionTable::samples (11, none, 48000.0), 24000.0);
}

TEST (CreativeFrameTest, TheLimitersTanhStaysCloseAndWithinOne)
{
    for (int i = -2000; i <= 2000; ++i)
    {
        const double x = i * 0.01;
        const double y = creative::tanhApprox (static_cast<float> (x));
        ASSERT_NEAR (y, std::tanh (x), std::fabs (x) <= 3.0 ? 1e-6 : 1e-4) << x;
        ASSERT_LE (std::fabs (y), 1.0) << x;
        ASSERT_EQ (y, -creative::tanhApprox (static_cast<float> (-x))) << x;
    }
    EXPECT_EQ (creative::tanhApprox (1.0e30f), 1.0f);
    EXPECT_EQ (creative::tanhApprox (-1.0e30f), -1.0f);
}

TEST (TwinDelayTest, EchoesFollowTwicePreDelayThenEveryTimePlusOneSample)
{
    struct Case
    {
        float preMs, timeMs, feedback;
    };
    for (const Case c : { Case { 0.0f, 10.0f, 0.5f }, Case { 5.0f, 10.0f, 0.5f }, Case { 2.5f, 20.0f, 0.8f } })
    {
        SCOPED_TRACE (c.preMs);
        const auto r = twinDelay (c.timeMs, c.timeMs, c.preMs, c.preMs, c.feedback, c.feedback, 0.0f, 1.0f);
        auto p = settled (r);
        const auto out = render (*p, r, impulse(), impulse(), 4000);

        const int pre = static_cast<int> (std::lround (c.preMs * 48.0));
        const int time = static_cast<int> (std::lround (c.timeMs * 48.0));
        std::vector<size_t> expected;
        for (int k = 0; 2 * pre + k * (time + 1) < 4000; ++k)
        {
            const size_t at = static_cast<size_t> (2 * pre + k * (time + 1));
            expected.push_back (at);
            EXPECT_NEAR (out.left[at], std::pow (c.feedback, k), 1e-5) << "echo " << k;
            EXPECT_NEAR (out.right[at], std::pow (c.feedback, k), 1e-5) << "echo " << k;
        }
        double elsewhere = 0.0;
        for (size_t i = 0; i < out.left.size(); ++i)
            if (std::find (expected.begin(), expected.end(), i) == expected.end())
                elsewhere = std::max (elsewhere, static_cast<double> (std::fabs (out.left[i])));
        EXPECT_LT (elsewhere, 1e-6);
    }
}

TEST (TwinDelayTest, OwnAndCrossFeedbackAreScaledToASumOfPointNineFive)
{
    // Impulse into the left line only; left 0.95 and cross 0.95 add to 1.9, so every feedback
    // path is used at 0.95 / 1.9. The first echo of the left output carries the own path and the
    // right line's cross path mixed back at the unclamped cross amount.
    const auto r = twinDelay (10.0f, 10.0f, 0.0f, 0.0f, 0.95f, 0.0f, 0.95f, 1.0f);
    auto p = settled (r);
    const auto out = render (*p, r, impulse(), Signal (1, 0.0f), 2000);
    const double k = 0.95 / (0.95 + 0.95);
    const double ownLeft = 0.95 * k, crossIntoRight = 0.95 * k;
    EXPECT_NEAR (out.left[481], ownLeft + crossIntoRight * 0.95, 1e-5);
    EXPECT_NEAR (out.right[481], crossIntoRight + ownLeft * 0.95, 1e-5);

    // Repeats decay: the loop never reaches unity gain.
    Signal quietL (static_cast<size_t> (20 * sr), 0.0f), quietR (quietL.size(), 0.0f);
    quietL[0] = 1.0f;
    runBlocks (*p, r, sr, quietL, quietR);
    EXPECT_LT (peak (quietL.data() + quietL.size() - 48000, 48000), 1e-3);
}

TEST (TwinDelayTest, LevelsWidthMuteAndBypass)
{
    // -100 dB silences that side's wet signal; width 0.25 halves the left, 0.75 the right.
    struct Case
    {
        float levelLeftDb, width, left, right;
    };
    for (const Case c : { Case { -100.0f, 0.5f, 0.0f, 1.0f }, Case { 0.0f, 0.25f, 0.5f, 1.0f }, Case { 0.0f, 0.75f, 1.0f, 0.5f } })
    {
        auto r = twinDelay (10.0f, 10.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 1.0f);
        r.tdg_levelLeftDb = c.levelLeftDb;
        r.tdg_width = c.width;
        auto p = settled (r);
        const auto out = render (*p, r, impulse(), impulse(), 16);
        EXPECT_NEAR (out.left[0], c.left, 1e-6) << c.width;
        EXPECT_NEAR (out.right[0], c.right, 1e-6) << c.width;
    }

    // Input mute: the dry signal passes, the lines take nothing new, old echoes go on. The line
    // input fades out over the block that first sees the mute, so that block is silent here.
    auto r = twinDelay (10.0f, 10.0f, 0.0f, 0.0f, 0.5f, 0.5f, 0.0f, 0.5f);
    auto p = settled (r);
    render (*p, r, impulse(), impulse(), 100, sr, 100);
    r.tdg_inputMute = true;
    render (*p, r, {}, {}, 100, sr, 100);
    Signal tone = sine (1000.0, sr, 2000, 0.5);
    const auto muted = render (*p, r, tone, tone, 2000, sr, 2000);
    EXPECT_NEAR (muted.left[1000], 0.5f * tone[1000], 1e-6);                      // dry only
    EXPECT_NEAR (muted.left[962 - 200], 0.125f + 0.5f * tone[762], 1e-6);         // second echo of the impulse
    EXPECT_NEAR (muted.left[481], 0.5f * tone[481], 1e-6);                        // the tone left no echo

    // Bypassed: the input unchanged and the tail frozen where it was.
    const double tail = p->creative.twinDelay.tailLevel;
    r.tdg_bypassed = true;
    const auto bypassed = render (*p, r, tone, tone, 2000, sr, 2000);
    EXPECT_EQ (bypassed.left, Signal (tone.begin(), tone.end()));
    EXPECT_EQ (p->creative.twinDelay.tailLevel, tail);
}

TEST (TwinDelayTest, SyncedTimesFollowTheHostTempo)
{
    auto r = twinDelay (375.0f, 375.0f, 0.0f, 0.0f, 0.5f, 0.5f, 0.0f, 1.0f);
    r.tdg_sync = true;
    r.tdg_timeLeftDivision = r.tdg_timeRightDivision = 11;   // one beat
    for (double bpm : { 120.0, 60.0, 0.0 })
    {
        SCOPED_TRACE (bpm);
        auto p = settled (r, sr, bpm);
        const auto out = render (*p, r, impulse(), impulse(), 50000);
        const size_t beat = static_cast<size_t> (60.0 / (bpm > 0.0 ? bpm : 120.0) * sr);
        EXPECT_NEAR (out.left[beat + 1], 0.5f, 1e-5);
        EXPECT_NEAR (peak (out.left.data() + 1, beat), 0.0, 1e-6);
    }
}

TEST (TwinDelayTest, MetersItsOutputMidAndKeepsALevelHistory)
{
    NodeMeterRing ring;
    auto r = twinDelay (10.0f, 10.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f);   // mix 0: output = input
    auto p = makeProcessor();
    p->prepareForRecord (r, sr, 256);
    p->setMeterRing (&ring);
    Signal left (4800, 0.25f), right (4800, 0.75f);
    runBlocks (*p, r, sr, left, right);
    EXPECT_EQ (ring.writeCount.load(), 4800u);
    EXPECT_NEAR (ring.samples[4799 % NodeMeterRing::size].load(), 0.5f, 1e-6);
    const auto* history = p->creative.twinDelay.getLevelHistory();
    ASSERT_NE (history, nullptr);
    EXPECT_EQ (history->getWriteCount(), 4800u / 80u);   // 600 entries a second
    EXPECT_NEAR (history->getEntry (10).peakDb, 20.0 * std::log10 (0.75), 1e-3);

    // Silence until the input peak falls below 0.0001: the ring stops receiving.
    Signal quiet (static_cast<size_t> (4 * sr), 0.0f), quietR (quiet.size(), 0.0f);
    runBlocks (*p, r, sr, quiet, quietR);
    const uint32_t count = ring.writeCount.load();
    Signal more (4800, 0.0f), moreR (4800, 0.0f);
    runBlocks (*p, r, sr, more, moreR);
    EXPECT_EQ (ring.writeCount.load(), count);
}

//======================================================================================

namespace
{
NodeRecord psyche (float timeMs, float feedback, float pitch, float detune, bool reverse)
{
    NodeRecord r = makePsycheDelayGNode();
    r.pdg_tempoSync = false;
    r.pdg_timeMs = timeMs;
    r.pdg_feedback = feedback;
    r.pdg_crossFeedback = 0.0f;
    r.pdg_pitchSemis = pitch;
    r.pdg_detuneCents = detune;
    r.pdg_reverse = reverse;
    r.pdg_stereoDelayMs = 0.0f;
    r.pdg_listen = true;   // the raw wet reads
    r.p[0] = timeMs;
    r.p[1] = detune;
    r.p[2] = feedback;
    r.p[3] = pitch;
    return r;
}

double largestStep (const Signal& x, size_t from, size_t to)
{
    double m = 0.0;
    for (size_t i = std::max<size_t> (from, 1); i < to; ++i)
        m = std::max (m, static_cast<double> (std::fabs (x[i] - x[i - 1])));
    return m;
}
} // namespace

TEST (PsycheDelayTest, ATimeChangeCrossfadesWithoutAClick)
{
    auto r = psyche (100.0f, 0.0f, 0.0f, 0.0f, false);
    r.pdg_stereoDetune = false;
    auto p = settled (r);
    const double f = 440.0;
    const size_t n = 48000;
    Signal tone = sine (f, sr, 2 * n, 0.5);

    // Half a second at 100 ms, then 102 ms: a jump of 0.88 periods if the reads switched at once.
    Signal head (tone.begin(), tone.begin() + n), tail (tone.begin() + n, tone.end());
    const auto before = render (*p, r, head, head, n);
    auto changed = r;
    changed.pdg_timeMs = changed.p[0] = 102.0f;
    const auto after = render (*p, changed, tail, tail, n);

    // Largest step of the tone itself; an equal-power fade of two copies may lift the level by
    // up to the square root of two, a switch of the read would jump by up to the full swing.
    const double ownSlope = 2.0 * M_PI * f / sr * 0.5;
    EXPECT_LT (largestStep (before.left, 10000, n), ownSlope * 1.01);
    EXPECT_LT (largestStep (after.left, 0, 4000), ownSlope * std::sqrt (2.0) * 1.01);
    EXPECT_GT (largestStep (after.left, 0, 4000), ownSlope * 0.5);

    // Once the 30 ms have passed, the reads are the input 102 ms late.
    const size_t settledAt = 1440 + 256;
    for (size_t i = settledAt; i < settledAt + 500; ++i)
        ASSERT_NEAR (after.left[i], tone[n + i - 4896], 2e-3) << i;
    // Halfway through, both reads are heard (neither alone).
    const size_t mid = 720;
    const double old = tone[n + mid - 4800], fresh = tone[n + mid - 4896];
    EXPECT_GT (std::fabs (after.left[mid] - fresh), 1e-3);
    EXPECT_GT (std::fabs (after.left[mid] - old), 1e-3);
}

TEST (PsycheDelayTest, ReverseReplaysTheLineBackwards)
{
    // A rising ramp of 400 samples in silence: replayed forward it peaks at its end, backward at its start.
    Signal ramp (400);
    for (size_t i = 0; i < ramp.size(); ++i)
        ramp[i] = static_cast<float> (i + 1) / 400.0f;

    for (bool reverse : { false, true })
    {
        SCOPED_TRACE (reverse);
        const auto r = psyche (300.0f, 0.0f, 0.0f, 0.0f, reverse);
        auto p = settled (r);
        const auto out = render (*p, r, ramp, ramp, 48000);

        int segments = 0;
        for (size_t i = 0; i < out.left.size();)
        {
            if (std::fabs (out.left[i]) < 0.02f)
            {
                ++i;
                continue;
            }
            size_t end = i;
            while (end < out.left.size() && std::fabs (out.left[end]) >= 0.02f)
                ++end;
            if (end - i > 100)
            {
                ++segments;
                size_t top = i;
                for (size_t k = i; k < end; ++k)
                    if (std::fabs (out.left[k]) > std::fabs (out.left[top]))
                        top = k;
                const double where = static_cast<double> (top - i) / static_cast<double> (end - i);
                if (reverse)
                    EXPECT_LT (where, 0.1) << "segment at " << i;
                else
                    EXPECT_GT (where, 0.9) << "segment at " << i;
            }
            i = end;
        }
        EXPECT_GE (segments, 1);
        if (! reverse)
        {
            EXPECT_NEAR (out.left[14400 + 399], 1.0, 1e-3);   // forward: the ramp 300 ms late
        }
    }
}

TEST (PsycheDelayTest, FeedbackPairIsScaledAndSyncFollowsTheTempo)
{
    auto r = psyche (375.0f, 0.8f, 0.0f, 0.0f, false);
    r.pdg_crossFeedback = 0.4f;
    r.pdg_tempoSync = true;
    r.pdg_timeDivision = 11;
    for (double bpm : { 120.0, 60.0 })
    {
        auto p = settled (r, sr, bpm);
        const auto& e = p->creative.pitchShiftDelay;
        EXPECT_NEAR (e.getTargetFeedback(), 0.8 * 0.95 / 1.2, 1e-6);
        EXPECT_NEAR (e.getTargetCrossFeedback(), 0.4 * 0.95 / 1.2, 1e-6);
        EXPECT_DOUBLE_EQ (e.getTargetDelay(), 60.0 / bpm * sr);
    }
}

TEST (PsycheDelayTest, PitchModeGivesTheShiftedToneWholeAtEveryRate)
{
    // A sine through the pitch heads: at least 95 % of the wet reads' power lies within a
    // semitone of the shifted frequency, for tones whose period fits the heads' sweep and tones
    // whose period does not, at each rate. (A rewind that played the line backwards at eight
    // times the speed every 55 ms once left a quarter of it far above, with sidebands every 20 Hz.)
    for (double rate : { 44100.0, 48000.0, 96000.0 })
        for (double semitones : { 12.0, -12.0, 7.0, -5.0 })
            for (double f : { 220.0, 330.0, 440.0, 1000.0 })
            {
                SCOPED_TRACE (testing::Message() << rate << " Hz, " << semitones << " semitones, " << f << " Hz");
                const auto r = psyche (300.0f, 0.0f, static_cast<float> (semitones), 0.0f, false);
                auto p = settled (r, rate);
                const auto from = static_cast<size_t> (0.5 * rate), length = static_cast<size_t> (1.4 * rate);
                const Signal tone = sine (f, rate, from + length, 0.5);
                const auto out = render (*p, r, tone, tone, tone.size(), rate);
                const double shifted = f * std::pow (2.0, semitones / 12.0);
                const double semitone = shifted * (std::pow (2.0, 1.0 / 12.0) - 1.0);
                EXPECT_GT (powerShareNear (out.left.data() + from, length, rate, shifted, semitone), 0.95);
                EXPECT_GT (powerShareNear (out.right.data() + from, length, rate, shifted, semitone), 0.95);
                EXPECT_NEAR (rms (out.left.data() + from, length), 0.5 / std::sqrt (2.0), 0.05);   // level kept through the crossfades
            }
}

TEST (PsycheDelayTest, PitchHeadsNeverReadAheadOfTheLine)
{
    // The shortest time with the pitch up an octave: the heads stay behind the write position,
    // so the repeats are of what was just played, not of the line's contents a lap earlier.
    const auto r = psyche (1.0f, 0.0f, 12.0f, 0.0f, false);
    auto p = settled (r);
    const Signal tone = sine (440.0, sr, 24000, 0.5);
    const auto out = render (*p, r, tone, tone, static_cast<size_t> (9.0 * sr));
    EXPECT_GT (rms (out.left.data() + 12000, 12000), 0.1);
    EXPECT_LT (peak (out.left.data() + 30000, out.left.size() - 30000), 1e-6);   // nothing comes back eight seconds on
}

//======================================================================================

namespace
{
/** A tape echo with its reverb and dry signal off and flat tone, free speed unless synced. */
NodeRecord tapeEcho (float speed, float feedback, int headsLeft, int headsRight, int syncIndex = -1)
{
    NodeRecord r = makeTapeEchoGNode();
    r.tpg_speed = speed;
    r.tpg_feedback = feedback;
    r.tpg_headA = headsLeft;
    r.tpg_headB = headsRight;
    r.tpg_speedSyncIndex = syncIndex;
    r.tpg_verbVolDb = -60.0f;
    r.tpg_dryEnabled = false;
    return r;
}

/** Largest magnitude outside the listed samples. */
double largestElsewhere (const Signal& x, const std::vector<size_t>& at)
{
    double m = 0.0;
    for (size_t i = 0; i < x.size(); ++i)
        if (std::find (at.begin(), at.end(), i) == at.end())
            m = std::max (m, static_cast<double> (std::fabs (x[i])));
    return m;
}
} // namespace

TEST (TapeEchoTest, HeadsSitAtOneOneAndAHalfTwoAndFourTimesTheBase)
{
    struct Case
    {
        float speed;
        int syncIndex;
        double baseSamples;
    };
    const double beat = 60.0 / 120.0 * sr;
    for (const Case c : { Case { 1.0f, -1, 0.180 * sr }, Case { 2.0f, -1, 0.090 * sr }, Case { 0.5f, -1, 0.360 * sr },
                          Case { 1.0f, 11, beat }, Case { 1.0f, 8, beat / 2.0 } })
    {
        SCOPED_TRACE (c.baseSamples);
        // Four heads on the left (each a quarter), the first head alone on the right.
        const auto r = tapeEcho (c.speed, 0.0f, 4, 1, c.syncIndex);
        auto p = settled (r);
        const auto out = render (*p, r, impulse(), impulse(), static_cast<size_t> (4.0 * c.baseSamples) + 100);
        std::vector<size_t> heads;
        for (double factor : { 1.0, 1.5, 2.0, 4.0 })
        {
            heads.push_back (static_cast<size_t> (std::lround (c.baseSamples * factor)));
            EXPECT_NEAR (out.left[heads.back()], 0.25, 1e-4) << factor;
        }
        EXPECT_LT (largestElsewhere (out.left, heads), 1e-4);
        EXPECT_NEAR (out.right[heads[0]], 1.0, 1e-4);
        EXPECT_LT (largestElsewhere (out.right, { heads[0] }), 1e-4);
    }
}

TEST (TapeEchoTest, LoopGainIsLimitedToPointSixEightEvenWithTheToneBoosted)
{
    // One head per side, 180 ms: each echo is the previous one times the loop gain.
    struct Case
    {
        float feedback, bass;
        double loop;
    };
    for (const Case c : { Case { 0.5f, 0.0f, 0.5 }, Case { 0.95f, 0.0f, 0.68 }, Case { 0.95f, 1.0f, 0.68 } })
    {
        SCOPED_TRACE (c.feedback);
        auto r = tapeEcho (1.0f, c.feedback, 1, 1);
        r.tpg_echoBass = c.bass;
        auto p = settled (r);
        const size_t base = 8640;
        // A low tone burst, which the bass shelf lifts by 12 dB when boosted.
        const Signal burst = sine (60.0, sr, 4000, 0.1);
        const auto out = render (*p, r, burst, burst, 8 * base);
        double previous = 0.0;
        for (int k = 1; k < 8; ++k)
        {
            const double level = rms (out.left.data() + static_cast<size_t> (k) * base, 4000);
            if (k > 1)
            {
                if (c.bass == 0.0f)
                    EXPECT_NEAR (level / previous, c.loop, 0.01) << "echo " << k;
                else
                    EXPECT_LE (level / previous, c.loop + 0.01) << "echo " << k;
            }
            previous = level;
        }
    }

    // Bass and treble at their tops with the feedback at its top, for a minute: the repeats die away.
    auto r = tapeEcho (1.0f, 0.95f, 4, 4);
    r.tpg_echoBass = r.tpg_echoTreble = 1.0f;
    auto p = settled (r);
    NoiseSource noise;
    Signal left (24000), right (24000);
    fillNoise (left, right, noise, 0.5f);
    runBlocks (*p, r, sr, left, right);
    Signal quiet (static_cast<size_t> (60 * sr), 0.0f), quietR (quiet.size(), 0.0f);
    runBlocks (*p, r, sr, quiet, quietR);
    EXPECT_TRUE (checkSamples (quiet).clean());
    EXPECT_LT (peak (quiet.data() + quiet.size() - 48000, 48000), 1e-3);
}

TEST (TapeEchoTest, SwitchesChooseWhatIsHeard)
{
    const Signal tone = sine (440.0, sr, 4000, 0.5);
    struct Case
    {
        const char* name;
        std::function<void (NodeRecord&)> set;
        double dryLevel, echoLevel;   // rms of the tone's first 4000 samples and of its first echo, as a share of the tone's
    };
    const std::vector<Case> cases = {
        { "echo only", [] (NodeRecord&) {}, 0.0, 1.0 },
        { "dry and echo", [] (NodeRecord& r) { r.tpg_dryEnabled = true; }, 1.0, 1.0 },
        { "muted", [] (NodeRecord& r) { r.tpg_dryEnabled = true; r.tpg_muted = true; }, 0.0, 0.0 },
        { "listen: the echo alone", [] (NodeRecord& r) { r.tpg_dryEnabled = true; r.tpg_listen = true; }, 0.0, 1.0 },
        { "echo at -6 dB", [] (NodeRecord& r) { r.tpg_echoVolDb = -6.0f; }, 0.0, std::pow (10.0, -6.0 / 20.0) },
        { "input off", [] (NodeRecord& r) { r.tpg_dryEnabled = true; r.tpg_inputEnabled = false; }, 1.0, 0.0 },
    };
    const double toneLevel = rms (tone);
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto r = tapeEcho (1.0f, 0.0f, 1, 1);
        c.set (r);
        auto p = settled (r);
        const auto out = render (*p, r, tone, tone, 12640);
        EXPECT_NEAR (rms (out.left.data(), 4000) / toneLevel, c.dryLevel, 1e-3);
        EXPECT_NEAR (rms (out.left.data() + 8640, 4000) / toneLevel, c.echoLevel, 1e-3);
    }

    // Muted: silent, but the tape runs on, so the echo of what was played comes once unmuted.
    auto r = tapeEcho (1.0f, 0.0f, 1, 1);
    r.tpg_muted = true;
    auto p = settled (r);
    const auto muted = render (*p, r, tone, tone, 4000);
    EXPECT_EQ (peak (muted.left), 0.0);
    r.tpg_muted = false;
    const auto later = render (*p, r, {}, {}, 8640);
    EXPECT_NEAR (rms (later.left.data() + 4640, 4000) / toneLevel, 1.0, 1e-3);
}

TEST (TapeEchoTest, GlidesToFlatToneAndSilentLevelsLeaveNoDenormals)
{
    // After a loud run at the tone and level tops, the tone goes back to flat and both levels
    // down to -60 dB (silent), with and without listen: the engine's output carries no denormal
    // on the way out, at any rate. (Smoothed values gliding to 0 once stuck among the denormals,
    // and scaled every later sample by them: 236,278 denormal samples in 20 s.)
    for (double rate : { 44100.0, 48000.0, 96000.0 })
        for (bool listen : { false, true })
        {
            SCOPED_TRACE (testing::Message() << rate << " Hz, listen " << listen);
            TapeEchoEngine e;
            e.prepare (rate);
            auto& t = e.settings;
            t.tpg_speedSyncIndex = -1;
            t.tpg_speed = 0.25f;
            t.tpg_feedback = 0.95f;
            t.tpg_echoBass = t.tpg_echoTreble = t.tpg_verbBass = t.tpg_verbTreble = 1.0f;
            t.tpg_echoVolDb = t.tpg_verbVolDb = 6.0f;
            t.tpg_decaySec = 30.0f;
            t.tpg_listen = listen;
            NoiseSource noise;
            SampleCheck check;
            const auto run = [&] (double seconds, float amplitude)
            {
                for (int i = 0; i < static_cast<int> (seconds * rate); ++i)
                {
                    if (i % 256 == 0)
                        e.updateBlock();
                    float out[2] {};
                    const float x = amplitude > 0.0f ? noise.next (amplitude) : 0.0f;
                    e.processSample (x, x, out[0], out[1]);
                    const auto c = checkSamples (out, 2);
                    check.nans += c.nans;
                    check.infinities += c.infinities;
                    check.denormals += c.denormals;
                }
            };
            run (3.0, 0.5f);
            t.tpg_echoBass = t.tpg_echoTreble = t.tpg_verbBass = t.tpg_verbTreble = 0.0f;
            t.tpg_echoVolDb = t.tpg_verbVolDb = -60.0f;
            run (20.0, 0.0f);
            EXPECT_TRUE (check.clean()) << check.denormals << " denormal samples";
        }
}

//======================================================================================

namespace
{
/** A character delay of `ms` with its cut filters out of the way, no wobble and the wet signal alone. */
NodeRecord characterDelay (float ms, float feedback, int style, int routing, float saturation = 0.0f)
{
    NodeRecord r = makeCharacterDelayGNode();
    r.rgg_timeMs = ms;
    r.rgg_feedback = feedback;
    r.rgg_style = static_cast<uint8_t> (style);
    r.rgg_stereoMode = static_cast<uint8_t> (routing);
    r.rgg_saturation = saturation;
    r.rgg_hiCutHz = 20000.0f;
    r.rgg_loCutHz = 10.0f;
    r.rgg_depth = 0.0f;
    r.rgg_mix = 1.0f;
    return r;
}

/** |H| of the one-pole low-pass y += (x - y) c at `f`, with c for a corner at `corner`. */
double onePoleGain (double corner, double f)
{
    const double c = 1.0 - std::exp (-2.0 * M_PI * corner / sr);
    const std::complex<double> z = std::polar (1.0, -2.0 * M_PI * f / sr);
    return std::abs (c / (1.0 - (1.0 - c) * z));
}
} // namespace

TEST (CharacterDelayTest, RoutingsSendTheRepeatsWhereTheyBelong)
{
    // An impulse on the left alone; 0.95 feedback is used as 0.88.
    const double g = 0.88;
    struct Case
    {
        int routing;
        double left[3], right[3];   // at one, two and three times the delay
    };
    const Case cases[] = {
        { 0, { 1.0, g, g * g }, { 0.0, 0.0, 0.0 } },                                            // straight
        { 1, { 1.0, 0.7 * g, (0.7 * 0.7 + 0.3 * 0.3) * g * g }, { 0.0, 0.3 * g, 2 * 0.7 * 0.3 * g * g } },   // blended
        { 2, { 1.0, 0.0, g * g }, { 0.0, g, 0.0 } },                                            // ping-pong
        { 3, { 1.0, 0.0, 0.0 }, { 0.0, 0.0, 0.0 } },                                            // none
    };
    const size_t d = 4800;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.routing);
        const auto r = characterDelay (100.0f, 0.95f, 0, c.routing);
        auto p = settled (r);
        const auto out = render (*p, r, impulse(), Signal (1, 0.0f), 3 * d + 10);
        for (int k = 0; k < 3; ++k)
        {
            EXPECT_NEAR (out.left[static_cast<size_t> (k + 1) * d], c.left[k], 1e-5) << "repeat " << k + 1;
            EXPECT_NEAR (out.right[static_cast<size_t> (k + 1) * d], c.right[k], 1e-5) << "repeat " << k + 1;
        }
        EXPECT_LT (largestElsewhere (out.left, { d, 2 * d, 3 * d }), 1e-6);
        EXPECT_LT (largestElsewhere (out.right, { d, 2 * d, 3 * d }), 1e-6);
    }

    // Stereo off: both channels carry the mean of the two reads.
    auto r = characterDelay (100.0f, 0.0f, 0, 0);
    r.rgg_stereoEnabled = false;
    auto p = settled (r);
    const auto out = render (*p, r, impulse(), Signal (1, 0.0f), d + 10);
    EXPECT_NEAR (out.left[d], 0.5, 1e-6);
    EXPECT_NEAR (out.right[d], 0.5, 1e-6);

    // Synced to half a beat: 250 ms at 120 beats per minute.
    r = characterDelay (100.0f, 0.0f, 0, 0);
    r.rgg_tempoSync = true;
    r.rgg_timeDivision = 8;
    p = settled (r);
    const auto synced = render (*p, r, impulse(), impulse(), 12100);
    EXPECT_NEAR (synced.left[12000], 1.0, 1e-6);
    EXPECT_LT (largestElsewhere (synced.left, { 12000 }), 1e-6);
}

TEST (CharacterDelayTest, StylesColourTheRepeatsAfterTheFirstAndKeepTheLoopAtPointEightEight)
{
    // A tone burst shorter than the delay; the first repeat is the burst itself (only the cut
    // filters, which are off here, act on it), the second has passed the style's colour and
    // curve once, with the feedback at its top.
    struct Case
    {
        const char* name;
        int style;
        double frequency, amplitude;
        double ratio;   // second repeat over first, at the burst's frequency
    };
    const double sech2 = 1.0 - std::tanh (0.05) * std::tanh (0.05);   // slope of style 1's curve at 0
    const auto bandGain = [] (double f)
    {
        // Style 2: the 3.5 kHz low-pass less its own 80 Hz low-pass.
        const double c1 = 1.0 - std::exp (-2.0 * M_PI * 3500.0 / sr), c2 = 1.0 - std::exp (-2.0 * M_PI * 80.0 / sr);
        const std::complex<double> z = std::polar (1.0, -2.0 * M_PI * f / sr);
        const auto h1 = c1 / (1.0 - (1.0 - c1) * z), h2 = c2 / (1.0 - (1.0 - c2) * z);
        return std::abs (h1 * (1.0 - h2));
    };
    const Case cases[] = {
        { "plain", 0, 1000.0, 0.5, 0.88 },
        { "bright: 6 kHz low-pass", 1, 12000.0, 0.05, 0.88 * onePoleGain (6000.0, 12000.0) * sech2 },
        { "bright, low tone", 1, 500.0, 0.05, 0.88 * onePoleGain (6000.0, 500.0) * sech2 },
        { "band: 80 Hz to 3.5 kHz, curve slope 1.5", 2, 1000.0, 0.002, 0.88 * bandGain (1000.0) },
        { "band, low tone", 2, 150.0, 0.002, 0.88 * bandGain (150.0) },
    };
    const size_t d = 9600, n = 4096;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto r = characterDelay (200.0f, 0.95f, c.style, 0);
        auto p = settled (r);
        const Signal burst = sine (c.frequency, sr, 6000, c.amplitude);
        const auto out = render (*p, r, burst, burst, 3 * d);
        // Levels by rms: style 2's wow and flutter spread the tone a little around its frequency.
        const double first = rms (out.left.data() + d + 1000, n) * std::sqrt (2.0);
        const double second = rms (out.left.data() + 2 * d + 1000, n) * std::sqrt (2.0);
        EXPECT_NEAR (first, c.amplitude, c.amplitude * 0.01);
        EXPECT_NEAR (second / first, c.ratio, 0.02);
        EXPECT_LE (second / first, 0.881);
    }

    // Style 3 with saturation 0: the repeat is held for two samples and clipped at 0.8 (times 0.88).
    const auto r = characterDelay (200.0f, 0.95f, 3, 0);
    auto p = settled (r);
    const Signal loud = sine (500.0, sr, 6000, 1.0);
    const auto out = render (*p, r, loud, loud, 3 * d);
    EXPECT_NEAR (peak (out.left.data() + 2 * d + 1000, 4000), 0.8 * 0.88, 1e-4);
    const Signal soft = sine (3000.0, sr, 6000, 0.5);
    const auto held = render (*p, r, soft, soft, 3 * d);
    int pairs = 0, steps = 0;
    for (size_t i = 2 * d + 1001; i < 2 * d + 5001; ++i)
    {
        const double step = std::fabs (held.left[i] - held.left[i - 1]);
        ++(step < 0.01 ? pairs : steps);
    }
    EXPECT_NEAR (pairs, steps, 40);   // every other step is a hold
    const double ownStep = 2.0 * M_PI * 3000.0 / sr * 0.5 * 0.88;
    EXPECT_GT (largestStep (held.left, 2 * d + 1000, 2 * d + 5000), ownStep);   // the held pairs jump twice as far

    // With the feedback at its top, style 2's repeats still die away.
    const auto band = characterDelay (200.0f, 0.95f, 2, 0);
    p = settled (band);
    const auto decay = render (*p, band, Signal (sine (1000.0, sr, 6000, 0.002)), {}, static_cast<size_t> (20 * sr));
    EXPECT_LT (peak (decay.left.data() + decay.left.size() - 48000, 48000), 1e-5);
}
} // namespace lumivarex::test
