// The creative reverbs: the comb reverb (Ruvorir Reverb - G) with its comb lengths and freeze, the
// modulated FDN reverb (Duzorirarove - G) with its line lengths, block latency, modulation speed
// and clear request, the shimmer (Zadizad Shimmer - G) with its pitched tail, and the room-preset
// reverb (Rovivivid - G) with its rooms, position, start and reverse replay; then each one's decay
// and climb alike at 44.1, 48 and 96 kHz, Rovivivid's decay as its rooms state it, and
// Duzorirarove's shortest lines.

#include "dsp/NodeProcessor.h"
#include "dsp/NodeTestSupport.h"
#include "graph/NodeFactories.h"
#include "support/AllocationCounter.h"
#include "support/SignalAnalysis.h"

#include <gtest/gtest.h>

#include <cmath>
#include <utility>
#include <vector>

namespace lumivarex::test
{
namespace
{
constexpr double sr = 48000.0;

NodeRecord comb (float size, float mix, bool freeze = false)
{
    NodeRecord r = makeNode (NodeType::RuvorirReverbG);
    r.trg_size = size;
    r.trg_mix = mix;
    r.trg_freeze = freeze;
    return r;
}

NodeRecord fdn (float delayMs, float feedback, float depth, float mix, int mode = 0, float rate = 0.5f)
{
    NodeRecord r = makeModulatedFdnReverbGNode();
    r.p[0] = r.smg_delayMs = delayMs;
    r.p[1] = r.smg_feedback = feedback;
    r.p[3] = r.smg_modRate = rate;
    r.p[4] = r.smg_modDepth = depth;
    r.p[7] = r.smg_mix = mix;
    r.smg_mode = mode;
    return r;
}

/** Samples where the signal jumps from near zero to a clear level. */
std::vector<size_t> onsets (const Signal& x, size_t limit)
{
    std::vector<size_t> at;
    for (size_t i = 1; i < std::min (limit, x.size()); ++i)
        if (std::fabs (x[i]) > 0.1f && std::fabs (x[i - 1]) < 0.05f)
            at.push_back (i);
    return at;
}
} // namespace

TEST (CombReverbTest, SizeOneSetsTheLongCombsAndTheirArrivals)
{
    const int base[4] = { 503, 691, 911, 1217 };
    size_t expected[4];
    for (int k = 0; k < 4; ++k)
        expected[k] = static_cast<size_t> (std::min (8 * base[k], 8190));   // 4024, 5528, 7288, 8190

    auto r = comb (1.0f, 1.0f);
    auto p = settled (r);
    const auto& e = p->creative.combReverb;
    for (int k = 0; k < 4; ++k)
        EXPECT_FLOAT_EQ (e.getTargetDelay (k), static_cast<float> (expected[k]));
    EXPECT_FLOAT_EQ (e.getTargetFeedback(), 0.95f);

    // An impulse reaches the output when each comb first reads it. The reflection that couples
    // the combs sends combs 0 and 2 to the right channel alone and 1 and 3 to the left.
    Signal left (9000, 0.0f), right (9000, 0.0f);
    left[0] = right[0] = 1.0f;
    runBlocks (*p, r, sr, left, right);
    const auto l = onsets (left, 8200), rgt = onsets (right, 8200);
    ASSERT_GE (l.size(), 2u);
    ASSERT_GE (rgt.size(), 2u);
    EXPECT_EQ (rgt[0], expected[0]);
    EXPECT_EQ (l[0], expected[1]);
    EXPECT_EQ (rgt[1], expected[2]);
    EXPECT_EQ (l[1], expected[3]);
    EXPECT_LT (peak (left.data(), expected[0]), 1e-9);

    // Size 0: the base lengths and feedback 0.4.
    auto small = settled (comb (0.0f, 1.0f));
    for (int k = 0; k < 4; ++k)
        EXPECT_FLOAT_EQ (small->creative.combReverb.getTargetDelay (k), static_cast<float> (base[k]));
    EXPECT_FLOAT_EQ (small->creative.combReverb.getTargetFeedback(), 0.4f);
}

TEST (CombReverbTest, FreezeHoldsTheTailAndShutsTheInput)
{
    double heldRatio[2] {};
    for (bool freeze : { false, true })
    {
        auto r = comb (0.5f, 1.0f);
        auto p = settled (r);
        NoiseSource noise;
        Signal l (24000), rr (24000);
        for (size_t i = 0; i < l.size(); ++i)
            l[i] = rr[i] = noise.next (0.5f);
        runBlocks (*p, r, sr, l, rr);

        r.trg_freeze = freeze;
        Signal after (static_cast<size_t> (2 * sr), 0.0f), afterR (after.size(), 0.0f);
        runBlocks (*p, r, sr, after, afterR);
        heldRatio[freeze ? 1 : 0] = rms (after.data() + 72000, 24000) / rms (after.data(), 24000);
    }
    EXPECT_LT (heldRatio[0], 0.01);   // size 0.5 without freeze: gone within a second and a half
    EXPECT_GT (heldRatio[1], 0.5);    // frozen: held

    // Frozen with loud input and mix 0.5: the dry half passes, nothing new enters the combs.
    auto r = comb (0.5f, 0.5f, true);
    auto p = settled (r);
    Signal tone = sine (300.0, sr, 24000, 0.5);
    Signal toneR = tone;
    runBlocks (*p, r, sr, tone, toneR);
    const Signal reference = sine (300.0, sr, 24000, 0.25);
    for (size_t i = 0; i < tone.size(); i += 97)
        ASSERT_NEAR (tone[i], reference[i], 1e-6) << i;
}

TEST (ModulatedFdnReverbTest, LineLengthHoldsTwoSecondsAtEveryRate)
{
    struct Case
    {
        double rate;
        int length;
    };
    for (const Case c : { Case { 22050.0, 65536 }, Case { 44100.0, 131072 }, Case { 48000.0, 131072 }, Case { 88200.0, 262144 },
                          Case { 96000.0, 262144 }, Case { 176400.0, 359360 }, Case { 192000.0, 391136 } })
    {
        auto p = makeProcessor();
        p->prepareForType (NodeType::DuzoriraroveG, c.rate);
        EXPECT_EQ (p->creative.modulatedFdnReverb.getLineLength(), c.length) << c.rate;
        // Up to 262144 the smallest power of two holding two seconds and 40 samples; above, two
        // seconds, the largest line offset and the modulation, in whole blocks.
        EXPECT_GE (c.length, 2.0 * c.rate + 40.0);
        EXPECT_LT (c.length / 2, std::max (2.0 * c.rate + 40.0, 16384.0));
        EXPECT_EQ (c.length % ModulatedFdnReverb::blockSize, 0);
    }
}

TEST (ModulatedFdnReverbTest, WetSignalArrivesThirtyTwoSamplesAfterTheLineDelay)
{
    struct Case
    {
        double rate;
        float delayMs;
        int mode;
        size_t arrival;   // line delay (limited to the line) plus one block
    };
    const std::vector<Case> cases = {
        { 48000.0, 100.0f, 0, 4800 + 32 },
        { 96000.0, 100.0f, 0, 9600 + 32 },
        { 48000.0, 2000.0f, 5, 131072 - 4 + 32 },   // 2000 ms × 3 does not fit: the line's length less 4
        { 96000.0, 2000.0f, 5, 262144 - 4 + 32 },
        // The longest times fit at the highest rates too (their lines were once cut to 262144
        // samples: 1.37 s at 192 kHz).
        { 176400.0, 1500.0f, 0, 264600 + 32 },
        { 176400.0, 2000.0f, 0, 352800 + 32 },
        { 192000.0, 1500.0f, 0, 288000 + 32 },
        { 192000.0, 2000.0f, 0, 384000 + 32 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.arrival);
        const auto r = fdn (c.delayMs, 50.0f, 0.0f, 100.0f, c.mode);
        auto p = makeProcessor();
        p->prepareForRecord (r, c.rate, 256);
        Signal left (c.arrival + 64, 0.0f), right (left.size(), 0.0f);
        left[0] = right[0] = 1.0f;
        runBlocks (*p, r, c.rate, left, right);
        EXPECT_EQ (peak (left.data(), c.arrival), 0.0);
        EXPECT_GT (std::fabs (left[c.arrival]), 1e-4);
    }
}

TEST (ModulatedFdnReverbTest, FeedbackIsLimitedAndTheTailDecays)
{
    auto p = settled (fdn (300.0f, 100.0f, 50.0f, 100.0f, 5));
    EXPECT_FLOAT_EQ (p->creative.modulatedFdnReverb.getTargetFeedback(), 0.985f);   // not 1.35
    auto q = settled (fdn (300.0f, 50.0f, 50.0f, 100.0f, 0));
    EXPECT_NEAR (q->creative.modulatedFdnReverb.getTargetFeedback(), std::sqrt (0.5) * 0.9999999 + 1e-7, 1e-6);
}

TEST (ModulatedFdnReverbTest, ModulationCyclesAtItsRateInSeconds)
{
    // 0.5 Hz: half a cycle per second of audio, whatever the block layout.
    for (int block : { 256, 37 })
    {
        const auto r = fdn (300.0f, 50.0f, 50.0f, 50.0f, 0, 0.5f);
        auto p = makeProcessor();
        p->prepareForRecord (r, sr, block);
        Signal l (48000, 0.0f), rr (48000, 0.0f);
        runBlocks (*p, r, sr, l, rr, block);
        const double cycles = p->creative.modulatedFdnReverb.getModulationPhase() / 4294967296.0;
        EXPECT_NEAR (cycles, 0.5, 0.002) << block;
    }
}

TEST (ModulatedFdnReverbTest, EachClearRequestSilencesTheTail)
{
    auto r = fdn (200.0f, 90.0f, 50.0f, 100.0f);
    auto p = settled (r);
    NoiseSource noise;
    for (int round = 0; round < 2; ++round)
    {
        SCOPED_TRACE (round);
        Signal l (24000), rr (24000);
        for (size_t i = 0; i < l.size(); ++i)
            l[i] = rr[i] = noise.next (0.5f);
        runBlocks (*p, r, sr, l, rr);
        EXPECT_TRUE (p->isRinging (r));

        r.smg_clearRequested = static_cast<uint8_t> (round + 1);   // one request after the other
        Signal quiet (4800, 0.0f), quietR (4800, 0.0f);
        runBlocks (*p, r, sr, quiet, quietR);
        EXPECT_EQ (peak (quiet), 0.0);
        EXPECT_FALSE (p->isRinging (r));
    }
    EXPECT_EQ (p->creative.modulatedFdnReverb.clears, 2);
}

TEST (ModulatedFdnReverbTest, AClearEmptiesTheLinesAndLeavesTheKnobsRunning)
{
    // Two nodes alike, an LFO on the mix and one on the delay; one is cleared. The cleared one
    // goes silent, without a heap call, while its knobs, their smoothing and their modulation run
    // on exactly as the other's. (A clear once reset the node's parameter slots too: knobs and
    // LFOs jumped back to their start.)
    auto r = fdn (200.0f, 80.0f, 50.0f, 100.0f);
    r.paramMods[7] = makeCurve ({ { 0.0f, 20.0f }, { 50.0f, 100.0f }, { 100.0f, 20.0f } }, KnobModSettings::typeLfo, 0.7f, 37.0f);
    r.paramMods[0] = makeCurve ({ { 0.0f, 100.0f }, { 50.0f, 400.0f }, { 100.0f, 100.0f } }, KnobModSettings::typeLfo, 0.5f, 230.0f);
    auto cleared = settled (r), kept = settled (r);
    NoiseSource noise;
    Signal l (24000), rr (24000);
    fillNoise (l, rr, noise, 0.5f);
    Signal l2 = l, rr2 = rr;
    runBlocks (*cleared, r, sr, l, rr);
    runBlocks (*kept, r, sr, l2, rr2);

    auto clear = r;
    clear.smg_clearRequested = 1;
    Signal quiet (256, 0.0f), quietR (256, 0.0f), other (256, 0.0f), otherR (256, 0.0f);
    {
        const ScopedAllocationCounter counter;
        runBlocks (*cleared, clear, sr, quiet, quietR);
        EXPECT_EQ (counter.count(), 0u);
    }
    runBlocks (*kept, r, sr, other, otherR);
    EXPECT_EQ (cleared->creative.modulatedFdnReverb.clears, 1);
    EXPECT_EQ (peak (quiet), 0.0);
    EXPECT_GT (peak (other), 0.01);
    for (int i = 0; i < numNodeParams; ++i)
    {
        EXPECT_EQ (cleared->getParams()[i], kept->getParams()[i]) << i;
        EXPECT_EQ (cleared->getSmoothedParams()[i], kept->getSmoothedParams()[i]) << i;
    }
}

//======================================================================================

namespace
{
NodeRecord shimmer (float amount, int interval, float feedback = 0.5f)
{
    NodeRecord r = makeShimmerGNode();
    r.rsg_shimmer = amount;
    r.rsg_intervalSt = interval;
    r.rsg_feedback = feedback;
    r.rsg_timeSec = 3.0f;
    r.rsg_mix = 1.0f;
    r.rsg_hiCutHz = 18000.0f;
    return r;
}

/** The tail after half a second of a sine at `f`: from 0.3 s to 1.3 s after the sine stops. */
Signal shimmerTail (const NodeRecord& r, double f, double rate = sr)
{
    auto p = settled (r, rate);
    const auto half = static_cast<size_t> (0.5 * rate), from = half + static_cast<size_t> (0.3 * rate);
    const Signal tone = sine (f, rate, half, 0.5);
    const auto out = render (*p, r, tone, tone, static_cast<size_t> (1.8 * rate), rate);
    return Signal (out.left.begin() + static_cast<long> (from), out.left.begin() + static_cast<long> (from + static_cast<size_t> (rate)));
}
} // namespace

TEST (ShimmerTest, TheTailClimbsByTheInterval)
{
    // Energy at the shifted frequency in the tail, against the same reverb without its pitched
    // path (shimmer 0), which only ever holds the input's own frequency.
    const double f = 220.0;
    struct Case
    {
        int interval;
        double ratio;   // of the shifted frequency to f
    };
    for (const Case c : { Case { 12, 2.0 }, Case { 7, std::pow (2.0, 7.0 / 12.0) }, Case { -12, 0.5 }, Case { 24, 4.0 } })
    {
        SCOPED_TRACE (c.interval);
        const Signal shimmering = shimmerTail (shimmer (1.0f, c.interval), f);
        const Signal plain = shimmerTail (shimmer (0.0f, c.interval), f);
        const double shifted = f * c.ratio;
        const double withShimmer = amplitudeAt (shimmering, sr, shifted);
        const double without = amplitudeAt (plain, sr, shifted);
        EXPECT_GT (withShimmer, 1e-3);
        EXPECT_GT (withShimmer, 10.0 * without);
        EXPECT_GT (amplitudeAt (plain, sr, f), 1e-3);   // the plain reverb rings at f
    }
}

TEST (ShimmerTest, AStoredIntervalBeyondTwoOctavesIsHeldToTwoOctaves)
{
    // What the editor cannot set but a stored record may hold: the heads still move by 4 or 1/4.
    for (const auto& [stored, held] : { std::pair { 1000, 24 }, std::pair { -1000, -24 }, std::pair { 25, 24 } })
    {
        SCOPED_TRACE (stored);
        const Signal beyond = shimmerTail (shimmer (1.0f, stored), 220.0);
        const Signal edge = shimmerTail (shimmer (1.0f, held), 220.0);
        EXPECT_TRUE (checkSamples (beyond).clean());
        EXPECT_EQ (beyond, edge);
    }
}

TEST (ShimmerTest, FeedbackOneHoldsTheTailAndLessLetsItFall)
{
    double held[2] {};
    for (int i = 0; i < 2; ++i)
    {
        const auto r = shimmer (0.0f, 12, i == 0 ? 0.25f : 1.0f);
        auto p = settled (r);
        NoiseSource noise;
        Signal left (24000), right (24000);
        fillNoise (left, right, noise, 0.5f);
        const auto out = render (*p, r, left, right, static_cast<size_t> (6 * sr));
        held[i] = rms (out.left.data() + 5 * 48000, 48000) / rms (out.left.data() + 48000, 48000);
    }
    EXPECT_LT (held[0], 0.01);   // three seconds of decay time at feedback 0.25: gone
    EXPECT_GT (held[1], 0.3);    // feedback 1: the network sustains, held by its limiters
}

//======================================================================================

namespace
{
/** Rovivivid with the reverb alone (dry 0, wet 1), placed on the left. */
NodeRecord room (int category, int selector)
{
    NodeRecord r = makeNoiseTailReverbGNode();
    r.rfg_irCategory = category;
    r.rfg_irSelector = selector;
    r.rfg_wet = 1.0f;
    r.rfg_dry = 0.0f;
    r.rfg_rPos = 0.0f;
    return r;
}

Rendered roomOnNoise (const NodeRecord& r, size_t n, size_t noiseLength = 12000)
{
    auto p = settled (r);
    NoiseSource noise;
    Signal left (noiseLength), right (noiseLength);
    fillNoise (left, right, noise, 0.5f);
    return render (*p, r, left, right, n);
}
} // namespace

TEST (RoomPresetReverbTest, CategoryAndRoomPickTheirRowWithOutOfRangeValuesTakingTheNearest)
{
    // Rows run category × 4 + room; category 5, room 9 is the last row (category 2, room 3).
    const auto last = roomOnNoise (room (2, 3), 48000);
    EXPECT_EQ (roomOnNoise (room (5, 9), 48000).left, last.left);
    EXPECT_NE (roomOnNoise (room (2, 2), 48000).left, last.left);
    EXPECT_EQ (roomOnNoise (room (-3, -1), 48000).left, roomOnNoise (room (0, 0), 48000).left);
    auto p = settled (room (5, 9));
    EXPECT_EQ (p->creative.roomPresetReverb.getRoomRow(), 11);

    // The last row's 0.8 s fades far sooner than the long hall of row 4 (4 s).
    const auto hall = roomOnNoise (room (1, 0), static_cast<size_t> (2.5 * sr));
    const auto small = roomOnNoise (room (2, 3), static_cast<size_t> (2.5 * sr));
    const auto fall = [] (const Signal& x) { return rms (x.data() + 96000, 12000) / rms (x.data() + 12000, 12000); };
    EXPECT_LT (fall (small.left), 0.001);
    EXPECT_GT (fall (hall.left), 0.02);
}

TEST (RoomPresetReverbTest, PositionIsEqualPowerAndStartTakesTheReverbAway)
{
    const auto reference = roomOnNoise (room (0, 1), 24000);   // all on the left
    EXPECT_LT (peak (reference.right), 1e-9);
    EXPECT_GT (rms (reference.left), 1e-3);
    for (double position : { 0.25, 0.5, 1.0 })
    {
        SCOPED_TRACE (position);
        auto r = room (0, 1);
        r.rfg_rPos = static_cast<float> (position);
        const auto out = roomOnNoise (r, 24000);
        const double gl = std::cos (position * M_PI / 2.0), gr = std::sin (position * M_PI / 2.0);
        for (size_t i = 0; i < out.left.size(); i += 7)
        {
            ASSERT_NEAR (out.left[i], gl * reference.left[i], 1e-6) << i;
            ASSERT_NEAR (out.right[i], gr * reference.left[i], 1e-6) << i;
        }
    }

    // Start 1: nothing of the reverb, the dry signal alone.
    auto r = room (0, 1);
    r.rfg_start = 1.0f;
    r.rfg_dry = 0.7f;
    auto p = settled (r);
    const Signal tone = sine (300.0, sr, 24000, 0.5);
    const auto out = render (*p, r, tone, tone, 48000);
    for (size_t i = 0; i < out.left.size(); i += 11)
        ASSERT_NEAR (out.left[i], i < tone.size() ? 0.7 * tone[i] : 0.0, 1e-6) << i;
    EXPECT_FALSE (p->isRinging (r));
}

TEST (RoomPresetReverbTest, ARestartTakesTheNextSettingsMixAtOnce)
{
    // A restored state starts from its own mix: silent settings after a loud one play nothing,
    // loud ones after silent ones play from the first sample.
    auto loud = room (0, 1);
    auto silent = loud;
    silent.rfg_wet = silent.rfg_dry = 0.0f;
    for (const auto& [before, after] : { std::pair { loud, silent }, std::pair { silent, loud } })
    {
        auto p = settled (before);
        NoiseSource noise;
        Signal left (24000), right (24000);
        fillNoise (left, right, noise, 0.5f);
        render (*p, before, left, right, 24000);
        p->restart();
        fillNoise (left, right, noise, 0.5f);
        const auto out = render (*p, after, left, right, 4800);
        if (after.rfg_wet == 0.0f)
            EXPECT_EQ (peak (out.left), 0.0);
        else
            EXPECT_GT (rms (out.left.data() + 2400, 2400), 0.5 * rms (render (*settled (after), after, left, right, 4800).left.data() + 2400, 2400));
    }
}

TEST (RoomPresetReverbTest, ReverseFadesItsReplayInOverThirtyMilliseconds)
{
    // Two reverbs fed alike; the second switches reverse on after 1.5 s. The replay never feeds
    // the lines, so the plain one's output E holds everything its replay reads: the reverb of
    // the sample m + 1 past the oldest of the last second, in a sin² window over half a second,
    // mixed in at 0.6 times a level that rises by 1/1440 per sample.
    const auto r = room (1, 1);
    const size_t n = 96000, switchAt = 72000, m = 48000, u = 24000;
    auto plainProcessor = makeProcessor(), reverseProcessor = makeProcessor();
    plainProcessor->prepareForRecord (r, sr, 256);
    reverseProcessor->prepareForRecord (r, sr, 256);
    NoiseSource noise;
    Signal in (n), inR (n);
    fillNoise (in, inR, noise, 0.5f);
    const auto plain = render (*plainProcessor, r, in, inR, n);
    Signal headL (in.begin(), in.begin() + switchAt), headR (inR.begin(), inR.begin() + switchAt);
    render (*reverseProcessor, r, headL, headR, switchAt);
    auto reversed = r;
    reversed.rfg_reverse = true;
    const Signal tailL (in.begin() + switchAt, in.end()), tailR (inR.begin() + switchAt, inR.end());
    const auto out = render (*reverseProcessor, reversed, tailL, tailR, n - switchAt);

    for (size_t j = 0; j < out.left.size(); ++j)
    {
        const size_t t = switchAt + j;
        const double level = std::min (static_cast<double> (j + 1) / 1440.0, 1.0);
        const double q = 0.6 * level;
        const size_t k = j % u;
        const double window = std::pow (std::sin (M_PI * static_cast<double> (k) / u), 2.0);
        const double replay = plain.left[t - m + 1 + k];
        const double expected = q * window * replay + (1.0 - q) * plain.left[t];
        ASSERT_NEAR (out.left[j], expected, 1e-5) << j;
    }
}
//======================================================================================
// The same sound at every rate

namespace
{
constexpr double rates[] = { 44100.0, 48000.0, 96000.0 };

/** The left output of an impulse through a settled node, `seconds` long. */
Signal impulseResponse (const NodeRecord& r, double rate, double seconds)
{
    auto p = settled (r, rate);
    return render (*p, r, impulse(), impulse(), static_cast<size_t> (seconds * rate), rate).left;
}

struct DecayCase
{
    const char* name;
    NodeRecord record;
    double seconds;   // long enough for the response to fall well past -35 dB
};

std::vector<DecayCase> decayCases()
{
    auto fdnMode = [] (int mode, float feedback)
    {
        auto r = fdn (300.0f, feedback, 50.0f, 100.0f, mode);
        r.p[2] = r.smg_density = 30.0f;
        return r;
    };
    return {
        { "Ruvorir, size 0.5", comb (0.5f, 1.0f), 3.0 },
        { "Ruvorir, size 1", comb (1.0f, 1.0f), 20.0 },
        { "Rovivivid, row 0", room (0, 0), 4.0 },
        { "Rovivivid, row 4", room (1, 0), 7.0 },
        { "Rovivivid, row 11", room (2, 3), 2.0 },
        { "Duzorirarove, mode 0", fdnMode (0, 50.0f), 8.0 },
        { "Duzorirarove, mode 2", fdnMode (2, 80.0f), 10.0 },
        { "Zadizad Shimmer, plain", shimmer (0.0f, 12), 7.0 },
        { "Zadizad Shimmer, an octave up", shimmer (1.0f, 12), 7.0 },
    };
}
} // namespace

TEST (CreativeRatesTest, ReverbsDecayAlikeAt44100And48000And96000Hz)
{
    // T60 of each reverb's impulse response (Schroeder integration), at 44.1 and 96 kHz within
    // 10 % of its value at 48 kHz. (Lengths counted in samples once halved Ruvorir's decay at
    // 96 kHz and shortened Rovivivid's hall by a quarter.)
    for (const auto& c : decayCases())
    {
        double t60[3] {};
        for (int i = 0; i < 3; ++i)
            t60[i] = reverberationTime (impulseResponse (c.record, rates[i], c.seconds), rates[i]);
        SCOPED_TRACE (testing::Message() << c.name << ": " << t60[0] << ", " << t60[1] << ", " << t60[2] << " s");
        ASSERT_GT (t60[1], 0.1);
        EXPECT_NEAR (t60[0] / t60[1], 1.0, 0.1);
        EXPECT_NEAR (t60[2] / t60[1], 1.0, 0.1);
    }
}

TEST (CreativeRatesTest, RovivividDecaysInTheTimeItsRoomStates)
{
    // Every room at size 1 and full decay: the measured T60 is the room table's decay time
    // within 5 %, at each rate. (A loop gain figured from the shortest line alone, with the
    // damping's loss not made up, once measured anywhere from 0.74 to 2 times the table.)
    for (double rate : rates)
        for (int row = 0; row < RoomPresetReverb::numRooms; ++row)
        {
            const double stated = RoomPresetReverb::roomDecaySeconds (row);
            const double measured = reverberationTime (impulseResponse (room (row / 4, row % 4), rate, 1.5 * stated + 0.5), rate);
            EXPECT_NEAR (measured / stated, 1.0, 0.05) << "row " << row << " at " << rate << " Hz: " << measured << " s";
        }
}

TEST (CreativeRatesTest, ShimmerClimbsAlikeAtEveryRate)
{
    // The share of the tail at the shifted pitch against the input's own, at 44.1 and 96 kHz
    // within 10 % of the share at 48 kHz. (Lines counted in samples once passed through the
    // pitch shifter twice as often at 96 kHz, and the climb grew much stronger.)
    for (const auto& [interval, ratio] : { std::pair { 12, 2.0 }, std::pair { 7, std::pow (2.0, 7.0 / 12.0) }, std::pair { -12, 0.5 } })
    {
        double share[3] {};
        for (int i = 0; i < 3; ++i)
        {
            const Signal tail = shimmerTail (shimmer (0.6f, interval), 330.0, rates[i]);
            const double shifted = powerShareNear (tail, rates[i], 330.0 * ratio, 10.0);
            share[i] = shifted / (shifted + powerShareNear (tail, rates[i], 330.0, 10.0));
        }
        SCOPED_TRACE (testing::Message() << interval << ": " << share[0] << ", " << share[1] << ", " << share[2]);
        EXPECT_GT (share[1], 0.05);
        EXPECT_NEAR (share[0] / share[1], 1.0, 0.1);
        EXPECT_NEAR (share[2] / share[1], 1.0, 0.1);
    }
}

TEST (CreativeRatesTest, DuzoriraroveShortLinesNeverReadALapEarly)
{
    // Delay 0, with and without deep modulation and warp: the response dies within a second and
    // nothing returns a lap of the lines (2.7 s) later.
    for (double rate : rates)
        for (const auto& [depth, warp] : { std::pair { 0.0f, 0.0f }, std::pair { 100.0f, 0.0f }, std::pair { 50.0f, 100.0f } })
        {
            SCOPED_TRACE (testing::Message() << rate << " Hz, depth " << depth << ", warp " << warp);
            auto r = fdn (0.0f, 50.0f, depth, 100.0f);
            r.smg_delayWarp = warp;
            const Signal out = impulseResponse (r, rate, 3.5);
            EXPECT_GT (peak (out.data(), static_cast<size_t> (0.1 * rate)), 0.01);
            const auto second = static_cast<size_t> (rate);
            EXPECT_LT (peak (out.data() + second, out.size() - second), 1e-6);
        }
}
} // namespace lumivarex::test
