// The node lookup and the handler pattern shared by the node-settings functions: where "oscIdx"
// and "nodeIdx" lead, what is answered when they lead nowhere, what a call commits, what a reset
// keeps, and that an edit reaches the sound of a node wherever it runs.

#include "graph/NodeFactories.h"
#include "model/ChainEditing.h"
#include "support/JsonInspection.h"
#include "support/NodeFamilies.h"
#include "support/NodeSettingsPage.h"
#include "support/SignalAnalysis.h"
#include "web/ChainNodeJson.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace lumivarex
{
namespace
{
using namespace test;

class NodeLookup : public ::testing::Test
{
protected:
    NodeSettingsPage page;

    int chainRevision (int osc) const { return page->model().oscData.getChainRevision (osc); }
};

// Every way of naming no node of the family answers the family's message and commits nothing.
TEST_F (NodeLookup, NamingNoNodeOfTheFamilyAnswersItsMessageAndCommitsNothing)
{
    page.setChain (0, { makeMaximizerZNode(), makeTwinDelayGNode() });
    page.setChain (masterRackChainIndex, { makeVintageLimiterZNode() });

    struct Case
    {
        const char* function;
        NativeArgs args;
        const char* error;
    };
    const Case cases[] {
        { "maxzSetMode", {}, "missing args" },
        { "maxzSetMode", NativeArgs { 3 }, "missing args" },
        { "maxzSetMode", NativeArgs { "text" }, "missing args" },
        { "maxzSetMode", NativeArgs { juce::var (juce::Array<juce::var> { 1, 2 }) }, "missing args" },
        { "tdlyTap", {}, "missing args" },
        { "tdlySetMix", argsOf ({}), "Twin Delay - G node not found" },   // chain 0, node 0 is the maximizer
        { "maxzSetMode", argsOf ({ { "oscIdx", 0 }, { "nodeIdx", 2 } }), "MaxZ node not found" },   // nodeIdx = nodeCount
        { "maxzSetMode", argsOf ({ { "oscIdx", 0 }, { "nodeIdx", -1 } }), "MaxZ node not found" },
        { "maxzSetMode", argsOf ({ { "oscIdx", 8 }, { "nodeIdx", 1 } }), "MaxZ node not found" },   // the rack holds one node
        { "vlimSetMode", argsOf ({ { "oscIdx", 8 }, { "nodeIdx", 1 } }), "VLim-Z node not found" },
        { "vlimSetMode", argsOf ({ { "oscIdx", 0 }, { "nodeIdx", 0 } }), "VLim-Z node not found" },
        // Branches of chain 0's node 1, which is no FX Split node.
        { "tdlySetMix", argsOf ({ { "oscIdx", makeSplitBranchIndex (0, 1, 0) }, { "nodeIdx", 0 } }), "Twin Delay - G node not found" },
        { "tdlySetMix", argsOf ({ { "oscIdx", 3 }, { "nodeIdx", 0 } }), "Twin Delay - G node not found" },
        // Places that are not finite numbers name no place.
        { "maxzSetMode", argsOf ({ { "oscIdx", std::numeric_limits<double>::quiet_NaN() }, { "nodeIdx", 0 } }), "MaxZ node not found" },
        { "maxzSetMode", argsOf ({ { "oscIdx", 0 }, { "nodeIdx", std::numeric_limits<double>::infinity() } }), "MaxZ node not found" },
    };

    const int revisionBefore = chainRevision (0);
    const auto rackBefore = oneLineJson (serializeMasterFx (*page));
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.function) + " " + oneLineJson (c.args));
        const auto reply = page.call (c.function, c.args);
        EXPECT_EQ (oneLineJson (reply), oneLineJson (juce::JSON::parse (juce::String ("{\"ok\": false, \"error\": \"") + c.error + "\"}")));
    }
    EXPECT_EQ (chainRevision (0), revisionBefore);
    EXPECT_EQ (oneLineJson (serializeMasterFx (*page)), rackBefore);
}

// Each family answers with its own short name, for an empty place and for a node of another family.
TEST_F (NodeLookup, EachFamilyAnswersWithItsOwnMessage)
{
    page.setChain (0, { makeGainNode() });
    for (const auto& family : nodeSettingsFamilies())
    {
        SCOPED_TRACE (family.prefix);
        const juce::String bypass = juce::String (family.prefix) + "SetBypass";
        EXPECT_EQ (replyError (page.call (bypass, R"({"oscIdx": 0, "nodeIdx": 0})")), family.notFound);
        EXPECT_EQ (replyError (page.call (bypass, R"({"oscIdx": 5, "nodeIdx": 0})")), family.notFound);
    }
}

