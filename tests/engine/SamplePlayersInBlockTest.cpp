// The sample players inside the audio block: a Drums node's 8 piece outputs, a Sample Rack node
// routed to the output, the preview stopped by a played note, and banks changed by another thread
// while blocks render.

#include "engine/MasterRateRenderer.h"
#include "engine/ProcessorTestRig.h"
#include "graph/NodeIds.h"
#include "graph/NodeType.h"
#include "model/ChainEditing.h"
#include "support/SampleFixtures.h"
#include "support/SignalAnalysis.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <cmath>

namespace lumivarex::test
{
namespace
{
constexpr double rate = 48000.0;
constexpr int block = 512;

juce::File sampleFile (const juce::String& name, float value, int length = 48000)
{
    return writeSignalFile (getTestHome().getChildFile ("Samples/" + name), constantSignal (value, length), rate);
}

// The value a piece's sample holds, and the note that plays it (its first default note).
float pieceValue (int piece) { return 0.01f * (float) (piece + 1); }
constexpr int pieceNotes[] = { 36, 38, 40, 42, 49, 51, 48, 47 };

class SamplePlayersInBlock : public ::testing::Test
{
protected:
    void SetUp() override { clearTestHome(); }
    void TearDown() override { clearTestHome(); }

    ProcessorRig rig { rate, block, false };

    float masterVolume() const { return rig->parameters.getRawParameterValue ("master_volume")->load(); }

    void setChain (int osc, const NodeRecord& node)
    {
        auto& chain = getChainForEdit (rig->model(), osc);
        chain.setNodeCount (1);
        chain.nodes[0] = node;
        commitChainEdit (rig->model(), osc, chain);
    }

    void edge (const juce::String& from, int fromPort, const juce::String& to)
    {
        GraphEdge e;
        e.fromId = from;
        e.fromPort = fromPort;
        e.toId = to;
        rig->model().graphModel.addEdge (e);
    }

    // Chain 0 holds one Drums node on a new kit whose 8 pieces each hold a constant sample; all
    // 8 outputs go to the master output.
    int addDrums (const std::array<float, 8>& levelsDb, bool enabled = true)
    {
        const int kit = rig->model().drumKitBank.claimSlot (NodeUuid::generate());
        for (int p = 0; p < DrumKit::numPieces; ++p)
            EXPECT_TRUE (rig->model().drumKitBank.loadSample (kit, p, 0, sampleFile ("piece" + juce::String (p) + ".wav", pieceValue (p))));
        NodeRecord drums;
        drums.type = NodeType::Drums;
        drums.enabled = enabled;
        drums.drumsSlot = kit;
        std::copy (levelsDb.begin(), levelsDb.end(), drums.p);
        setChain (0, drums);
        for (int p = 0; p < DrumKit::numPieces; ++p)
            edge (makeChainNodeId (0, 0), p, masterOutNodeId);
        rig->model().compileGraphPlan();
        return kit;
    }

    // Chain `osc` holds one Sample Rack node on `rack`, routed to the master output.
    void addRackNode (int osc, int rack)
    {
        NodeRecord node;
        node.type = NodeType::SampleRack;
        node.sampleRackSlot = rack;
        setChain (osc, node);
        edge (makeChainNodeId (osc, 0), 0, masterOutNodeId);
        rig->model().compileGraphPlan();
        updateUsedSampleSlots (rig->model());
    }

    int drumsStep() const
    {
        const auto& plan = rig->model().graphPlan;
        for (int s = 0; s < plan.stepCount; ++s)
            if (plan.steps[s].kind == PlanStep::chainNode && plan.steps[s].osc == 0 && plan.steps[s].node == 0)
                return s;
        return -1;
    }

