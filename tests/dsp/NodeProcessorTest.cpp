/*
 * Runs node processors through whole blocks and single samples and checks what they put out, keep
 * and allocate. A test usually builds a record, prepares a processor for it at a given rate and
 * block size, and then processes buffers in place, so inputs needed later are copied first. The
 * sample path needs beginBlock before each block to match the block path. Other tests follow the
 * delay's tail, long noise at extreme settings, rate changes, moves, and the heap storage of the
 * delay and chorus lines.
 */
#include "dsp/NodeProcessor.h"
#include "graph/DisplayBlock.h"
#include "dsp/ModShapes.h"
#include "support/AllocationCounter.h"
#include "support/SignalAnalysis.h"
#include "dsp/NodeTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace lumivarex::test
{
namespace
{
constexpr double sr = 48000.0;

/** Typical settings of each classic type, with an LFO moving slot 0 so the modulation path runs too. */
NodeRecord typicalNode (int type, bool modulated)
{
    NodeRecord r;
    switch (type)
    {
        case NodeType::Gain:         r = makeNode (type, { 0.8f }); break;
        case NodeType::Filter:       r = makeNode (type, { 1200.0f, 0.0f, 0.0f }); break;
        case NodeType::WaveShaper:   r = makeNode (type, { 0.4f }); break;
        case NodeType::Panner:       r = makeNode (type, { 0.3f }); break;
        case NodeType::Compressor:   r = makeNode (type, { -18.0f, 4.0f, 0.01f, 0.1f }); break;
        case NodeType::Oscilloscope: r = makeNode (type); break;
        case NodeType::Delay:        r = makeNode (type, { 120.0f, 0.4f, 0.5f }); break;
        case NodeType::Distortion:   r = makeNode (type, { 8.0f, 0.7f }); break;
        case NodeType::Chorus:       r = makeNode (type, { 1.5f, 0.6f, 0.5f }); break;
        // Reached by the allocation test, which walks through every node type and not only the
        // classic ones.
        default:                     r = makeNode (type, { 0.5f, 0.5f, 0.5f }); break;
    }
    if (modulated)
        r.paramMods[0] = makeCurve ({ { 0.0f, 20.0f }, { 50.0f, 100.0f }, { 100.0f, 20.0f } }, KnobModSettings::typeLfo, 0.7f, 37.0f);
    return r;
}

const int classicTypes[] = { NodeType::Gain, NodeType::Filter, NodeType::WaveShaper, NodeType::Panner,
                             NodeType::Compressor, NodeType::Oscilloscope, NodeType::Delay,
                             NodeType::Distortion, NodeType::Chorus };

// ---------------------------------------------------------------------------------------------

TEST (NodeProcessorPathsTest, BlockAndSamplePathsGiveSameOutput)
{
    for (int type : classicTypes)
        for (bool modulated : { false, true })
        {
            const auto record = typicalNode (type, modulated);
            auto byBlock = makeProcessor();
            auto bySample = makeProcessor();
            // 9000 samples in blocks of 333 leave a last block of 9, so a block shorter than the
            // prepared size is covered too.
            byBlock->prepareForRecord (record, sr, 333);
            bySample->prepareForRecord (record, sr, 333);
            NoiseSource noise;
            std::vector<float> left (9000), right (9000);
            for (size_t i = 0; i < left.size(); ++i)
            {
                left[i] = noise.next (0.6f);
                // Silencing one channel for samples 3000 to 5999 makes the left and right states
                // drift apart, which shows up any mix-up between the channels.
                right[i] = (i / 3000) == 1 ? 0.0f : noise.next (0.4f);   // a silent stretch on the right
            }
            auto outL = left, outR = right;
            const float phases[8] { 0.1f, 0.2f, 0.3f, 0.4f, 0.5f, 0.6f, 0.7f, 0.8f };
            runBlocks (*byBlock, record, sr, outL, outR, 333, phases, true);

            for (size_t start = 0; start < left.size(); start += 333)
            {
                const auto n = std::min<size_t> (333, left.size() - start);
                // Block boundaries must fall where runBlocks puts them, because work done once per
                // block would otherwise happen at different samples on the two paths.
                bySample->beginBlock (static_cast<int> (n), record, sr);
                for (size_t i = start; i < start + n; ++i)
                {
                    const auto out = bySample->processSample ({ left[i], right[i] }, record, sr, phases, true);
                    // The comparison is exact, so both paths must do the same arithmetic in the
                    // same order. A change to one of them has to be carried over to the other.
                    ASSERT_EQ (out.left, outL[i]) << type << " sample " << i;
                    ASSERT_EQ (out.right, outR[i]) << type << " sample " << i;
                }
            }
            // Two silent paths would also agree, so the output must have some level.
            EXPECT_GT (rms (outL), 0.01) << type;
        }
}

// ---------------------------------------------------------------------------------------------

TEST (NodeProcessorTailTest, DelayRingsAfterInputStopsThenReportsSilence)
{
    auto proc = makeProcessor();
    const auto record = makeNode (NodeType::Delay, { 200.0f, 0.6f, 0.8f });
    proc->prepareForRecord (record, sr, 256);
    NoiseSource noise;
    // Both lengths are multiples of 256: the noise stops after 24064 samples, about 0.5 s, and the
    // total is 1500 blocks. The loop can therefore always pass a full block, and one block ends
    // exactly where the input stops.
    const size_t playing = 256 * 94, total = static_cast<size_t> (8 * sr);
    std::vector<float> left (total, 0.0f), right (total, 0.0f);
    for (size_t i = 0; i < playing; ++i)
        left[i] = right[i] = noise.next (0.5f);

    bool ringingAtStop = false;
    double lastRinging = 0.0;
    for (size_t start = 0; start < total; start += 256)
    {
        proc->processBlock (left.data() + start, right.data() + start, 256, record, sr, nullptr, true);
        if (start + 256 == playing)
            ringingAtStop = proc->isRinging (record);
        // Ends up as the time, in seconds, at the end of the last block that still reported a
        // tail.
        if (proc->isRinging (record))
            lastRinging = static_cast<double> (start + 256) / sr;
    }

    EXPECT_TRUE (ringingAtStop);
    // The repeats go on after the input stops: 200 ms later the first repeat of the last input.
    EXPECT_GT (rms (left.data() + playing, 9600), 0.05);
    // Gate release (250 ms) closes the output within about 2 s; the tail level follows it down.
    EXPECT_GT (lastRinging, 0.7);
    // The input stops at about 0.5 s and the delay is 0.2 s, so ringing has to outlast the first
    // repeat. The upper bound of 5 s is also where the silence check below starts.
    EXPECT_LT (lastRinging, 5.0);
    EXPECT_FALSE (proc->isRinging (record));
    EXPECT_LT (peak (left.data() + static_cast<size_t> (5 * sr), static_cast<size_t> (3 * sr)), 1e-6);

    // Types without a tail never report one.
    auto gain = makeProcessor();
    const auto gainRecord = makeNode (NodeType::Gain, { 1.0f });
    std::vector<float> l (512, 0.5f), r (512, 0.5f);
    runBlocks (*gain, gainRecord, sr, l, r);
    EXPECT_FALSE (gain->isRinging (gainRecord));
}

// ---------------------------------------------------------------------------------------------

TEST (NodeProcessorAllocationTest, PreparedNodesProcessWithoutAllocating)
{
    // This call is made before counting starts, because the first use of the tables builds them.
    getShapeMorphTables();   // the process-wide shape tables are built off the audio path
    auto ring = std::make_unique<NodeMeterRing>();
    auto scope = std::make_unique<ScopeTapBuffer>();
    std::vector<float> left (512), right (512);
    NoiseSource noise;

    for (int type = 0; type < numNodeTypes; ++type)
    {
        auto record = typicalNode (type, type % 2 == 0);
        record.scopeRing = scope.get();
        auto proc = makeProcessor();
        proc->setMeterRing (ring.get());
        proc->prepareForRecord (record, sr, 512);
        const float phases[8] {};
        const int32_t notes[3] { 60, 64, 67 };

        // Counting begins once the processor is made, connected and prepared, since those steps
        // may allocate. Everything after it, including the reset and the cache invalidation, must
        // leave the count at 0.
        ScopedAllocationCounter counter;
        for (int block = 0; block < 20; ++block)
        {
            for (size_t i = 0; i < left.size(); ++i)
                left[i] = right[i] = noise.next (0.5f);
            proc->setHeldNotes (notes, 3);
            proc->processBlock (left.data(), right.data(), 512, record, sr, phases, true);
            // Switches the same processor to the sample path within each round, without phases, so
            // that changing between the paths is covered as well.
            proc->beginBlock (64, record, sr);
            for (int i = 0; i < 64; ++i)
                proc->processSample ({ left[static_cast<size_t> (i)], 0.1f }, record, sr, nullptr, false);
            (void) proc->isRinging (record);
        }
        proc->reset();
        proc->invalidateParameterCache();
        EXPECT_EQ (counter.count(), 0u) << "type " << type;
    }
}

TEST (NodeProcessorAllocationTest, CounterSeesAllocations)
{
    // Proves that the counter notices an allocation; otherwise the zero counts in the other tests
    // would mean nothing.
    ScopedAllocationCounter counter;
    auto p = std::make_unique<int> (3);
    EXPECT_EQ (counter.count(), 1u);
}

// ---------------------------------------------------------------------------------------------

SampleCheck checkState (const NodeProcessor& p)
{
    // Gathers the values carried from one sample to the next, including both lines. A NaN or
    // denormal can sit there while the output still looks normal, and would come back in later
    // blocks.
    std::vector<float> state { p.filterState, p.compEnvelope, p.compGain, p.gateEnvelope[0], p.gateEnvelope[1],
                               p.panGate[0], p.panGate[1], p.delayTimeMs, p.chorusDepth, p.chorusPhase };
    for (int i = 0; i < 8; ++i)
    {
        state.push_back (p.slots.params[i]);
        state.push_back (p.slots.smoothed[i]);
    }
    state.insert (state.end(), p.delayLine.begin(), p.delayLine.end());
    state.insert (state.end(), p.chorusLine.begin(), p.chorusLine.end());
    return checkSamples (state);
}

TEST (NodeProcessorHygieneTest, SixtySecondsOfNoiseAtExtremeSettings)
{
    // A modWeight of 0 leaves the record without modulation; other values are passed to the LFO
    // curve on slot 0.
    struct Case { int type; std::initializer_list<float> params; float modWeight; };
    const Case cases[] = {
        { NodeType::Gain, { 1000.0f }, 3.0f },
        { NodeType::Gain, { 1.0e-6f }, 0.0f },
        { NodeType::Filter, { 1.0e9f, 0.0f, 0.0f }, 0.0f },
        { NodeType::Filter, { -100.0f, 0.0f, 1.0f }, 0.0f },
        { NodeType::Filter, { 19000.0f, 0.0f, 2.0f }, 5.0f },
        { NodeType::WaveShaper, { 1000.0f }, 0.0f },
        { NodeType::WaveShaper, { -1.0f / 9.0f }, 0.0f },
        { NodeType::Panner, { -1.0f }, 0.0f },
        { NodeType::Panner, { 0.999f }, 4.0f },
        { NodeType::Compressor, { -90.0f, 1000.0f, 0.0f, 0.0f }, 0.0f },
        { NodeType::Compressor, { 30.0f, -5.0f, 100.0f, 100.0f }, 0.0f },
        { NodeType::Oscilloscope, {}, 0.0f },
        { NodeType::Delay, { 1.0e6f, 5.0f, 10.0f }, 0.0f },
        { NodeType::Delay, { 0.0f, 0.95f, 1.0f }, 2.0f },
        { NodeType::Distortion, { 1.0e6f, 2.0f }, 0.0f },
        { NodeType::Distortion, { -5.0f, -1.0f }, 0.0f },
        { NodeType::Chorus, { 1000.0f, 10.0f, 1.0f }, 0.0f },
        { NodeType::Chorus, { 0.0f, 1.0f, 1.0f }, 3.0f },
    };

    auto ring = std::make_unique<NodeMeterRing>();
    for (const auto& c : cases)
    {
        auto record = makeNode (c.type, c.params);
        if (c.modWeight != 0.0f)
            record.paramMods[0] = makeCurve ({ { 0.0f, 0.0f }, { 50.0f, 100.0f }, { 100.0f, 0.0f } },
                                             KnobModSettings::typeLfo, c.modWeight, 13.0f);
        auto proc = makeProcessor();
        proc->setMeterRing (ring.get());
        proc->prepareForRecord (record, sr, 512);
        // The seed depends only on the type, so a failure can be repeated and cases of the same
        // type hear the same noise.
        NoiseSource noise (static_cast<uint32_t> (c.type) * 77u + 1u);
        std::vector<float> left (512), right (512);
        SampleCheck total;
        // 60 s of noise is 5625 blocks and the 20 s of silence after it is 1875. The silence
        // matters because decaying filters, envelopes and feedback shrink towards zero there,
        // which is where denormals appear.
        const int noiseBlocks = static_cast<int> (60.0 * sr / 512.0);
        const int silentBlocks = static_cast<int> (20.0 * sr / 512.0);
        for (int block = 0; block < noiseBlocks + silentBlocks; ++block)
        {
            for (size_t i = 0; i < 512; ++i)
            {
                left[i] = block < noiseBlocks ? noise.next() : 0.0f;
                right[i] = block < noiseBlocks ? noise.next() : 0.0f;
            }
            proc->processBlock (left.data(), right.data(), 512, record, sr, nullptr, true);
            const auto l = checkSamples (left), r = checkSamples (right);
            total.nans += l.nans + r.nans;
            total.infinities += l.infinities + r.infinities;
            total.denormals += l.denormals + r.denormals;
        }
        EXPECT_TRUE (total.clean()) << "type " << c.type << ": " << total.nans << " NaN, " << total.infinities
                                    << " inf, " << total.denormals << " denormal outputs";
        // Checked after the silent stretch, when the decaying state has had 20 s to settle.
        EXPECT_TRUE (checkState (*proc).clean()) << "type " << c.type << " state";
        EXPECT_GE (ring->peak.load(), 0.0f);
        EXPECT_TRUE (std::isfinite (ring->peak.load()));
        EXPECT_FALSE (std::fpclassify (ring->peak.load()) == FP_SUBNORMAL);
    }
}

// ---------------------------------------------------------------------------------------------

TEST (NodeProcessorRateTest, NewHostRateRetunesClassicAndSmoothing)
{
    auto proc = makeProcessor();
    const auto record = makeNode (NodeType::Delay, { 10.0f, 0.0f, 1.0f });
    proc->prepareForRecord (record, 48000.0, 512);
    std::vector<float> left (2000, 0.0f), right (2000, 0.0f);
    left[0] = right[0] = 1.0f;
    runBlocks (*proc, record, 48000.0, left, right);
    // 10 ms at 48 kHz is 480 samples. After the change to 96 kHz the same setting must put the
    // repeat at 960.
    EXPECT_NEAR (left[480], 1.0, 1e-5);

    // The host moves to 96 kHz: the voice resets its processors and prepares them again.
    proc->reset();
    proc->prepareForRecord (record, 96000.0, 512);
    // The buffers were processed in place and hold the first run's output, so they are cleared
    // before the new impulse.
    std::fill (left.begin(), left.end(), 0.0f);
    std::fill (right.begin(), right.end(), 0.0f);
    left[0] = right[0] = 1.0f;
    runBlocks (*proc, record, 96000.0, left, right);
    EXPECT_NEAR (left[960], 1.0, 1e-5);

    // 5 ms slot smoothing at 96 kHz: 480 samples move a step 63 %.
    EXPECT_NEAR (proc->slots.smoothCoeff, 1.0 - std::exp (-1.0 / 480.0), 1e-7);
    auto pan = makeProcessor();
    auto panRecord = makeNode (NodeType::Panner, { 0.0f });
    pan->beginBlock (1, panRecord, 48000.0);
    pan->processSample ({ 0.1f, 0.1f }, panRecord, 48000.0, nullptr, true);
    panRecord.p[0] = 1.0f;
    // Only the rate passed to beginBlock changes here, with no reset or preparation between. If
    // the 48 kHz coefficient were kept, 480 samples would be two time constants and the slot would
    // reach 0.865 instead of 0.632.
    pan->beginBlock (480, panRecord, 96000.0);
    for (int i = 0; i < 480; ++i)
        pan->processSample ({ 0.1f, 0.1f }, panRecord, 96000.0, nullptr, true);
    EXPECT_NEAR (pan->getSmoothedParams()[0], 1.0 - std::exp (-1.0), 1e-3);
}

TEST (NodeProcessorStateTest, HeldNotesAndMove)
{
    auto proc = makeProcessor();
    int32_t notes[20];
    for (int i = 0; i < 20; ++i)
        notes[i] = 40 + i;
    // Only the first 16 of the 20 notes are kept, so the last one stored is 40 + 15 = 55. A
    // negative count is treated as no notes, and the first note then reads -1.
    proc->setHeldNotes (notes, 20);
    EXPECT_EQ (proc->heldNoteCount, 16);
    EXPECT_EQ (proc->heldNotes[15], 55);
    EXPECT_EQ (proc->firstHeldNote, 40);
    EXPECT_TRUE (proc->hasHeldNotes);
    proc->setHeldNotes (notes, -1);
    EXPECT_EQ (proc->heldNoteCount, 0);
    EXPECT_EQ (proc->firstHeldNote, -1);
    EXPECT_FALSE (proc->hasHeldNotes);

    // A moved processor carries its lines and slots with it.
    const auto record = makeNode (NodeType::Delay, { 5.0f, 0.0f, 1.0f });
    proc->prepareForRecord (record, sr, 256);
    // 5 ms is 240 samples, so this run of 100 ends before the repeat is due. At the move the
    // impulse exists only in the delay line, with 140 samples still to go.
    std::vector<float> left (100, 0.0f), right (100, 0.0f);
    left[0] = right[0] = 1.0f;
    runBlocks (*proc, record, sr, left, right);
    auto moved = makeProcessor();
    *moved = std::move (*proc);
    std::vector<float> l2 (300, 0.0f), r2 (300, 0.0f);
    runBlocks (*moved, record, sr, l2, r2);
    EXPECT_NEAR (l2[140], 1.0, 1e-5);   // the impulse of the first run, 240 samples after it went in
}

TEST (NodeProcessorStateTest, ModulationActiveBeforeFirstBlock)
{
    auto proc = makeProcessor();
    EXPECT_TRUE (proc->modulationActive);
    auto record = makeNode (NodeType::Gain, { 1.0f });
    // A flat curve at 50 gives the same factor at any phase, so the gain of 1 comes out as 0.5
    // wherever the modulation starts.
    record.paramMods[0] = makeCurve ({ { 0.0f, 50.0f }, { 100.0f, 50.0f } });
    const auto out = proc->processSample ({ 1.0f, 1.0f }, record, sr, nullptr, true);
    EXPECT_NEAR (out.left, 0.5f, 1e-6);   // the modulation ran without a block start
}

// ---------------------------------------------------------------------------------------------

TEST (NodeProcessorLineStorageTest, LinesLiveOnTheHeapAndOnlyForTheirType)
{
    // Lines stored inside the object would far exceed this bound.
    EXPECT_LT (sizeof (NodeProcessor), 16u * 1024u);

    // Before preparation the Delay has no line and passes its input, as any engine not yet prepared.
    auto proc = makeProcessor();
    const auto record = makeNode (NodeType::Delay, { 10.01f, 0.0f, 1.0f });
    EXPECT_FALSE (proc->delayLine.isAllocated());
    EXPECT_FALSE (proc->isPreparedFor (NodeType::Delay, sr));
    std::vector<float> left (1000, 0.0f), right (1000, 0.0f);
    left[0] = right[0] = 1.0f;
    const auto unpreparedLeft = left;
    // Processing must not allocate a missing line by itself. The input passes through unchanged
    // until prepareForRecord has been called.
    runBlocks (*proc, record, sr, left, right);
    EXPECT_EQ (left, unpreparedLeft);
    EXPECT_FALSE (proc->delayLine.isAllocated());

    proc->prepareForRecord (record, sr, 512);
    ASSERT_TRUE (proc->delayLine.isAllocated());
    EXPECT_FALSE (proc->chorusLine.isAllocated());   // a Delay needs no Chorus line
    EXPECT_TRUE (proc->isPreparedFor (NodeType::Delay, sr));
    // Kept to compare addresses later, which shows whether the line was reallocated.
    const float* storage = proc->delayLine.begin();

    // The impulse arrives 10.01 ms x 48 kHz = 480.48 samples later, split linearly over 480 and 481.
    const double delaySamples = 10.01 * sr / 1000.0;
    // The fraction is 0.48, so sample 480 receives 0.52 of the impulse and sample 481 receives
    // 0.48.
    const auto whole = static_cast<size_t> (delaySamples);
    const double frac = delaySamples - static_cast<double> (whole);
    std::vector<float> l (2048, 0.0f), r (2048, 0.0f);
    l[0] = r[0] = 1.0f;
    {
        ScopedAllocationCounter counter;
        runBlocks (*proc, record, sr, l, r, 512);
        EXPECT_EQ (counter.count(), 0u);
    }
    EXPECT_NEAR (l[whole], 1.0 - frac, 2e-3);
    EXPECT_NEAR (l[whole + 1], frac, 2e-3);
    // Multiplying the RMS by the root of the length gives the root of the summed squares. That
    // must equal the direct impulse plus the two parts of one repeat, about 1.225, so any further
    // repeat or stray output would show.
    EXPECT_NEAR (rms (l) * std::sqrt (2048.0), std::sqrt (1.0 + (1.0 - frac) * (1.0 - frac) + frac * frac), 2e-3);

    // The reset silences the line without freeing it; moving hands the same storage over.
    proc->reset();
    EXPECT_EQ (proc->delayLine.begin(), storage);
    EXPECT_TRUE (std::all_of (proc->delayLine.begin(), proc->delayLine.end(), [] (float v) { return v == 0.0f; }));
    auto moved = makeProcessor();
    {
        ScopedAllocationCounter counter;
        *moved = std::move (*proc);
        EXPECT_EQ (counter.count(), 0u);
    }
    EXPECT_EQ (moved->delayLine.begin(), storage);
    // Readiness travels with the line, and it also survived the reset made before the move.
    EXPECT_TRUE (moved->isPreparedFor (NodeType::Delay, sr));
    EXPECT_FALSE (proc->isPreparedFor (NodeType::Delay, sr));   // the source lost its line with its readiness

    // Preparing at another rate keeps the line (its length does not depend on the rate).
    moved->prepareForRecord (record, 96000.0, 512);
    // Only the rate the processor is prepared for changes; the address must stay the same.
    EXPECT_EQ (moved->delayLine.begin(), storage);
    EXPECT_TRUE (moved->isPreparedFor (NodeType::Delay, 96000.0));
}
} // namespace
} // namespace lumivarex::test
