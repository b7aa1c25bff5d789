// Whatever the settings, nothing beyond +24 dBFS reaches the host: a voice, the voices together, a
// master rack slot, the plan's master-rate steps and the instance's output each fade out what ran
// away instead of stepping to silence, start it afresh and say once on the error output which node
// did it (for the voices together, the node whose output they all sum). Sound within the range passes bit for bit.

#include "dsp/blocks/SimdDispatch.h"
#include "engine/ProcessorTestRig.h"
#include "engine/RunawayGuard.h"
#include "graph/NodeFactories.h"
#include "graph/NodeIds.h"
#include "graph/NodeType.h"
#include "model/ChainEditing.h"
#include "support/PluginTestSupport.h"
#include "support/SampleFixtures.h"
#include "support/SignalAnalysis.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <functional>

namespace lumivarex
{
namespace
{
constexpr double rate = 48000.0;

int occurrences (const juce::String& text, const juce::String& part)
{
    int count = 0;
    for (int at = text.indexOf (part); at >= 0; at = text.indexOf (at + 1, part))
        ++count;
    return count;
}

void setRack (test::ProcessorRig& rig, std::initializer_list<NodeRecord> nodes)
{
    auto& rack = getChainForEdit (rig->model(), masterRackChainIndex);
    rack.setNodeCount ((int) nodes.size());
    int i = 0;
    for (const auto& node : nodes)
        rack.nodes[i++] = node;
    commitChainEdit (rig->model(), masterRackChainIndex, rack);
    rig->model().compileGraphPlan();
}

// Oscillator 0 through `count` Gain nodes of `gain` each to the master output; with `mixPoint`,
// the first of them runs once on the voices together.
void gainChain (test::ProcessorRig& rig, int count, float gain, bool mixPoint = false)
{
    auto& chain = getChainForEdit (rig->model(), 0);
    chain.setNodeCount (count);
    juce::String previous = "osc-0";
    for (int n = 0; n < count; ++n)
    {
        chain.nodes[n] = makeGainNode ({ gain });
        chain.nodes[n].useMixPoint = mixPoint && n == 0;
        rig.edge (previous, makeChainNodeId (0, n));
        previous = makeChainNodeId (0, n);
    }
    rig.edge (previous, masterOutNodeId);
    commitChainEdit (rig->model(), 0, chain);
    rig->model().compileGraphPlan();
}

// A Drums node whose kick holds `value` in every sample, its outputs to the master output.
void hugeDrums (test::ProcessorRig& rig, float value)
{
    const int kit = rig->model().drumKitBank.claimSlot (NodeUuid::generate());
    const auto file = test::writeSignalFile (test::getTestHome().getChildFile ("Samples/huge.wav"),
                                             test::constantSignal (value, 48000), rate);
    ASSERT_TRUE (rig->model().drumKitBank.loadSample (kit, 0, 0, file));
    NodeRecord drums;
    drums.type = NodeType::Drums;
    drums.drumsSlot = kit;
    auto& chain = getChainForEdit (rig->model(), 0);
    chain.setNodeCount (1);
    chain.nodes[0] = drums;
    commitChainEdit (rig->model(), 0, chain);
    GraphEdge e;
    e.fromId = makeChainNodeId (0, 0);
    e.toId = masterOutNodeId;
    rig->model().graphModel.addEdge (e);
    rig->model().compileGraphPlan();
}

juce::MidiBuffer chord (std::initializer_list<int> notes)
{
    juce::MidiBuffer midi;
    for (int note : notes)
        midi.addEvent (juce::MidiMessage::noteOn (1, note, 1.0f), 0);
    return midi;
}

// Where the output falls silent (2 ms of zeros or more) after sounding, the sample before the
// silence: a fade leaves it near zero, a cut leaves it at the level it was cut from.
float loudestStepIntoSilence (const std::vector<float>& out)
{
    const size_t silence = (size_t) (0.002 * rate);
    float loudest = 0.0f;
    size_t zeros = 0;
    for (size_t i = 0; i < out.size(); ++i)
    {
        zeros = out[i] == 0.0f ? zeros + 1 : 0;
        if (zeros == silence && i + 1 > silence)
        {
            const size_t before = i + 1 - silence;
            if (before > 0)
                loudest = std::max (loudest, std::abs (out[before - 1]));
        }
    }
    return loudest;
}

// In and out +24 dB, no expansion below -60 dB, no compression, knee 0, fully wet.
constexpr float dynamicsAtFullGain[] { 24.0f, 24.0f, -60.0f, 1.0f, 0.0f, 0.0f, 0.0f, 1.0f };

TEST (RunawayGuard, NothingBeyondTheCeilingReachesTheHostAndTheSourceIsFadedResetAndNamedOnce)
{
    test::clearTestHome();
    const struct
    {
        const char* name;
        std::function<void (test::ProcessorRig&)> build;
        std::initializer_list<int> notes;
        const char* named;   // what the error output names
        bool oscToOutput;    // oscillator 0 wired to the master output (the rack cases)
    } cases[] = {
        { "two Dynamics - K at +24/+24 dB in the master rack",
          [] (test::ProcessorRig& rig) { setRack (rig, { makeDynamicsKNode (dynamicsAtFullGain, 8), makeDynamicsKNode (dynamicsAtFullGain, 8) }); },
          { 57 }, "master rack slot 1 (Dynamics - K)", true },
        { "a Gain of 10^6 in the master rack",
          [] (test::ProcessorRig& rig) { setRack (rig, { makeReverbNode(), makeGainNode ({ 1.0e6f }) }); },
          { 57, 64 }, "master rack slot 2 (Gain)", true },
        { "a chord of voices each within the ceiling, beyond it together",
          [] (test::ProcessorRig& rig) { gainChain (rig, 4, 2.0f); },
          { 60, 61, 62, 63, 64, 65, 66, 67 }, "node 4 (Gain) in oscillator 1's chain, all voices together", false },
        { "a Gain of 10^6 at the mix point",
          [] (test::ProcessorRig& rig) { gainChain (rig, 1, 1.0e6f, true); },
          { 60 }, "node 1 (Gain) in oscillator 1's chain, run once for all voices", false },
        { "a voice through a stack of Gain nodes",
          [] (test::ProcessorRig& rig) { gainChain (rig, 14, 2.0f); },
          { 60 }, "(Gain) in oscillator 1's chain", false },
        { "a voice's Gain of 10^30",
          [] (test::ProcessorRig& rig) { gainChain (rig, 1, 1.0e30f); },
          { 60 }, "node 1 (Gain) in oscillator 1's chain", false },
    };

    for (const auto& c : cases)
        for (const float volume : { 0.8f, 2.0f })
        {
            SCOPED_TRACE (juce::String (c.name) + ", master volume " + juce::String (volume));
            test::ProcessorRig rig (rate, 512, c.oscToOutput);
            c.build (rig);
            rig.setParameter ("master_volume", volume);
            test::CapturedErrorOutput errors;

            std::vector<float> left, right;
            // Two takes: the second runs away again, and is not named again.
            for (int take = 0; take < 2; ++take)
            {
                auto on = chord (c.notes);
                rig.render (on, &left, &right);
                for (int b = 0; b < (int) (1.0 * rate / 512); ++b)
                {
                    juce::MidiBuffer none;
                    rig.render (none, &left, &right);
                }
                juce::MidiBuffer off;
                for (int note : c.notes)
                    off.addEvent (juce::MidiMessage::noteOff (1, note), 0);
                rig.render (off, &left, &right);
                if (take == 0)
                {
                    ASSERT_TRUE (test::pumpMessagesUntil ([&] { return errors.written().contains (c.named); }, 20000))
                        << "named: " << errors.written();
                }
            }

            for (const auto* out : { &left, &right })
            {
                EXPECT_TRUE (test::checkSamples (*out).allFinite());
                EXPECT_LE (test::peak (*out), RunawayGuard::ceiling);
                EXPECT_LT (loudestStepIntoSilence (*out), 0.25f) << "the output stepped to silence";
            }
            test::pumpMessagesFor (3 * RunawayReports::reportCheckIntervalMs);
            EXPECT_EQ (occurrences (errors.text(), c.named), 1);
        }
}

// Loud but within the ceiling: a chord through a Gain of 16 in the voices' chain (a power of two,
// which scales every sample exactly) reaches +21 dBFS, and gives the samples of a Gain of 1 times
// 16, bit for bit.
TEST (RunawayGuard, SoundWithinTheCeilingPassesBitForBit)
{
    std::vector<float> outputs[2];
    const float gains[2] = { 1.0f, 16.0f };
    for (int g = 0; g < 2; ++g)
    {
        test::ProcessorRig rig (rate, 512, false);
        gainChain (rig, 1, gains[g]);
        auto on = chord ({ 57, 64 });
        rig.render (on, &outputs[g]);
        for (int b = 0; b < 80; ++b)
            rig.render (&outputs[g]);
    }
    ASSERT_GT (test::peak (outputs[1]), 0.5 * RunawayGuard::ceiling);
    ASSERT_LE (test::peak (outputs[1]), RunawayGuard::ceiling);
    ASSERT_EQ (outputs[0].size(), outputs[1].size());
    size_t differing = 0;
    for (size_t i = 0; i < outputs[0].size(); ++i)
        differing += outputs[0][i] * 16.0f != outputs[1][i] ? 1u : 0u;
    EXPECT_EQ (differing, 0u);
}
// The guards' peak is the largest magnitude of both rows, with a sample that is not a number
// above every other (so that it counts as beyond the ceiling), bit for bit the same on every
// instruction set: every length around the lane widths, the extreme value at the start, inside
// and at the end of either row, one row or two.
TEST (RunawayGuard, PeakIsTheLargestMagnitudeWithNonNumbersAboveAllOnEveryInstructionSet)
{
    std::vector<simd::Level> levels { simd::Level::baseline };
    for (auto level : { simd::Level::avx2, simd::Level::avx512 })
        if (simd::supported() >= level)
            levels.push_back (level);
    const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
    const float extremes[] { 1.5f, -20.0f, inf, -inf, nan, -nan, 1.0e-40f, -0.0f, 3.0e38f };
    const auto bitsOf = [] (float x)
    {
        int32_t b;
        std::memcpy (&b, &x, sizeof (b));
        return b;
    };
    // What the peak must be: the largest magnitude's bit pattern, one sample at a time.
    const auto expected = [&] (const std::vector<float>& l, const std::vector<float>& r)
    {
        int32_t most = 0;
        for (const auto* row : { &l, &r })
            for (float x : *row)
                most = std::max (most, bitsOf (x) & 0x7fffffff);
        return most;
    };

    juce::Random random (81);
    for (int n : { 0, 1, 3, 4, 5, 7, 8, 9, 15, 16, 17, 31, 32, 33, 47, 63, 64, 65, 255, 256, 513, 1024 })
        for (bool mono : { true, false })
            for (float extreme : extremes)
                for (int where : { 0, 1, 2, 3, 4, 5 })   // start, inside, end of the left row; of the right
                {
                    std::vector<float> left ((size_t) n), right ((size_t) n);
                    for (int i = 0; i < n; ++i)
                    {
                        left[(size_t) i] = random.nextFloat() * 2.0f - 1.0f;
                        right[(size_t) i] = random.nextFloat() * 2.0f - 1.0f;
                    }
                    if (n > 0)
                    {
                        auto& row = mono || where < 3 ? left : right;
                        const int at = where % 3 == 0 ? 0 : (where % 3 == 1 ? n / 2 : n - 1);
                        row[(size_t) at] = extreme;
                    }
                    const int32_t want = mono ? expected (left, left) : expected (left, right);
                    for (auto level : levels)
                    {
                        const simd::ScopedLimit limit (level);
                        const float peak = RunawayGuard::peakOf (left.data(), mono ? left.data() : right.data(), n);
                        EXPECT_EQ (bitsOf (peak), want) << "length " << n << (mono ? " mono" : " stereo") << ", extreme "
                                                        << extreme << " at " << where << ", instruction-set level "
                                                        << (int) level;
                    }
                }
}
} // namespace
} // namespace lumivarex