    juce::MidiBuffer allPieces()
    {
        juce::MidiBuffer midi;
        for (int p = 0; p < DrumKit::numPieces; ++p)
            midi.addEvent (juce::MidiMessage::noteOn (1 + p, pieceNotes[p], (juce::uint8) 127), 40 * p);
        return midi;
    }
};

// Each of a Drums node's 8 outputs carries its own piece at the node's level for it; the master
// output sums them.
TEST_F (SamplePlayersInBlock, ADrumsNodesEightOutputsCarryTheirPieces)
{
    const std::array<float, 8> levels { 0.0f, -6.0f, 0.0f, 3.0f, 0.0f, 0.0f, -20.0f, -120.0f };
    addDrums (levels);
    const int step = drumsStep();
    ASSERT_GE (step, 0);
    ASSERT_TRUE (rig->model().graphPlan.stepMasterRate[step]);

    auto midi = allPieces();
    std::vector<float> left;
    rig.render (midi, &left);

    float sum = 0.0f;
    for (int p = 0; p < DrumKit::numPieces; ++p)
    {
        const float gain = levels[(size_t) p] > -120.0f ? std::pow (10.0f, levels[(size_t) p] / 20.0f) : 0.0f;
        ASSERT_NE (rig->engine().masterRateContext.output (step, p), nullptr);
        const auto& port = *rig->engine().masterRateContext.output (step, p);
        EXPECT_NEAR (port.getSample (0, 5), pieceValue (p) * gain, 1.0e-6f) << DrumKitBank::pieceNames[(size_t) p];
        EXPECT_NEAR (port.getSample (1, block - 1), pieceValue (p) * gain, 1.0e-6f) << DrumKitBank::pieceNames[(size_t) p];
        sum += pieceValue (p) * gain;
    }
    EXPECT_EQ (rig->engine().masterRateContext.output (step, 8), nullptr);   // a kit has 8 pieces
    EXPECT_NEAR (left[5], sum * masterVolume(), 1.0e-5f);
    EXPECT_NEAR (left[block - 1], sum * masterVolume(), 1.0e-5f);
}

TEST_F (SamplePlayersInBlock, ADisabledDrumsNodeOrOneWithoutAKitIsSilent)
{
    addDrums ({}, false);
    auto midi = allPieces();
    std::vector<float> left;
    rig.render (midi, &left);
    EXPECT_EQ (peak (left), 0.0);

    auto& chain = getChainForEdit (rig->model(), 0);
    chain.nodes[0].enabled = true;
    chain.nodes[0].drumsSlot = -1;
    commitChainEdit (rig->model(), 0, chain);
    left.clear();
    rig.render (midi, &left);
    EXPECT_EQ (peak (left), 0.0);
}

// A Sample Rack node that reaches the master output plays its cell's sample at the note's
// velocity, the cell's level and the master volume; unrouted it does not.
TEST_F (SamplePlayersInBlock, ARackNodePlaysItsCellAtTheRightLevel)
{
    const int rack = rig->model().sampleRackBank.claimSlot (NodeUuid::generate());
    ASSERT_TRUE (rig->model().sampleRackBank.loadCellSample (rack, 3, sampleFile ("cell.wav", 0.4f)));
    SampleRackCell cell;
    cell.midiNote = 60;
    cell.volumeDb = -6.0f;
    rig->model().sampleRackBank.setCell (rack, 3, cell);

    addRackNode (2, rack);
    ASSERT_EQ (rig->model().sampleRackPlayer.getRoutedRackMask(), uint64_t { 1 } << rack);

    std::vector<float> left, right;
    juce::MidiBuffer midi;
    midi.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100), 200);
    rig.render (midi, &left, &right);
    const float expected = 0.4f * 100.0f / 127.0f * std::pow (10.0f, -0.3f) * masterVolume();
    EXPECT_NEAR (left[0], expected, 1.0e-6f) << "from the block's start";
    EXPECT_NEAR (right[block - 1], expected, 1.0e-6f);

    // Disabled, the node no longer routes its rack: the sounding cell waits and new notes play nothing.
    auto& chain = getChainForEdit (rig->model(), 2);
    chain.nodes[0].enabled = false;
    commitChainEdit (rig->model(), 2, chain);
    EXPECT_EQ (rig->model().sampleRackPlayer.getRoutedRackMask(), 0u);
    left.clear();
    rig.render (midi, &left);
    EXPECT_EQ (peak (left), 0.0);
}

