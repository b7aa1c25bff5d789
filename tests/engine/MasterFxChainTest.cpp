#include "engine/MasterFxChain.h"

#include "graph/DisplayBlock.h"
#include "graph/ScopeTapBuffer.h"
#include "graph/NodeFactories.h"
#include "graph/NodeType.h"
#include "model/ChainNodeEdits.h"
#include "support/AllocationCounter.h"
#include "support/NodeFamilies.h"
#include "support/SignalAnalysis.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <atomic>
#include <functional>
#include <random>
#include <set>
#include <string>
#include <vector>
#include <chrono>
#include <memory>
#include <thread>
#include <utility>

namespace lumivarex
{
namespace
{
constexpr double rate = 48000.0;
constexpr int blockSize = 256;

NodeRecord makeRecord (int type, std::initializer_list<float> params)
{
    NodeRecord r;
    r.type = type;
    int i = 0;
    for (float v : params)
        r.p[i++] = v;
    return r;
}

struct MasterFxFixture : ::testing::Test
{
    std::unique_ptr<MasterFxChain> chain = std::make_unique<MasterFxChain>();
    std::unique_ptr<MasterFxSlots> slots = std::make_unique<MasterFxSlots>();
    MasterFxChain::PhaseRows phases {};
    juce::AudioBuffer<float> buffer { 2, blockSize };

    void SetUp() override { chain->prepare (rate); }

    void setSlot (int i, const NodeRecord& record)
    {
        slots->slots[i] = record;
        slots->slotCount = std::max (slots->slotCount, i + 1);
        chain->processors[(size_t) i].prepareForRecord (record, rate, blockSize);   // as a commit does
    }

    void fill (float (*f) (int))
    {
        for (int i = 0; i < blockSize; ++i)
        {
            buffer.setSample (0, i, f (i));
            buffer.setSample (1, i, 0.5f * f (i));
        }
    }

    void run() { chain->process (buffer, *slots, phases, nullptr); }

    /** A fresh rack at caseRate holding only `record` (no engine left over from another case), and
        the same node in a processor of its own, to be run sample by sample beside it. */
    NodeProcessor rackOnly (const NodeRecord& record, double caseRate)
    {
        chain = std::make_unique<MasterFxChain>();
        chain->prepare (caseRate);
        *slots = MasterFxSlots {};
        slots->slots[0] = record;
        slots->slotCount = 1;
        chain->processors[0].prepareForRecord (record, caseRate, blockSize);   // as a commit does
        NodeProcessor unrested;
        unrested.prepareForRecord (record, caseRate, blockSize);
        unrested.reset();   // as the slot's processor is before its first block of a new type
        return unrested;
    }
};

float tone (int i) { return 0.4f * std::sin (0.03f * (float) i); }

// A knob envelope from the full value down to half of it within 20 ms, held there after.
KnobModSettings shortEnvelope()
{
    KnobModSettings m;
    m.enabled = true;
    m.type = KnobModSettings::typeEnvelope;
    m.intervalMs = 20.0f;
    m.setPointCount (2);
    m.points[0] = { 0.0f, 100.0f };
    m.points[1] = { 100.0f, 50.0f };
    m.shapeTab = KnobModSettings::shapeCustom;
    return m;
}

/** Holds the calling thread until `blocks` has grown by `more` (a minute at most, for a rack
    that stopped playing): run inside the work the rack must keep playing through. */
struct WaitForBlocks
{
    const std::atomic<int>& blocks;
    int more;
    bool reached = false;

