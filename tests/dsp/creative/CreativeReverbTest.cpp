// The comb reverb (Ruvorir Reverb - G) and the modulated FDN reverb (Duzorirarove - G): comb
// lengths and freeze, line lengths, block latency, modulation speed and the clear request.

#include "dsp/NodeProcessor.h"
#include "dsp/NodeTestSupport.h"
#include "graph/NodeFactories.h"
#include "support/SignalAnalysis.h"

#include <gtest/gtest.h>

#include <cmath>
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

TEST (ModulatedFdnReverbTest, LineLengthFollowsTheRateUpTo262144)
{
    struct Case
    {
        double rate;
        int length;
    };
    for (const Case c : { Case { 22050.0, 65536 }, Case { 44100.0, 131072 }, Case { 48000.0, 131072 },
                          Case { 96000.0, 262144 }, Case { 192000.0, 262144 } })
    {
        auto p = makeProcessor();
        p->prepareForType (NodeType::DuzoriraroveG, c.rate);
        EXPECT_EQ (p->creative.modulatedFdnReverb.getLineLength(), c.length) << c.rate;
        // The smallest power of two holding two seconds and 40 samples, within 16384..262144.
        const double wanted = std::ceil (2.0 * c.rate) + 40.0;
        int rule = 16384;
        while (rule < 262144 && rule < wanted)
            rule *= 2;
        EXPECT_EQ (c.length, rule);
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

TEST (ModulatedFdnReverbTest, EachRisingClearRequestSilencesTheTail)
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
        r.smg_clearRequested = false;
        runBlocks (*p, r, sr, l, rr);
        EXPECT_TRUE (p->isRinging (r));

        r.smg_clearRequested = true;
        Signal quiet (4800, 0.0f), quietR (4800, 0.0f);
        runBlocks (*p, r, sr, quiet, quietR);
        EXPECT_EQ (peak (quiet), 0.0);
        EXPECT_FALSE (p->isRinging (r));
    }
    EXPECT_EQ (p->creative.modulatedFdnReverb.clears, 2);
}
} // namespace lumivarex::test
