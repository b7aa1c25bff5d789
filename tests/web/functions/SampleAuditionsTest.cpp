// What the page's sample functions make the synthesiser play, heard in the recorded take: rack
// and drum auditions, and a note learned for a drum piece.

#include "graph/NodeIds.h"
#include "graph/NodeType.h"
#include "support/FunctionPage.h"
#include "support/JsonInspection.h"
#include "support/SampleFixtures.h"
#include "support/SignalAnalysis.h"
#include "support/TestEnvironment.h"
#include "support/WavParsing.h"
#include "web/JsonValues.h"

#include <gtest/gtest.h>

namespace lumivarex
{
namespace
{
using namespace test;

// Oscillator 0 holds a rack and a drum kit whose 8 outputs alone reach the master output. Each sample
// is a sine of its own pitch, loaded through the browser from below its root.
class SampleAuditions : public FunctionPageTest
{
protected:
    static constexpr int rackNode = 0, drumsNode = 1;
    static constexpr double rate = 48000.0;

    void SetUp() override
    {
        clearTestHome();
        const auto root = getTestHome().getChildFile ("Samples");
        ASSERT_TRUE (root.createDirectory());
        ASSERT_TRUE (isOkReply (call ("sampleBrowserSetRoot", oneLineJson (makeJsonObject ({ { "rootPath", root.getFullPathName() } })))));
        for (const int type : { NodeType::SampleRack, NodeType::Drums })
            ASSERT_TRUE (isOkReply (call ("chainAddNode", "{\"typeId\": " + juce::String (type) + "}")));
        // The oscillator's own voice is not heard: only the kit's outputs reach the master output.
        synth().model().graphModel.edges.clear();
        for (int port = 0; port < DrumKit::numPieces; ++port)
        {
            GraphEdge e;
            e.fromId = makeChainNodeId (0, drumsNode);
            e.fromPort = port;
            e.toId = masterOutNodeId;
            synth().model().graphModel.addEdge (e);
        }
        synth().model().compileGraphPlan();

        load ("rack", rackNode, root.getChildFile ("cell.wav"), 1000.0, "\"cellIdx\": 4");
        load ("drums", drumsNode, root.getChildFile ("snare.wav"), 600.0, "\"piece\": 1, \"sampleSlot\": 0");
        load ("drums", drumsNode, root.getChildFile ("ride.wav"), 750.0, "\"piece\": 5, \"sampleSlot\": 0");
    }

    void TearDown() override { clearTestHome(); }

    void load (const char* kind, int node, const juce::File& file, double hz, const char* more)
    {
        ASSERT_TRUE (writeSignalFile (file, sineSignal (hz, 24000, rate), rate).existsAsFile());
        const auto reply = call ("sampleBrowserSelectForNode",
                                 "{\"kind\": \"" + juce::String (kind) + "\", \"nodeIdx\": " + juce::String (node)
                                     + ", \"path\": " + juce::JSON::toString (file.getFullPathName()) + ", " + more + "}");
        ASSERT_TRUE (isOkReply (reply)) << oneLineJson (reply);
    }