    void operator()() noexcept
    {
        const int target = blocks.load() + more;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes (1);
        while (blocks.load() < target && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
        reached = blocks.load() >= target;
    }
};
float silence (int) { return 0.0f; }

TEST_F (MasterFxFixture, SlotsRunInOrderAndDisabledSlotsAreSkipped)
{
    auto off = makeRecord (NodeType::Gain, { 0.0f });
    off.enabled = false;   // would silence everything if it ran
    setSlot (0, makeRecord (NodeType::Gain, { 0.5f }));
    setSlot (1, off);
    setSlot (2, makeRecord (NodeType::Distortion, { 20.0f, 1.0f }));

    // Reference: the same two engines run one after the other on their own.
    NodeProcessor gain, drive;
    const auto& gainRecord = slots->slots[0];
    const auto& driveRecord = slots->slots[2];
    gain.prepareForRecord (gainRecord, rate, blockSize);
    drive.prepareForRecord (driveRecord, rate, blockSize);

    for (int block = 0; block < 3; ++block)
    {
        fill (tone);
        juce::AudioBuffer<float> expected (buffer);
        gain.processBlock (expected.getWritePointer (0), expected.getWritePointer (1), blockSize, gainRecord, rate, phases[0].data(), true);
        drive.processBlock (expected.getWritePointer (0), expected.getWritePointer (1), blockSize, driveRecord, rate, phases[2].data(), true);
        run();
        for (int i = 0; i < blockSize; ++i)
            ASSERT_FLOAT_EQ (buffer.getSample (0, i), expected.getSample (0, i)) << block << ":" << i;
    }
    EXPECT_GT (test::peak (buffer.getReadPointer (0), blockSize), 0.3);   // drive after gain, not silenced
    EXPECT_EQ (chain->preparedType[1], -1);                         // the disabled slot was never touched
}

TEST_F (MasterFxFixture, NothingToRunLeavesTheBufferBitIdentical)
{
    setSlot (0, makeRecord (NodeType::Gain, { 0.0f }));
    slots->slotCount = 0;
    fill (tone);
    const juce::AudioBuffer<float> before (buffer);
    run();
    for (int i = 0; i < blockSize; ++i)
        EXPECT_EQ (buffer.getSample (0, i), before.getSample (0, i));

    slots->slotCount = 1;
    juce::AudioBuffer<float> mono (1, blockSize);
    mono.copyFrom (0, 0, before, 0, 0, blockSize);
    chain->process (mono, *slots, phases, nullptr);
    EXPECT_EQ (mono.getSample (0, 9), before.getSample (0, 9));

    juce::AudioBuffer<float> empty (2, 0);
    chain->process (empty, *slots, phases, nullptr);   // no crash, nothing to do
    EXPECT_EQ (chain->preparedType[0], -1);
}

TEST_F (MasterFxFixture, TypeChangeResetsWhileDisablingKeepsTheEngineState)
{
    // Classic Delay, 5 ms (240 samples): the end of the first block's tone echoes in the third.
    const auto delay = makeRecord (NodeType::Delay, { 5.0f, 0.0f, 1.0f });
    auto echoAfter = [&] (bool changeType)
    {
        chain->prepare (rate);
        setSlot (0, delay);
        fill (tone);
        run();
        fill (silence);
        if (changeType)
            slots->slots[0].type = NodeType::Gain;
        else
            slots->slots[0].enabled = false;
        run();
        slots->slots[0] = delay;
        fill (silence);
        run();
        return test::peak (buffer.getReadPointer (0), blockSize);
    };

    EXPECT_GT (echoAfter (false), 0.01);    // paused, then continued with its line intact
    EXPECT_EQ (echoAfter (true), 0.0);     // the Gain block reset the processor
    EXPECT_EQ (chain->preparedType[0], NodeType::Delay);
}

// A reverb slot on the master bus: a burst, a long silence, then input again. Next to it the same
// engine runs sample by sample without ever pausing. The slot may stop computing only once the
// tail is inaudible for good, and must then sound as if it had never stopped.
// Every delay and reverb: once its tail has stayed below -120 dBFS on silent input for as long as
// its lines hold a sound, it gives exact zeros without computing them, and new input finds it as
// the silence left it.
TEST_F (MasterFxFixture, ASilentTailStopsComputingWithoutCuttingItAndResumesAsItsUnpausedRun)
{
    NodeRecord ruvorir;
    ruvorir.type = NodeType::RuvorirReverbG;
    const std::pair<const char*, NodeRecord> reverbs[] {
        { "Reverb - K", makeReverbKNode ({ 0.6f, 0.4f, 0.3f, 1.0f, 0.5f, 0.5f }) },
        { "Duzorirarove - G", makeModulatedFdnReverbGNode() },
        { "Reverb", makeReverbNode ({ 0.5f, 2.0f, 1.0f, 20.0f, 0.5f, 0.2f, 2.0f, 1.0f }) },
        { "Delay", makeDelayNode ({ 300.0f, 0.4f, 0.5f }) },
        { "Delay - K", makeDelayKNode ({ 0.3f, 0.0f, 6.0f, 0.4f, 0.0f, 0.0f, 0.0f, 0.5f }) },
        { "Twin Delay - G", makeTwinDelayGNode() },
        { "Zadizad Shimmer - G", makeShimmerGNode() },
        { "Rovivivid - G", makeNoiseTailReverbGNode() },
        { "Ruvorir Reverb - G", ruvorir },
        { "Psyche Delay - G", makePsycheDelayGNode() },
        { "Tape Echo - G", makeTapeEchoGNode() },
        { "Zadizad GR - G", makeCharacterDelayGNode() },
    };
    for (const auto& [name, record] : reverbs)
    {
        SCOPED_TRACE (name);
        chain->prepare (rate);
        *slots = MasterFxSlots {};
        setSlot (0, record);
        NodeProcessor unpaused;
        unpaused.prepareForRecord (record, rate, blockSize);
        unpaused.reset();   // as the slot's processor is before its first block of a new type

        constexpr int burstBlocks = (int) (0.25 * rate / blockSize);
        constexpr int maxSilentBlocks = (int) (60.0 * rate / blockSize);
        constexpr int resumedBlocks = (int) (0.5 * rate / blockSize);
        uint32_t noise = 2463534242u;
        const auto input = [&noise] (float* left, float* right, int i, bool sounding)
        {
            noise ^= noise << 13, noise ^= noise >> 17, noise ^= noise << 5;
            left[i] = sounding ? 0.5f * ((float) (noise >> 8) / 8388608.0f - 1.0f) : 0.0f;
            right[i] = sounding ? 0.3f * std::sin (0.05f * (float) i) : 0.0f;
        };

        int pausedBlocks = 0, silentBlocks = 0;
        double largestDropped = 0.0, largestResumedDifference = 0.0;
        juce::AudioBuffer<float> expected (2, blockSize);
        for (int block = 0;; ++block)
        {
            const bool silent = block >= burstBlocks && pausedBlocks < 20;
            const bool resumed = block >= burstBlocks && ! silent;
            if (silent && ++silentBlocks > maxSilentBlocks)
                break;
            for (int i = 0; i < blockSize; ++i)
                input (buffer.getWritePointer (0), buffer.getWritePointer (1), i, ! silent);
            expected.makeCopyOf (buffer);
            const int step = chain->getStepLength();   // the rack's per-block work runs at its steps
            for (int i = 0; i < blockSize; ++i)
            {
                if (i % step == 0)
                    unpaused.beginBlock (step, record, rate);
                const auto y = unpaused.processSample ({ expected.getSample (0, i), expected.getSample (1, i) }, record, rate,
                                                       phases[0].data(), true);
                expected.setSample (0, i, y.left);
                expected.setSample (1, i, y.right);
            }
            const bool wasPaused = chain->processors[0].isSkippingSilence();
            run();
            pausedBlocks += wasPaused && silent ? 1 : 0;
            // The slot pauses at one of its steps, which may lie inside the block.
            const bool pausesWithin = ! wasPaused && chain->processors[0].isSkippingSilence();

            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < blockSize; ++i)
                {
                    const float got = buffer.getSample (c, i), want = expected.getSample (c, i);
                    if (resumed)
                        largestResumedDifference = std::max (largestResumedDifference, (double) std::abs (got - want));
                    else if (wasPaused)
                    {
                        ASSERT_EQ (got, 0.0f);   // exact zeros while paused
                        largestDropped = std::max (largestDropped, (double) std::abs (want));
                    }
                    else if (pausesWithin && got == 0.0f)
                        largestDropped = std::max (largestDropped, (double) std::abs (want));
                    else
                        ASSERT_EQ (got, want) << "block " << block;   // unchanged until the pause
                }
            if (resumed && block - burstBlocks - silentBlocks >= resumedBlocks)
                break;
        }

        ASSERT_EQ (pausedBlocks, 20) << "the slot never stopped computing within 60 s of silence";
        EXPECT_GT (silentBlocks, 20 + (int) (0.05 * rate / blockSize));   // a tail first, then the pause
        EXPECT_LT (largestDropped, 1.0e-6);              // only what lies below -120 dBFS went unheard
        EXPECT_LT (largestResumedDifference, 1.0e-6);    // it carried on as a silent tail would have left it
        EXPECT_GT (test::peak (buffer.getReadPointer (0), blockSize), 0.01);   // and sounds again
    }
}

// Every rack node without a tail measure, at its defaults and at other settings, at 48 and 96 kHz: a burst, seconds
// of silence, then input again, next to the same node run sample by sample without ever resting.
// The slot's output must equal that run to the bit throughout, also when a setting moves while it
// rests; and the node types that can settle must stop computing once they have.
TEST_F (MasterFxFixture, AnIdleNodeRestsAndResumesToTheBit)
{
    const juce::ScopedNoDenormals noDenormals;   // as on the audio thread
    const std::set<int> mustRest { NodeType::EqualizerZ, NodeType::MaximizerZ, NodeType::VintageCompressorZ,
                                   NodeType::VintageLimiterZ, NodeType::ChorusK, NodeType::FlangerK,
                                   NodeType::HarmonicSynthesizerG, NodeType::MulhollandDriveG, NodeType::StereoK,
                                   NodeType::ThreeBandEqK, NodeType::CompressorK, NodeType::DynamicsK, NodeType::FilterK,
                                   NodeType::Gain, NodeType::Filter, NodeType::WaveShaper, NodeType::Panner,
                                   NodeType::Compressor, NodeType::Distortion, NodeType::DistortionK, NodeType::FaturatorK,
                                   NodeType::Chorus, NodeType::Oscilloscope, NodeType::HumanHarmony, NodeType::Harmonizer };

    struct Case
    {
        std::string name;
        NodeRecord record;
        std::function<void (NodeRecord&)> moveWhileResting;   // null: the settings stay
        bool neverSettles = false;   // its state keeps moving on silence: it must compute on
    };
    std::vector<Case> cases;
    for (int type = 0; type < numNodeTypes; ++type)
        if (isRackableNodeType (type) && type != NodeType::FxSplit && getNodeTypeHooks (type).tailLevel == nullptr)
            cases.push_back ({ std::string (nodeTypeName (type)) + " defaults", makeNewChainNode (type), {} });
    for (const auto& family : test::nodeFamilies())
        for (const auto& nodes : { family.nodes, test::withOtherSettings (family.nodes) })
            for (const auto& node : nodes)
                if (getNodeTypeHooks (node.type).tailLevel == nullptr)
                    cases.push_back ({ std::string (nodeTypeName (node.type)) + " " + family.name + (&nodes == &family.nodes ? "" : " other"),
                                       node, {} });
    {
        auto eq = makeEqualizerZNode();
        eq.channelMode = 1;
        eq.bands[1].gainDb = 9.0f;
        eq.bands[1].dynamicEnable = true;
        eq.bands[2].saturationEnable = true;
        eq.bands[2].saturationAmount = 0.5f;
        // A boosted band's double-precision states circle just above the smallest normal number
        // for ever, the output's sign of zero with them.
        cases.push_back ({ "Equalizer - Z boosted, mid/side, dynamic", eq, {}, true });
        eq = makeEqualizerZNode();
        eq.bands[2].dynamicEnable = true;
        cases.push_back ({ "Equalizer - Z dynamic", eq, [] (NodeRecord& r) { r.outputGainDb = -6.0f; } });
        auto maximizer = makeMaximizerZNode();
        maximizer.mz_mode = 2;
        maximizer.mz_transientEnabled = true;
        maximizer.mz_transientAmount = 50.0f;
        maximizer.mz_dcFilterEnabled = true;
        cases.push_back ({ "Maximizer - Z mode 2", maximizer, [] (NodeRecord& r) { r.p[0] -= 6.0f; } });
        maximizer = makeMaximizerZNode();
        maximizer.mz_preventIsp = false;
        maximizer.mz_listen = true;
        maximizer.mz_mode = 3;
        maximizer.mz_spectralStyle = 2;
        cases.push_back ({ "Maximizer - Z listen, tilt", maximizer, [] (NodeRecord& r) { r.mz_preventIsp = true; } });
        auto compressor = makeVintageCompressorZNode();
        compressor.vz_softSaturation = true;
        compressor.vz_listen = true;
        compressor.vz_thresholdDb = -40.0f;
        cases.push_back ({ "Vintage Compressor - Z saturating", compressor, [] (NodeRecord& r) { r.p[0] -= 6.0f; } });
        // The auto gain the burst raised glides back for a minute: the rest must carry it on.
        compressor = makeVintageCompressorZNode();
        compressor.vz_autoGainEnabled = true;
        compressor.vz_thresholdDb = -30.0f;
        cases.push_back ({ "Vintage Compressor - Z auto gain", compressor, [] (NodeRecord& r) { r.p[1] += 2.0f; } });
        auto limiter = makeVintageLimiterZNode();
        limiter.vlz_mode = 2;
        limiter.vlz_truePeak = false;
        limiter.vlz_dcFilterEnabled = true;
        limiter.vlz_thresholdDb = -20.0f;
        cases.push_back ({ "Vintage Limiter - Z mode 2", limiter, [] (NodeRecord& r) { r.p[2] = 60.0f; } });
        auto drive = makeNewChainNode (NodeType::MulhollandDriveG);
        drive.p[0] = 0.9f, drive.p[2] = 0.6f, drive.p[3] = 0.7f;
        drive.mlg_fbInvert = true;
        cases.push_back ({ "Mulholland Drive - G inverted feedback", drive, [] (NodeRecord& r) { r.p[1] = 0.9f; } });
        auto synth = makeHarmonicSynthGNode();
        synth.hsg_mode = 1;
        synth.hsg_listen = true;
        cases.push_back ({ "Harmonic Synthesizer - G low, listening", synth, [] (NodeRecord& r) { r.hsg_stopHz = 3000.0f; } });
        // Sweeps keep running while the node rests: input must find them where they would be.
        cases.push_back ({ "Chorus - K four voices", makeChorusKNode ({ 12.0f, 3.7f, 0.9f, 0.6f, 0.8f, 4.0f }),
                           [] (NodeRecord& r) { r.p[1] = 0.3f; } });
        cases.push_back ({ "Flanger - K shifting", makeFlangerKNode ({ 2.0f, 4.0f, 7.3f, 0.5f, 3.1f, 0.7f, 0.6f, 1.0f }),
                           [] (NodeRecord& r) { r.p[2] = 0.9f; } });
        cases.push_back ({ "Flanger - K feedback", makeFlangerKNode ({ 0.5f, 2.0f, 2.9f, -0.4f, 0.0f, -0.9f, 1.0f, 0.0f }),
                           [] (NodeRecord& r) { r.p[5] = 0.5f; } });
        auto harmonizer = makeNewChainNode (NodeType::Harmonizer);
        harmonizer.hz_widenAmt = 0.7f;
        harmonizer.hz_resonance = 0.6f;
        harmonizer.hz_warbleRate = 0.8f;
        harmonizer.p[6] = 0.9f;
        cases.push_back ({ "Harmonizer widened, resonant, warbling", harmonizer, [] (NodeRecord& r) { r.hz_filterHz = 900.0f; } });
        harmonizer.hz_tuningMode = 2;   // the held notes: the test holds none, so only noise drives the bank
        harmonizer.hz_octaveOn = true;
        cases.push_back ({ "Harmonizer on held notes", harmonizer, [] (NodeRecord& r) { r.p[2] = -0.5f; } });
        cases.push_back ({ "Chorus fast, deep", makeRecord (NodeType::Chorus, { 7.3f, 0.9f, 0.7f }),
                           [] (NodeRecord& r) { r.p[0] = 0.4f; } });
        cases.push_back ({ "Human Harmony gated", makeRecord (NodeType::HumanHarmony, { 0.1f, 0.0f, 1.0f, 0.5f, 0.4f, 1.0f, 0.0f, 0.8f }),
                           [] (NodeRecord& r) { r.p[7] = 0.3f; } });
        // A knob envelope that has run its course holds its slot still: the node rests on it. An
        // LFO moves its slot every sample: the node computes on.
        auto flanger = makeFlangerKNode ({ 2.0f, 4.0f, 7.3f, 0.5f, 3.1f, 0.7f, 0.6f, 1.0f });
        flanger.paramMods[6] = shortEnvelope();
        cases.push_back ({ "Flanger - K, an envelope on its mix", flanger, [] (NodeRecord& r) { r.p[0] = 1.0f; } });
        auto gain = makeRecord (NodeType::Gain, { 0.8f });
        gain.paramMods[0] = shortEnvelope();
        cases.push_back ({ "Gain, an envelope on its level", gain, {} });
        auto chorus = makeChorusKNode ({ 12.0f, 3.7f, 0.9f, 0.6f, 0.8f, 4.0f });
        chorus.paramMods[4] = shortEnvelope();
        chorus.paramMods[4].type = KnobModSettings::typeLfo;
        cases.push_back ({ "Chorus - K, an LFO on its mix", chorus, {}, true });
    }

    // Double-precision sections whose states circle just above the smallest normal number for ever
    // at that rate, as the boosted Equalizer - Z's do at every rate.
    const std::set<std::pair<std::string, int>> circlingAt { { "Filter - K KTone other", 96000 } };
    for (const double caseRate : { rate, 2.0 * rate })   // a hop, a decimation, a line: each rate's own
    for (auto& [name, initial, moveWhileResting, neverSettles] : cases)
    {
        SCOPED_TRACE (name + " at " + std::to_string ((int) caseRate) + " Hz");
        auto record = initial;
        // A scope shows what the slot gave as it gave it: resting must not stop its display.
        auto slotScope = std::make_unique<ScopeTapBuffer>(), unrestedScope = std::make_unique<ScopeTapBuffer>();
        record.scopeRing = slotScope.get();
        NodeProcessor unrested = rackOnly (record, caseRate);

        const int burstBlocks = (int) (0.25 * caseRate / blockSize);
        const int maxSilentBlocks = (int) (30.0 * caseRate / blockSize);
        const int resumedBlocks = (int) (0.5 * caseRate / blockSize);
        const bool rests = mustRest.count (record.type) > 0 && ! neverSettles && circlingAt.count ({ name, (int) caseRate }) == 0;
        uint32_t noise = 2463534242u;
        int restingBlocks = 0, silentBlocks = 0, block = 0;
        bool moved = false;
        juce::AudioBuffer<float> expected (2, blockSize);
        for (;; ++block)
        {
            const bool silent = block >= burstBlocks && restingBlocks < 20 && silentBlocks < maxSilentBlocks;
            silentBlocks += silent ? 1 : 0;
            if (! silent && block >= burstBlocks && block - burstBlocks - silentBlocks >= resumedBlocks)
                break;
            if (! silent && block == burstBlocks + silentBlocks)
            {
                // Notes come with the sound again: the harmony types sing over what rest left them.
                const int32_t notes[] { 60, 67 };
                chain->setHeldNotes (notes, 2);
                unrested.setHeldNotes (notes, 2);
            }
            if (restingBlocks == 10 && moveWhileResting && ! moved)
            {
                moveWhileResting (record);
                slots->slots[0] = record;
                ++slots->revision;   // as the publication stamps it
                moved = true;
            }
            for (int i = 0; i < blockSize; ++i)
            {
                noise ^= noise << 13, noise ^= noise >> 17, noise ^= noise << 5;
                buffer.setSample (0, i, silent ? 0.0f : 0.5f * ((float) (noise >> 8) / 8388608.0f - 1.0f));
                buffer.setSample (1, i, silent ? 0.0f : 0.3f * std::sin (0.05f * (float) (block * blockSize + i)));
            }
            expected.makeCopyOf (buffer);
            const int step = chain->getStepLength();
            auto unrestedRecord = record;
            unrestedRecord.scopeRing = unrestedScope.get();
            for (int i = 0; i < blockSize; ++i)
            {
                if (i % step == 0)
                    unrested.beginBlock (step, unrestedRecord, caseRate);
                const auto y = unrested.processSample ({ expected.getSample (0, i), expected.getSample (1, i) }, unrestedRecord, caseRate,
                                                       phases[0].data(), true);
                expected.setSample (0, i, y.left);
                expected.setSample (1, i, y.right);
            }
            const bool wasResting = chain->processors[0].isSkippingSilence();
            run();
            restingBlocks += wasResting && silent ? 1 : 0;
            for (int c = 0; c < 2; ++c)
                ASSERT_EQ (std::memcmp (buffer.getReadPointer (c), expected.getReadPointer (c), sizeof (float) * blockSize), 0)
                    << "block " << block << (wasResting ? " (resting)" : "");
            ASSERT_EQ (slotScope->writeCount.load(), unrestedScope->writeCount.load()) << "block " << block;
            ASSERT_EQ (std::memcmp (slotScope->samples, unrestedScope->samples, sizeof (slotScope->samples)), 0) << "block " << block;
        }
        if (rests)
        {
            EXPECT_EQ (restingBlocks, 20) << "never stopped computing within 30 s of silence";
            EXPECT_TRUE (moved || ! moveWhileResting);
        }
    }
}

// Every rack node, resting on silence at 48 and 96 kHz, meets a seeded run of what can wake it: a
// setting moved (stamped as a publication stamps it), the node switched off and on again, one
// input sample that is not +0 anywhere in a block (-0, a denormal, a tiny and a plain value),
// other held notes, another tempo, a knob LFO switched on and off again, a knob envelope run to
// its end. Its output must equal that of the same node run sample by sample without ever resting:
// to the bit, or to 1e-6 for the delays and reverbs, whose rest drops what lies below -120 dBFS.
// The changes must find it resting, and a node that rested before the node was switched off and on
// or an envelope ran to its end must rest again after (the ended envelope holds its slot still).
// Other changes may keep it working: a noise, a held note, a long release.
TEST_F (MasterFxFixture, AnIdleNodeWakesOnEveryKindOfChangeToTheBit)
{
    const juce::ScopedNoDenormals noDenormals;   // as on the audio thread
    enum Change { setting, switchedOff, inputSample, heldNotes, tempo, lfo, envelope, numChanges };
    const char* const changeNames[] { "setting", "switched off", "input sample", "held notes", "tempo", "LFO", "envelope" };
    constexpr uint32_t seed = 20261217u;
    std::mt19937 random (seed);
    const auto below = [&random] (int n) { return (int) (random() % (uint32_t) n); };

    std::vector<NodeRecord> nodes;
    for (int type = 0; type < numNodeTypes; ++type)
        if (isRackableNodeType (type) && type != NodeType::FxSplit && getNodeTypeHooks (type).tailLevel == nullptr)
            nodes.push_back (makeNewChainNode (type));
    // Two tails of the typical master rack, short enough to die away within the test.
    nodes.push_back (makeReverbKNode ({ 0.6f, 0.4f, 0.3f, 1.0f, 0.5f, 0.5f }));
    nodes.push_back (makeDelayKNode ({ 0.05f, 0.0f, 6.0f, 0.2f, 0.0f, 0.0f, 0.0f, 0.5f }));

    std::array<int, numChanges> foundResting {};
    for (const double caseRate : { rate, 2.0 * rate })
    for (const auto& node : nodes)
    {
        const bool hasTail = getNodeTypeHooks (node.type).tailLevel != nullptr;
        SCOPED_TRACE (std::string (nodeTypeName (node.type)) + " at " + std::to_string ((int) caseRate) + " Hz, seed "
                      + std::to_string (seed));
        NodeProcessor unrested = rackOnly (node, caseRate);
        chain->setTempo (120.0);
        unrested.kEngines.setDelayTempo (120.0);
        unrested.setHostTempo (120.0);

        uint32_t noise = 2463534242u;
        const auto noiseSample = [&noise]
        {
            noise ^= noise << 13, noise ^= noise >> 17, noise ^= noise << 5;
            return 0.5f * ((float) (noise >> 8) / 8388608.0f - 1.0f);
        };
        juce::AudioBuffer<float> expected (2, blockSize);
        int block = 0;
        // One block of the given input through the slot and through the unrested node.
        const auto runBlock = [&] (bool sounding, int oddSample = -1, float oddValue = 0.0f)
        {
            for (int i = 0; i < blockSize; ++i)
            {
                buffer.setSample (0, i, sounding ? noiseSample() : 0.0f);
                buffer.setSample (1, i, sounding ? 0.3f * std::sin (0.05f * (float) i) : 0.0f);
            }
            if (oddSample >= 0)
                buffer.setSample (oddSample % 2, oddSample / 2, oddValue);
            expected.makeCopyOf (buffer);
            const NodeRecord& record = slots->slots[0];
            const int step = chain->getStepLength();
            for (int i = 0; i < blockSize; ++i)
            {
                if (i % step == 0)
                    unrested.beginBlock (step, record, caseRate);
                const auto y = unrested.processSample ({ expected.getSample (0, i), expected.getSample (1, i) }, record,
                                                       caseRate, phases[0].data(), true);
                expected.setSample (0, i, y.left);
                expected.setSample (1, i, y.right);
            }
            const bool wasResting = chain->processors[0].isSkippingSilence();
            run();
            ++block;
            for (int c = 0; c < 2; ++c)
            {
                if (! hasTail)
                {
                    ASSERT_EQ (std::memcmp (buffer.getReadPointer (c), expected.getReadPointer (c), sizeof (float) * blockSize), 0)
                        << "block " << block << (wasResting ? " (resting)" : "");
                    continue;
                }
                for (int i = 0; i < blockSize; ++i)
                    ASSERT_NEAR (buffer.getSample (c, i), expected.getSample (c, i), 1.0e-6) << "block " << block;
            }
        };
        const auto restOnSilence = [&]
        {
            const int most = (int) ((hasTail ? 20.0 : 3.0) * caseRate / blockSize);
            for (int b = 0; b < most && ! chain->processors[0].isSkippingSilence() && ! HasFatalFailure(); ++b)
                runBlock (false);
            return chain->processors[0].isSkippingSilence();
        };
        const auto restamp = [this] { ++slots->revision; };

        for (int b = 0; b < (int) (0.1 * caseRate / blockSize); ++b)
            runBlock (true);
        int restingChanges = 0;
        std::string notRestingAgain;
        const int changes = hasTail ? 5 : 9;
        auto change = numChanges;
        bool restedBefore = false;
        for (int c = 0; c <= changes && ! HasFatalFailure(); ++c)
        {
            const bool resting = restOnSilence();
            if (! resting && restedBefore && (change == envelope || change == switchedOff))
                notRestingAgain += std::string (changeNames[change]) + " ";
            restedBefore = resting;
            if (c == changes)
                break;
            change = (Change) (c < numChanges ? c : below (numChanges));
            SCOPED_TRACE (changeNames[change]);
            restingChanges += resting ? 1 : 0;
            foundResting[(size_t) change] += resting ? 1 : 0;
            NodeRecord& record = slots->slots[0];
            const int k = below (numNodeParams);
            switch (change)
            {
                case setting:
                    record.p[k] = record.p[k] != 0.0f ? record.p[k] * (0.5f + (float) below (1000) / 1000.0f) : 0.25f;
                    restamp();
                    runBlock (false);
                    break;
                case switchedOff:
                    record.enabled = false;
                    restamp();
                    runBlock (false);
                    record.enabled = true;
                    restamp();
                    runBlock (false);
                    break;
                case inputSample:
                {
                    const float values[] { -0.0f, 1.0e-41f, -3.0e-9f, 0.25f };
                    runBlock (false, below (2 * blockSize), values[below (4)]);
                    break;
                }
                case heldNotes:
                {
                    const int32_t notes[] { 48 + below (24), 60 + below (24) };
                    const int count = below (3);
                    chain->setHeldNotes (notes, count);
                    unrested.setHeldNotes (notes, count);
                    runBlock (false);
                    break;
                }
                case tempo:
                {
                    const double bpm = 60.0 + below (120);
                    chain->setTempo (bpm);
                    unrested.kEngines.setDelayTempo (bpm);
                    unrested.setHostTempo (bpm);
                    runBlock (false);
                    break;
                }
                case lfo:
                    record.paramMods[k] = shortEnvelope();
                    record.paramMods[k].type = KnobModSettings::typeLfo;
                    restamp();
                    for (int b = 0; b < 4; ++b)
                        runBlock (false);
                    record.paramMods[k] = KnobModSettings {};
                    restamp();
                    runBlock (false);
                    break;
                case envelope:
                    record.paramMods[k] = shortEnvelope();
                    restamp();
                    runBlock (false);
                    break;
                case numChanges:
                    break;
            }
            runBlock (false);
        }
        for (int b = 0; b < (int) (0.1 * caseRate / blockSize) && ! HasFatalFailure(); ++b)
            runBlock (true);
        EXPECT_GT (restingChanges, 0) << "no change found it resting";
        EXPECT_EQ (notRestingAgain, "") << "did not rest again after these";
    }
    for (int change = 0; change < numChanges; ++change)
        EXPECT_GT (foundResting[(size_t) change], 4) << changeNames[change];
}

TEST_F (MasterFxFixture, TempoReachesDelayKWithAFallbackOf120)
{
    struct Case { double bpm; double expected; };
    for (const auto c : { Case { 0.0, 120.0 }, Case { -5.0, 120.0 }, Case { 90.0, 90.0 }, Case { 174.5, 174.5 } })
    {
        chain->setTempo (c.bpm);
        for (int i = 0; i < MasterFxChain::numSlots; ++i)
            EXPECT_EQ (chain->processors[(size_t) i].kEngines.delayTempo, c.expected) << c.bpm;
    }
}

TEST_F (MasterFxFixture, SwapExchangesEngineStateAndMarksOnlyForTwoValidSlots)
{
    setSlot (0, makeRecord (NodeType::Delay, { 10.0f, 0.0f, 1.0f }));
    slots->slotCount = 1;
    fill (tone);
    run();
    ASSERT_EQ (chain->preparedType[0], NodeType::Delay);

    chain->swapMasterFxProcessors (2, 2);
    chain->swapMasterFxProcessors (1, 9);
    chain->swapMasterFxProcessors (-1, 0);
    EXPECT_EQ (chain->preparedType[0], NodeType::Delay);
    EXPECT_TRUE (chain->processors[0].isPreparedFor (NodeType::Delay, rate));

    chain->swapMasterFxProcessors (0, 3);
    EXPECT_EQ (chain->preparedType[0], -1);
    EXPECT_EQ (chain->preparedType[3], NodeType::Delay);
    EXPECT_FALSE (chain->processors[0].isPreparedFor (NodeType::Delay, rate));
    EXPECT_TRUE (chain->processors[3].isPreparedFor (NodeType::Delay, rate));

    chain->resetMasterFxSlot (3);
    chain->resetMasterFxSlot (8);
    EXPECT_EQ (chain->preparedType[3], -1);
    EXPECT_TRUE (chain->processors[3].isPreparedFor (NodeType::Delay, rate));   // a reset keeps the preparation

    chain->preparedType.fill (NodeType::Gain);
    chain->resetAll();
    for (int t : chain->preparedType)
        EXPECT_EQ (t, -1);
}

TEST_F (MasterFxFixture, DisplayGetsModulatedSlotPhasesAndEffectiveValues)
{
    auto record = makeRecord (NodeType::Gain, { 0.5f });
    record.paramMods[0].enabled = true;
    setSlot (1, makeRecord (NodeType::Gain, { 1.0f }));
    slots->slots[0] = makeRecord (NodeType::Gain, { 1.0f });
    slots->slots[1] = record;
    phases[1][0] = 0.375f;
    phases[1][1] = 0.9f;
    auto display = std::make_unique<DisplayBlock>();
    display->modulation.masterFxPhase[1][1] = -7.0f;
    fill (tone);
    chain->process (buffer, *slots, phases, *display);
    EXPECT_FLOAT_EQ (display->modulation.masterFxPhase[1][0].load(), 0.375f);
    EXPECT_FLOAT_EQ (display->modulation.masterFxEffective[1][0].load(), chain->processors[1].getParams()[0]);
    EXPECT_EQ (display->modulation.masterFxPhase[1][1].load(), -7.0f);   // not modulated: left alone
}

TEST_F (MasterFxFixture, ProcessingAndTempoAllocateNothing)
{
    setSlot (0, makeRecord (NodeType::Delay, { 10.0f, 0.3f, 0.5f }));
    setSlot (1, makeRecord (NodeType::Filter, { 800.0f }));
    setSlot (2, makeRecord (NodeType::DelayK, {}));
    fill (tone);
    run();
    auto display = std::make_unique<DisplayBlock>();

    test::ScopedAllocationCounter counter;
    for (int block = 0; block < 8; ++block)
    {
        chain->setTempo (block * 20.0);
        chain->process (buffer, *slots, phases, *display);
    }
    EXPECT_EQ (counter.count(), 0u);
    EXPECT_TRUE (test::checkSamples (buffer.getReadPointer (0), blockSize).clean());
}
TEST_F (MasterFxFixture, EditsWhileAudioRunsNeverTearAProcessor)
{
    setSlot (0, makeRecord (NodeType::Delay, { 12.0f, 0.6f, 0.5f }));
    setSlot (1, makeRecord (NodeType::DelayK, {}));
    setSlot (2, makeRecord (NodeType::Filter, { 900.0f }));
    std::atomic<bool> stop { false };
    std::thread editor ([&]
    {
        for (int n = 0; ! stop.load(); ++n)
        {
            chain->swapMasterFxProcessors (n % 3, (n + 1) % 3);
            chain->resetMasterFxSlot (n % 3);
            std::this_thread::yield();
        }
    });
    for (int block = 0; block < 2000; ++block)
    {
        fill (tone);
        chain->setTempo (100.0 + block % 50);
        run();
        ASSERT_TRUE (test::checkSamples (buffer.getReadPointer (0), blockSize).allFinite());
        ASSERT_LT (test::peak (buffer.getReadPointer (0), blockSize), 20.0);
    }
    stop = true;
    editor.join();
}
} // namespace
} // namespace lumivarex

