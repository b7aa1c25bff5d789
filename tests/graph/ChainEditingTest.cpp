/*
 * Runs the calls that fetch a node chain for editing and commit it back, against a real processor
 * built blank for each test that needs one. A chain is named by one integer that stands for an
 * oscillator chain, the master rack or a branch inside an FX Split node. The tests fetch a chain
 * with getChainForEdit, change it, pass it to commitChainEdit, then compare the model's copy with
 * what acquireGraphForBlock or a split rack's feed hands the audio side. Recording hooks installed
 * in the model log the order of rebuild steps within a commit. Chains are filled with numbered
 * markers, so a check can tell which commit a record came from.
 */
#include "model/ChainEditing.h"

#include "engine/SynthProcessor.h"
#include "graph/GraphPlan.h"
#include "graph/NodeType.h"
#include "model/PluginRoutingRebuild.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstddef>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace lumivarex
{
namespace
{
// The variable is set by a local that is still alive while the return expression constructs the
// processor, so the constructor runs inside its scope and later code does not.
std::unique_ptr<SynthProcessor> makeBlankProcessor()
{
    test::ScopedEnvironment blank ("LUMIVAREX_BLANK_INIT", "1");
    return std::make_unique<SynthProcessor>();
}

// The marker goes into the first parameter, which the tests read back to identify a record after
// it has been copied between chain, rack and publication.
NodeRecord makeMarkedNode (int type, float marker)
{
    NodeRecord record;
    record.type = type;
    record.p[0] = marker;
    return record;
}

// Fills a fresh chain with `count` nodes of `type` whose first parameter is base + index.
std::unique_ptr<NodeChain> makeChain (int count, int type = NodeType::Gain, float base = 1.0f)
{
    // Built on the heap because a chain is large: a full set for the oscillators takes megabytes.
    auto chain = std::make_unique<NodeChain>();
    *chain = getEmptyNodeChain();
    for (int i = 0; i < count && i < NodeChain::maxNodes; ++i)
        chain->nodes[i] = makeMarkedNode (type, base + (float) i);
    // The count is stored as given, while the loop above stops at maxNodes, so a caller must stay
    // within maxNodes for every counted node to carry a marker.
    chain->nodeCount = count;
    return chain;
}

// Leaving toParam at -1 makes a plain node-to-node edge; an index such as 3 aims the edge at that
// parameter of the target.
void addEdge (GraphModel& model, const juce::String& from, const juce::String& to, int toParam = -1)
{
    GraphEdge edge;
    edge.fromId = from;
    edge.toId = to;
    edge.toParamIdx = toParam;
    model.addEdge (edge);
}

// Records the hook calls of a commit together with the chain revision at that moment.
struct RecordingHooks : ChainRebuildHooks
{
    // Not owned, and needed before the first hook call, since revision() dereferences it without a
    // check.
    SynthProcessor* processor = nullptr;
    int watchedOscillator = 0;
    std::vector<std::string> calls;
    // Holds copies of the records, because the hook receives them by reference and the tests look
    // at them after the commit has returned.
    std::vector<std::pair<int, std::vector<NodeRecord>>> instrumentChains;

    // Gives a suffix such as "@0" or "@1". Comparing it between calls shows whether a hook ran
    // before or after the commit raised the watched oscillator's revision.
    std::string revision() const { return "@" + std::to_string (processor->model().oscData.getChainRevision (watchedOscillator)); }

    void prepareVoiceChainProcessors (int osc, const NodeChain&) override { calls.push_back ("prepare" + std::to_string (osc) + revision()); }
    void syncSplitRack (int parent, int node, Published<SplitRack>&) override
    {
        calls.push_back ("split" + std::to_string (parent) + "/" + std::to_string (node) + revision());
    }
    void rebuildPluginRouting() override { calls.push_back ("plugins" + revision()); }
    void setSampleInstrumentChain (int slot, const std::vector<NodeRecord>& records) override
    {
        calls.push_back ("instrument" + std::to_string (slot) + revision());
        instrumentChains.emplace_back (slot, records);
    }
    void compileMidiRouting() override
    {
        // The plan's state is logged with the call, so "+plan" shows that a plan reaching the
        // master output already existed when this hook ran.
        calls.push_back ("midi" + revision() + (processor->model().graphPlan.hasMasterOut ? "+plan" : "-plan"));
    }
};

// The reference is taken before the pointer is moved. Moving a unique_ptr leaves the object where
// it is, so the reference stays good until the model drops or replaces its hooks.
RecordingHooks& installRecordingHooks (SynthProcessor& processor, int watchedOscillator = 0)
{
    auto hooks = std::make_unique<RecordingHooks>();
    hooks->processor = &processor;
    hooks->watchedOscillator = watchedOscillator;
    auto& ref = *hooks;
    processor.model().setChainRebuildHooks (std::move (hooks));
    return ref;
}

//==============================================================================
TEST (ChainEditingIndex, BranchIndicesRoundTrip)
{
    // The index is 9 + (parent * 64 + node) * 3 + branch. For (8, 2, 1) that is 9 + 514 * 3 + 1 =
    // 1552, and the last branch, (8, 63, 2), gives 9 + 575 * 3 + 2 = 1736.
    EXPECT_EQ (makeSplitBranchIndex (8, 2, 1), 1552);
    EXPECT_EQ (makeSplitBranchIndex (0, 0, 0), 9);
    EXPECT_EQ (makeSplitBranchIndex (8, 63, 2), 1736);
    // Each of these three goes one past a single limit: parents run to 8, nodes to 63 and branches
    // to 2.
    EXPECT_EQ (makeSplitBranchIndex (9, 0, 0), -1);
    EXPECT_EQ (makeSplitBranchIndex (0, 64, 0), -1);
    EXPECT_EQ (makeSplitBranchIndex (0, 0, 3), -1);

    // Covers the whole range, 9 * 64 * 3 = 1728 indexes. With no gaps and no two indexes sharing a
    // place, encoding what was decoded must return the same number.
    for (int index = 9; index <= 1736; ++index)
    {
        const auto ref = decodeSplitBranchIndex (index);
        ASSERT_TRUE (ref.has_value()) << index;
        ASSERT_EQ (makeSplitBranchIndex (ref->parent, ref->node, ref->branch), index);
    }

    // 0 to 7 name the oscillator chains and 8 the master rack, so they are valid chain indexes but
    // not branches; 1737 is the first past the end.
    for (const int index : { INT_MIN, -1, 0, 7, 8, 1737, INT_MAX })
        EXPECT_FALSE (decodeSplitBranchIndex (index).has_value()) << index;
}

TEST (ChainEditing, OutOfRangeIndexesGiveEmptyChainsAndCommitsChangeNothing)
{
    auto processor = makeBlankProcessor();
    commitChainEdit (processor->model(), 0, *makeChain (3));
    commitChainEdit (processor->model(), masterRackChainIndex, *makeChain (2));
    // Three nodes in oscillator 0 and two in the rack give the bad indexes something to damage.
    // Index (0, 1, 0) then points at a Gain node and (0, 40, 2) at a position past the chain's
    // end.
    const auto revisionBefore = processor->model().oscData.getChainRevision (0);

    // -1 and 1737 name no chain; 1552 names a branch of master slot 2, which is no FX Split.
    for (const int index : { INT_MIN, -1, 1737, 100000, 1552, makeSplitBranchIndex (0, 1, 0), makeSplitBranchIndex (0, 40, 2) })
    {
        auto& chain = getChainForEdit (processor->model(), index);
        EXPECT_EQ (chain.nodeCount, 0) << index;
        EXPECT_EQ (chain.nodes[0].type, getEmptyNodeChain().nodes[0].type) << index;

        // The reference returned for a bad index can still be written to. Filling it with five
        // nodes checks that neither the commit nor the next fetch lets them show up anywhere.
        chain = *makeChain (5, NodeType::Delay, 100.0f);
        commitChainEdit (processor->model(), index, chain);

        EXPECT_EQ (getChainForEdit (processor->model(), index).nodeCount, 0) << index;
    }

    EXPECT_EQ (processor->model().oscData.getChainRevision (0), revisionBefore);
    EXPECT_EQ (processor->model().chains[0].nodeCount, 3);
    EXPECT_EQ (processor->model().chains[0].nodes[0].p[0], 1.0f);
    EXPECT_EQ (processor->model().masterFxSlots.slotCount, 2);
    EXPECT_EQ (processor->model().masterFxSlots.slots[0].type, NodeType::Gain);
    EXPECT_TRUE (processor->model().splitRacks.empty());
}

TEST (ChainEditing, EachCommitRaisesOnlyThatChainsRevisionByOne)
{
    auto processor = makeBlankProcessor();
    // Takes whatever construction published, so the change flags read below come from the commits
    // in the loop.
    processor->engine().acquireGraphForBlock();

    for (int round = 1; round <= 3; ++round)
    {
        auto& chain = getChainForEdit (processor->model(), 3);
        chain = *makeChain (round + 1, NodeType::Gain, (float) round * 10.0f);
        commitChainEdit (processor->model(), 3, chain);

        // The revision equals the round number for oscillator 3 and stays 0 for the other
        // oscillators, so a commit must not touch its neighbours' counters.
        for (int o = 0; o < numOscillators; ++o)
            EXPECT_EQ (processor->model().oscData.getChainRevision (o), o == 3 ? round : 0) << o;

        // The audio side sees the new chain with the same revision, once.
        const auto& frame = processor->engine().acquireGraphForBlock();
        EXPECT_TRUE (frame.chainChanged[3]);
        EXPECT_EQ (frame.chains[3]->revision, round);
        EXPECT_EQ (frame.chains[3]->chain.nodeCount, round + 1);
        EXPECT_EQ (frame.chains[3]->chain.nodes[0].p[0], (float) round * 10.0f);
        EXPECT_FALSE (frame.chainChanged[0]);
        // The change flag belongs to one acquire: with no commit in between, the next acquire
        // reports nothing new.
        EXPECT_FALSE (processor->engine().acquireGraphForBlock().chainChanged[3]);
    }

    // Master rack and branch commits move no revision.
    commitChainEdit (processor->model(), masterRackChainIndex, *makeChain (1));
    EXPECT_EQ (processor->model().oscData.getChainRevision (3), 3);
}

TEST (ChainEditing, EditsOfTheLiveChainStayOffTheAudioThreadUntilCommitted)
{
    auto processor = makeBlankProcessor();
    commitChainEdit (processor->model(), 1, *makeChain (2));
    processor->engine().acquireGraphForBlock();

    // This is a reference to the model's own chain, so the writes below change the model at once
    // while the published copy keeps its two nodes.
    auto& live = getChainForEdit (processor->model(), 1);
    live.nodes[0].p[0] = 99.0f;
    live.nodeCount = 5;

    const auto& frame = processor->engine().acquireGraphForBlock();
    EXPECT_FALSE (frame.chainChanged[1]);
    EXPECT_EQ (frame.chains[1]->chain.nodeCount, 2);
    EXPECT_EQ (frame.chains[1]->chain.nodes[0].p[0], 1.0f);

    // The chain passed in is the same object the model stores, so the commit has to cope with its
    // source and destination being one.
    commitChainEdit (processor->model(), 1, live);
    const auto& after = processor->engine().acquireGraphForBlock();
    EXPECT_TRUE (after.chainChanged[1]);
    EXPECT_EQ (after.chains[1]->chain.nodeCount, 5);
    EXPECT_EQ (after.chains[1]->chain.nodes[0].p[0], 99.0f);
}

TEST (ChainEditing, AReverbClearRequestTravelsWithTheRecords)
{
    // The request number goes to the audio thread with the commit and stays with later commits,
    // where the engine, having served it, sees nothing new.
    auto processor = makeBlankProcessor();
    for (int chainIndex : { 2, masterRackChainIndex })
    {
        SCOPED_TRACE (chainIndex);
        // Acquires again on each call, so every check reads the state after the latest commit. The
        // rack publishes slots and an oscillator publishes nodes, hence the two paths.
        const auto published = [&] () -> const NodeRecord& {
            const auto& frame = processor->engine().acquireGraphForBlock();
            return chainIndex == masterRackChainIndex ? frame.masterRack->slots[0] : frame.chains[chainIndex]->chain.nodes[0];
        };
        commitChainEdit (processor->model(), chainIndex, *makeChain (1, NodeType::DuzoriraroveG));
        // The second round shows that a new number replaces one which has already been published.
        for (uint8_t request = 1; request <= 2; ++request)
        {
            auto& edit = getChainForEdit (processor->model(), chainIndex);
            edit.nodes[0].smg_clearRequested = request;
            commitChainEdit (processor->model(), chainIndex, edit);
            EXPECT_EQ (published().smg_clearRequested, request);

            auto& other = getChainForEdit (processor->model(), chainIndex);
            other.nodes[0].p[0] += 1.0f;   // any later edit
            commitChainEdit (processor->model(), chainIndex, other);
            EXPECT_EQ (published().smg_clearRequested, request);
        }
    }
}

TEST (ChainEditing, MasterRackKeepsAtMostEightAndLaterSlotsKeepTheirRecords)
{
    auto processor = makeBlankProcessor();
    auto& hooks = installRecordingHooks (*processor);

    // Markers run from 1 to 11. The first eight nodes fill the slots with 1 to 8, and the last
    // three are dropped.
    commitChainEdit (processor->model(), masterRackChainIndex, *makeChain (11, NodeType::Delay, 1.0f));
    EXPECT_EQ (processor->model().masterFxSlots.slotCount, 8);
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ (processor->model().masterFxSlots.slots[i].p[0], 1.0f + (float) i);

    auto& edit = getChainForEdit (processor->model(), masterRackChainIndex);
    EXPECT_EQ (edit.nodeCount, 8);
    EXPECT_EQ (edit.nodes[7].p[0], 8.0f);
    // The ninth node reads as blank, so marker 9 from the commit above has not leaked into the
    // chain built for editing.
    EXPECT_EQ (edit.nodes[8].p[0], 0.0f);

    // The slots' processors are prepared before the audio thread sees the rack.
    EXPECT_TRUE (processor->engine().masterFx.processors[0].isPreparedFor (NodeType::Delay, processor->engine().masterFx.sampleRate));

    // Two nodes: slots 2..7 keep their records behind the count.
    commitChainEdit (processor->model(), masterRackChainIndex, *makeChain (2, NodeType::Gain, 50.0f));
    EXPECT_EQ (processor->model().masterFxSlots.slotCount, 2);
    EXPECT_EQ (processor->model().masterFxSlots.slots[1].p[0], 51.0f);
    EXPECT_EQ (processor->model().masterFxSlots.slots[2].p[0], 3.0f);

    // An empty commit lowers the count to 0 but erases no record: slot 0 still holds 50 from the
    // commit before.
    commitChainEdit (processor->model(), masterRackChainIndex, *makeChain (0));
    EXPECT_EQ (processor->model().masterFxSlots.slotCount, 0);
    EXPECT_EQ (processor->model().masterFxSlots.slots[0].p[0], 50.0f);
    EXPECT_EQ (getChainForEdit (processor->model(), masterRackChainIndex).nodeCount, 0);

    // A negative count is treated as 0 and does not reach the rack, where it would be used as a
    // loop bound or size.
    auto negative = makeChain (0);
    negative->nodeCount = -4;
    commitChainEdit (processor->model(), masterRackChainIndex, *negative);
    EXPECT_EQ (processor->model().masterFxSlots.slotCount, 0);

    // The published rack carries the records behind the count too: slot 1 still reads 51 although
    // the count is 0.
    const auto& frame = processor->engine().acquireGraphForBlock();
    EXPECT_EQ (frame.masterRack->slotCount, 0);
    EXPECT_EQ (frame.masterRack->slots[1].p[0], 51.0f);

    // No plan is compiled for the rack.
    for (const auto& call : hooks.calls)
        EXPECT_EQ (call.rfind ("midi", 0), std::string::npos) << call;
}

struct BranchCase
{
    // 0 to 7 for an oscillator chain, or 8 for the master rack.
    int parent;
    int node;
    int branch;
};

class ChainEditingBranches : public ::testing::TestWithParam<BranchCase> {};

TEST_P (ChainEditingBranches, BranchIndexesRoundTripIntoTheRightRack)
{
    const auto c = GetParam();
    auto processor = makeBlankProcessor();

    // Put an FX Split node at (parent, node), with Gain nodes before it.
    auto host = makeChain (c.node + 1);
    host->nodes[c.node] = makeMarkedNode (NodeType::FxSplit, 0.0f);
    // Read before the commit, because split racks are looked up by node id. The checks below hold
    // if the commit keeps the id when it copies the record.
    const auto splitId = host->nodes[c.node].id;
    if (c.parent == masterRackChainIndex)
        commitChainEdit (processor->model(), masterRackChainIndex, *host);
    else
        commitChainEdit (processor->model(), c.parent, *host);

    const int index = makeSplitBranchIndex (c.parent, c.node, c.branch);
    ASSERT_EQ (splitNodeIdForChainIndex (processor->model(), index), splitId);
    // A split that has had no branch commit yet reads as an empty branch.
    EXPECT_EQ (getChainForEdit (processor->model(), index).nodeCount, 0);

    auto& edit = getChainForEdit (processor->model(), index);
    // A branch holds eight nodes. Of these ten, marked 200 to 209, the last one kept is 207.
    edit = *makeChain (10, NodeType::Chorus, 200.0f);
    commitChainEdit (processor->model(), index, edit);

    ASSERT_EQ (processor->model().splitRacks.size(), 1u);
    // The reference is read again after the next commit, so that commit must update this rack in
    // place and not put a new one in the map.
    const auto& rack = processor->model().splitRacks.at (splitId);
    for (int b = 0; b < SplitRack::numBranches; ++b)
        EXPECT_EQ (rack.nodeCount[b], b == c.branch ? 8 : 0) << b;
    EXPECT_EQ (rack.branches[c.branch][7].p[0], 207.0f);

    const auto& back = getChainForEdit (processor->model(), index);
    EXPECT_EQ (back.nodeCount, 8);
    EXPECT_EQ (back.nodes[0].type, NodeType::Chorus);
    EXPECT_EQ (back.nodes[7].p[0], 207.0f);

    // A shorter commit keeps the records behind the new count.
    commitChainEdit (processor->model(), index, *makeChain (1, NodeType::Gain, 300.0f));
    EXPECT_EQ (rack.nodeCount[c.branch], 1);
    EXPECT_EQ (rack.branches[c.branch][0].p[0], 300.0f);
    EXPECT_EQ (rack.branches[c.branch][1].p[0], 201.0f);

    // The audio thread reads the rack whole through its publication.
    auto& feed = findPublishedSplitRack (processor->model(), splitId);
    feed.acquireLatest();
    EXPECT_EQ (feed.current().nodeCount[c.branch], 1);
    EXPECT_EQ (feed.current().branches[c.branch][0].p[0], 300.0f);

    // The neighbouring branch index addresses the same rack, another branch.
    const int other = makeSplitBranchIndex (c.parent, c.node, (c.branch + 1) % 3);
    // The modulo wraps branch 2 round to branch 0, which keeps the neighbour inside the same split
    // node.
    EXPECT_EQ (getChainForEdit (processor->model(), other).nodeCount, 0);
}

// Covers both ends of each range: the first and last rack slots, the first oscillator node, and
// node 63 of oscillator 7, whose branch 1 has index 9 + 511 * 3 + 1 = 1543. Rack cases stop at
// node 7 because the rack holds eight slots.
INSTANTIATE_TEST_SUITE_P (Places, ChainEditingBranches,
                          ::testing::Values (BranchCase { 8, 2, 1 }, BranchCase { 8, 0, 0 }, BranchCase { 8, 7, 2 },
                                             BranchCase { 0, 0, 0 }, BranchCase { 3, 5, 2 }, BranchCase { 7, 63, 1 }));

TEST (ChainEditing, MixPointIsClearedOnlyForModulatedZDynamics)
{
    auto processor = makeBlankProcessor();
    auto chain = makeChain (4);
    // The order separates the two conditions. Nodes 0 and 3 are Z dynamics with a modulation and
    // lose the flag; node 1 is modulated but a Gain, and node 2 is a Z type without modulation, so
    // both keep it.
    const int types[] = { NodeType::MaximizerZ, NodeType::Gain, NodeType::VintageLimiterZ, NodeType::VintageCompressorZ };
    for (int i = 0; i < 4; ++i)
    {
        chain->nodes[i].type = types[i];
        chain->nodes[i].useMixPoint = true;
    }
    chain->nodes[0].paramMods[2].enabled = true;
    chain->nodes[1].paramMods[0].enabled = true;
    chain->nodes[3].paramMods[7].enabled = true;

    commitChainEdit (processor->model(), 2, *chain);

    EXPECT_FALSE (processor->model().chains[2].nodes[0].useMixPoint);
    EXPECT_TRUE (processor->model().chains[2].nodes[1].useMixPoint);
    EXPECT_TRUE (processor->model().chains[2].nodes[2].useMixPoint); // no modulation enabled
    EXPECT_FALSE (processor->model().chains[2].nodes[3].useMixPoint);
    EXPECT_TRUE (chain->nodes[0].useMixPoint) << "the caller's chain is left alone";
}

TEST (ChainEditing, OscillatorCommitRunsTheRebuildSequenceInOrder)
{
    auto processor = makeBlankProcessor();
    auto& hooks = installRecordingHooks (*processor, 0);

    auto chain = makeChain (3);
    // One node of each special kind triggers its own hook: the split at node 1 gives "split0/1",
    // and the sample instrument with slot 4 gives "instrument4".
    chain->nodes[1] = makeMarkedNode (NodeType::FxSplit, 0.0f);
    chain->nodes[2] = makeMarkedNode (NodeType::SampleInstrument, 0.0f);
    chain->nodes[2].sampleInstrumentSlot = 4;
    addEdge (processor->model().graphModel, "osc-0", "chain-0-0");
    addEdge (processor->model().graphModel, "chain-0-0", masterOutNodeId);

    commitChainEdit (processor->model(), 0, *chain);

    // Processors and split racks are prepared while the revision is still 0, before the new chain
    // counts as committed. Plugin routing, instrument chains and MIDI routing follow at revision
    // 1, the last of them with the plan compiled.
    const std::vector<std::string> expected { "prepare0@0", "split0/1@0", "plugins@1", "instrument4@1", "midi@1+plan" };
    EXPECT_EQ (hooks.calls, expected);

    const auto& frame = processor->engine().acquireGraphForBlock();
    EXPECT_TRUE (frame.planChanged);
    EXPECT_EQ (frame.planSet->plan.stepCount, 3);
    EXPECT_FALSE (processor->engine().acquireGraphForBlock().planChanged);
}

// The plan the model keeps for the editors lives in memory that nothing clears between its fields
// (the model is made on the heap): a commit that leaves the plan as it was still hands the audio
// thread nothing new, whatever those bytes hold, and one that changes it does.
TEST (ChainEditing, ACommitThatLeavesThePlanAsItWasPublishesNoNewPlan)
{
    auto processor = makeBlankProcessor();
    auto& model = processor->model();
    addEdge (model.graphModel, "osc-0", "chain-0-0");
    addEdge (model.graphModel, "chain-0-0", masterOutNodeId);
    commitChainEdit (model, 0, *makeChain (2));
    // Also consumes the first plan, so the acquire after the recompile can report only what that
    // recompile published.
    ASSERT_TRUE (processor->engine().acquireGraphForBlock().planChanged);

    constexpr auto paddingFrom = offsetof (PlanStep, kind) + sizeof (PlanStep::kind);
    // Without a gap here the fill below would write zero bytes and the test would pass without
    // checking anything.
    static_assert (offsetof (PlanStep, osc) > paddingFrom, "a step has bytes between its kind and its oscillator");
    // Puts a known non-zero pattern in the gap of every step. A comparison of raw bytes could take
    // it for a change, whereas one that goes field by field ignores it.
    for (auto& step : model.graphPlan.steps)
        std::memset (reinterpret_cast<unsigned char*> (&step) + paddingFrom, 0xA5, offsetof (PlanStep, osc) - paddingFrom);
    model.compileGraphPlan();
    EXPECT_FALSE (processor->engine().acquireGraphForBlock().planChanged);

    // The counterpart to the check above: a real new edge has to be published, so never publishing
    // would fail too.
    addEdge (model.graphModel, "osc-1", masterOutNodeId);
    model.compileGraphPlan();
    EXPECT_TRUE (processor->engine().acquireGraphForBlock().planChanged);
}

TEST (ChainEditing, MasterRateProcessorsArePreparedOnceTheRateIsKnown)
{
    auto processor = makeBlankProcessor();
    commitChainEdit (processor->model(), 5, *makeChain (2, NodeType::Delay));
    // Processors sit in one flat array at oscillator * 64 + node, so this is entry 321. No sample
    // rate has been given yet, and the commit leaves it unprepared.
    EXPECT_FALSE (processor->engine().masterRateContext.processors[5 * 64 + 1].isPreparedFor (NodeType::Delay, 48000.0));

    processor->prepareToPlay (48000.0, 256);
    commitChainEdit (processor->model(), 5, *makeChain (3, NodeType::Delay));
    EXPECT_TRUE (processor->engine().masterRateContext.processors[5 * 64 + 0].isPreparedFor (NodeType::Delay, 48000.0));
    EXPECT_TRUE (processor->engine().masterRateContext.processors[5 * 64 + 2].isPreparedFor (NodeType::Delay, 48000.0));
    // Preparation stops at the chain's count: with three nodes, entry 3 stays untouched.
    EXPECT_FALSE (processor->engine().masterRateContext.processors[5 * 64 + 3].isPreparedFor (NodeType::Delay, 48000.0));
}

//==============================================================================
TEST (ChainEditingSamples, ReachabilityFollowsEdgesOfEveryKind)
{
    GraphModel model;
    addEdge (model, "chain-1-0", "chain-1-1", 3); // a parameter edge on the way
    addEdge (model, "chain-1-1", masterOutNodeId);
    addEdge (model, "chain-2-0", "chain-2-1");

    // The path from node 0 crosses the parameter edge, so a search that followed audio edges alone
    // would fail here.
    EXPECT_TRUE (chainNodeReachesMasterOut (model, 1, 0));
    EXPECT_TRUE (chainNodeReachesMasterOut (model, 1, 1));
    // Chain 2 has an edge but it ends at another node; chain 0, checked next, has no edges at all.
    EXPECT_FALSE (chainNodeReachesMasterOut (model, 2, 0));
    EXPECT_FALSE (chainNodeReachesMasterOut (model, 0, 0));
}

TEST (ChainEditingSamples, InstrumentChainsAndUsedSlots)
{
    // Each case varies the wiring or the effect after the instrument; expectedRecords is how many
    // effect records the instrument should be handed.
    struct Case
    {
        const char* name;
        bool wired;
        bool effectEnabled;
        size_t expectedRecords;
    };

    for (const auto& c : { Case { "unwired", false, true, 0 }, Case { "disabled effect", true, false, 0 },
                           Case { "enabled effect", true, true, 1 } })
    {
        auto processor = makeBlankProcessor();
        auto& hooks = installRecordingHooks (*processor);

        auto chain = makeChain (3);
        chain->nodes[0] = makeMarkedNode (NodeType::SampleInstrument, 0.0f);
        chain->nodes[0].sampleInstrumentSlot = 6;
        chain->nodes[1].enabled = c.effectEnabled;
        chain->nodes[1].p[0] = 42.0f;
        chain->nodes[2] = makeMarkedNode (NodeType::SampleRack, 0.0f);
        // The highest slot a 64-bit mask can hold, so the shift has to be done in 64 bits on both
        // sides of the comparison.
        chain->nodes[2].sampleRackSlot = 63;
        if (c.wired)
        {
            addEdge (processor->model().graphModel, "chain-0-0", "chain-0-1");
            addEdge (processor->model().graphModel, "chain-0-1", masterOutNodeId);
        }
        // The rack node is wired in all three cases, independently of the instrument, so its bit
        // is expected each time.
        addEdge (processor->model().graphModel, "chain-0-2", masterOutNodeId);

        commitChainEdit (processor->model(), 0, *chain);

        // The hook runs once even when the instrument is unwired, and then hands over an empty
        // list. Stopping here on another size keeps the index below in bounds.
        ASSERT_EQ (hooks.instrumentChains.size(), 1u) << c.name;
        EXPECT_EQ (hooks.instrumentChains[0].first, 6) << c.name;
        ASSERT_EQ (hooks.instrumentChains[0].second.size(), c.expectedRecords) << c.name;
        if (c.expectedRecords == 1)
        {
            EXPECT_EQ (hooks.instrumentChains[0].second[0].p[0], 42.0f);
        }

        // Use depends on the wiring and not on the effect: with the effect disabled, slot 6 still
        // sets its bit, 1 << 6 = 64, and unwired the mask is 0.
        EXPECT_EQ (processor->model().usedSampleInstrumentSlots.load(), c.wired ? uint64_t { 1 } << 6 : 0u) << c.name;
        EXPECT_EQ (processor->model().sampleRackPlayer.getRoutedRackMask(), uint64_t { 1 } << 63) << c.name;
    }
}
} // namespace
} // namespace lumivarex
