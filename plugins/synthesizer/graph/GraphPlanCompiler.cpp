/*
 * Turns the edges of a graph model and the live node chains into the three tables of a
 * GraphPlanSet. Node ids are parsed into references and, for the plan, folded into dense integer
 * keys that index plain vectors during a topological sort; the order in which keys are popped
 * becomes the step order. Inputs are translated from keys to step indices after the sort, and
 * master-rate marks then spread from source to consumer in one forward pass. The compile functions
 * reset their table before filling it, so nothing of an earlier compilation survives.
 */
#include "graph/GraphPlanCompiler.h"

#include "graph/NodeType.h"

#include <algorithm>
#include <vector>

namespace lumivarex
{
namespace
{
// Every plan node has its own dense key: oscillators 0..7, chain nodes 8..519, master output 520.
constexpr int masterOutKey = GraphPlan::maxSteps - 1;

// With 64 nodes per chain, node 5 of oscillator 2 gets 8 + 2 * 64 + 5 = 141. A `none` reference
// would fall into the default case and share the master output's key, so callers test for presence
// first.
int keyOf (const PlanNodeRef& ref) noexcept
{
    switch (ref.kind)
    {
        case PlanNodeRef::oscillator: return ref.osc;
        case PlanNodeRef::chainNode:  return numOscillators + ref.osc * maxChainNodes + ref.node;
        default:                      return masterOutKey;
    }
}

// Inverse of keyOf: for key 141 the remainder after the oscillators is 133, and 133 / 64 = 2 gives
// the oscillator, 133 % 64 = 5 the node.
PlanNodeRef refOfKey (int key) noexcept
{
    PlanNodeRef ref;
    if (key == masterOutKey)
    {
        ref.kind = PlanNodeRef::masterOutput;
    }
    else if (key < numOscillators)
    {
        ref.kind = PlanNodeRef::oscillator;
        ref.osc = key;
    }
    else
    {
        ref.kind = PlanNodeRef::chainNode;
        ref.osc = (key - numOscillators) / maxChainNodes;
        ref.node = (key - numOscillators) % maxChainNodes;
    }
    return ref;
}

// Clamps before narrowing, so port 256 becomes 8 instead of wrapping to 0, and -1 becomes 0.
uint8_t clampPort (int port) noexcept
{
    return static_cast<uint8_t> (std::clamp (port, 0, GraphPlan::numPorts - 1));
}

// An input whose source is still a key, because step indices do not exist while the edges are
// being read.
struct PlanEdge
{
    int from = 0;
    uint8_t fromPort = 0;
    uint8_t toPort = 0;

