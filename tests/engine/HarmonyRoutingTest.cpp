// The harmony nodes in a running synthesiser: a Harmonizer in an oscillator chain sings each
// voice's own note (shifted); Human Harmony behind "Audio In" sings the held keyboard notes and hands each
// voice to the graph on an output of its own.

#include "engine/ProcessorTestRig.h"
#include "graph/NodeFactories.h"
#include "graph/NodeType.h"
#include "model/ChainEditing.h"
#include "support/AllocationCounter.h"
#include "support/NodeFamilies.h"
#include "support/SignalAnalysis.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace lumivarex
{
namespace
{
using test::ProcessorRig;

double levelAtNote (const std::vector<float>& x, double note, size_t n = 32768)
{
    return test::amplitudeAt (x.data() + x.size() - n, n, 48000.0, ProcessorRig::noteFrequency (note));
}

/** A rig whose sidechain input reaches the graph through an "Audio In" node at chain 0, node 0. */
void routeSidechainIn (ProcessorRig& rig, int nodeCount)
{
    auto layout = rig->getBusesLayout();
    layout.inputBuses.getReference (0) = juce::AudioChannelSet::stereo();
    ASSERT_TRUE (rig->setBusesLayout (layout));
    rig->prepareToPlay (48000.0, 512);
    auto& chain = getChainForEdit (rig->model(), 0);
    chain.setNodeCount (nodeCount);
    chain.nodes[0].type = NodeType::AudioIn;
    chain.nodes[0].p[0] = 1.0f;
}

struct Sung
{
    std::vector<float> out;
    size_t heapCalls = 0;   // after the first ten blocks
};

/** Blocks of a sung-like 220 Hz tone on the sidechain, the notes held from the first block. */
Sung singOnTheSidechain (ProcessorRig& rig, std::initializer_list<int> notes, int blocks)
{
    Sung sung;
    juce::AudioBuffer<float> buffer (2, 512);
    for (int b = 0; b < blocks; ++b)
    {
        juce::MidiBuffer midi;
        if (b == 0)
            for (int note : notes)
                midi.addEvent (juce::MidiMessage::noteOn (1, note, 0.9f), 0);
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < 512; ++i)
            {
                double v = 0.0;
                for (int k = 1; k <= 6; ++k)
                    v += std::sin (2.0 * M_PI * k * 220.0 * (b * 512 + i) / 48000.0) / k;
                buffer.setSample (c, i, (float) (0.25 * v));
            }
        test::ScopedAllocationCounter counter;
        rig->processBlock (buffer, midi);
        if (b > 10)
            sung.heapCalls += counter.count();
        sung.out.insert (sung.out.end(), buffer.getReadPointer (0), buffer.getReadPointer (0) + 512);
    }
    return sung;
}
} // namespace

TEST (HarmonyRouting, HarmonizerInAnOscillatorChainSingsEachVoicesOwnNote)
{
    ProcessorRig rig (48000.0, 512, false);
    auto& chain = getChainForEdit (rig->model(), 0);
    chain.setNodeCount (1);
    chain.nodes[0] = makeHarmonizerNode();
    chain.nodes[0].hz_tuningMode = 2;
    chain.nodes[0].hz_noteShift = 5.0f;   // a fourth above each voice's note
    commitChainEdit (rig->model(), 0, chain);
    rig.edge ("osc-0", "chain-0-0");
    rig.edge ("chain-0-0", "master-out");
    rig->model().compileGraphPlan();

    juce::MidiBuffer midi;
    midi.addEvent (juce::MidiMessage::noteOn (1, 57, 0.9f), 0);
    midi.addEvent (juce::MidiMessage::noteOn (1, 64, 0.9f), 0);
    std::vector<float> out;
    rig.render (midi, &out);
    for (int b = 0; b < 140; ++b)
        rig.render (&out);

    EXPECT_TRUE (test::checkSamples (out).clean());
    // 57 and 64 are played: each voice's harmonizer sings its own note a fourth up (62 and 69),
    // the loudest notes of the output, and the oscillators themselves are not heard.
    const double harmony = std::min (levelAtNote (out, 62), levelAtNote (out, 69));
    for (int note = 50; note <= 72; ++note)
        if (note != 62 && note != 69)
            EXPECT_GT (harmony, 3.0 * levelAtNote (out, note)) << note;
    EXPECT_GT (harmony, 10.0 * levelAtNote (out, 57));
    EXPECT_GT (harmony, 10.0 * levelAtNote (out, 64));
}

