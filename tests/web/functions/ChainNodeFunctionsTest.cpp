// The chain-node and parameter functions through the page: what a new node of each kind starts
// from, the drum kit with its wired mixing node, removal and duplication with the canvas that
// follows the nodes, the one-field setters and the synthesiser parameters.

#include "graph/NodeFactories.h"
#include "graph/NodeType.h"
#include "model/ChainEditing.h"
#include "model/ChainNodeEdits.h"
#include "support/FunctionPage.h"
#include "support/JsonInspection.h"
#include "web/ChainNodeJson.h"

#include <gtest/gtest.h>

namespace lumivarex
{
namespace
{
using test::at;
using test::oneLineJson;

// Drives the page's chain and parameter functions by name with JSON argument text, then checks
// three things: the reply, the synthesiser model it left behind, and where it matters the order of
// the page's events. Replies are compared as one-line text, so the helpers build exactly the
// spacing the serialiser gives. Canvas entries are keyed by "chain-<osc>-<index>", so an edit that
// shifts nodes must also move their names, places, sizes and edges to new ids. The fixture's
// helpers read the live model on each call, and can therefore be used before and after an edit.
class ChainNodeFunctions : public test::FunctionPageTest
{
protected:

    // Only the oscillator chains are reachable here. The master rack, which the setters address as
    // "oscIdx" 8, is read through masterFxSlots instead.
    const NodeChain& chain (int osc) const { return synth().model().chains[(size_t) osc]; }

    // Lists each edge that touches the chain at either end, once, in the model's own order, so
    // comparisons also pin the order in which edges are rewritten and added. The dash after the
    // number belongs to the prefix: without it "chain-1" would also match a two-digit chain
    // number.
    juce::StringArray edgesOf (int osc) const
    {
        juce::StringArray edges;
        for (const auto& e : synth().model().graphModel.edges)
            if (e.fromId.startsWith ("chain-" + juce::String (osc) + "-") || e.toId.startsWith ("chain-" + juce::String (osc) + "-"))
                edges.add (e.fromId + ":" + juce::String (e.fromPort) + ">" + e.toId + ":" + juce::String (e.toPort));
        return edges;
    }