    // Records `blocks` host blocks, the MIDI given going into the first; the take's left channel.
    Signal record (int blocks, const juce::MidiMessage* note = nullptr)
    {
        call ("recordingArm");
        juce::MidiBuffer midi;
        if (note != nullptr)
            midi.addEvent (*note, 0);
        for (int b = 0; b < blocks; ++b)
        {
            rig.render (midi);
            midi.clear();
        }
        const auto take = parseWavBase64 (call ("recordingStop")["data"]["wavBase64"].toString());
        return take.has_value() ? take->samples[0] : Signal();
    }
};

// Each audition sounds at its sample's pitch within the next blocks; nothing sounds without one.
TEST_F (SampleAuditions, RackAndDrumAuditionsAreHeardInTheTake)
{
    EXPECT_EQ (peak (record (4)), 0.0) << "silence before any audition";

    const struct
    {
        const char* function;
        const char* args;
        double hz;
    } auditions[] = {
        { "sampleRackPreviewCell", "{\"nodeIdx\": 0, \"cellIdx\": 4, \"velocity\": 127}", 1000.0 },
        { "drumsPreviewPiece", "{\"nodeIdx\": 1, \"piece\": 1, \"velocity\": 127}", 600.0 },
        { "drumsPreviewPiece", "{\"nodeIdx\": 1, \"piece\": 5}", 750.0 },
    };
    for (const auto& a : auditions)
    {
        ASSERT_TRUE (isOkReply (call (a.function, a.args))) << a.function;
        const auto take = record (16);
        ASSERT_EQ ((int) take.size(), 16 * rig.block);
        EXPECT_GT (rms (take), 0.02) << a.args;
        EXPECT_NEAR (frequencyByZeroCrossings (take.data() + rig.block, (size_t) (8 * rig.block), rate), a.hz, 2.0) << a.args;
        record (60);   // the sample ends
    }

    // Auditions of what holds no sample, or of a piece past the kit, play nothing.
    for (const auto* args : { "{\"nodeIdx\": 0, \"cellIdx\": 5}", "{\"nodeIdx\": 0, \"cellIdx\": 16}" })
        ASSERT_TRUE (isOkReply (call ("sampleRackPreviewCell", args)));
    for (const auto* args : { "{\"nodeIdx\": 1, \"piece\": 8}", "{\"nodeIdx\": 1, \"piece\": 1, \"sampleSlot\": 3}" })
        ASSERT_TRUE (isOkReply (call ("drumsPreviewPiece", args)));
    EXPECT_EQ (peak (record (8)), 0.0);
    EXPECT_EQ (replyError (call ("sampleRackPreviewCell", "{\"nodeIdx\": 1}")), "not a SampleRack node");
    EXPECT_EQ (replyError (call ("drumsPreviewPiece", "{\"nodeIdx\": 0}")), "not a Drums node");
}

// An instrument's audition plays its sample at the sample's own pitch, whatever its original
// pitch, even though the instrument reaches no output.
TEST_F (SampleAuditions, AnInstrumentAuditionPlaysAtTheSamplesOwnPitch)
{
    constexpr int instrumentNode = 2;
    ASSERT_TRUE (isOkReply (call ("chainAddNode", "{\"typeId\": " + juce::String (NodeType::SampleInstrument) + "}")));
    load ("instrument", instrumentNode, getTestHome().getChildFile ("Samples/voice.wav"), 500.0, "\"cellIdx\": 0");
    ASSERT_TRUE (isOkReply (call ("sampleInstrumentSetConfig", "{\"nodeIdx\": 2, \"originalPitch\": 48}")));

    ASSERT_TRUE (isOkReply (call ("sampleInstrumentPreview", "{\"nodeIdx\": 2}")));
    const auto take = record (16);
    EXPECT_GT (rms (take), 0.02);
    EXPECT_NEAR (frequencyByZeroCrossings (take.data() + rig.block, (size_t) (8 * rig.block), rate), 500.0, 2.0);
    EXPECT_EQ (replyError (call ("sampleInstrumentPreview", "{\"nodeIdx\": 0}")), "not a SampleInstrument node");
}

// A velocity of 0 auditions at the lowest velocity, softer than the loudest but heard.
TEST_F (SampleAuditions, AVelocityOfZeroAuditionsAtOne)
{
    call ("sampleRackPreviewCell", "{\"nodeIdx\": 0, \"cellIdx\": 4, \"velocity\": 0}");
    const double soft = rms (record (8));
    record (60);
    call ("sampleRackPreviewCell", "{\"nodeIdx\": 0, \"cellIdx\": 4, \"velocity\": 127}");
    const double loud = rms (record (8));
    EXPECT_GT (soft, 0.0);
    EXPECT_LT (soft, 0.1 * loud);
}

// The note learned for the ride plays nothing itself; from then on it plays the ride.
TEST_F (SampleAuditions, ANoteLearnedForADrumPiecePlaysIt)
{
    const auto note = juce::MidiMessage::noteOn (1, 70, (juce::uint8) 127);
    EXPECT_EQ (peak (record (8, &note)), 0.0) << "70 plays nothing before it is learned";

    ASSERT_TRUE (isOkReply (call ("drumsArmNoteLearn", "{\"nodeIdx\": 1, \"piece\": 5, \"sampleSlot\": 0}")));
    EXPECT_EQ (peak (record (8, &note)), 0.0) << "the learning note plays nothing";
    const auto& kit = *synth().model().drumKitBank.getKit (synth().model().chains[0].nodes[drumsNode].drumsSlot);
    EXPECT_EQ (kit.noteLearnPiece.load(), -1);

    const auto take = record (16, &note);
    EXPECT_GT (rms (take), 0.02);
    EXPECT_NEAR (frequencyByZeroCrossings (take.data() + rig.block, (size_t) (8 * rig.block), rate), 750.0, 2.0);
}
} // namespace
} // namespace lumivarex