TEST (HarmonyRouting, HumanHarmonyVoiceOutputsCarryOneVoiceEach)
{
    // Audio In → Human Harmony; only its second voice output (the higher held note) is routed on.
    ProcessorRig rig (48000.0, 512, false);
    routeSidechainIn (rig, 2);
    auto& chain = getChainForEdit (rig->model(), 0);
    chain.nodes[1] = makeHumanHarmonyNode();
    chain.nodes[1].hh_addOutputs = 2;
    commitChainEdit (rig->model(), 0, chain);
    rig.edge ("chain-0-0", "chain-0-1");
    GraphEdge voiceTwo;
    voiceTwo.fromId = "chain-0-1";
    voiceTwo.fromPort = 2;
    voiceTwo.toId = "master-out";
    rig->model().graphModel.addEdge (voiceTwo);
    rig->model().compileGraphPlan();

    const auto sung = singOnTheSidechain (rig, { 67, 60 }, 190);
    const auto& out = sung.out;
    EXPECT_TRUE (test::checkSamples (out).clean());
    EXPECT_EQ (sung.heapCalls, 0u);
    const double g = levelAtNote (out, 67), c = levelAtNote (out, 60);
    EXPECT_GT (g, 0.01);
    EXPECT_LT (c, 0.02 * g);   // the lower voice went to the unrouted output
}

TEST (HarmonyRouting, HarmonyNodesSingTheHeldNotesInTheRackAndInSplitBranches)
{
    // Audio In, then the node sings what it hears at the held notes 57 and 64 (the input is at 57
    // only): as the master rack's only slot, in the lows branch of an FX Split in the rack, and in
    // that branch of an FX Split after Audio In in the chain. The rack's slots once never got the
    // held notes and gave exact silence at mix 1; a split's branches still got none.
    enum class Place { rackSlot, rackSplit, chainSplit };
    struct Case
    {
        const char* name;
        NodeRecord node;
        Place place;
    };
    auto heldNotesHarmonizer = makeHarmonizerNode();
    heldNotesHarmonizer.hz_tuningMode = 2;
    const Case cases[] = {
        { "Harmonizer in the rack", heldNotesHarmonizer, Place::rackSlot },
        { "Human Harmony in the rack", makeHumanHarmonyNode(), Place::rackSlot },
        { "Harmonizer in a rack split", heldNotesHarmonizer, Place::rackSplit },
        { "Human Harmony in a rack split", makeHumanHarmonyNode(), Place::rackSplit },
        { "Harmonizer in a chain split", heldNotesHarmonizer, Place::chainSplit },
        { "Human Harmony in a chain split", makeHumanHarmonyNode(), Place::chainSplit },
    };
    const auto lowBandSplit = test::lowBandSplit();
    const auto commit = [] (ProcessorRig& rig, int chainIndex, const NodeRecord& node)
    {
        auto& chain = getChainForEdit (rig->model(), chainIndex);
        chain.setNodeCount (1);
        chain.nodes[0] = node;
        chain.nodes[0].p[7] = 1.0f;   // all wet (the split's slot 7 is unused)
        commitChainEdit (rig->model(), chainIndex, chain);
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        ProcessorRig rig (48000.0, 512, false);
        routeSidechainIn (rig, c.place == Place::chainSplit ? 2 : 1);
        if (c.place == Place::chainSplit)
        {
            auto& chain = getChainForEdit (rig->model(), 0);
            chain.nodes[1] = lowBandSplit;
            commitChainEdit (rig->model(), 0, chain);
            commit (rig, makeSplitBranchIndex (0, 1, 0), c.node);
            rig.edge ("chain-0-0", "chain-0-1");
            rig.edge ("chain-0-1", "master-out");
        }
        else
        {
            commitChainEdit (rig->model(), 0, getChainForEdit (rig->model(), 0));
            rig.edge ("chain-0-0", "master-out");
            commit (rig, masterRackChainIndex, c.place == Place::rackSplit ? lowBandSplit : c.node);
            if (c.place == Place::rackSplit)
                commit (rig, makeSplitBranchIndex (masterRackChainIndex, 0, 0), c.node);
        }
        rig->model().compileGraphPlan();

        const auto sung = singOnTheSidechain (rig, { 57, 64 }, 140);
        EXPECT_TRUE (test::checkSamples (sung.out).clean());
        EXPECT_EQ (sung.heapCalls, 0u);
        EXPECT_GT (test::rms (sung.out.data() + sung.out.size() - 24000, 24000), 0.01);
        EXPECT_GT (levelAtNote (sung.out, 64), 0.001);   // a note the input does not hold
        EXPECT_GT (levelAtNote (sung.out, 57), 0.001);
    }
}
} // namespace lumivarex