    // Answers "none" when the canvas holds no place for the id, so a missing entry cannot pass for
    // a node standing at the origin.
    juce::String positionOf (const juce::String& id) const
    {
        const auto p = synth().model().graphModel.getNodePosition (id);
        return p.has_value() ? juce::String (p->x) + "," + juce::String (p->y) : "none";
    }
};

// The message goes in unescaped, so it must hold no quotes or backslashes.
juce::String errorJson (const char* message)
{
    return juce::String ("{\"ok\": false, \"error\": \"") + message + "\"}";
}

juce::String dataJson (const char* key, int value)
{
    return juce::String ("{\"ok\": true, \"data\": {\"") + key + "\": " + juce::String (value) + "}}";
}

// The node object without its id, which every new node makes at random.
juce::String withoutId (const NodeRecord& node)
{
    // The var refers to a shared object, so removing the property through getDynamicObject()
    // changes the very value that is printed below.
    auto json = serializeChainNode (node);
    json.getDynamicObject()->removeProperty ("id");
    return oneLineJson (json);
}

TEST_F (ChainNodeFunctions, EveryFunctionAnswersMissingArgsWithoutAnArgumentObject)
{
    // The functions are called with no argument at all, which differs from an empty object: "{}"
    // is accepted by chainAddNode and gives a Gain node on oscillator 0.
    for (const char* name : { "paramSet", "paramSetNormalized", "chainAddNode", "chainAddDrumsKit", "chainRemoveNode",
                              "chainDuplicateNode", "chainSetNodeParam", "chainSetNodeEnabled", "chainSetNodeMixPoint",
                              "chainSetNodeName" })
        EXPECT_EQ (oneLineJson (rig.page.callAndWait (name)), errorJson ("missing args")) << name;
    // The refusal has to come before any edit. An adding function that fell back to its defaults
    // here would leave a node in one of these chains.
    for (int osc = 0; osc < 8; ++osc)
        EXPECT_EQ (chain (osc).nodeCount, 0);
}

TEST_F (ChainNodeFunctions, NewNodesStartFromTheirTypesDefaults)
{
    struct Case
    {
        const char* args;
        int type;
        bool mixPoint;
        std::vector<float> params;   // the leading generic parameters; the rest are 0
    };
    // A missing type and a negative one both end as Gain. The remaining rows pick types whose
    // defaults differ in parameters, in the mix point, or in both.
    const Case cases[] {
        { "{}", NodeType::Gain, false, { 1.0f } },
        { "{\"typeId\": -5}", NodeType::Gain, false, { 1.0f } },
        { "{\"typeId\": 1}", NodeType::Filter, false, { 8000.0f, 0.5f } },
        { "{\"typeId\": 6}", NodeType::Reverb, true, { 0.3f, 1.8f, 0.9f, 15.0f, 0.55f, 0.2f, 0.3f, 1.0f } },
        { "{\"typeId\": 18}", NodeType::DynamicsK, false, { 0.0f, 0.0f, -24.0f, 1.0f, -6.0f, 1.0f, 6.0f, 1.0f } },
        { "{\"typeId\": 27}", NodeType::VintageLimiterZ, true, {} },
        { "{\"typeId\": 38}", NodeType::FxSplitV2, true, { 250.0f, 2500.0f, 1.0f, 1.0f, 1.0f, 1.0f } },
        { "{\"typeId\": 39}", NodeType::FxJoin, true, { 1.0f } },
        { "{\"typeId\": 40}", NodeType::AudioIn, false, { 1.0f } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.args);
        // Emptied for each case, so the new node lands at index 0, which the reply is compared
        // with.
        setChain (0, {});
        EXPECT_EQ (oneLineJson (call ("chainAddNode", c.args)), dataJson ("nodeIdx", 0));
        ASSERT_EQ (chain (0).nodeCount, 1);
        const auto& node = chain (0).nodes[0];
        // Starts as a default record and takes only what the case lists. As the whole serialised
        // node is compared, a default that changes in a field not named here fails the test too.
        NodeRecord expected;
        expected.type = c.type;
        expected.useMixPoint = c.mixPoint;
        // Copies just the leading values; a case with an empty list, such as the one for type 27,
        // leaves the parameters of the default record untouched.
        std::copy (c.params.begin(), c.params.end(), expected.p);
        if (c.type == NodeType::FxSplitV2)
            expected.fxs_mode = 3;
        EXPECT_EQ (withoutId (node), withoutId (expected));
        // The comparison above drops the id, so it is checked apart: a new node must not keep the
        // id of the shared empty chain's record.
        EXPECT_NE (node.id, getEmptyNodeChain().nodes[0].id);
    }

    // The types with a maker of their own are made by it; FX Split then goes onto the mix point.
    struct Made
    {
        int type;
        NodeRecord (*maker)();
    };
    for (const auto& m : { Made { 24, makeEqualizerZNode }, Made { 25, makeMaximizerZNode }, Made { 26, makeVintageCompressorZNode },
                           Made { 28, makeTwinDelayGNode }, Made { 34, makeTapeEchoGNode }, Made { 37, makeFxSplitNode },
                           Made { 41, makeHarmonizerNode }, Made { 42, makeHumanHarmonyNode }, Made { 45, makeModulatedFdnReverbGNode } })
    {
        SCOPED_TRACE (m.type);
        setChain (0, {});
        call ("chainAddNode", "{\"typeId\": " + juce::String (m.type) + "}");
        // A second call of the maker gives a record with another id but otherwise the same
        // contents, which is why the two are compared without ids.
        auto expected = m.maker();
        if (m.type == NodeType::FxSplit)
            expected.useMixPoint = true;
        EXPECT_EQ (withoutId (chain (0).nodes[0]), withoutId (expected));
    }
}

TEST_F (ChainNodeFunctions, AddingClaimsTheSampleBankSlotAndAFullChainRefuses)
{
    // "typeId" 99 is a Drums node with the first free kit; "oscIdx" 11 is oscillator 7.
    rig.page.clear();
    // Numbers past the end are brought to the last valid one rather than refused. Adding does not
    // reach the master rack this way, whereas the setters take "oscIdx" 8 as that rack.
    EXPECT_EQ (oneLineJson (call ("chainAddNode", "{\"oscIdx\": 11, \"typeId\": 99}")), dataJson ("nodeIdx", 0));
    const auto& drums = chain (7).nodes[0];
    EXPECT_EQ (drums.type, (int) NodeType::Drums);
    ASSERT_EQ (drums.drumsSlot, 0);
    // The kit is recorded under the node's own id, which ties the bank slot to the node that
    // claimed it.
    EXPECT_EQ (synth().model().drumKitBank.getKit (0)->uuid, drums.id);
    // Plain: no canvas place, no edge and no event.
    EXPECT_EQ (rig.page.sequence(), juce::StringArray ({ "reply chainAddNode" }));
    EXPECT_FALSE (synth().model().graphModel.getNodePosition ("chain-7-0").has_value());
    EXPECT_TRUE (edgesOf (7).isEmpty());

    // With all 16 racks taken the node still comes, without a rack.
    for (int i = 0; i < 16; ++i)
        synth().model().sampleRackBank.claimSlot (NodeUuid::generate());
    call ("chainAddNode", "{\"oscIdx\": 7, \"typeId\": 22}");
    EXPECT_EQ (chain (7).nodeCount, 2);
    // -1 stands for no slot, so a node can exist while the bank has nothing left to give it.
    EXPECT_EQ (chain (7).nodes[1].sampleRackSlot, -1);
    call ("chainAddNode", "{\"oscIdx\": 7, \"typeId\": 23}");
    // Instruments have a bank of their own: the full rack bank does not keep this node from
    // getting slot 0.
    EXPECT_EQ (chain (7).nodes[2].sampleInstrumentSlot, 0);

    auto& full = getChainForEdit (synth().model(), 2);
    // Raising the count alone is enough to make the chain full for these functions; the 64 records
    // behind it need not be filled in.
    full.nodeCount = 64;
    commitChainEdit (synth().model(), 2, full);
    EXPECT_EQ (oneLineJson (call ("chainAddNode", "{\"oscIdx\": 2}")), errorJson ("chain full"));
    EXPECT_EQ (oneLineJson (call ("chainAddDrumsKit", "{\"oscIdx\": 2}")), errorJson ("chain full"));
    // The variable is a reference, so this assigns the chain's contents to what it already refers
    // to and does not bind it anew.
    full = getChainForEdit (synth().model(), 2);
    // One place is left, yet a kit needs two, for the drums and the mixing node. It must be
    // refused whole, with the count still 63, and not add the drums alone.
    full.nodeCount = 63;
    commitChainEdit (synth().model(), 2, full);
    EXPECT_EQ (oneLineJson (call ("chainAddDrumsKit", "{\"oscIdx\": 2}")), errorJson ("chain full"));
    EXPECT_EQ (chain (2).nodeCount, 63);
    // The one used slot belongs to the Drums node added at the start. A refused kit that had
    // claimed a slot before checking for room would make this two.
    EXPECT_EQ (synth().model().drumKitBank.getUsedSlots().size(), 1u);
}

TEST_F (ChainNodeFunctions, ADrumKitComesWithItsMixingNodeWiredToTheOutput)
{
    rig.page.clear();
    EXPECT_EQ (oneLineJson (call ("chainAddDrumsKit", "{\"oscIdx\": 1, \"x\": 100, \"y\": 50}")),
               "{\"ok\": true, \"data\": {\"drumsIdx\": 0, \"mixOutIdx\": 1}}");
    ASSERT_EQ (chain (1).nodeCount, 2);
    EXPECT_EQ (chain (1).nodes[0].type, (int) NodeType::Drums);
    EXPECT_EQ (chain (1).nodes[0].drumsSlot, 0);
    EXPECT_EQ (withoutId (chain (1).nodes[1]), withoutId (makeGainNode ({ 1.0f })));
    EXPECT_EQ (positionOf ("chain-1-0"), "100,50");
    // The mixing node is placed relative to the drums: 100 + 640 across and 50 + 170 down.
    EXPECT_EQ (positionOf ("chain-1-1"), "740,220");
    EXPECT_EQ (synth().model().graphModel.getChainNodeName (1, 1), "Mix Out");
    EXPECT_EQ (synth().model().graphModel.getChainNodeName (1, 0), "");

    // The eight drum outputs, ports 0 to 7, all meet at input 0 of the mixing node, and its single
    // output goes to the master. The list is compared in order, so the edge to the master has to
    // be the last one added.
    juce::StringArray expected;
    for (int k = 0; k < 8; ++k)
        expected.add ("chain-1-0:" + juce::String (k) + ">chain-1-1:0");
    expected.add ("chain-1-1:0>master-out:0");
    EXPECT_EQ (edgesOf (1), expected);

    // The full refresh with the graph follows, then the reply.
    EXPECT_EQ (rig.page.events ("state/graph").size(), 1u);
    EXPECT_EQ (at (rig.page.events ("state/graph")[0].payload, "graph.chainNodeNames.1.1").toString(), "Mix Out");
    // Only the last entry is checked: the reply may come no earlier than the events that bring the
    // page up to date.
    EXPECT_EQ (rig.page.sequence()[rig.page.sequence().size() - 1], "reply chainAddDrumsKit");
}

TEST_F (ChainNodeFunctions, RemovingANodeClosesThePathAndMovesTheLaterOnesWithTheirNamesPlacesAndEdges)
{
    setChain (0, { makeGainNode ({ 0.5f }), makeTapeEchoGNode(), makeMaximizerZNode() });
    // Copied before the removal, because the record at index 2 is replaced once the node has moved
    // down.
    const auto thirdId = chain (0).nodes[2].id;
    auto& model = synth().model().graphModel;
    model.setChainNodeName (0, 2, "Loud");
    model.setNodePosition ("chain-0-2", 900.0f, 70.0f);
    // Together the three edges form one path, 0 to 1 to 2 to the master, so removing node 1 needs
    // both a renamed edge and a new one across the gap.
    model.addEdge ({ {}, "chain-0-0", 0, "chain-0-1", 0, -1, {} });
    model.addEdge ({ {}, "chain-0-1", 0, "chain-0-2", 0, -1, {} });
    model.addEdge ({ {}, "chain-0-2", 0, "master-out", 0, -1, {} });

    rig.page.clear();
    EXPECT_EQ (oneLineJson (call ("chainRemoveNode", "{\"nodeIdx\": 1}")), "{\"ok\": true}");
    ASSERT_EQ (chain (0).nodeCount, 2);
    EXPECT_EQ (chain (0).nodes[1].id, thirdId);
    EXPECT_EQ (chain (0).nodes[1].type, (int) NodeType::MaximizerZ);
    // The freed place holds a fresh record, not a copy of the moved node.
    EXPECT_EQ (chain (0).nodes[2].type, 0);
    EXPECT_NE (chain (0).nodes[2].id, thirdId);
    // The name was set for index 2. It has to follow the node to index 1, or it would be left on a
    // place the chain no longer uses.
    EXPECT_EQ (model.getChainNodeName (0, 1), "Loud");
    EXPECT_EQ (positionOf ("chain-0-1"), "900,70");
    // What fed the removed node feeds what it fed.
    EXPECT_EQ (edgesOf (0), juce::StringArray ({ "chain-0-1:0>master-out:0", "chain-0-0:0>chain-0-1:0" }));

    // The graph refresh: "state/graph", every chain, the master rack, then the reply.
    juce::StringArray expected { "event state/graph" };
    for (int osc = 0; osc < 8; ++osc)
        expected.add ("event state/chain");
    expected.addArray ({ "event state/masterFx", "reply chainRemoveNode" });
    EXPECT_EQ (rig.page.sequence(), expected);

    // Two nodes remain, so 2 is the first index past the end.
    EXPECT_EQ (oneLineJson (call ("chainRemoveNode", "{\"nodeIdx\": 2}")), errorJson ("nodeIdx out of range"));
    EXPECT_EQ (oneLineJson (call ("chainRemoveNode", "{\"nodeIdx\": -1}")), errorJson ("nodeIdx out of range"));
    EXPECT_EQ (chain (0).nodeCount, 2);
}

TEST_F (ChainNodeFunctions, RemovingASampleNodeFreesItsSlotOnlyWhenNoCopyStillPlaysIt)
{
    struct Case
    {
        int type;
        const char* what;
    };
    for (const auto& c : { Case { 22, "rack" }, Case { 23, "instrument" }, Case { 46, "kit" } })
    {
        SCOPED_TRACE (c.what);
        setChain (0, {});
        call ("chainAddNode", "{\"typeId\": " + juce::String (c.type) + "}");
        // Reads the bank afresh at each call, choosing it by the case's type, so the same checks
        // serve all three kinds.
        const auto usedSlots = [&]
        {
            return c.type == 22 ? synth().model().sampleRackBank.getUsedSlots()
                 : c.type == 23 ? synth().model().sampleInstrumentBank.getUsedSlots()
                                : synth().model().drumKitBank.getUsedSlots();
        };
        // Each kind has a separate bank, so slot 0 is the first one free in every round.
        ASSERT_EQ (usedSlots(), std::vector<int> { 0 });

        // A duplicate shares the original's slot: removing one leaves it to the other.
        call ("chainDuplicateNode", "{\"nodeIdx\": 0}");
        ASSERT_EQ (chain (0).nodeCount, 2);
        call ("chainRemoveNode", "{\"nodeIdx\": 1}");
        EXPECT_EQ (usedSlots(), std::vector<int> { 0 });
        call ("chainRemoveNode", "{\"nodeIdx\": 0}");
        EXPECT_TRUE (usedSlots().empty());
    }
}

TEST_F (ChainNodeFunctions, DuplicatingPlacesTheCopyBesideItAndMovesTheLaterNodesUp)
{
    // Carries a modulation and a plugin slot besides its gain value, to tell what a copy takes
    // over from what it must not.
    auto modulated = makeGainNode ({ 0.25f });
    modulated.paramMods[0].enabled = true;
    modulated.pluginSlot = 4;
    setChain (0, { modulated, makeTapeEchoGNode() });
    auto& model = synth().model().graphModel;
    model.setChainNodeName (0, 0, "Amp");
    model.setChainNodeName (0, 1, "Echo");
    model.addEdge ({ {}, "chain-0-1", 0, "master-out", 0, -1, {} });
    model.setNodeSize ("chain-0-1", 300.0f, 200.0f);

    rig.page.clear();
    // The copy takes index 1, so the echo moves from "chain-0-1" to "chain-0-2". Whatever the
    // canvas keeps under the old id has to move along, or the copy would inherit the echo's edge
    // and size.
    EXPECT_EQ (oneLineJson (call ("chainDuplicateNode", "{\"nodeIdx\": 0}")), dataJson ("newNodeIdx", 1));
    ASSERT_EQ (chain (0).nodeCount, 3);
    const auto& copy = chain (0).nodes[1];
    EXPECT_NE (copy.id, chain (0).nodes[0].id);
    EXPECT_EQ (copy.p[0], 0.25f);
    // The parameter values are copied, but the modulation is switched off and the plugin slot
    // reset to -1, so the copy does not share plugin slot 4 with its original.
    EXPECT_FALSE (copy.paramMods[0].enabled);
    EXPECT_EQ (copy.pluginSlot, -1);
    EXPECT_EQ (chain (0).nodes[2].type, (int) NodeType::TapeEchoG);

    // Nodes at (420, 40) and (800, 40): 660 and 900 lie near 800, so the copy goes to 1140; the
    // moved node keeps its place under its new id.
    EXPECT_EQ (positionOf ("chain-0-1"), "1140,40");
    // The places tried for the copy lie 240 apart to the right of the original: 420 + 240 = 660,
    // then 900, then 1140, the first far enough from the echo at 800.
    EXPECT_EQ (positionOf ("chain-0-2"), "800,40");
    EXPECT_EQ (model.getChainNodeName (0, 1), "Amp");
    EXPECT_EQ (model.getChainNodeName (0, 2), "Echo");
    // The moved node keeps its edges and size; the copy starts unconnected.
    EXPECT_EQ (edgesOf (0), juce::StringArray ({ "chain-0-2:0>master-out:0" }));
    EXPECT_TRUE (model.getNodeSize ("chain-0-2").has_value());
    EXPECT_FALSE (model.getNodeSize ("chain-0-1").has_value());
    EXPECT_EQ (rig.page.events ("state/graph").size(), 1u);

    // A bad place is reported before a full chain.
    auto& full = getChainForEdit (synth().model(), 3);
    full.nodeCount = 64;
    commitChainEdit (synth().model(), 3, full);
    // Index 64 on a chain of 64 is wrong in both ways at once, which shows the order of the
    // checks; index 5 below is a valid place, so only the full chain is left to report.
    EXPECT_EQ (oneLineJson (call ("chainDuplicateNode", "{\"oscIdx\": 3, \"nodeIdx\": 64}")), errorJson ("nodeIdx out of range"));
    EXPECT_EQ (oneLineJson (call ("chainDuplicateNode", "{\"oscIdx\": 3, \"nodeIdx\": 5}")), errorJson ("chain full"));
    EXPECT_EQ (oneLineJson (call ("chainDuplicateNode", "{\"nodeIdx\": 5}")), errorJson ("nodeIdx out of range"));
}

// A type that keeps a value in its settings block is heard when the page sets that value: the
// value goes where the type's description says, as the native editor and MIDI learn put it.
TEST_F (ChainNodeFunctions, AValueIsSetWhereTheTypeKeepsIt)
{
    setChain (0, { makeNewChainNode (NodeType::PsycheDelayG), makeNewChainNode (NodeType::Reverb) });
    // Index 0 of this type lands in pdg_timeMs and not in the generic p array, while the Reverb
    // below keeps its value in p[1].
    EXPECT_EQ (oneLineJson (call ("chainSetNodeParam", "{\"nodeIdx\": 0, \"paramIdx\": 0, \"value\": 750}")), "{\"ok\": true}");
    EXPECT_EQ (synth().model().chains[0].nodes[0].pdg_timeMs, 750.0f);
    EXPECT_EQ (oneLineJson (call ("chainSetNodeParam", "{\"nodeIdx\": 1, \"paramIdx\": 1, \"value\": 4.5}")), "{\"ok\": true}");
    EXPECT_EQ (synth().model().chains[0].nodes[1].p[1], 4.5f);
}

TEST_F (ChainNodeFunctions, AnAdditionTheMemoryBudgetRefusesAnswersWhyAndLeavesChainsAndCanvasAsTheyWere)
{
    setChain (0, { makeGainNode ({ 0.25f }), makeTapeEchoGNode() });
    auto& model = synth().model().graphModel;
    model.addEdge ({ {}, "chain-0-1", 0, "master-out", 0, -1, {} });
    // Starts at one, so an oscillator duplicate that was refused but still made another oscillator
    // visible would show in the snapshot.
    synth().model().visibleOscCount = 1;
    // Every node of a new kind or copy takes more than this.
    synth().model().setMemoryBudget (1);

    // Puts everything a half-done addition could leave behind into one text: edges, places, node
    // counts, visible oscillators and used kit slots. A Drums node that claimed its kit before
    // being refused, for instance, would turn the last number from 0 to 1.
    const auto snapshot = [&]
    {
        return edgesOf (0).joinIntoString (" ") + " | " + positionOf ("chain-0-1") + " " + positionOf ("chain-0-2") + " | "
               + juce::String (chain (0).nodeCount) + " " + juce::String (chain (1).nodeCount) + " | "
               + juce::String (synth().model().visibleOscCount) + " " + juce::String ((int) synth().model().drumKitBank.getUsedSlots().size());
    };
    const auto before = snapshot();
    for (const auto& [name, args] : { std::pair { "chainDuplicateNode", "{\"nodeIdx\": 0}" },
                                      std::pair { "chainAddNode", "{\"typeId\": 46}" },
                                      std::pair { "chainAddDrumsKit", "{\"oscIdx\": 0}" },
                                      std::pair { "oscDuplicate", "{\"srcOscIdx\": 0}" } })
    {
        SCOPED_TRACE (name);
        const auto reply = call (name, args);
        EXPECT_FALSE ((bool) reply["ok"]);
        EXPECT_TRUE (reply["error"].toString().startsWith ("edit refused") && reply["error"].toString().contains ("memory budget"))
            << oneLineJson (reply);
        // Compared after each call, not once at the end, so the trace names the function that left
        // something behind.
        EXPECT_EQ (snapshot(), before);
    }
}

TEST_F (ChainNodeFunctions, OneFieldSettersWriteTheirFieldWhereverTheChainIs)
{
    setChain (0, { makeGainNode(), makeVintageLimiterZNode() });
    setChain (masterRackChainIndex, { makeGainNode() });
    // An enabled modulation is what makes the commit refuse the mix point for this maximizer, in
    // the case further down.
    auto limiterWithMod = makeMaximizerZNode();
    limiterWithMod.paramMods[2].enabled = true;
    setChain (1, { limiterWithMod });

    struct Case
    {
        const char* function;
        const char* args;
        // Run right after the call on the live processor, so it sees the model as the commit left
        // it and not merely what was asked for.
        std::function<bool (const SynthProcessor&)> holds;
    };
    // The cases share one model and depend on their order. The value beyond any float must leave
    // the 1234.5 written by the first case, and the call without "enabled" must leave the node
    // switched off by the one before it. An index outside the generic parameters goes to the
    // nearest end, 9 to p[7] and -2 to p[0], while the value itself is not limited.
    const Case cases[] {
        { "chainSetNodeParam", "{\"nodeIdx\": 1, \"paramIdx\": 9, \"value\": 1234.5}",
          [] (const SynthProcessor& p) { return p.model().chains[0].nodes[1].p[7] == 1234.5f; } },
        { "chainSetNodeParam", "{\"nodeIdx\": 0, \"paramIdx\": -2, \"value\": -7}",
          [] (const SynthProcessor& p) { return p.model().chains[0].nodes[0].p[0] == -7.0f; } },
        { "chainSetNodeParam", "{\"oscIdx\": 8, \"nodeIdx\": 0, \"paramIdx\": 3, \"value\": 0.5}",
          [] (const SynthProcessor& p) { return p.model().masterFxSlots.slots[0].p[3] == 0.5f; } },
        // A number beyond any float is no number: the value stays.
        { "chainSetNodeParam", "{\"nodeIdx\": 1, \"paramIdx\": 7, \"value\": 1e400}",
          [] (const SynthProcessor& p) { return p.model().chains[0].nodes[1].p[7] == 1234.5f; } },
        { "chainSetNodeEnabled", "{\"nodeIdx\": 1, \"enabled\": false}",
          [] (const SynthProcessor& p) { return ! p.model().chains[0].nodes[1].enabled; } },
        { "chainSetNodeEnabled", "{\"nodeIdx\": 1}", [] (const SynthProcessor& p) { return ! p.model().chains[0].nodes[1].enabled; } },
        { "chainSetNodeMixPoint", "{\"nodeIdx\": 0, \"useMixPoint\": true}",
          [] (const SynthProcessor& p) { return p.model().chains[0].nodes[0].useMixPoint; } },
        // The commit keeps a modulated maximizer off the mix point.
        { "chainSetNodeMixPoint", "{\"oscIdx\": 1, \"nodeIdx\": 0, \"useMixPoint\": true}",
          [] (const SynthProcessor& p) { return ! p.model().chains[1].nodes[0].useMixPoint; } },
        { "chainSetNodeName", "{\"oscIdx\": 0, \"nodeIdx\": 40, \"name\": \"Far\"}",
          [] (const SynthProcessor& p) { return p.model().graphModel.getChainNodeName (0, 40) == "Far"; } },
        { "chainSetNodeName", "{\"oscIdx\": 8, \"nodeIdx\": 0, \"name\": \"Nowhere\"}",
          [] (const SynthProcessor& p) { return p.model().graphModel.getChainNodeName (0, 0).isEmpty(); } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.function) + " " + c.args);
        // Success is answered even when the field does not change, as with the modulated maximizer
        // or a name for the master rack, so the reply alone proves nothing and the model is
        // checked too.
        EXPECT_EQ (oneLineJson (call (c.function, c.args)), "{\"ok\": true}");
        EXPECT_TRUE (c.holds (synth()));
    }

