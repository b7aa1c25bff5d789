// FX Split, FX Split v2, FX Join and Stereo Splitter: reconstruction, branch gains, mutes and
// solos, the splitter's hard-pan gate, and real-time behaviour.

#include "dsp/FxSplitCrossover.h"
#include "dsp/NodeProcessor.h"
#include "dsp/SplitRackEngine.h"
#include "dsp/NodeTestSupport.h"
#include "support/AllocationCounter.h"
#include "support/SignalAnalysis.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

namespace lumivarex
{
namespace
{
// Measures the split and join nodes sample by sample against something computed apart from them:
// the input itself, a separately run FxSplitCrossover, or a sum worked out by hand. FX Split is
// driven through beginBlock and processSample and follows a rack that syncSplitRack ties to a
// publication, while the other three nodes are driven through the SplitJoinNodes functions, which
// write or read an array of three samples. The usual order is to prepare or sync, then call
// beginBlock ahead of a block's samples. Processor and reference both keep filter state, so a
// comparison holds only while the two are fed the same samples from the same start.
constexpr double sr = 48000.0;
using test::makeNode;

// Slots 0 and 1 are the two split frequencies, slot 2 the mid/side width, slot 3 the dry/wet mix
// (1 is all wet) and slot 4 the trim in dB. The mode is not a slot: it has its own one-byte field,
// so it must be set after makeNode. Branch gains, mutes and solos stay as makeNode leaves them
// until a test changes them.
NodeRecord makeSplit (int mode)
{
    auto r = makeNode (NodeType::FxSplit, { 250.0f, 2500.0f, 1.0f, 1.0f, 0.0f });
    r.fxs_mode = static_cast<uint8_t> (mode);
    return r;
}

// Runs an FX Split node (empty rack unless given) over noise; returns input and output, left channel.
struct SplitRun
{
    // The four vectors grow together, so index i is the same moment in each and outL[i] can be set
    // against inL[i] without any shift for delay.
    std::vector<float> inL, inR, outL, outR;
};

SplitRun runSplit (NodeProcessor& proc, const NodeRecord& record, int samples = 4096)
{
    test::NoiseSource noise;
    SplitRun run;
    for (int i = 0; i < samples; ++i)
    {
        // The default 4096 samples make 16 blocks. The processor is not reset here, so a second
        // run on the same one starts from the state the first run left, which the dry/wet test
        // relies on.
        if (i % 256 == 0)
            proc.beginBlock (256, record, sr);
        const StereoSample in { noise.next (0.5f), noise.next (0.5f) };
        const StereoSample y = proc.processSample (in, record, sr, nullptr, true);
        run.inL.push_back (in.left);
        run.inR.push_back (in.right);
        run.outL.push_back (y.left);
        run.outR.push_back (y.right);
    }
    return run;
}

// Takes its length from a, so b must be at least as long; an empty a gives 0. Only b is scaled:
// with scaleB 2, an output of 1.0 against an input of 0.5 counts as no difference.
double maxDiff (const std::vector<float>& a, const std::vector<float>& b, double scaleB = 1.0)
{
    double m = 0.0;
    for (size_t i = 0; i < a.size(); ++i)
        m = std::max (m, std::abs (a[i] - scaleB * b[i]));
    return m;
}

// A processor whose rack engine follows a publication holding `rack`.
struct SyncedSplit
{
    // The order of these two members matters. Members are destroyed last to first, so the
    // processor goes before the publication its rack engine follows. Holding both by pointer also
    // keeps their addresses the same when the struct is returned from makeSyncedSplit.
    std::unique_ptr<Published<SplitRack>> feed;
    std::unique_ptr<NodeProcessor> proc;
    NodeProcessor* operator->() const { return proc.get(); }
    NodeProcessor& operator*() const { return *proc; }
};

// The same rack is both the first value of the publication and the one syncSplitRack builds
// processors for, so rack and processors agree from the first block on. The test of late
// publication keeps the two apart on purpose and therefore does not use this helper.
SyncedSplit makeSyncedSplit (const SplitRack& rack = getEmptySplitRack())
{
    SyncedSplit s { std::make_unique<Published<SplitRack>> (rack), std::make_unique<NodeProcessor>() };
    SplitJoinNodes::syncSplitRack (*s.proc, *s.feed, rack, sr);
    return s;
}
} // namespace

//==============================================================================================
// Crossover

TEST (FxSplitCrossoverTest, BandsSumBackToTheInputAndSplitByFrequency)
{
    FxSplitCrossover x;
    x.prepare (sr);
    x.setFrequencies (250.0f, 2500.0f);
    test::NoiseSource noise;
    double worst = 0.0;
    for (int i = 0; i < 8192; ++i)
    {
        const float l = noise.next(), r = noise.next();
        const auto b = x.split (l, r, 3);
        // The bands are summed again in float, so the bound of 1.0e-6 leaves room for rounding and
        // nothing else; a phase shift between the bands would exceed it at once on noise.
        worst = std::max (worst, (double) std::abs (b.left[0] + b.left[1] + b.left[2] - l));
        worst = std::max (worst, (double) std::abs (b.right[0] + b.right[1] + b.right[2] - r));
    }
    EXPECT_LT (worst, 1.0e-6);

    // The low band is a true fourth-order low-pass; the upper bands are complements, so they are
    // judged where the low-pass has rejected the tone.
    auto bandLevel = [] (double freq, int band) {
        // A new crossover for each tone keeps the ringing of one measurement out of the next. Of
        // the 9600 samples (0.2 s) the first 4800 let the filters settle, and the level is the
        // ratio of output to input RMS over the last 4800.
        FxSplitCrossover c;
        c.prepare (sr);
        c.setFrequencies (250.0f, 2500.0f);
        const auto s = test::sine (freq, sr, 9600);
        std::vector<float> out;
        for (float v : s)
            out.push_back (c.split (v, v, 3).left[band]);
        return test::rms (out.data() + 4800, 4800) / test::rms (s.data() + 4800, 4800);
    };
    // 60 Hz lies about two octaves below the 250 Hz split and passes nearly whole. 5 kHz lies a
    // factor of 20 above it, where a fourth-order slope leaves about 1/160000, far under the 0.01
    // allowed.
    EXPECT_NEAR (bandLevel (60.0, 0), 1.0, 0.05);
    EXPECT_LT (bandLevel (5000.0, 0), 0.01);
    EXPECT_LT (bandLevel (15000.0, 1), 0.05);
    EXPECT_NEAR (bandLevel (15000.0, 2), 1.0, 0.05);
}

TEST (FxSplitCrossoverTest, SmallFrequencyMovesDoNotRedesignAndBadStateRecovers)
{
    FxSplitCrossover x;
    x.prepare (sr);
    x.setFrequencies (1000.0f, 4000.0f);
    // The coefficient serves as a fingerprint of the design. The move from 1000 to 1000.5 Hz is
    // 0.05 %, so b0 must stay equal to the last bit, and designedFc1 must keep the frequency that
    // was really designed, not the one last asked for.
    const double b0 = x.point1[0].b0;
    x.setFrequencies (1000.5f, 4000.0f);   // within 0.1 %
    EXPECT_EQ (x.point1[0].b0, b0);
    EXPECT_EQ (x.designedFc1, 1000.0f);

    // Plants an infinity in the filter's feedback memory, which plain recursion would carry on for
    // good. The very next output has to be finite already, and after 4800 samples of silence the
    // output must have died away, so nothing of the bad state may linger.
    x.point1[0].y1 = std::numeric_limits<float>::infinity();
    const auto b = x.split (0.5f, 0.5f, 2);
    EXPECT_TRUE (std::isfinite (b.left[0]) && std::isfinite (b.left[1]));
    for (int i = 0; i < 4800; ++i)
        x.split (0.0f, 0.0f, 2);
    const auto quiet = x.split (0.0f, 0.0f, 2);
    EXPECT_LT (std::abs (quiet.left[0]), 1.0e-6f);
}

//==============================================================================================
// FX Split (37)

TEST (FxSplitTest, EmptyRackAtUnityReconstructsPerMode)
{
    struct Case { int mode; float width; double scale; bool monoSum; };
    // Modes 2 and 3: bands add back; mode 0: both branches carry the whole input; mode 1 at
    // width 1: mid + side gives back the input, at width 0 both channels carry the mono sum.
    for (const Case c : { Case { 3, 1.0f, 1.0, false }, Case { 2, 1.0f, 1.0, false }, Case { 0, 1.0f, 2.0, false },
                          Case { 1, 1.0f, 1.0, false }, Case { 1, 0.0f, 1.0, true } })
    {
        // A new processor for each case, since filter state left by one mode would show up as an
        // error in the next.
        auto proc = makeSyncedSplit();
        auto record = makeSplit (c.mode);
        record.p[2] = c.width;
        const auto run = runSplit (*proc, record);
        if (c.monoSum)
        {
            // At width 0 the side is gone and both outputs equal the mean of the inputs: 0.4 on
            // the left and -0.2 on the right give 0.1 on both.
            std::vector<float> mono (run.inL.size());
            for (size_t i = 0; i < mono.size(); ++i)
                mono[i] = (run.inL[i] + run.inR[i]) * 0.5f;
            EXPECT_LT (maxDiff (run.outL, mono), 1.0e-5) << c.mode;
            EXPECT_LT (maxDiff (run.outR, mono), 1.0e-5) << c.mode;
        }
        else
        {
            EXPECT_LT (maxDiff (run.outL, run.inL, c.scale), 1.0e-5) << c.mode;
            EXPECT_LT (maxDiff (run.outR, run.inR, c.scale), 1.0e-5) << c.mode;
        }
    }
}

// With no syncSplitRack call there is no rack engine at all, which differs from an empty rack:
// here the input must come back bit for bit, while an empty rack still runs the crossover and is
// compared within 1.0e-5.
TEST (FxSplitTest, WithoutRackTheNodePassesItsInput)
{
    NodeProcessor proc;
    const auto record = makeSplit (3);
    proc.beginBlock (8, record, sr);
    const auto y = proc.processSample ({ 0.3f, -0.2f }, record, sr, nullptr, true);
    EXPECT_EQ (y.left, 0.3f);
    EXPECT_EQ (y.right, -0.2f);
}

TEST (FxSplitTest, BranchGainsMutesAndSolosMatchTheCrossoverRunSeparately)
{
    struct Case
    {
        const char* name;
        int mode;
        float gain[3];
        bool mute[3];
        bool solo[3];
        float expectWeight[3];   // weight of each reference band in the output
    };
    // A solo on any band silences the bands without one and overrides the mute of its own band, so
    // solo 2 with everything muted still gives gain 0.25. The solo counts even for a band the mode
    // does not have: in mode 2 there is no third band, so soloing it leaves silence.
    const Case cases[] = {
        { "gains", 3, { 0.5f, 2.0f, 0.0f }, {}, {}, { 0.5f, 2.0f, 0.0f } },
        { "mute 1", 3, { 1, 1, 1 }, { false, true, false }, {}, { 1, 0, 1 } },
        { "solo 2 beats mutes", 3, { 1, 1, 0.25f }, { true, true, true }, { false, false, true }, { 0, 0, 0.25f } },
        { "solo 2 in mode 2 is silent", 2, { 1, 1, 1 }, {}, { false, false, true }, { 0, 0, 0 } },
        { "solo 0 and 1", 2, { 1, 0.5f, 1 }, { true, false, false }, { true, true, false }, { 1, 0.5f, 0 } },
    };
    for (const auto& c : cases)
    {
        auto proc = makeSyncedSplit();
        auto record = makeSplit (c.mode);
        for (int b = 0; b < 3; ++b)
        {
            record.fxs_gain[b] = c.gain[b];
            record.fxs_mute[b] = c.mute[b];
            record.fxs_solo[b] = c.solo[b];
        }
        FxSplitCrossover reference;
        reference.prepare (sr);

        test::NoiseSource noise;
        double worst = 0.0, level = 0.0;
        for (int i = 0; i < 4096; ++i)
        {
            if (i % 256 == 0)
            {
                proc->beginBlock (256, record, sr);
                // The reference gets its frequencies at the same sample as the processor's
                // beginBlock, so that both crossovers are designed at the same moment.
                reference.setFrequencies (250.0f, 2500.0f);
            }
            const float l = noise.next (0.5f), r = noise.next (0.5f);
            const auto y = proc->processSample ({ l, r }, record, sr, nullptr, true);
            const auto bands = reference.split (l, r, c.mode);
            float expL = 0.0f, expR = 0.0f;
            for (int b = 0; b < 3; ++b)
            {
                expL += c.expectWeight[b] * bands.left[b];
                expR += c.expectWeight[b] * bands.right[b];
            }
            worst = std::max ({ worst, (double) std::abs (y.left - expL), (double) std::abs (y.right - expR) });
            level = std::max (level, (double) std::abs (y.left));
        }
        EXPECT_LT (worst, 1.0e-5) << c.name;
        // Where no band should be heard, being within 1.0e-5 is not enough: the left output must
        // be exactly zero for the whole run.
        if (c.expectWeight[0] + c.expectWeight[1] + c.expectWeight[2] == 0.0f)
        {
            EXPECT_EQ (level, 0.0) << c.name;
        }
    }
}

TEST (FxSplitTest, DryWetAndTrim)
{
    auto proc = makeSyncedSplit();
    auto record = makeSplit (3);
    // With the branches muted, whatever comes out must be the dry signal. The first run then shows
    // that the trim also acts on the dry path: the output is the input times 10^(-6/20), about
    // 0.501.
    for (auto& m : record.fxs_mute)
        m = true;                  // the wet path is silent
    record.p[3] = 0.0f;            // all dry
    record.p[4] = -6.0f;           // trim
    auto run = runSplit (*proc, record, 1024);
    EXPECT_LT (maxDiff (run.outL, run.inL, std::pow (10.0, -6.0 / 20.0)), 1.0e-6);

    // The processor was fully dry a moment ago, and the peak covers the run from its first sample,
    // so the dry signal must be gone at once when the mix goes to fully wet.
    record.p[3] = 1.0f;
    run = runSplit (*proc, record, 512);
    EXPECT_EQ (test::peak (run.outL), 0.0);
}

TEST (FxSplitTest, BranchNodesRunAndRingInTheirBranches)
{
    SplitRack rack;
    rack.nodeCount[0] = 1;
    rack.branches[0][0] = makeNode (NodeType::Gain, { 0.5f });   // classic gain: linear factor in p0
    auto proc = makeSyncedSplit (rack);
    ASSERT_NE (proc->splitJoin.getSplitRack(), nullptr);
    EXPECT_NE (proc->splitJoin.getSplitRack()->getProcessor (0, 0), nullptr);
    EXPECT_EQ (proc->splitJoin.getSplitRack()->getProcessor (1, 0), nullptr);

    // Reference: the same gain node run alone on band 0.
    NodeProcessor gainAlone;
    // The lone gain node gets the same block calls and the same band 0 samples as the node inside
    // the branch, so the two stay in step. The expected output is its result plus band 1
    // untouched, as branch 1 has no nodes.
    gainAlone.prepareForRecord (rack.branches[0][0], sr, 256);
    FxSplitCrossover reference;
    reference.prepare (sr);
    const auto record = makeSplit (2);
    test::NoiseSource noise;
    double worst = 0.0;
    for (int i = 0; i < 2048; ++i)
    {
        if (i % 256 == 0)
        {
            proc->beginBlock (256, record, sr);
            gainAlone.beginBlock (256, rack.branches[0][0], sr);
            reference.setFrequencies (250.0f, 2500.0f);
        }
        const float l = noise.next (0.5f), r = noise.next (0.5f);
        const auto y = proc->processSample ({ l, r }, record, sr, nullptr, true);
        const auto b = reference.split (l, r, 2);
        const auto g = gainAlone.processSample ({ b.left[0], b.right[0] }, rack.branches[0][0], sr, nullptr, true);
        worst = std::max (worst, (double) std::abs (y.left - (g.left + b.left[1])));
    }
    EXPECT_LT (worst, 1.0e-5);
}

TEST (FxSplitTest, PublishedRackReachesTheAudioSideAtTheNextBlock)
{
    Published<SplitRack> feed { getEmptySplitRack() };
    NodeProcessor proc;
    SplitRack rack;
    rack.nodeCount[1] = 1;
    rack.branches[1][0] = makeNode (NodeType::Gain, { 0.0f });   // silences branch 1
    // Processors are built for a rack that the publication does not hold yet. Were the order
    // reversed, the audio side could pick up a rack naming a node that has no processor.
    SplitJoinNodes::syncSplitRack (proc, feed, rack, sr);          // processors first ...
    ASSERT_NE (proc.splitJoin.getSplitRack()->getProcessor (1, 0), nullptr);

    auto record = makeSplit (2);
    record.p[0] = 20.0f;   // almost everything in branch 1
    proc.beginBlock (64, record, sr);
    // The processor for branch 1 exists, yet the audio side still sees the empty rack, because
    // syncing alone does not change what is published.
    EXPECT_EQ (proc.splitJoin.getSplitRack()->currentRack()->nodeCount[1], 0);

    feed.publish (rack);   // ... then the rack
    proc.beginBlock (64, record, sr);
    EXPECT_EQ (proc.splitJoin.getSplitRack()->currentRack()->nodeCount[1], 1);
    // A 5 kHz tone lies far above the 20 Hz split, so nearly all of it runs into the gain of 0 in
    // branch 1. Without that node the level would be near 0.5.
    const auto tone = test::sine (5000.0, sr, 2048, 0.5);
    double level = 0.0;
    for (size_t i = 0; i < tone.size(); ++i)
    {
        if (i % 64 == 0)
            proc.beginBlock (64, record, sr);
        level = std::max (level, (double) std::abs (proc.processSample ({ tone[i], tone[i] }, record, sr, nullptr, true).left));
    }
    EXPECT_LT (level, 0.01);
}

//==============================================================================================
// FX Split v2 (38) and FX Join (39)

TEST (FxSplitV2Test, CrossoverIsMadeWhenPreparedNotInTheBlock)
{
    NodeProcessor unprepared;
    auto record = makeSplit (3);
    record.type = NodeType::FxSplitV2;
    {
        // The counter covers beginBlock alone: when the crossover was never prepared, the block
        // call must not make up for it by allocating.
        test::ScopedAllocationCounter allocations;
        unprepared.beginBlock (64, record, sr);
        EXPECT_EQ (allocations.count(), 0u);
    }
    EXPECT_EQ (unprepared.splitJoin.getCrossover(), nullptr);
    // The 9s mark the third output. Without a crossover the node copies its input to the first two
    // outputs and does not write the third, so a caller has to give it a value beforehand.
    StereoSample out[3] { {}, {}, { 9.0f, 9.0f } };
    SplitJoinNodes::processFxSplitV2 (unprepared, { 0.5f, -0.5f }, record, sr, nullptr, true, out);
    EXPECT_EQ (out[0].left, 0.5f);
    EXPECT_EQ (out[1].right, -0.5f);
    EXPECT_EQ (out[2].left, 9.0f);   // untouched

    NodeProcessor prepared;
    prepared.prepareForRecord (record, sr, 256);
    EXPECT_NE (prepared.splitJoin.getCrossover(), nullptr);
}

TEST (FxSplitV2Test, ASplitPointStaysPutWhenTheRateChanges)
{
    // Fourth-order complementary split at 1 kHz: a 1 kHz tone leaves the low band at half its level.
    auto record = makeNode (NodeType::FxSplitV2, { 1000.0f, 5000.0f, 0.0f, 1.0f, 1.0f, 1.0f });
    record.fxs_mode = 2;
    // Plays half a second of tone and measures only its second half, once the filter has settled.
    // Dividing by the tone's amplitude of 0.5 gives the gain of the low band at 1 kHz.
    const auto lowBandLevel = [&record] (NodeProcessor& p, double rate)
    {
        const auto tone = test::sine (1000.0, rate, (int) rate / 2, 0.5);
        std::vector<float> low;
        for (size_t i = 0; i < tone.size(); ++i)
        {
            if (i % 256 == 0)
                p.beginBlock (256, record, rate);
            StereoSample out[3];
            SplitJoinNodes::processFxSplitV2 (p, { tone[i], tone[i] }, record, rate, nullptr, true, out);
            low.push_back (out[0].left);
        }
        return test::amplitudeAt (low.data() + low.size() / 2, low.size() / 2, rate, 1000.0) / 0.5;
    };

    NodeProcessor p;
    // One processor goes through the rates up and then down, so coefficients kept from the rate
    // before would show. Those for 44.1 kHz run at 96 kHz would put the split near 2177 Hz and the
    // level near 0.96; those for 96 kHz run at 48 kHz would put it at 500 Hz and the level near
    // 0.06.
    for (double rate : { 44100.0, 96000.0, 48000.0 })
    {
        p.prepareForRecord (record, rate, 256);
        EXPECT_NEAR (lowBandLevel (p, rate), 0.5, 0.02) << rate;
    }
}

// A reset (a voice's new note, a restore) silences the crossover: silence in, exact silence out
// in every band from the first sample on, in each mode and by either way of resetting.
TEST (FxSplitV2Test, AResetSilencesTheCrossoversFilters)
{
    for (const int mode : { 0, 1, 2, 3 })
        for (const bool wholeProcessor : { true, false })
        {
            SCOPED_TRACE (juce::String ("mode ") + juce::String (mode) + (wholeProcessor ? ", reset()" : ", resetFor"));
            auto record = makeNode (NodeType::FxSplitV2, { 300.0f, 3000.0f, 0.0f, 1.0f, 1.0f, 1.0f });
            record.fxs_mode = static_cast<uint8_t> (mode);
            NodeProcessor p;
            p.prepareForRecord (record, sr, 256);
            test::NoiseSource noise;
            StereoSample out[3];
            for (int i = 0; i < 4096; ++i)
            {
                // Opposite signs on left and right give the filters of both channels something to
                // ring with before the reset.
                const float x = noise.next();
                SplitJoinNodes::processFxSplitV2 (p, { x, -x }, record, sr, nullptr, true, out);
            }
            if (wholeProcessor)
                p.reset();
            else
                p.resetFor (NodeType::FxSplitV2);
            double rang = 0.0;
            for (int i = 0; i < 64; ++i)
            {
                SplitJoinNodes::processFxSplitV2 (p, { 0.0f, 0.0f }, record, sr, nullptr, true, out);
                // The array still holds the bands of the last noise sample, so a band that carried
                // noise and is no longer written fails here just as a ringing one does.
                for (const auto& band : out)
                    rang = std::max ({ rang, std::fabs ((double) band.left), std::fabs ((double) band.right) });
            }
            EXPECT_EQ (rang, 0.0);
        }
}

TEST (FxSplitV2Test, SplitThenJoinAtUnityReconstructsTheInput)
{
    auto split = makeNode (NodeType::FxSplitV2, { 300.0f, 3000.0f, 0.0f, 1.0f, 1.0f, 1.0f });
    split.fxs_mode = 3;
    const auto join = makeNode (NodeType::FxJoin, { 0.0f, 0.0f });
    NodeProcessor s, j;
    s.prepareForRecord (split, sr, 256);
    j.prepareForRecord (join, sr, 256);

    test::NoiseSource noise;
    double worst = 0.0, bandLevel[3] {};
    for (int i = 0; i < 4096; ++i)
    {
        if (i % 256 == 0)
        {
            s.beginBlock (256, split, sr);
            j.beginBlock (256, join, sr);
        }
        const StereoSample in { noise.next (0.5f), noise.next (0.5f) };
        StereoSample bands[3];
        SplitJoinNodes::processFxSplitV2 (s, in, split, sr, nullptr, true, bands);
        const auto y = SplitJoinNodes::processFxJoin (j, bands, join, sr, nullptr, true);
        worst = std::max ({ worst, (double) std::abs (y.left - in.left), (double) std::abs (y.right - in.right) });
        for (int k = 0; k < 3; ++k)
            bandLevel[k] = std::max (bandLevel[k], (double) std::abs (bands[k].left));
    }
    EXPECT_LT (worst, 1.0e-5);
    // Guards the reconstruction check, which would also pass if the whole input went through a
    // single band and the others stayed silent.
    for (double level : bandLevel)
        EXPECT_GT (level, 0.01);   // all three bands carry signal
}

TEST (FxSplitV2Test, BandGainsComeFromSlotsThreeToFive)
{
    // The three gains differ in kind: 2 shows there is no limit at unity, 0 removes the band, and
    // -1 turns its polarity. That is why the third comparison below adds the reference band
    // instead of subtracting it.
    auto split = makeNode (NodeType::FxSplitV2, { 300.0f, 3000.0f, 0.0f, 2.0f, 0.0f, -1.0f });
    split.fxs_mode = 3;
    NodeProcessor s;
    s.prepareForRecord (split, sr, 256);
    FxSplitCrossover reference;
    reference.prepare (sr);
    test::NoiseSource noise;
    double worst = 0.0;
    for (int i = 0; i < 1024; ++i)
    {
        if (i % 256 == 0)
            s.beginBlock (256, split, sr);
        reference.setFrequencies (300.0f, 3000.0f);   // type 38 glides per sample
        const float x = noise.next (0.5f);
        StereoSample out[3];
        SplitJoinNodes::processFxSplitV2 (s, { x, x }, split, sr, nullptr, true, out);
        const auto b = reference.split (x, x, 3);
        worst = std::max ({ worst, (double) std::abs (out[0].left - 2.0f * b.left[0]), (double) std::abs (out[1].left),
                            (double) std::abs (out[2].left + b.left[2]) });
    }
    EXPECT_LT (worst, 1.0e-6);
}

TEST (FxJoinTest, SolosMutesModesAndTrim)
{
    const StereoSample x[3] { { 0.1f, 0.3f }, { 0.2f, -0.4f }, { 0.05f, 0.07f } };
    struct Case
    {
        const char* name;
        int mode;
        float p0, p1;
        bool mute[3];
        bool solo[3];
        StereoSample expect;
    };
    const float half = std::pow (10.0f, -6.0f / 20.0f);
    // With the inputs above, the plain sum is 0.1 + 0.2 + 0.05 = 0.35 on the left and 0.3 - 0.4 +
    // 0.07 = -0.03 on the right. Slot 1 is the trim in dB. At -100 it must mean silence: a mere
    // conversion to 0.00001 would leave 3.5e-6 on the left, more than the tolerance of 1.0e-6.
    const Case cases[] = {
        { "sum", 0, 0.0f, 0.0f, {}, {}, { 0.35f, -0.03f } },
        { "solo 1 only", 0, 0.0f, 0.0f, { false, true, false }, { false, true, false }, { 0.2f, -0.4f } },
        { "mute 2", 0, 0.0f, 0.0f, { false, false, true }, {}, { 0.3f, -0.1f } },
        { "mid/side, width from the field", 1, 0.0f, 0.0f, {}, {}, {} },
        { "trim -6 dB", 0, 0.0f, -6.0f, {}, {}, { 0.35f * half, -0.03f * half } },
        { "trim at -100 is silent", 0, 0.0f, -100.0f, {}, {}, { 0.0f, 0.0f } },
    };
    for (const auto& c : cases)
    {
        auto record = makeNode (NodeType::FxJoin, { c.p0, c.p1 });
        record.fxj_mode = static_cast<uint8_t> (c.mode);
        for (int k = 0; k < 3; ++k)
        {
            record.fxj_mute[k] = c.mute[k];
            record.fxj_solo[k] = c.solo[k];
        }
        StereoSample expect = c.expect;
        if (c.mode == 1)
        {
            // Width falls back to the field (1): mid of input 0 plus/minus side of input 1.
            const float mid = (x[0].left + x[0].right) * 0.5f, side = (x[1].left + x[1].right) * 0.5f;
            // Mid is (0.1 + 0.3) / 2 = 0.2 and side is (0.2 - 0.4) / 2 = -0.1, so 0.1 is expected
            // on the left and 0.3 on the right. The third input has no part in this mode.
            expect = { mid + side, mid - side };
        }
        NodeProcessor j;
        j.beginBlock (1, record, sr);
        const auto y = SplitJoinNodes::processFxJoin (j, x, record, sr, nullptr, true);
        EXPECT_NEAR (y.left, expect.left, 1.0e-6) << c.name;
        EXPECT_NEAR (y.right, expect.right, 1.0e-6) << c.name;
    }

    // Mode 1 with width 0 (record field, slot 0 not positive): both channels carry input 0's mono sum.
    auto record = makeNode (NodeType::FxJoin, { 0.0f, 0.0f });
    record.fxj_mode = 1;
    record.fxj_msWidth = 0.0f;
    NodeProcessor j;
    j.beginBlock (1, record, sr);
    const auto y = SplitJoinNodes::processFxJoin (j, x, record, sr, nullptr, true);
    EXPECT_FLOAT_EQ (y.left, 0.2f);
    EXPECT_FLOAT_EQ (y.right, 0.2f);
}

//==============================================================================================
// Stereo Splitter (43)

TEST (StereoSplitterTest, OutputsCarryLeftAndRightWithTheHardPanGate)
{
    // Slot 0 is the pan of output 0 and slot 1 that of output 1, here hard left and hard right.
    const auto record = makeNode (NodeType::StereoSplitter, { -1.0f, 1.0f });
    NodeProcessor p;
    p.prepareForRecord (record, sr, 256);
    p.beginBlock (256, record, sr);
    double leftOf0 = 0.0, rightOf0 = 0.0, leftOf1 = 0.0, rightOf1 = 0.0;
    const auto tone = test::sine (440.0, sr, 256, 0.5);
    for (float v : tone)
    {
        // The third output starts at 1 so that the zeros expected below prove that the node writes
        // it, rather than leaving it as it was.
        StereoSample out[3] { {}, {}, { 1.0f, 1.0f } };
        SplitJoinNodes::processStereoSplitter (p, { v, v }, record, sr, nullptr, true, out);
        leftOf0 = std::max (leftOf0, (double) std::abs (out[0].left));
        rightOf0 = std::max (rightOf0, (double) std::abs (out[0].right));
        leftOf1 = std::max (leftOf1, (double) std::abs (out[1].left));
        rightOf1 = std::max (rightOf1, (double) std::abs (out[1].right));
        EXPECT_EQ (out[2].left, 0.0f);
        EXPECT_EQ (out[2].right, 0.0f);
    }
    // 256 samples hold more than two periods of 440 Hz, so the crest of 0.5 is met to within the
    // spacing of the samples, which the tolerance covers.
    EXPECT_NEAR (leftOf0, 0.5, 1.0e-3);   // output 0 is the left side
    EXPECT_EQ (rightOf0, 0.0);            // exactly silent at hard left
    EXPECT_EQ (leftOf1, 0.0);             // exactly silent at hard right
    EXPECT_NEAR (rightOf1, 0.5, 1.0e-3);

    // Back inside +-0.999: the right channel of output 0 returns with a 2 ms rise.
    const auto centred = makeNode (NodeType::StereoSplitter, { 0.0f, 1.0f });
    // The processor is not prepared again, so the move starts from the closed gate of the
    // hard-left setting. Preparing here could hide the rise that the first sample is meant to
    // show.
    p.beginBlock (256, centred, sr);
    StereoSample out[3];
    SplitJoinNodes::processStereoSplitter (p, { 0.5f, 0.5f }, centred, sr, nullptr, true, out);
    const float first = out[0].right;
    // 960 samples are 20 ms, ten times the rise, so the gate is open by the end.
    for (int i = 0; i < 960; ++i)
        SplitJoinNodes::processStereoSplitter (p, { 0.5f, 0.5f }, centred, sr, nullptr, true, out);
    EXPECT_LT (first, 0.1f);
    EXPECT_GT (out[0].right, 0.3f);
}

//==============================================================================================
// Real time

TEST (SplitJoinRealtimeTest, ProcessingAllocatesNothing)
{
    SplitRack rack;
    rack.nodeCount[0] = 2;
    rack.branches[0][0] = makeNode (NodeType::Delay, { 0.3f, 0.4f, 0.5f });
    rack.branches[0][1] = makeNode (NodeType::ReverbK);
    rack.nodeCount[2] = 1;
    rack.branches[2][0] = makeNode (NodeType::Gain, { 0.7f });
    auto split = makeSyncedSplit (rack);
    const auto splitRecord = makeSplit (3);

    auto v2Record = makeNode (NodeType::FxSplitV2, { 300.0f, 3000.0f, 0.0f, 1.0f, 1.0f, 1.0f });
    v2Record.fxs_mode = 3;
    const auto joinRecord = makeNode (NodeType::FxJoin, { 0.0f, 0.0f });
    const auto splitterRecord = makeNode (NodeType::StereoSplitter, { -0.5f, 0.5f });
    NodeProcessor v2, join, splitter;
    v2.prepareForRecord (v2Record, sr, 256);
    join.prepareForRecord (joinRecord, sr, 256);
    splitter.prepareForRecord (splitterRecord, sr, 256);

    test::NoiseSource noise;
    // Counting starts after syncing and preparing, which may allocate. From here on there are only
    // block and sample calls, for one second of sound that runs through the split, the v2 split,
    // the join and the stereo splitter in turn.
    test::ScopedAllocationCounter allocations;
    for (int i = 0; i < 48000; ++i)
    {
        if (i % 256 == 0)
        {
            split->beginBlock (256, splitRecord, sr);
            v2.beginBlock (256, v2Record, sr);
            join.beginBlock (256, joinRecord, sr);
            splitter.beginBlock (256, splitterRecord, sr);
        }
        const StereoSample in { noise.next (0.5f), noise.next (0.5f) };
        const auto y = split->processSample (in, splitRecord, sr, nullptr, true);
        StereoSample bands[3], sides[3];
        SplitJoinNodes::processFxSplitV2 (v2, y, v2Record, sr, nullptr, true, bands);
        const auto z = SplitJoinNodes::processFxJoin (join, bands, joinRecord, sr, nullptr, true);
        SplitJoinNodes::processStereoSplitter (splitter, z, splitterRecord, sr, nullptr, true, sides);
        ASSERT_TRUE (std::isfinite (sides[0].left) && std::isfinite (sides[1].right));
    }
    EXPECT_EQ (allocations.count(), 0u);
    EXPECT_TRUE (split->isRinging (splitRecord));   // the Reverb - K tail in branch 0
}
} // namespace lumivarex