// "oscIdx" is limited to 0..1736 and cut toward zero; "nodeIdx" is not limited.
TEST_F (NodeLookup, ChainIndexIsLimitedAndCut)
{
    page.setChain (0, { makeShimmerGNode() });
    page.setChain (2, { makeShimmerGNode() });
    EXPECT_TRUE (isOkReply (page.call ("rshimSetMix", R"({"oscIdx": -3, "nodeIdx": 0, "value": 0.11})")));
    EXPECT_FLOAT_EQ (page.committedNode (0, 0).rsg_mix, 0.11f);

    EXPECT_TRUE (isOkReply (page.call ("rshimSetMix", R"({"oscIdx": 2.9, "nodeIdx": 0, "value": 0.22})")));
    EXPECT_FLOAT_EQ (page.committedNode (2, 0).rsg_mix, 0.22f);
    EXPECT_FLOAT_EQ (page.committedNode (0, 0).rsg_mix, 0.11f);

    // 5000 names the last branch index: a branch of master slot 63, which never holds a node.
    page.setChain (masterRackChainIndex, { makeShimmerGNode() });
    EXPECT_EQ (replyError (page.call ("rshimSetMix", R"({"oscIdx": 5000, "nodeIdx": 0})")), "Zadizad Shimmer - G node not found");

    // An object without either key addresses chain 0, position 0.
    EXPECT_TRUE (isOkReply (page.call ("rshimSetMix", R"({"value": 0.33})")));
    EXPECT_FLOAT_EQ (page.committedNode (0, 0).rsg_mix, 0.33f);
}

// The master rack and both kinds of split branch are edited through the same lookup; a rack or
// branch commit writes back no more records than it holds.
TEST_F (NodeLookup, MasterRackAndSplitBranchesAreReached)
{
    page.setChain (masterRackChainIndex, { makeGainNode(), makeTapeEchoGNode() });
    EXPECT_TRUE (isOkReply (page.call ("tapeSetHeadA", R"({"oscIdx": 8, "nodeIdx": 1, "value": 1})")));
    EXPECT_EQ (page->model().masterFxSlots.slotCount, 2);
    EXPECT_EQ (page->model().masterFxSlots.slots[1].tpg_headA, 1);
    EXPECT_EQ (page->model().masterFxSlots.slots[0].type, NodeType::Gain);

    struct Place
    {
        int parent;
        int node;
    };
    for (const auto place : { Place { 0, 1 }, Place { masterRackChainIndex, 0 } })
    {
        SCOPED_TRACE (place.parent);
        std::vector<NodeRecord> parentNodes;
        for (int i = 0; i < place.node; ++i)
            parentNodes.push_back (makeGainNode());
        parentNodes.push_back (makeFxSplitNode());
        page.setChain (place.parent, parentNodes);

        for (int branch = 0; branch < 3; ++branch)
            page.setChain (makeSplitBranchIndex (place.parent, place.node, branch), { makeGainNode(), makeTapeEchoGNode() });

        const int branchIndex = makeSplitBranchIndex (place.parent, place.node, 2);
        const auto reply = page.call ("tapeSetHeadB", "{\"oscIdx\": " + juce::String (branchIndex) + ", \"nodeIdx\": 1, \"value\": 3}");
        ASSERT_TRUE (isOkReply (reply)) << oneLineJson (reply);

        const auto& rack = findSplitRack (page->model(), page.committedNode (place.parent, place.node).id);
        EXPECT_EQ (rack.nodeCount[2], 2);
        EXPECT_EQ (rack.branches[2][1].tpg_headB, 3);
        EXPECT_EQ (rack.branches[1][1].tpg_headB, makeTapeEchoGNode().tpg_headB);   // other branches untouched
        EXPECT_EQ (rack.branches[2][0].type, NodeType::Gain);
    }
}

// A call edits only its own field: every other field of the node and every other node of the
// chain go back as they were taken.
TEST_F (NodeLookup, OnlyTheNamedFieldChanges)
{
    auto twin = makeTwinDelayGNode();
    twin.p[5] = 0.5f;
    twin.mz_ceilingDb = -3.0f;   // another type's block rides along
    twin.enabled = false;
    page.setChain (1, { makeGainNode ({ 0.5f }), twin });

    const auto before = oneLineJson (serializeChain (page->model().chains[1]));
    ASSERT_TRUE (isOkReply (page.call ("tdlySetWidth", R"({"oscIdx": 1, "nodeIdx": 1, "value": 0.9})")));

    auto expected = page->model().chains[1];
    expected.nodes[1].tdg_width = 0.5f;   // as before the call
    EXPECT_EQ (oneLineJson (serializeChain (expected)), before);
    EXPECT_FLOAT_EQ (page.committedNode (1, 1).tdg_width, 0.9f);
    EXPECT_FLOAT_EQ (page.committedNode (1, 1).mz_ceilingDb, -3.0f);
    EXPECT_FALSE (page.committedNode (1, 1).enabled);   // a switched-off node is found and edited
}