    // The naming function is left out on purpose: it accepts index 40 on a chain of two nodes, as
    // shown above. With "oscIdx" 8 the range is that of the master rack, which holds a single node
    // here.
    for (const char* function : { "chainSetNodeParam", "chainSetNodeEnabled", "chainSetNodeMixPoint" })
        for (const char* args : { "{\"nodeIdx\": 2}", "{\"nodeIdx\": -1}", "{\"oscIdx\": 8, \"nodeIdx\": 1}" })
            EXPECT_EQ (oneLineJson (call (function, args)), errorJson ("nodeIdx out of range")) << function << args;
}

TEST_F (ChainNodeFunctions, ParametersAreSetByIdAndTheHostIsTold)
{
    // Stands in for the host by listening to the parameter and keeping each value it is told, in
    // order.
    struct Recorder : juce::AudioProcessorParameter::Listener
    {
        std::vector<float> told;
        void parameterValueChanged (int, float value) override { told.push_back (value); }
        // Pure virtual in the listener, so it has to be defined although gestures play no part
        // here.
        void parameterGestureChanged (int, bool) override {}
    } recorder;
    auto* amp = synth().parameters.getParameter ("amp_level");
    amp->addListener (&recorder);

    // The normalised setter limits its number to the range 0 to 1, so 1.5 arrives as 1.0.
    EXPECT_EQ (oneLineJson (call ("paramSetNormalized", "{\"paramId\": \"amp_level\", \"norm01\": 1.5}")), "{\"ok\": true}");
    EXPECT_EQ (amp->getValue(), 1.0f);
    call ("paramSetNormalized", "{\"paramId\": \"amp_level\", \"norm01\": 0.25}");
    EXPECT_FLOAT_EQ (amp->getValue(), 0.25f);
    // "paramSet" passes the number on as it came.
    call ("paramSet", "{\"paramId\": \"amp_level\", \"value\": 1.5}");
    // A number beyond any float is no number: neither function passes it on.
    for (const char* function : { "paramSet", "paramSetNormalized" })
        EXPECT_EQ (oneLineJson (call (function, "{\"paramId\": \"amp_level\", \"value\": -1e400, \"norm01\": 1e400}")),
                   "{\"ok\": true}");
    // Three notifications for five calls: 1.5 limited to 1.0, then 0.25, then the unlimited 1.5
    // from "paramSet". The two calls with infinite numbers add nothing.
    EXPECT_EQ (recorder.told, (std::vector<float> { 1.0f, 0.25f, 1.5f }));
    // The recorder is a local object while the parameter belongs to the synthesiser, so it must be
    // taken off before it goes out of scope, or the parameter would keep a dangling pointer.
    amp->removeListener (&recorder);

    EXPECT_EQ (oneLineJson (call ("paramSet", "{\"value\": 1}")), errorJson ("missing paramId"));
    // An empty id counts as a missing one and is not looked up as an unknown name.
    EXPECT_EQ (oneLineJson (call ("paramSetNormalized", "{\"paramId\": \"\"}")), errorJson ("missing paramId"));
    EXPECT_EQ (oneLineJson (call ("paramSet", "{\"paramId\": \"no_such\", \"value\": 1}")), errorJson ("unknown paramId: no_such"));
    // Ids are matched by case, and the error repeats the id just as the page sent it.
    EXPECT_EQ (oneLineJson (call ("paramSetNormalized", "{\"paramId\": \"Amp_Level\"}")), errorJson ("unknown paramId: Amp_Level"));
}
} // namespace
} // namespace lumivarex
