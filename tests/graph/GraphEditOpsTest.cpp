/*
 * Runs the graph editing functions against a real processor and checks both the edited model and
 * the rebuild work that follows. The fixture swaps in hooks that log rebuild steps by name, so a
 * test can compare which steps ran and in what order. Chains and edges are usually written
 * straight into the model first, which triggers no rebuild, and then the operation under test is
 * called. Master effect phases are the exception to immediate results: an edit only files a
 * request, and the tests apply it by hand where the audio thread would.
 */
#include "model/GraphEditOps.h"

#include "engine/SynthProcessor.h"
#include "graph/NodeType.h"
#include "model/PluginRoutingRebuild.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace lumivarex
{
namespace
{
// The local guard is destroyed only after the return value has been built, so the whole
// constructor runs with the variable set. Returning a processor made before the guard would lose
// that.
std::unique_ptr<SynthProcessor> makeBlankProcessor()
{
    test::ScopedEnvironment blank ("LUMIVAREX_BLANK_INIT", "1");
    return std::make_unique<SynthProcessor>();
}

// Records the rebuild steps visible from outside, with whether the plan had a master output then.
struct RecordingHooks : ChainRebuildHooks
{
    // Not owned. It has to be set before the first rebuild, because compileMidiRouting
    // dereferences it.
    SynthProcessor* processor = nullptr;
    std::vector<std::string> calls;

    // The log holds plain strings in call order, so one vector comparison checks which steps ran,
    // how often and in what sequence.
    void rebuildPluginRouting() override { calls.push_back ("plugins"); }
    void setSampleInstrumentChain (int slot, const std::vector<NodeRecord>&) override { calls.push_back ("instrument" + std::to_string (slot)); }
    // Reads the plan at the moment of the call, so the entry also shows that the plan was compiled
    // before the MIDI routing. A graph with a path to the master output logs "plan+midi", one
    // without logs "plan-out+midi".
    void compileMidiRouting() override { calls.push_back (processor->model().graphPlan.hasMasterOut ? "plan+midi" : "plan-out+midi"); }
};

// Gives each test its own processor, with the recorder installed and no edges. The helpers write
// to the model directly, so nothing they do appears in the recorded calls.
struct GraphEditFixture : ::testing::Test
{
    std::unique_ptr<SynthProcessor> processor = makeBlankProcessor();
    // A view of the recorder handed over in SetUp. It is valid only while the processor's model
    // keeps those hooks installed.
    RecordingHooks* hooks = nullptr;
    // Bound through processor, and members are initialised in declaration order, so this has to
    // stay below it.
    GraphModel& model = processor->model().graphModel;

    void SetUp() override
    {
        auto h = std::make_unique<RecordingHooks>();
        h->processor = processor.get();
        // The raw pointer is taken before the move, since h is null afterwards.
        hooks = h.get();
        processor->model().setChainRebuildHooks (std::move (h));
        // Tests compare the complete edge list, so they must start from none, whatever the new
        // processor put there.
        model.edges.clear();
    }

    // Replaces the chain as a whole, so records and settings from an earlier call do not survive.
    // Two types give nodes 0 and 1 and a count of 2. Edges are left alone, which lets a test
    // shrink a chain under edges that still name its old nodes.
    void setChain (int osc, std::initializer_list<int> types)
    {
        auto& chain = processor->model().chains[(size_t) osc];
        chain = getEmptyNodeChain();
        int i = 0;
        for (int t : types)
            chain.nodes[i++].type = t;
        chain.nodeCount = i;
    }

    // Appends without the port checks or the rebuild of addGraphEdge, so tests can create dangling
    // edges on purpose. Leaving toParam at -1 makes an audio edge.
    void edge (const juce::String& from, const juce::String& to, const juce::String& id = {}, int toParam = -1)
    {
        GraphEdge e;
        // The default id is built from the end points, for example "osc-0>chain-0-0", so two such
        // edges between the same nodes would share one id.
        e.id = id.isEmpty() ? from + ">" + to : id;
        e.fromId = from;
        e.toId = to;
        e.toParamIdx = toParam;
        model.edges.push_back (e);
    }

    // Keeps the stored order, so comparisons also check that an edit leaves the surviving edges in
    // sequence. Ids, ports and parameter indices are not part of the result.
    std::vector<std::string> edgeList() const
    {
        std::vector<std::string> out;
        for (const auto& e : model.edges)
            out.push_back ((e.fromId + ">" + e.toId).toStdString());
        return out;
    }

    // Hands out the log and empties it, so the next check sees only what happened since. The
    // explicit clear is needed because a moved-from vector has no guaranteed content.
    std::vector<std::string> takeCalls()
    {
        auto c = std::move (hooks->calls);
        hooks->calls.clear();
        return c;
    }
};

// What a full rebuild logs when the graph reaches the master output. The plan comes before plug-in
// routing, and the order is part of the comparison.
const std::vector<std::string> fullRebuild { "plan+midi", "plugins" };

//==============================================================================
TEST_F (GraphEditFixture, AddEdgeChecksAudioPortsOnly)
{
    // The order fixes the node numbers used in the table: 0 is the Gain, 1 the FX Join, 2 Human
    // Harmony and 3 the split.
    setChain (0, { NodeType::Gain, NodeType::FxJoin, NodeType::HumanHarmony, NodeType::FxSplitV2 });
    processor->model().chains[0].nodes[2].hh_addOutputs = 4;

    // A toParam of -1 makes the row an audio edge, whose ports are checked against the node types.
    // Zero or more makes it a parameter edge, where only the empty end point is refused.
    struct Case { const char* from; int fromPort; const char* to; int toPort; int toParam; bool accepted; };
    const Case cases[] = {
        { "osc-0", 0, "chain-0-1", 2, -1, true },         // FX Join has 3 inputs
        { "osc-0", 0, "chain-0-1", 3, -1, false },
        { "chain-0-0", 1, "master-out", 0, -1, false },   // a Gain has one output
        { "chain-0-0", -1, "master-out", 0, -1, false },
        { "chain-0-0", 0, "chain-0-3", 1, -1, false },    // the split has one input
        { "chain-0-2", 4, "master-out", 0, -1, true },    // Human Harmony with 4 voices: ports 0..4
        { "chain-0-2", 5, "master-out", 0, -1, false },
        { "chain-0-3", 1, "master-out", 0, -1, true },    // FX Split v2 in two-band mode
        { "chain-0-3", 2, "master-out", 0, -1, false },
        { "chain-0-0", 7, "chain-0-9", 5, 2, true },      // parameter edges have no port limits
        { "", 0, "master-out", 0, -1, false },
        { "osc-0", 0, "", 0, 3, false },
        { "chain-0-40", 0, "nowhere", 0, -1, true },      // nodes need not exist
    };
    for (const auto& c : cases)
    {
        // Accepted edges stay in the model from row to row, so the expected size is relative to
        // the count just before the call.
        const auto before = model.edges.size();
        const auto id = addGraphEdge (processor->model(), {}, c.from, c.fromPort, c.to, c.toPort, c.toParam, {});
        SCOPED_TRACE (std::string (c.from) + ":" + std::to_string (c.fromPort) + " > " + c.to + ":" + std::to_string (c.toPort));
        // An empty return value is how a refusal is reported; a refused edge must neither be
        // stored nor start a rebuild.
        EXPECT_EQ (id.isNotEmpty(), c.accepted);
        EXPECT_EQ (model.edges.size(), before + (c.accepted ? 1 : 0));
        const auto calls = takeCalls();
        EXPECT_EQ (calls.size(), c.accepted ? 2u : 0u);   // plan (with MIDI routing), then plug-in routing
        // The size check above does not stop the test, so this guards the index. The first entry
        // is left uncompared because it changes along the table: the first accepted edge does not
        // lead to master-out, while a later one does.
        if (calls.size() == 2)
        {
            EXPECT_EQ (calls[1], "plugins");
        }
        if (c.accepted)
        {
            // No id was passed in, so the function has to make one: 32 lower-case hex digits,
            // which must match the id of the edge just appended.
            EXPECT_EQ (id.length(), 32);
            EXPECT_TRUE (id.containsOnly ("0123456789abcdef"));
            EXPECT_EQ (model.edges.back().id, id);
        }
    }
}

TEST_F (GraphEditFixture, AddEdgeKeepsAGivenIdAndRecompilesThePlan)
{
    setChain (0, { NodeType::Gain });
    EXPECT_EQ (addGraphEdge (processor->model(), "e1", "osc-0", 0, "chain-0-0", 0, -1, {}), "e1");
    // The oscillator feeds the Gain, but nothing enters master-out yet, so the freshly compiled
    // plan has no master output. The second edge completes the path.
    EXPECT_FALSE (processor->model().graphPlan.hasMasterOut);
    // Reusing an id is accepted: both edges are stored under "e1", and the handle text is kept as
    // given.
    EXPECT_EQ (addGraphEdge (processor->model(), "e1", "chain-0-0", 0, "master-out", 0, -1, "h"), "e1");
    EXPECT_TRUE (processor->model().graphPlan.hasMasterOut);
    ASSERT_EQ (model.edges.size(), 2u);
    EXPECT_EQ (model.edges[1].toHandle, "h");

    // Drops the calls made by the two additions, so the comparison below covers the removals
    // alone.
    takeCalls();
    removeEdgeById (processor->model(), "e1");   // both edges carry the id
    EXPECT_TRUE (model.edges.empty());
    EXPECT_FALSE (processor->model().graphPlan.hasMasterOut);
    // An id that matches nothing still rebuilds, which is why the expected log holds two pairs.
    // Neither has a master output, as no edges are left.
    removeEdgeById (processor->model(), "missing");
    EXPECT_EQ (takeCalls(), (std::vector<std::string> { "plan-out+midi", "plugins", "plan-out+midi", "plugins" }));
}

// Removing node 2 of chain 0 deletes the edges that touch it and lowers the higher numbers by one,
// so 3 becomes 2 and 4 becomes 3. Names, positions and sizes must move with their nodes, and chain
// 1 must stay as it was.
TEST_F (GraphEditFixture, RemovingAChainNodeRenumbersEdgesNamesAndLayout)
{
    setChain (0, { NodeType::Gain, NodeType::Gain, NodeType::Gain, NodeType::Gain, NodeType::Gain });
    setChain (1, { NodeType::Gain, NodeType::Gain, NodeType::Gain, NodeType::Gain });
    edge ("osc-0", "chain-0-0");
    edge ("chain-0-1", "chain-0-2");
    edge ("chain-0-4", "master-out");
    edge ("chain-0-2", "chain-0-3");
    edge ("chain-1-3", "master-out");
    // A parameter edge from a modulation node; its target has to be renumbered in the same way as
    // an audio target.
    edge ("mod-0123456789abcdef0123456789abcdef", "chain-0-3", "m", 1);
    edge ("chain-0-3", "chain-1-2");
    for (int n = 0; n < 5; ++n)
    {
        model.setChainNodeName (0, n, "n" + juce::String (n));
        // The x value equals the old node number, so a position found later tells which node it
        // came from.
        model.setNodePosition (makeChainNodeId (0, n), (float) n, 0.0f);
    }
    model.setNodeSize ("chain-0-3", 30.0f, 40.0f);
    model.setNodePosition ("chain-1-3", 99.0f, 0.0f);

    // The caller has already removed record 2 from the chain.
    setChain (0, { NodeType::Gain, NodeType::Gain, NodeType::Gain, NodeType::Gain });
    removeChainNodeFromGraph (processor->model(), 0, 2);

    // Seven edges become five: the two touching chain-0-2 are gone. The old chain-0-3 now appears
    // as chain-0-2, both as a target and as a source.
    EXPECT_EQ (edgeList(), (std::vector<std::string> { "osc-0>chain-0-0", "chain-0-3>master-out", "chain-1-3>master-out",
                                                       "mod-0123456789abcdef0123456789abcdef>chain-0-2", "chain-0-2>chain-1-2" }));
    EXPECT_EQ (model.getChainNodeName (0, 2), "n3");
    EXPECT_EQ (model.getChainNodeName (0, 3), "n4");
    // The last entry has to be cleared after the shift, or the old name of node 4 would show up
    // twice.
    EXPECT_EQ (model.getChainNodeName (0, 4), "");
    EXPECT_EQ (model.getNodePosition ("chain-0-2")->x, 3.0f);
    EXPECT_EQ (model.getNodePosition ("chain-0-3")->x, 4.0f);
    EXPECT_FALSE (model.getNodePosition ("chain-0-4").has_value());
    EXPECT_EQ (model.getNodeSize ("chain-0-2")->w, 30.0f);
    // The size moved down to node 2 and left nothing behind, since the old node 4 that takes over
    // number 3 had no stored size.
    EXPECT_FALSE (model.getNodeSize ("chain-0-3").has_value());
    EXPECT_EQ (model.getNodePosition ("chain-1-3")->x, 99.0f);
    EXPECT_EQ (takeCalls(), fullRebuild);
    EXPECT_TRUE (processor->model().graphPlan.hasMasterOut);
}

// Valid oscillators are 0 to 7 and chain nodes 0 to 63, so 8, -1 and 64 lie just outside. A
// rejected call must leave the model alone and skip the rebuild too.
TEST_F (GraphEditFixture, OutOfRangeIndicesChangeNothing)
{
    setChain (0, { NodeType::Gain });
    edge ("chain-0-0", "master-fx-0");
    model.setOscName (0, "keep");
    const auto before = edgeList();

    removeChainNodeFromGraph (processor->model(), 8, 0);
    removeChainNodeFromGraph (processor->model(), -1, 0);
    removeChainNodeFromGraph (processor->model(), 0, 64);
    removeOscillatorFromGraph (processor->model(), 8);
    removeMasterFxSlotRouting (processor->model(), -1);
    // The slot number is valid, but swapping a slot with itself changes nothing, so it must not
    // cost a rebuild.
    swapMasterFxSlotRouting (processor->model(), 0, 0);
    swapMasterFxSlotRouting (processor->model(), 0, 9);
    EXPECT_EQ (edgeList(), before);
    EXPECT_EQ (model.getOscName (0), "keep");
    EXPECT_TRUE (takeCalls().empty());
}

// Taking out slot 1 drops the edge into it and moves slots 2 and 3 down to 1 and 2, while slot 0
// keeps its number and its phases.
TEST_F (GraphEditFixture, RemovingAMasterSlotRenumbersLaterSlotsAndRestartsTheirPhases)
{
    setChain (0, { NodeType::Gain, NodeType::Gain, NodeType::Gain });
    processor->model().masterFxSlots.slotCount = 4;
    edge ("chain-0-0", "master-fx-1");
    edge ("chain-0-1", "master-fx-2");
    edge ("chain-0-2", "master-fx-3");
    edge ("master-fx-3", "master-out");
    edge ("master-fx-0", "master-out");
    // A nonzero start value makes a restart to zero visible.
    for (auto& row : processor->engine().masterFxGlobalPhase)
        row.fill (0.5f);

    removeMasterFxSlotRouting (processor->model(), 1);
    EXPECT_EQ (edgeList(), (std::vector<std::string> { "chain-0-1>master-fx-1", "chain-0-2>master-fx-2", "master-fx-2>master-out",
                                                       "master-fx-0>master-out" }));
    // The phases belong to the audio thread: it restarts them at its next block.
    EXPECT_EQ (processor->engine().masterFxGlobalPhase[1][7], 0.5f);
    // Stands in for the audio thread's next block. The edit above only left a request, as the
    // unchanged 0.5 shows.
    processor->engine().masterPhaseRequests.apply (processor->engine().masterFxGlobalPhase);
    EXPECT_EQ (processor->engine().masterFxGlobalPhase[0][3], 0.5f);
    // The restart reaches from the removed slot to slot 7, past the four slots in use.
    for (int slot = 1; slot < 8; ++slot)
        EXPECT_EQ (processor->engine().masterFxGlobalPhase[(size_t) slot][7], 0.0f);
    EXPECT_EQ (takeCalls(), (std::vector<std::string> { "plan+midi" }));   // plan and modulation only
}

// Both ends of an edge are exchanged in one step: 0 to 2 becomes 2 to 0. Renaming 0 to 2 first and
// then 2 to 0 would turn both ends into slot 0.
TEST_F (GraphEditFixture, SwappingMasterSlotsExchangesIdsAndPhases)
{
    edge ("master-fx-0", "master-fx-2");
    edge ("master-fx-2", "master-out");
    edge ("master-fx-1", "master-fx-0");
    processor->engine().masterFxGlobalPhase[0].fill (0.25f);
    processor->engine().masterFxGlobalPhase[2].fill (0.75f);

    swapMasterFxSlotRouting (processor->model(), 0, 2);
    EXPECT_EQ (edgeList(), (std::vector<std::string> { "master-fx-2>master-fx-0", "master-fx-0>master-out", "master-fx-1>master-fx-2" }));
    EXPECT_EQ (processor->engine().masterFxGlobalPhase[0][4], 0.25f);   // until the audio thread's next block
    processor->engine().masterPhaseRequests.apply (processor->engine().masterFxGlobalPhase);
    EXPECT_EQ (processor->engine().masterFxGlobalPhase[0][4], 0.75f);
    EXPECT_EQ (processor->engine().masterFxGlobalPhase[2][4], 0.25f);
    EXPECT_EQ (takeCalls().size(), 1u);
}

// An edge dangles when either end names a node that does not exist. The first call finds none and
// must not rebuild; the second removes two of the three new edges.
TEST_F (GraphEditFixture, PruneRebuildsOnlyWhenSomethingDangled)
{
    setChain (0, { NodeType::Gain, NodeType::Gain });
    edge ("osc-0", "chain-0-0");
    edge ("chain-0-1", "master-out");
    pruneDanglingEdges (processor->model());
    EXPECT_EQ (model.edges.size(), 2u);
    EXPECT_TRUE (takeCalls().empty());

    // The chain has two nodes, so number 2 is one past its end.
    edge ("chain-0-2", "master-out");
    edge ("master-fx-0", "master-out");   // no slots in the rack
    edge ("osc-1", "chain-0-1");
    pruneDanglingEdges (processor->model());
    EXPECT_EQ (edgeList(), (std::vector<std::string> { "osc-0>chain-0-0", "chain-0-1>master-out", "osc-1>chain-0-1" }));
    EXPECT_EQ (takeCalls(), fullRebuild);
}

// Removal resets the oscillator's parameter, name, position, enabled state and edges. The local
// listener shows that the reset goes through the parameter's notification and is not a silent
// write.
TEST_F (GraphEditFixture, RemovingAnOscillatorClearsItAndNotifiesTheHost)
{
    struct Listener : juce::AudioProcessorParameter::Listener
    {
        int changes = 0;
        void parameterValueChanged (int, float) override { ++changes; }
        void parameterGestureChanged (int, bool) override {}
    } listener;

    // Parameter ids count oscillators from one, so "osc_3_level" belongs to index 2.
    auto* level = processor->parameters.getParameter ("osc_3_level");
    ASSERT_NE (level, nullptr);
    // Set before the listener is added, so changes counts only what the removal causes.
    level->setValueNotifyingHost (0.9f);
    level->addListener (&listener);
    processor->model().setOscEnabled (2, true);
    processor->model().graphModel.setOscName (2, "Lead");
    model.setNodePosition ("osc-2", 1.0f, 2.0f);
    edge ("osc-2", "master-out");
    edge ("osc-1", "master-out");
    edge ("mod-0123456789abcdef0123456789abcdef", "osc-2", "m", 0);
    // Taken before the removal and later compared with greater-than, so the test does not depend
    // on how many times a revision is raised.
    const int shapeRevision = processor->model().oscData.getShapeRevision (2);
    const int modRevision = processor->model().oscData.getOscModRevision (2);

    removeOscillatorFromGraph (processor->model(), 2);

    EXPECT_EQ (edgeList(), (std::vector<std::string> { "osc-1>master-out" }));
    EXPECT_EQ (model.getOscName (2), "");
    EXPECT_FALSE (model.getNodePosition ("osc-2").has_value());
    EXPECT_FLOAT_EQ (level->getValue(), level->getDefaultValue());
    EXPECT_GE (listener.changes, 1);
    EXPECT_FALSE (processor->model().isOscEnabled (2));
    EXPECT_GT (processor->model().oscData.getShapeRevision (2), shapeRevision);
    EXPECT_GT (processor->model().oscData.getOscModRevision (2), modRevision);
    EXPECT_EQ (takeCalls(), (std::vector<std::string> { "plan+midi" }));   // no plug-in routing here
    // The listener is a local, while the processor lives on in the fixture, so it must be
    // unregistered before the body ends.
    level->removeListener (&listener);
}

// These two operations act on the engine's master effect processors, not on edges. Swapping slots
// 1 and 4 carries the prepared type over to 4, and resetting slot 4 puts it back to -1.
TEST_F (GraphEditFixture, MasterProcessorOperationsForwardToTheChain)
{
    // Written directly as a marker to follow through the swap; no effect is prepared for it.
    processor->engine().masterFx.preparedType[1] = NodeType::Gain;
    swapMasterFxProcessors (processor->model(), 1, 4);
    EXPECT_EQ (processor->engine().masterFx.preparedType[4], NodeType::Gain);
    resetMasterFxSlot (processor->model(), 4);
    EXPECT_EQ (processor->engine().masterFx.preparedType[4], -1);
}
} // namespace
} // namespace lumivarex