// A host note-on fades the preview out over 256 samples; without notes it plays on.
TEST_F (SamplePlayersInBlock, AHostNoteOnStopsThePreview)
{
    ASSERT_TRUE (rig->model().samplePreviewPlayer.play (sampleFile ("preview.wav", 0.5f).getFullPathName()));
    std::vector<float> left;
    juce::MidiBuffer controllers;
    controllers.addEvent (juce::MidiMessage::controllerEvent (1, 7, 100), 0);
    controllers.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 0), 10);
    rig.render (controllers, &left);
    EXPECT_NEAR (left[block - 1], 0.5f * masterVolume(), 1.0e-6f);
    ASSERT_TRUE (rig->model().samplePreviewPlayer.isActive());

    rig.render (juce::MidiMessage::noteOn (3, 64, (juce::uint8) 90), &left);
    for (int k = 0; k < 256; ++k)
    {
        const double gain = (1.0 - std::cos ((256.0 - k) * juce::MathConstants<double>::pi / 256.0)) / 2.0;
        ASSERT_NEAR (left[(size_t) (block + k)], 0.5 * gain * masterVolume(), 1.0e-6) << k;
    }
    EXPECT_EQ (peak (std::vector<float> (left.begin() + block + 256, left.end())), 0.0);
    EXPECT_FALSE (rig->model().samplePreviewPlayer.isActive());
}

// Kits and racks are freed, replaced, reloaded and read from a state while a host thread renders
// notes through them; auditions and previews come and go meanwhile. Every block stays finite
// (the sanitizer builds show that nothing freed is touched).
TEST_F (SamplePlayersInBlock, KitsAndRacksChangeWhileBlocksRender)
{
    const int kit = addDrums ({});
    const int rack = rig->model().sampleRackBank.claimSlot (NodeUuid::generate());
    addRackNode (1, rack);

    const auto cellFile = sampleFile ("cell.wav", 0.3f, 4000);
    const auto kickFile = sampleFile ("kick.wav", 0.2f, 3000);
    SampleRackCell cell;
    cell.midiNote = 50;
    const auto loadRack = [&]
    {
        for (int c = 0; c < 4; ++c)
        {
            ASSERT_TRUE (rig->model().sampleRackBank.loadCellSample (rack, c, cellFile));
            cell.midiNote = 48 + c;
            rig->model().sampleRackBank.setCell (rack, c, cell);
        }
    };
    loadRack();
    const auto savedKits = rig->model().drumKitBank.writeState();
    const auto savedRacks = rig->model().sampleRackBank.writeState ({});

    BackgroundAudio audio (*rig, block);
    while (audio.blocks.load() < 3)
        std::this_thread::yield();

    for (int round = 0; round < 60; ++round)
    {
        rig->model().drumKitBank.freeSlot (kit);
        EXPECT_EQ (rig->model().drumKitBank.claimSlot (NodeUuid::generate()), kit);
        EXPECT_TRUE (rig->model().drumKitBank.loadSample (kit, 6, 0, kickFile));
        rig->model().drumKitBank.clearSample (kit, 6, 0);
        EXPECT_TRUE (rig->model().drumKitBank.loadSample (kit, 6, 0, kickFile));
        rig->model().drumVoiceEngine.queueTrigger (kit, round % 8, 0, 100);

        rig->model().sampleRackBank.freeSlot (rack);
        EXPECT_EQ (rig->model().sampleRackBank.claimSlot (NodeUuid::generate()), rack);
        loadRack();
        rig->model().sampleRackBank.clearCell (rack, round % 4);
        rig->model().sampleRackPlayer.queueTrigger (rack, round % 4, 90);

        if (round % 5 == 0)
        {
            rig->model().drumKitBank.readState (savedKits);
            rig->model().drumVoiceEngine.resetVoices();
            rig->model().sampleRackBank.readState (savedRacks, {});
        }
        if (round % 3 == 0)
            EXPECT_TRUE (rig->model().samplePreviewPlayer.play (kickFile.getFullPathName()));
        else
            rig->model().samplePreviewPlayer.stop();
    }
    const int rendered = audio.blocks.load();
    while (audio.blocks.load() < rendered + 3)
        std::this_thread::yield();
    audio.stop();

    EXPECT_EQ (audio.badBlocks.load(), 0);
    EXPECT_GT (audio.blocks.load(), 3);

    // Once the audio thread has passed, the next change releases what was retired.
    rig->model().drumKitBank.freeSlot (kit);
    rig->model().sampleRackBank.freeSlot (rack);
    EXPECT_EQ (rig->model().drumKitBank.getTable().getNumRetired(), 0u);
    EXPECT_EQ (rig->model().sampleRackBank.getTable().getNumRetired(), 0u);
}
} // namespace
} // namespace lumivarex::test
