#include "model/ChainEditing.h"
#include "graph/ChainPublication.h"

#include "dsp/NodeProcessor.h"
#include "engine/SynthProcessor.h"
#include "engine/VoiceManager.h"
#include "graph/NodeType.h"
#include "support/AllocationCounter.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace lumivarex
{
namespace
{
std::unique_ptr<SynthProcessor> makeBlankProcessor()
{
    test::ScopedEnvironment blank ("LUMIVAREX_BLANK_INIT", "1");
    return std::make_unique<SynthProcessor>();
}

void addEdge (GraphModel& model, const juce::String& from, const juce::String& to, int toParam = -1,
              const juce::String& handle = {})
{
    GraphEdge edge;
    edge.fromId = from;
    edge.toId = to;
    edge.toParamIdx = toParam;
    edge.toHandle = handle;
    model.addEdge (edge);
}

// The classic types whose engines, 64 in every chain of every voice, fit the memory budget at
// the rate engines are sized by: a commit over the budget is refused, and a refused commit
// would leave its oscillator a revision behind what its generation says.
std::vector<int> typesThatFitEveryChain (const SynthModel& model)
{
    std::vector<int> types;
    const double rate = engineSampleRate (model);
    for (int type = 0; type < 10; ++type)
    {
        const double whole = (double) (sizeof (NodeProcessor) + NodeProcessor::engineBytes (type, rate)) * NodeChain::maxNodes
                             * numOscillators * VoiceManager::numVoices;
        if (whole < 0.5 * (double) model.getMemoryBudget())
            types.push_back (type);
    }
    return types;
}

std::vector<int> chainTypes;   // set by the stress test before it commits

// Generation g commits oscillator g % 8 as that oscillator's (g / 8 + 1)-th commit, with
// 1 + g % 64 nodes of one of chainTypes whose first parameter is g and second their index, and a
// master rack of g % 9 slots marked g. Every value a reader sees can be checked against the
// generation it claims to come from.
int chainCountFor (int g) { return 1 + g % 64; }
int chainTypeFor (int g) { return chainTypes.empty() ? g % 10 : chainTypes[(size_t) g % chainTypes.size()]; }
int rackCountFor (int g) { return g % 9; }

std::string checkChain (int osc, const ChainSnapshot& snapshot)
{
    const auto& chain = snapshot.chain;
    if (snapshot.revision == 0)
        return chain.nodeCount == 0 ? "" : "initial chain not empty";

    const int g = (int) chain.nodes[0].p[0];
    if (g % numOscillators != osc || g / numOscillators + 1 != snapshot.revision)
        return "revision " + std::to_string (snapshot.revision) + " with chain of generation " + std::to_string (g);
    if (chain.nodeCount != chainCountFor (g))
        return "count " + std::to_string (chain.nodeCount) + " for generation " + std::to_string (g);

    for (int i = 0; i < NodeChain::maxNodes; ++i)
    {
        const auto& node = chain.nodes[i];
        const bool used = i < chain.nodeCount;
        if (node.p[0] != (used ? (float) g : 0.0f) || (used && (node.p[1] != (float) i || node.type != chainTypeFor (g))))
            return "node " + std::to_string (i) + " torn in generation " + std::to_string (g);
    }
    return {};
}

// The warp slots of oscillators 0 and 1 encode g % 64 of the commit the set was compiled
// after; the plan's steps of that commit's oscillator must agree with it.
std::string checkPlanSet (const GraphPlanSet& set)
{
    const auto& plan = set.plan;
    if (plan.stepCount == 0)
        return set.warpSources[0][0] == noWarpSource ? "" : "warp sources without a plan";

    const int low = set.warpSources[0][0];
    const int high = set.warpSources[1][0];
    if (low < 0 || low > 7 || high < 0 || high > 7)
        return "warp sources out of range";
    const int gMod64 = low + 8 * high;
    const int osc = gMod64 % numOscillators;

    if (! plan.hasMasterOut || plan.masterOutStep < 0 || plan.masterOutStep >= plan.stepCount
        || plan.steps[plan.masterOutStep].kind != PlanStep::masterOutput)
        return "master output step";

    int chainSteps[numOscillators] {};
    int typeOf[numOscillators] { -1, -1, -1, -1, -1, -1, -1, -1 };
    for (int s = 0; s < plan.stepCount; ++s)
    {
        const auto& step = plan.steps[s];
        for (int k = 0; k < step.inputCount; ++k)
            if (step.inputs[k].sourceStep < 0 || step.inputs[k].sourceStep >= s)
                return "input not from an earlier step";
        if (step.kind != PlanStep::chainNode)
            continue;
        if (typeOf[step.osc] >= 0 && typeOf[step.osc] != step.nodeType)
            return "mixed node types in one chain";
        typeOf[step.osc] = step.nodeType;
        ++chainSteps[step.osc];
    }

    if (chainSteps[osc] != 1 + gMod64)
        return "chain steps " + std::to_string (chainSteps[osc]) + " for g % 64 = " + std::to_string (gMod64);
    if (plan.stepCount != numOscillators + 1 + [&] { int n = 0; for (int c : chainSteps) n += c; return n; }())
        return "step count";
    for (int s = plan.stepCount; s < GraphPlan::maxSteps; ++s)
        if (plan.steps[s].nodeType != -1 || plan.steps[s].inputCount != 0)
            return "leftover step beyond the count";
    return {};
}

std::string checkMasterRack (const MasterFxSlots& rack)
{
    if (rack.slotCount == 0)
        return {};
    const int g = (int) rack.slots[0].p[0];
    if (rack.slotCount != rackCountFor (g))
        return "rack count";
    for (int i = 0; i < rack.slotCount; ++i)
        if (rack.slots[i].p[0] != (float) g || rack.slots[i].p[1] != (float) i)
            return "rack slot torn";
    return {};
}

//==============================================================================
TEST (ChainPublication, AcquiringAllocatesNothing)
{
    auto processor = makeBlankProcessor();
    addEdge (processor->model().graphModel, "osc-0", "chain-0-0");
    addEdge (processor->model().graphModel, "chain-0-0", masterOutNodeId);
    auto& chain = getChainForEdit (processor->model(), 0);
    chain.nodeCount = 1;
    commitChainEdit (processor->model(), 0, chain);

    test::ScopedAllocationCounter allocations;
    const auto& changed = processor->engine().acquireGraphForBlock();
    EXPECT_TRUE (changed.chainChanged[0]);
    EXPECT_EQ (changed.planSet->plan.stepCount, 3);
    const auto& unchanged = processor->engine().acquireGraphForBlock();
    EXPECT_FALSE (unchanged.chainChanged[0]);
    EXPECT_EQ (allocations.count(), 0u);
}

TEST (ChainPublication, FirstBlockSeesEveryChainAsChanged)
{
    auto processor = makeBlankProcessor();
    const auto& frame = processor->engine().acquireGraphForBlock();
    for (int o = 0; o < numOscillators; ++o)
    {
        EXPECT_TRUE (frame.chainChanged[o]);
        EXPECT_EQ (frame.chains[o]->chain.nodeCount, 0);
    }
    EXPECT_TRUE (frame.planChanged);
    EXPECT_EQ (frame.planSet->warpSources[3][1], noWarpSource);
    EXPECT_TRUE (frame.masterRackChanged);
}

// The message thread commits chains and master racks and recompiles the plan while a
// stand-in for the audio thread acquires them every "block"; no value may ever be torn.
TEST (ChainPublicationStress, AudioThreadNeverSeesATornChainPlanOrRack)
{
    auto processor = makeBlankProcessor();
    chainTypes = typesThatFitEveryChain (processor->model());
    ASSERT_GE (chainTypes.size(), 5u);
    auto& model = processor->model().graphModel;
    for (int o = 0; o < numOscillators; ++o)
    {
        addEdge (model, makeOscNodeId (o), makeChainNodeId (o, 0));
        for (int n = 0; n < maxChainNodes; ++n)
        {
            if (n + 1 < maxChainNodes)
                addEdge (model, makeChainNodeId (o, n), makeChainNodeId (o, n + 1));
        }
        addEdge (model, makeChainNodeId (o, 0), masterOutNodeId);
    }
    const auto fixedEdges = model.edges.size();

    std::atomic<bool> writerDone { false };
    std::atomic<int> blocks { 0 };
    std::atomic<int> changesSeen { 0 };
    std::atomic<bool> failed { false };
    std::string failure; // written by the reader only, read after join

    std::thread audio ([&]
    {
        int lastRevision[numOscillators] {};
        while (! writerDone.load (std::memory_order_acquire))
        {
            const auto& frame = processor->engine().acquireGraphForBlock();
            for (int o = 0; o < numOscillators && failure.empty(); ++o)
            {
                const auto& snapshot = *frame.chains[o];
                if (snapshot.revision < lastRevision[o])
                    failure = "revision went back";
                lastRevision[o] = snapshot.revision;
                if (frame.chainChanged[o])
                    changesSeen.fetch_add (1, std::memory_order_relaxed);
                if (failure.empty())
                    failure = checkChain (o, snapshot);
            }
            if (failure.empty())
                failure = checkPlanSet (*frame.planSet);
            if (failure.empty())
                failure = checkMasterRack (*frame.masterRack);
            blocks.fetch_add (1, std::memory_order_relaxed);
            if (! failure.empty())
            {
                failed.store (true);
                return;
            }
        }
    });

    // About a second, but at least three commits per oscillator even when a sanitizer slows
    // everything down, and never more than ten seconds, except that every oscillator gets one
    // commit however loaded the machine is.
    const auto start = std::chrono::steady_clock::now();
    const auto keepGoing = [&start] (int generation)
    {
        const auto elapsed = std::chrono::steady_clock::now() - start;
        return generation < numOscillators
            || (elapsed < std::chrono::seconds (10) && (generation < 24 || elapsed < std::chrono::seconds (1)));
    };
    int generation = 0;
    for (; keepGoing (generation) && ! failed.load(); ++generation)
    {
        const int g = generation;
        const int osc = g % numOscillators;

        auto& chain = getChainForEdit (processor->model(), osc);
        chain = getEmptyNodeChain();
        chain.nodeCount = chainCountFor (g);
        for (int i = 0; i < chain.nodeCount; ++i)
        {
            chain.nodes[i].type = chainTypeFor (g);
            chain.nodes[i].p[0] = (float) g;
            chain.nodes[i].p[1] = (float) i;
        }

        // The warp edges tell the reader which commit the plan set belongs to.
        model.edges.resize (fixedEdges);
        addEdge (model, makeOscNodeId ((g % 64) % 8), makeOscNodeId (0), 0, "warp1-src-in");
        addEdge (model, makeOscNodeId ((g % 64) / 8), makeOscNodeId (1), 0, "warp1-src-in");
        if (! commitChainEdit (processor->model(), osc, chain))
        {
            ADD_FAILURE() << "generation " << g << "'s chain was refused";
            break;
        }

        auto& rack = getChainForEdit (processor->model(), masterRackChainIndex);
        rack = getEmptyNodeChain();
        rack.nodeCount = rackCountFor (g);
        for (int i = 0; i < rack.nodeCount; ++i)
        {
            rack.nodes[i].p[0] = (float) g;
            rack.nodes[i].p[1] = (float) i;
        }
        if (! commitChainEdit (processor->model(), masterRackChainIndex, rack))
        {
            ADD_FAILURE() << "generation " << g << "'s master rack was refused";
            break;
        }
    }

    writerDone.store (true, std::memory_order_release);
    audio.join();

    EXPECT_EQ (failure, "");
    EXPECT_GE (generation, numOscillators);
    EXPECT_GT (blocks.load(), 0);
    EXPECT_GT (changesSeen.load(), numOscillators);
    std::cout << "[          ] " << generation << " commits, " << blocks.load() << " audio blocks, "
              << changesSeen.load() << " chain changes seen\n";
}
} // namespace
} // namespace lumivarex