// A one-key setter called without its key writes 0 or false, limited; a multi-key setter called
// with none of its keys commits the node unchanged.
TEST_F (NodeLookup, AbsentKeysOfOneKeyAndMultiKeySetters)
{
    page.setChain (0, { makeVintageCompressorZNode() });
    ASSERT_TRUE (page.committedNode (0, 0).vz_dcFilterEnabled);

    EXPECT_TRUE (isOkReply (page.call ("vczSetDcFilter", R"({})")));
    EXPECT_FALSE (page.committedNode (0, 0).vz_dcFilterEnabled);
    EXPECT_TRUE (isOkReply (page.call ("vczSetRelease", R"({"value": 50})")));   // "ms" absent: 0, limited to 5
    EXPECT_FLOAT_EQ (page.committedNode (0, 0).vz_releaseMs, 5.0f);

    const auto before = oneLineJson (page.nodeJson (0, 0));
    const int revision = chainRevision (0);
    EXPECT_TRUE (isOkReply (page.call ("vczSetDetectorBand", R"({"bandIdx": 1})")));
    EXPECT_TRUE (isOkReply (page.call ("vczSetThreshold", R"({"db": -30})")));
    EXPECT_EQ (oneLineJson (page.nodeJson (0, 0)), before);
    EXPECT_EQ (chainRevision (0), revision + 2);   // both committed
}

// Values that are not finite are refused: the field keeps its value. Unlimited fields would
// otherwise hand NaN to the engines, and a linked pair would carry it into both fields.
TEST_F (NodeLookup, ValuesThatAreNotFiniteLeaveTheField)
{
    page.setChain (0, { makeEqualizerZNode(), makeMaximizerZNode(), makeTwinDelayGNode(), makeTapeEchoGNode() });
    ASSERT_TRUE (isOkReply (page.call ("maxzSetLink", R"({"nodeIdx": 1, "linked": true})")));

    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    for (const double bad : { nan, inf, -inf, 1.0e300 })
    {
        SCOPED_TRACE (bad);
        const auto before = page->model().chains[0];
        EXPECT_TRUE (isOkReply (page.call ("eqzSetBand", argsOf ({ { "bandIndex", 0 }, { "freqHz", bad }, { "gainDb", bad }, { "q", bad } }))));
        EXPECT_TRUE (isOkReply (page.call ("eqzSetOutputGain", argsOf ({ { "gainDb", bad } }))));
        EXPECT_TRUE (isOkReply (page.call ("maxzSetThreshold", argsOf ({ { "nodeIdx", 1 }, { "db", bad } }))));
        EXPECT_TRUE (isOkReply (page.call ("tdlySetTimeLeft", argsOf ({ { "nodeIdx", 2 }, { "msOrDiv", bad } }))));
        EXPECT_TRUE (isOkReply (page.call ("tapeSetHeadA", argsOf ({ { "nodeIdx", 3 }, { "value", bad } }))));
        EXPECT_EQ (oneLineJson (serializeChain (page->model().chains[0])), oneLineJson (serializeChain (before)));
    }
}

// A reset gives the block of a newly made node and keeps the node's type, id, enabled and
// mix-point flags, parameters, knob modulations, bank slots and the other types' blocks.
TEST_F (NodeLookup, ResetRestoresTheBlockAndKeepsTheRestOfTheNode)
{
    struct Case
    {
        const char* reset;
        const char* change;   // a setter call that moves the block away from its defaults
        const char* changeArgs;
    };
    const Case cases[] {
        { "maxzReset", "maxzSetStereoLink", R"({"enabled": false, "sustain": 40})" },
        { "vlimReset", "vlimSetCeiling", R"({"db": -9})" },
        { "tdlyReset", "tdlySetPreDelayLeft", R"({"msOrDiv": 120})" },
        { "rshimReset", "rshimSetInterval", R"({"semitones": -12})" },
        { "pdlyReset", "pdlySetStereoDetune", R"({"enabled": false})" },
        { "tapeReset", "tapeSetSpeedSyncIndex", R"({"value": -1})" },
        { "rgrReset", "rgrSetStyle", R"({"value": 2})" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.reset);
        const auto* family = nodeSettingsFamilyOf (c.reset);
        ASSERT_NE (family, nullptr);

        // In the master rack, where a commit leaves the mix-point flag as it is.
        auto node = family->makeNode();
        node.enabled = false;
        node.useMixPoint = true;
        node.p[3] = 0.25f;
        node.paramMods[2].enabled = true;
        node.sampleRackSlot = 5;
        node.hsg_attMs = 77.0f;
        page.setChain (masterRackChainIndex, { makeGainNode(), node });

        const juce::String at = R"({"oscIdx": 8, "nodeIdx": 1)";
        ASSERT_TRUE (isOkReply (page.call (c.change, at + ", " + juce::String (c.changeArgs).fromFirstOccurrenceOf ("{", false, false))));
        const auto changed = page.committedNode (masterRackChainIndex, 1);
        ASSERT_NE (oneLineJson (serializeChainNode (changed)), oneLineJson (serializeChainNode (node)));

        ASSERT_TRUE (isOkReply (page.call (c.reset, at + "}")));
        const auto reset = page.committedNode (masterRackChainIndex, 1);
        EXPECT_EQ (oneLineJson (serializeChainNode (reset)), oneLineJson (serializeChainNode (node)));
        EXPECT_EQ (reset.id, node.id);
        EXPECT_TRUE (reset.useMixPoint);
        EXPECT_TRUE (reset.paramMods[2].enabled);
        EXPECT_EQ (reset.sampleRackSlot, 5);
        EXPECT_FLOAT_EQ (reset.hsg_attMs, 77.0f);
    }
}