namespace lumivarex
{
namespace
{
TEST_F (MasterFxFixture, AnFxSplitSyncNeverLeavesABlockDry)
{
    // Slot 0 halves the signal, so a block the chain skipped comes out at full level. Slots 1..7
    // are FX Splits with muted branches and no wet signal: they pass.
    setSlot (0, makeRecord (NodeType::Gain, { 0.5f }));
    NodeRecord split = makeRecord (NodeType::FxSplit, { 250.0f, 2500.0f, 1.0f, 0.0f, 0.0f });
    split.fxs_mode = 3;
    for (auto& mute : split.fxs_mute)
        mute = true;
    for (int i = 1; i < MasterFxChain::numSlots; ++i)
        setSlot (i, split);

    // Racks with long reverbs and delays in every branch: preparing them takes a while.
    SplitRack heavy;
    for (int b = 0; b < SplitRack::numBranches; ++b)
    {
        heavy.nodeCount[b] = SplitRack::maxBranchNodes;
        for (int j = 0; j < SplitRack::maxBranchNodes; ++j)
            heavy.branches[b][j] = makeRecord (j % 2 == 0 ? NodeType::ReverbK : NodeType::DelayK, { 1.0f, 1.0f });
    }

    std::atomic<bool> stop { false };
    std::atomic<int> dryBlocks { 0 }, blocks { 0 };
    std::thread audio ([&]
    {
        juce::AudioBuffer<float> ones (2, blockSize);
        while (! stop.load())
        {
            for (int c = 0; c < 2; ++c)
                juce::FloatVectorOperations::fill (ones.getWritePointer (c), 1.0f, blockSize);
            chain->process (ones, *slots, phases, nullptr);
            if (ones.getSample (0, blockSize - 1) > 0.75f)
                dryBlocks.fetch_add (1);
            blocks.fetch_add (1);
        }
    });
    while (blocks.load() == 0)
        std::this_thread::yield();

    // Each slot's first sync makes its engine and prepares 24 branch processors; the first one
    // waits, at its first reverb's lines, until the rack has played ten more blocks.
    std::vector<std::unique_ptr<Published<SplitRack>>> feeds;
    WaitForBlocks midway { blocks, 10 };
    {
        const test::ScopedAllocationPause pause (64 * 1024, midway);
        for (int i = 1; i < MasterFxChain::numSlots; ++i)
        {
            feeds.push_back (std::make_unique<Published<SplitRack>> (heavy));
            chain->syncSplitRack (i, *feeds.back(), heavy);
        }
        EXPECT_TRUE (pause.paused());
    }
    // And some blocks with every new rack in place.
    WaitForBlocks after { blocks, 10 };
    after();
    stop = true;
    audio.join();

    EXPECT_TRUE (midway.reached);
    EXPECT_TRUE (after.reached);
    EXPECT_EQ (dryBlocks.load(), 0);
}
} // namespace
} // namespace lumivarex