    // Ports take part in the comparison, so two cables between the same pair of nodes both survive
    // if they use different ports.
    bool operator== (const PlanEdge& other) const noexcept
    {
        return from == other.from && fromPort == other.fromPort && toPort == other.toPort;
    }
};

bool isMasterRateType (int type) noexcept
{
    return type == NodeType::AudioIn || type == NodeType::HumanHarmony || type == NodeType::Drums;
}
} // namespace

bool runsAtMasterRate (const NodeRecord& record) noexcept
{
    // A disabled node never starts a master-rate region, but it can still be marked through its
    // inputs.
    return record.enabled && (isMasterRateType (record.type) || record.useMixPoint);
}

PlanNodeRef parsePlanNodeRef (const juce::String& id)
{
    const auto parsed = parseNodeId (id);
    PlanNodeRef ref;
    switch (parsed.kind)
    {
        case NodeIdKind::masterOut:
            ref.kind = PlanNodeRef::masterOutput;
            break;
        case NodeIdKind::oscillator:
            ref.kind = PlanNodeRef::oscillator;
            ref.osc = parsed.oscillator;
            break;
        case NodeIdKind::chainNode:
            ref.kind = PlanNodeRef::chainNode;
            ref.osc = parsed.oscillator;
            ref.node = parsed.index;
            break;
        case NodeIdKind::invalid:
        case NodeIdKind::masterFx:
        case NodeIdKind::modulation:
        case NodeIdKind::midi:
            break;
    }
    return ref;
}

OscillatorRef parseOscillatorRef (const juce::String& id)
{
    OscillatorRef ref;
    int osc = 0, node = 0;
    // A chain-node id is settled here: if its oscillator is out of range the result stays not
    // found, and the second parser is not tried.
    if (parseChainNodeId (id, osc, node))
    {
        if (osc >= 0 && osc < numOscillators)
            ref = { true, OscSource::oscChain, osc };
        return ref;
    }

    const auto parsed = parseNodeId (id);
    if (parsed.kind == NodeIdKind::oscillator)
        ref = { true, OscSource::oscOutput, parsed.oscillator };
    return ref;
}

int getNodeOutputCount (const NodeRecord& record) noexcept
{
    switch (record.type)
    {
        case NodeType::FxSplitV2:      return record.fxs_mode == 3 ? 3 : 2;
        case NodeType::StereoSplitter: return 2;
        // Yields 1..9 outputs; the upper end equals GraphPlan::numPorts.
        case NodeType::HumanHarmony:   return std::clamp (static_cast<int> (record.hh_addOutputs), 0, 8) + 1;
        case NodeType::Drums:          return 8;
        default:                       return 1;
    }
}

void compileOscRouting (const GraphModel& model, OscRoutingTable& routing)
{
    routing = OscRoutingTable {};
    // dependsOn[a][b] means that chain a reads the chain of b, so b has to be processed first.
    bool dependsOn[numOscillators][numOscillators] {};

    for (const auto& edge : model.edges)
    {
        const auto from = parseOscillatorRef (edge.fromId);
        const auto to = parseOscillatorRef (edge.toId);
        if (! from.found || ! to.found || to.kind != OscSource::oscChain)
            continue;

        const int target = to.osc;
        // An edge inside one chain is no outside source, and as a dependency it would keep the
        // oscillator waiting for itself.
        if (from.kind == OscSource::oscChain && from.osc == target)
            continue;

        auto& count = routing.sourceCount[target];
        // Sources past the sixth are dropped together with their ordering dependency, since both
        // are recorded below.
        if (count >= OscRoutingTable::maxSources)
            continue;

        routing.sources[target][count++] = { from.kind, from.osc };
        if (from.kind == OscSource::oscChain)
            dependsOn[target][from.osc] = true;
    }

    bool placed[numOscillators] {};
    int placedCount = 0;
    // Without a cycle each pass places at least one oscillator, so eight passes are enough; the
    // limit ends the loop when a cycle stops all progress. If oscillator 0 reads the chain of 1,
    // the first pass places 1 to 7 and the second places 0.
    for (int pass = 0; pass < 16 && placedCount < numOscillators; ++pass)
    {
        for (int o = 0; o < numOscillators; ++o)
        {
            if (placed[o])
                continue;

            bool ready = true;
            for (int m = 0; m < numOscillators && ready; ++m)
                ready = ! (dependsOn[o][m] && ! placed[m]);

            if (ready)
            {
                placed[o] = true;
                routing.order[placedCount++] = o;
            }
        }
    }

    // Oscillators on a cycle of chain-to-chain routes go last, in index order.
    for (int o = 0; o < numOscillators; ++o)
        if (! placed[o])
            routing.order[placedCount++] = o;
}

void compileWarpSources (const GraphModel& model, WarpSourceTable& warpSources)
{
    warpSources = makeEmptyWarpSources();

    for (const auto& edge : model.edges)
    {
        if (! edge.toHandle.startsWith ("warp") || ! edge.toHandle.endsWith ("-src-in"))
            continue;

        const auto from = parsePlanNodeRef (edge.fromId);
        const auto to = parsePlanNodeRef (edge.toId);
        if (from.kind != PlanNodeRef::oscillator || to.kind != PlanNodeRef::oscillator)
            continue;

        // "warp2-src-in" selects slot 1; any other handle that passed the test above selects slot
        // 0.
        const int slot = edge.toHandle.startsWith ("warp2") ? 1 : 0;
        warpSources[static_cast<size_t> (to.osc)][static_cast<size_t> (slot)] = from.osc;
    }
}

void compileRoutingPlan (const GraphModel& model, const std::array<NodeChain, numOscillators>& chains, GraphPlan& plan)
{
    // Copying a static default plan resets all 521 steps without building a temporary of that size
    // on the stack.
    static const GraphPlan emptyPlan;
    plan = emptyPlan;

    const auto& edges = model.edges;
    const bool feedsMasterOut = std::any_of (edges.begin(), edges.end(),
                                             [] (const GraphEdge& e) { return e.toId == masterOutNodeId; });
    if (! feedsMasterOut)
        return;

    // Oscillators and the master output always count as present; a chain node does while its index
    // is below the chain's used count. The steps below index the chains without another check and
    // rely on this.
    const auto isPresent = [&chains] (const PlanNodeRef& ref)
    {
        if (ref.kind == PlanNodeRef::none)
            return false;
        return ref.kind != PlanNodeRef::chainNode
            || ref.node < chains[static_cast<size_t> (ref.osc)].usedNodeCount();
    };

    // Node set: the master output first, then both ends of every edge in edge order.
    std::vector<int> nodeSet;
    nodeSet.reserve (GraphPlan::maxSteps);
    std::vector<bool> inSet (GraphPlan::maxSteps, false);
    const auto addNode = [&] (int key)
    {
        if (! inSet[static_cast<size_t> (key)])
        {
            inSet[static_cast<size_t> (key)] = true;
            nodeSet.push_back (key);
        }
    };

    addNode (masterOutKey);

    std::vector<std::vector<PlanEdge>> inputLists (GraphPlan::maxSteps);
    std::vector<std::vector<int>> predecessors (GraphPlan::maxSteps);
    std::vector<std::vector<int>> successors (GraphPlan::maxSteps);
    std::vector<int> pendingPredecessors (GraphPlan::maxSteps, 0);

    for (const auto& edge : edges)
    {
        const auto from = parsePlanNodeRef (edge.fromId);
        const auto to = parsePlanNodeRef (edge.toId);
        const bool fromPresent = isPresent (from);
        const bool toPresent = isPresent (to);
        // Nodes join the set even if the edge is later skipped, so a node reached by a parameter
        // edge alone still gets a step, with no inputs.
        if (fromPresent)
            addNode (keyOf (from));
        if (toPresent)
            addNode (keyOf (to));

        // Parameter edges neither order the steps nor become inputs.
        if (edge.isParameterEdge() || ! fromPresent || ! toPresent || from.kind == PlanNodeRef::masterOutput)
            continue;

        const int fromKey = keyOf (from);
        const int toKey = keyOf (to);
        // A node waiting for itself would never become ready and would take everything downstream
        // out of the plan.
        if (fromKey == toKey)
            continue;

        const PlanEdge input { fromKey, clampPort (edge.fromPort), clampPort (edge.toPort) };
        auto& inputs = inputLists[static_cast<size_t> (toKey)];
        // Ports are already clamped here, so edges from ports 8 and 12 to the same input merge
        // into one.
        if (std::find (inputs.begin(), inputs.end(), input) == inputs.end())
            inputs.push_back (input);

        // Counted once per pair of nodes, whatever the number of cables. The successor entry and
        // the pending count grow together, so the sort's decrements bring the count to exactly
        // zero.
        auto& preds = predecessors[static_cast<size_t> (toKey)];
        if (std::find (preds.begin(), preds.end(), fromKey) == preds.end())
        {
            preds.push_back (fromKey);
            successors[static_cast<size_t> (fromKey)].push_back (toKey);
            ++pendingPredecessors[static_cast<size_t> (toKey)];
        }
    }

    // Kahn's order, most recently readied node first; cyclic parts never become ready.
    std::vector<int> ready;
    ready.reserve (nodeSet.size());
    for (const int key : nodeSet)
        if (pendingPredecessors[static_cast<size_t> (key)] == 0)
            ready.push_back (key);

    std::vector<int> stepOfKey (GraphPlan::maxSteps, -1);
    while (! ready.empty() && plan.stepCount < GraphPlan::maxSteps)
    {
        // Taking from the back makes this a stack: a node readied by the last step runs next,
        // ahead of older candidates.
        const int key = ready.back();
        ready.pop_back();

        const int index = plan.stepCount++;
        stepOfKey[static_cast<size_t> (key)] = index;

        const auto ref = refOfKey (key);
        auto& step = plan.steps[index];
        // The copy relies on PlanNodeRef::Kind and PlanStep::Kind numbering oscillator, chain node
        // and master output alike.
        step.kind = ref.kind;
        step.osc = ref.osc;
        step.node = ref.node;
        if (ref.kind == PlanNodeRef::chainNode)
        {
            const auto& record = chains[static_cast<size_t> (ref.osc)].nodes[ref.node];
            step.nodeType = record.type;
            step.pluginSlot = (record.type == NodeType::Vst3Plugin && record.enabled) ? record.pluginSlot : -1;
            step.outputCount = getNodeOutputCount (record);
        }
        else if (ref.kind == PlanNodeRef::masterOutput)
        {
            plan.masterOutStep = index;
        }

        for (const int next : successors[static_cast<size_t> (key)])
            if (--pendingPredecessors[static_cast<size_t> (next)] == 0)
                ready.push_back (next);
    }
    // Stays false if the master output lies downstream of a cycle, because it then never became
    // ready.
    plan.hasMasterOut = plan.masterOutStep >= 0;

    for (int s = 0; s < plan.stepCount; ++s)
    {
        auto& step = plan.steps[s];
        const int key = keyOf ({ step.kind, step.osc, step.node });
        for (const auto& input : inputLists[static_cast<size_t> (key)])
        {
            const int sourceStep = stepOfKey[static_cast<size_t> (input.from)];
            // The ninth and later inputs of a step are dropped; the first eight in edge order
            // remain.
            if (sourceStep < 0 || step.inputCount >= PlanStep::maxInputs)
                continue;
            step.inputs[step.inputCount++] = { sourceStep, input.fromPort, input.toPort };
        }
    }

    // Master-rate marks run downstream because the steps are in topological order.
    for (int s = 0; s < plan.stepCount; ++s)
    {
        const auto& step = plan.steps[s];
        bool masterRate = false;

        const NodeRecord* record = nullptr;
        if (step.kind == PlanStep::chainNode && step.node < chains[static_cast<size_t> (step.osc)].usedNodeCount())
            record = &chains[static_cast<size_t> (step.osc)].nodes[step.node];

        if (record != nullptr && runsAtMasterRate (*record))
        {
            masterRate = true;
        }
        else
        {
            // Sources have lower step indices, so their marks are final by now. If step 0 is an
            // enabled Audio In feeding step 2, which feeds step 5, then 0, 2 and 5 are marked and
            // listed in that ascending order.
            for (int i = 0; i < step.inputCount && ! masterRate; ++i)
            {
                const int source = step.inputs[i].sourceStep;
                masterRate = source >= 0 && source < plan.stepCount && plan.stepMasterRate[source];
            }
        }

        plan.stepMasterRate[s] = masterRate;
        if (masterRate)
            plan.masterRateSteps[plan.masterRateStepCount++] = s;
    }
}

// None of the three calls reads another's result. masterRatePorts is left as it was, since its
// buffers belong to the publication.
void compileGraphPlan (const GraphModel& model, const std::array<NodeChain, numOscillators>& chains, GraphPlanSet& set)
{
    compileOscRouting (model, set.routing);
    compileWarpSources (model, set.warpSources);
    compileRoutingPlan (model, chains, set.plan);
}

} // namespace lumivarex
