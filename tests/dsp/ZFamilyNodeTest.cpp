/*
 * Runs the equalizer, maximizer, compressor and limiter through the node processor that hosts them
 * and checks the behaviour an audio host relies on: no allocation while processing, finite output
 * over long runs, pass-through when unprepared or disabled, and correct reset and move. A record
 * describes the node; the processor must be prepared for it before blocks have an effect, and
 * later setting changes travel in the record passed with each block. Buffers are processed in
 * place, so tests refill them between runs.
 */
#include "dsp/LookaheadMaximizer.h"
#include "dsp/NodeProcessor.h"
#include "dsp/ParametricEqualizer.h"
#include "dsp/VintageCompressorEngine.h"
#include "dsp/VintageLimiterEngine.h"
#include "dsp/ModShapes.h"
#include "support/AllocationCounter.h"
#include "support/SignalAnalysis.h"
#include "dsp/NodeTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <utility>

namespace lumivarex::test
{
namespace
{
constexpr double sr = 48000.0;
// The tests loop over this list, so a type added here also needs a case in busyNode to get
// settings beyond the defaults.
const int zTypes[] = { NodeType::EqualizerZ, NodeType::MaximizerZ, NodeType::VintageCompressorZ, NodeType::VintageLimiterZ };

/** A node of each type with busy settings: every stage switched on, knob modulation on slot 0,
    and for the equalizer dynamic, saturated, mid/side bands with a band modulation. */
NodeRecord busyNode (int type, bool modulated, int modulatedSlot = 0)
{
    NodeRecord r = makeNode (type);
    switch (type)
    {
        case NodeType::EqualizerZ:
            r.channelMode = 1;
            // The count is set before the bands are filled, and the loop below must stay within
            // it.
            r.setBandCount (8);
            for (int i = 0; i < 8; ++i)
            {
                auto& b = r.bands[i];
                b.enabled = true;
                // Steps of three spread the bands over shapes 0 to 21 instead of testing one shape
                // eight times.
                b.shape = i * 3;
                // Squares spread the bands from 80 Hz to 5120 Hz (80 * 8 * 8).
                b.freqHz = 80.0f * static_cast<float> (i + 1) * static_cast<float> (i + 1);
                b.gainDb = i % 2 ? 9.0f : -9.0f;
                b.q = 2.0f;
                b.route = i % 3;
                // Bands 0, 2, 4 and 6 are dynamic and band 3 saturates, so no band does both.
                b.dynamicEnable = i % 2 == 0;
                b.saturationEnable = i == 3;
                b.saturationAmount = 0.6f;
                b.saturationAsymmetry = 0.4f;
            }
            r.p[0] = 120.0f;
            // Band 2 is one of the dynamic ones, so its modulation runs together with its own
            // level-driven gain.
            r.bandKnobMods[0].bandIdx = 2;
            r.bandKnobMods[0].field = 8;
            r.bandKnobMods[0].settings = makeCurve ({ { 0, 0 }, { 50, 100 }, { 100, 0 } }, KnobModSettings::typeLfo, 0.8f, 50.0f);
            r.setBandKnobModCount (1);
            break;
        case NodeType::MaximizerZ:
            r.mz_mode = 3;
            r.mz_spectralStyle = 2;
            r.mz_transientEnabled = r.mz_softClipEnabled = r.mz_dcFilterEnabled = true;
            r.mz_transientAmount = 50.0f;
            r.mz_softClipMix = 50.0f;
            r.mz_outputGainDb = 3.0f;
            break;
        case NodeType::VintageCompressorZ:
            r.vz_autoGainEnabled = r.vz_softSaturation = true;
            r.vz_thresholdLinked = false;
            r.vz_kneeMode = 2;
            break;
        case NodeType::VintageLimiterZ:
            r.vlz_mode = 2;
            r.vlz_dcFilterEnabled = true;
            r.vlz_character = 40.0f;
            break;
        default:
            break;
    }
    // The slot is a parameter because each type maps its slots to different knobs, and a test may
    // need a particular one moving.
    if (modulated)
        r.paramMods[modulatedSlot] = makeCurve ({ { 0, 30 }, { 50, 100 }, { 100, 30 } }, KnobModSettings::typeLfo, 0.7f, 40.0f);
    return r;
}

// Overwrites both buffers; r must be at least as long as l, since only the length of l is checked.
void fillNoise (NoiseSource& noise, std::vector<float>& l, std::vector<float>& r, float amplitude)
{
    for (size_t i = 0; i < l.size(); ++i)
    {
        l[i] = noise.next (amplitude);
        r[i] = noise.next (amplitude);
    }
}
} // namespace

TEST (ZFamilyNodeTest, ProcessingAllocatesNothing)
{
    // Called before any counter exists, so that set-up work done on first use is not charged to
    // processing.
    getShapeMorphTables();
    for (int type : zTypes)
        for (bool modulated : { false, true })
        {
            auto proc = makeProcessor();
            // The limiter's slot 2 is its character, whose changes reconfigure the gain smoothers.
            NodeRecord r = busyNode (type, modulated, type == NodeType::VintageLimiterZ ? 2 : 0);
            // Preparation may allocate, so it comes before the counter, as do the buffers and the
            // noise source.
            proc->prepareForRecord (r, sr, 256);
            std::vector<float> l (256), rr (256);
            NoiseSource noise;
            // Counting starts here. Whatever is added below this line must not allocate itself, or
            // the test fails for the wrong reason.
            ScopedAllocationCounter counter;
            for (int block = 0; block < 40; ++block)
            {
                // Settings change between blocks: band redesigns, new character, new detector.
                r.bands[block % 8].gainDb = static_cast<float> (block % 7) - 3.0f;
                // Runs from 0 to 39, one step per block, so the limiter gets a new character for
                // each of the 40 blocks. Other types simply carry the field along.
                r.vlz_character = static_cast<float> (block);
                r.vz_b[1].freqHz = 500.0f + 10.0f * static_cast<float> (block);
                fillNoise (noise, l, rr, 0.8f);
                runBlocks (*proc, r, sr, l, rr);
            }
            // Reset and the first block after it are counted too, since neither may allocate.
            proc->reset();
            runBlocks (*proc, r, sr, l, rr);
            EXPECT_EQ (counter.count(), 0u) << "type " << type << (modulated ? " modulated" : "");
        }
}

TEST (ZFamilyNodeTest, SixtySecondsOfNoiseStayFinite)
{
    getShapeMorphTables();
    for (int type : zTypes)
    {
        auto proc = makeProcessor();
        const NodeRecord r = busyNode (type, true);   // slot 0: threshold, boost/flatten
        proc->prepareForRecord (r, sr, 512);
        std::vector<float> l (512), rr (512);
        NoiseSource noise (static_cast<uint32_t> (type) * 17u);
        double lastRms = 0.0;
        // 60 * 48000 / 512 gives 5625 blocks.
        for (int block = 0; block < static_cast<int> (60.0 * sr / 512.0); ++block)
        {
            // Loud and nearly silent stretches of 100 blocks, about 1.07 s each, alternate so that
            // envelopes and filters decay towards tiny values and are then hit again.
            fillNoise (noise, l, rr, block % 200 < 100 ? 2.0f : 0.001f);
            runBlocks (*proc, r, sr, l, rr, 512);
            const auto checkL = checkSamples (l);
            const auto checkR = checkSamples (rr);
            // Checked after each block, so a failure names the first block that went bad.
            ASSERT_TRUE (checkL.clean() && checkR.clean()) << "type " << type << " block " << block;
            lastRms = rms (l);
        }
        // The last block is number 5624, and 5624 % 200 = 24 puts it in a loud stretch, so a
        // silent result would mean the node has died.
        EXPECT_GT (lastRms, 0.0) << type;
    }
}

TEST (ZFamilyNodeTest, UnpreparedPassesPreparedRunsResetAndMove)
{
    for (int type : zTypes)
    {
        NodeRecord r = busyNode (type, false);
        // Low thresholds put the constant 0.5 input well into the range where the dynamics types
        // change it; otherwise the inequality checks below could prove nothing.
        r.mz_thresholdDb = -20.0f;
        r.vz_thresholdDb = -40.0f;
        r.vlz_thresholdDb = -20.0f;
        auto proc = makeProcessor();
        std::vector<float> l (512, 0.5f), rr (512, 0.5f);
        runBlocks (*proc, r, sr, l, rr);   // never prepared on the message thread: passes through
        EXPECT_EQ (l[300], 0.5f) << type;

        proc->prepareForRecord (r, sr, 512);
        // Readiness is tied to both the node type and the sample rate.
        EXPECT_TRUE (proc->isPreparedFor (type, sr));
        std::fill (l.begin(), l.end(), 0.5f);
        std::fill (rr.begin(), rr.end(), 0.5f);
        runBlocks (*proc, r, sr, l, rr);
        EXPECT_NE (l[500], 0.5f) << type;
        EXPECT_FALSE (proc->isRinging (r));

        // Moving hands the engines over; the source no longer counts as prepared.
        NodeProcessor moved (std::move (*proc));
        EXPECT_TRUE (moved.isPreparedFor (type, sr));
        EXPECT_FALSE (proc->isPreparedFor (type, sr));
        std::fill (l.begin(), l.end(), 0.5f);
        // The moved-from processor is used on purpose: it must act like an unprepared one and
        // return its input.
        runBlocks (*proc, r, sr, l, rr);
        EXPECT_EQ (l[100], 0.5f) << type;
        // Reset clears the running state but leaves the engines prepared, so the next run still
        // changes the signal.
        moved.reset();
        std::fill (l.begin(), l.end(), 0.5f);
        runBlocks (moved, r, sr, l, rr);
        EXPECT_NE (l[500], 0.5f) << type;
    }
    // Keeps the processor object itself small enough to move cheaply; large engine state has to
    // live behind pointers.
    EXPECT_LT (sizeof (NodeProcessor), 16u * 1024u);
}

TEST (ZFamilyNodeTest, DisabledNodePassesAndMetersAreReachable)
{
    NodeRecord r = busyNode (NodeType::VintageCompressorZ, false);
    auto proc = makeProcessor();
    proc->prepareForRecord (r, sr, 256);
    auto l = sine (1000.0, sr, 4800, 0.4), rr = sine (1000.0, sr, 4800, 0.2);
    runBlocks (*proc, r, sr, l, rr);
    // An assertion, not an expectation, because the lines below dereference the pointer.
    ASSERT_NE (proc->zEngines.compressor, nullptr);
    // At 1 kHz a new peak arrives after 24 samples. With a decay of 0.99994 per sample the meter
    // falls by at most about 0.0006 in between, inside the tolerance.
    EXPECT_NEAR (proc->zEngines.compressor->getInputPeakLeft(), 0.4f, 1e-3);
    EXPECT_GT (proc->zEngines.compressor->getGainReductionDb(), 0.0f);

    // Only the record changes; the processor stays prepared, so pass-through here is due to the
    // enabled flag alone.
    r.enabled = false;
    std::vector<float> l2 (256, 0.4f), r2 (256, 0.2f);
    runBlocks (*proc, r, sr, l2, r2);
    EXPECT_EQ (l2[10], 0.4f);
}
} // namespace lumivarex::test