// The taps of Psyche Delay, Tape Echo and Zadizad GR answer at once, with or without arguments
// and a node; the Twin Delay tap is a full node function that commits the node unchanged.
TEST_F (NodeLookup, TapsAnswerAsTheirFamiliesSay)
{
    for (const char* tap : { "pdlyTap", "tapeTap", "rgrTap" })
    {
        SCOPED_TRACE (tap);
        EXPECT_TRUE (isOkReply (page.call (tap, NativeArgs {})));
        EXPECT_TRUE (isOkReply (page.call (tap, R"({"oscIdx": 6, "nodeIdx": 9})")));
    }

    page.setChain (0, { makeTwinDelayGNode() });
    const auto before = oneLineJson (page.nodeJson (0, 0));
    const int revision = chainRevision (0);
    EXPECT_TRUE (isOkReply (page.call ("tdlyTap", R"({"timeMs": 250})")));
    EXPECT_EQ (oneLineJson (page.nodeJson (0, 0)), before);
    EXPECT_EQ (chainRevision (0), revision + 1);
    EXPECT_EQ (replyError (page.call ("tdlyTap", R"({"oscIdx": 6})")), "Twin Delay - G node not found");
}

//==============================================================================
// Wherever the node runs, a call through the page reaches its sound: bypassing a Twin Delay
// leaves no echoes after the note.
class NodeSettingsReachTheSound : public ::testing::TestWithParam<NodePlace>
{
};

TEST_P (NodeSettingsReachTheSound, BypassingTheDelayRemovesItsEchoes)
{
    NodeSettingsPage page;
    auto delay = makeTwinDelayGNode();
    delay.tdg_mix = 0.5f;
    delay.tdg_feedbackLeft = delay.tdg_feedbackRight = 0.5f;
    placeNodes (page, GetParam(), { delay });

    const int chainIndex = [&]
    {
        switch (GetParam())
        {
            case NodePlace::masterRack: return masterRackChainIndex;
            case NodePlace::voiceSplitBranch: return makeSplitBranchIndex (0, 0, 0);
            case NodePlace::masterSplitBranch: return makeSplitBranchIndex (masterRackChainIndex, 0, 0);
            case NodePlace::voiceChain:
            case NodePlace::masterRateChain: return 0;
        }
        return 0;
    }();

    // A short low note (in the branch's lows), then the echoes alone once the note has gone.
    auto tailAfterNote = [&]
    {
        page.render (juce::MidiMessage::noteOn (1, 40, 1.0f));
        page.renderSeconds (0.05);
        page.render (juce::MidiMessage::noteOff (1, 40));
        page.renderSeconds (0.55);
        return rms (page.renderSeconds (0.6));
    };

    const double echoes = tailAfterNote();
    ASSERT_GT (echoes, 1.0e-3);

    const auto reply = page.call ("tdlySetBypass", "{\"oscIdx\": " + juce::String (chainIndex) + ", \"nodeIdx\": 0, \"bypass\": true}");
    ASSERT_TRUE (isOkReply (reply)) << oneLineJson (reply);
    page.renderSeconds (2.0);   // voices still sounding from the first note end
    EXPECT_LT (tailAfterNote(), echoes * 1.0e-3);
}

INSTANTIATE_TEST_SUITE_P (Places, NodeSettingsReachTheSound,
                          ::testing::Values (NodePlace::masterRack, NodePlace::voiceChain, NodePlace::masterRateChain,
                                             NodePlace::voiceSplitBranch, NodePlace::masterSplitBranch),
                          [] (const auto& p) { return std::string (nodePlaceName (p.param)); });
} // namespace
} // namespace lumivarex