namespace lumivarex
{
namespace
{
TEST_F (MasterFxFixture, SlotsGetNewEnginesWhileTheRackKeepsPlaying)
{
    // Slot 0 halves the signal, so a block the chain skipped comes out at full level; slots 1..7
    // pass it (Gain 1) until their new records, long reverbs, are published.
    setSlot (0, makeRecord (NodeType::Gain, { 0.5f }));
    for (int i = 1; i < MasterFxChain::numSlots; ++i)
        setSlot (i, makeRecord (NodeType::Gain, { 1.0f }));
    auto next = std::make_unique<MasterFxSlots> (*slots);
    std::array<int16_t, MasterFxChain::numSlots> running {};
    for (int i = 0; i < MasterFxChain::numSlots; ++i)
        running[(size_t) i] = (int16_t) slots->slots[i].type;
    for (int i = 1; i < MasterFxChain::numSlots; ++i)
        next->slots[i] = makeRecord (NodeType::DuzoriraroveG, {});

    std::atomic<bool> stop { false };
    std::atomic<int> dryBlocks { 0 }, blocks { 0 };
    std::thread audio ([&]
    {
        juce::AudioBuffer<float> ones (2, blockSize);
        while (! stop.load())
        {
            for (int c = 0; c < 2; ++c)
                juce::FloatVectorOperations::fill (ones.getWritePointer (c), 1.0f, blockSize);
            chain->process (ones, *slots, phases, nullptr);
            if (ones.getSample (0, blockSize - 1) > 0.75f)
                dryBlocks.fetch_add (1);
            blocks.fetch_add (1);
        }
    });
    while (blocks.load() == 0)
        std::this_thread::yield();

    // Seven reverbs' lines made and cleared while the rack still runs the Gains: the preparation
    // waits, at its first reverb's lines, until the rack has played ten more blocks.
    WaitForBlocks midway { blocks, 10 };
    {
        const test::ScopedAllocationPause pause (64 * 1024, midway);
        chain->prepareForRecords (*next, blockSize, running.data(), MasterFxChain::numSlots);
        EXPECT_TRUE (pause.paused());
    }
    stop = true;
    audio.join();

    EXPECT_TRUE (midway.reached);
    EXPECT_EQ (dryBlocks.load(), 0);
    for (int i = 1; i < MasterFxChain::numSlots; ++i)
        EXPECT_TRUE (chain->processors[(size_t) i].isPreparedFor (NodeType::DuzoriraroveG, rate)) << i;
}
} // namespace
} // namespace lumivarex
