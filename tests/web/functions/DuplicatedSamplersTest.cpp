// A duplicated sample-holding node plays samples of its own: it starts with the original's sound,
// and picking a sample into the copy or clearing the original leaves the other sounding as it did.

#include "graph/NodeIds.h"
#include "graph/NodeType.h"
#include "samples/DrumKitBank.h"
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

constexpr double rate = 48000.0;

// Each sample-holding node type: how a sample is picked into it, auditioned and cleared.
struct Sampler
{
    const char* label;
    int type;
    const char* kind;      // of sampleBrowserSelectForNode
    const char* where;     // the place in the node a pick, an audition and a clear name
    const char* audition;
    const char* clear;
    int NodeRecord::*slot;
};

const Sampler samplers[] = {
    { "Sample Rack", NodeType::SampleRack, "rack", "\"cellIdx\": 4", "sampleRackPreviewCell", "sampleRackClearCell",
      &NodeRecord::sampleRackSlot },
    { "Sample Instrument", NodeType::SampleInstrument, "instrument", "\"cellIdx\": 0", "sampleInstrumentPreview",
      "sampleInstrumentClearSample", &NodeRecord::sampleInstrumentSlot },
    { "Drums", NodeType::Drums, "drums", "\"piece\": 1, \"sampleSlot\": 0", "drumsPreviewPiece", "drumsClearSample",
      &NodeRecord::drumsSlot },
};

class DuplicatedSamplers : public FunctionPageTest
{
protected:
    void SetUp() override
    {
        clearTestHome();
        ASSERT_TRUE (root().createDirectory());
        ASSERT_TRUE (isOkReply (call ("sampleBrowserSetRoot", oneLineJson (makeJsonObject ({ { "rootPath", root().getFullPathName() } })))));
    }

    void TearDown() override { clearTestHome(); }

    static juce::File root() { return getTestHome().getChildFile ("Samples"); }

    juce::String at (int node, const Sampler& s) const
    {
        return "{\"nodeIdx\": " + juce::String (node) + ", " + s.where + "}";
    }

    // A kit is heard only through its outputs: each piece's into the master output, which takes 8
    // inputs, so one kit's at a time.
    void connectKit (const Sampler& s, int node)
    {
        if (s.type != NodeType::Drums)
            return;
        synth().model().graphModel.edges.clear();
        for (int port = 0; port < DrumKit::numPieces; ++port)
        {
            GraphEdge e;
            e.fromId = makeChainNodeId (0, node);
            e.fromPort = port;
            e.toId = masterOutNodeId;
            synth().model().graphModel.addEdge (e);
        }
        synth().model().compileGraphPlan();
    }

    void pick (const Sampler& s, int node, double hz)
    {
        const auto file = root().getChildFile (juce::String (s.kind) + juce::String ((int) hz) + ".wav");
        ASSERT_TRUE (writeSignalFile (file, sineSignal (hz, 24000, rate), rate).existsAsFile());
        const auto reply = call ("sampleBrowserSelectForNode", "{\"kind\": \"" + juce::String (s.kind) + "\", \"nodeIdx\": "
                                                                   + juce::String (node) + ", \"path\": "
                                                                   + juce::JSON::toString (file.getFullPathName()) + ", "
                                                                   + s.where + "}");
        ASSERT_TRUE (isOkReply (reply)) << oneLineJson (reply);
        rig.waitForSampleLoads();
    }

    // The audition of the node's sample, recorded; then its end.
    Signal audition (const Sampler& s, int node)
    {
        EXPECT_TRUE (isOkReply (call (s.audition, at (node, s))));
        call ("recordingArm");
        for (int b = 0; b < 16; ++b)
            rig.render();
        const auto take = parseWavBase64 (call ("recordingStop")["data"]["wavBase64"].toString());
        for (int b = 0; b < 60; ++b)
            rig.render();
        return take.has_value() ? take->samples[0] : Signal();
    }

    // The level and pitch of an audition, after its first block.
    std::pair<double, double> heard (const Sampler& s, int node)
    {
        connectKit (s, node);
        const auto take = audition (s, node);
        if (take.size() < (size_t) (9 * rig.block))
            return { 0.0, 0.0 };
        return { rms (take), frequencyByZeroCrossings (take.data() + rig.block, (size_t) (8 * rig.block), rate) };
    }
};

TEST_F (DuplicatedSamplers, TheCopyPlaysItsOwnSamplesAndTheOriginalKeepsItsSound)
{
    for (const auto& s : samplers)
    {
        SCOPED_TRACE (s.label);
        while (synth().model().chains[0].usedNodeCount() > 0)
            ASSERT_TRUE (isOkReply (call ("chainRemoveNode", "{\"nodeIdx\": 0}")));
        ASSERT_TRUE (isOkReply (call ("chainAddNode", "{\"typeId\": " + juce::String (s.type) + "}")));
        pick (s, 0, 1000.0);
        const auto [level, pitch] = heard (s, 0);
        ASSERT_GT (level, 0.02) << "the original sounds before the copy";
        ASSERT_NEAR (pitch, 1000.0, 2.0);

        ASSERT_TRUE (isOkReply (call ("chainDuplicateNode", "{\"nodeIdx\": 0}")));
        const auto& nodes = synth().model().chains[0].nodes;
        EXPECT_GE (nodes[1].*s.slot, 0);
        EXPECT_NE (nodes[1].*s.slot, nodes[0].*s.slot) << "the copy plays in the original's place";

        // The copy starts with the original's sound.
        const auto [copyLevel, copyPitch] = heard (s, 1);
        EXPECT_NEAR (copyLevel, level, level * 0.05);
        EXPECT_NEAR (copyPitch, 1000.0, 2.0);

        // Another sample picked into the copy: the original sounds as it did.
        pick (s, 1, 500.0);
        const auto [afterLevel, afterPitch] = heard (s, 0);
        EXPECT_NEAR (afterLevel, level, level * 0.05) << "the original after a pick into the copy";
        EXPECT_NEAR (afterPitch, 1000.0, 2.0);
        EXPECT_NEAR (heard (s, 1).second, 500.0, 2.0);

        // The original cleared: the copy sounds as it did.
        ASSERT_TRUE (isOkReply (call (s.clear, at (0, s))));
        EXPECT_LT (heard (s, 0).first, 1e-6);
        const auto [keptLevel, keptPitch] = heard (s, 1);
        EXPECT_GT (keptLevel, 0.02) << "the copy after the original was cleared";
        EXPECT_NEAR (keptPitch, 500.0, 2.0);
    }
}
} // namespace
} // namespace lumivarex
