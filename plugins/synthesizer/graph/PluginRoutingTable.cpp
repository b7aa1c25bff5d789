/*
 * Turns the edge list and the node chains into the fixed plan by which hosted plug-ins run.
 * Enabled plug-in nodes that reach the master output are collected first; each then gets at most
 * one route, to the next collected plug-in along the audio edges, and these routes decide the
 * order, sources before targets. Followers are gathered only for nodes that got a place in that
 * order. Collected nodes are addressed by index until the table is filled, where slot numbers take
 * over. The work allocates and rescans the edge list for each visited node, so it does not belong
 * on the audio thread.
 */
#include "graph/PluginRoutingTable.h"

#include "graph/NodeIds.h"
#include "graph/NodeType.h"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace lumivarex
{
namespace
{
struct CollectedPluginNode
{
    int oscillator = 0;
    int node = 0;
    int slot = -1;
    juce::String id;
    int routeTo = -1;   // index into the collected nodes
};

bool isAudioEdge (const GraphEdge& e) noexcept { return ! e.isParameterEdge(); }

/** The first collected plug-in node reached from `start` along audio edges, depth-first in
    edge-list order, never entering "master-out"; -1 for none. */
int findRouteTarget (const GraphModel& model, const std::vector<CollectedPluginNode>& nodes, int start,
                     const std::unordered_map<juce::String, int>& indexById)
{
    // The start counts as visited from the beginning, so a loop back to it is not walked again.
    std::vector<juce::String> stack { nodes[(size_t) start].id };
    std::unordered_set<juce::String> visited { nodes[(size_t) start].id };
    std::vector<const GraphEdge*> leaving;

    while (! stack.empty())
    {
        const auto current = stack.back();
        stack.pop_back();

        leaving.clear();
        for (const auto& e : model.edges)
            if (isAudioEdge (e) && e.fromId == current && e.toId != masterOutNodeId)
                leaving.push_back (&e);

        // All direct targets are tested before one is explored deeper. With edges A to X, A to P
        // and X to Q, where P and Q are collected, A routes to P although X comes first in the
        // list. A disabled plug-in is not in the index, so the walk continues through it.
        for (const auto* e : leaving)
            if (const auto found = indexById.find (e->toId); found != indexById.end() && found->second != start)
                return found->second;

        // Pushed last to first, so the first edge's target is explored first.
        for (auto it = leaving.rbegin(); it != leaving.rend(); ++it)
            if (visited.insert ((*it)->toId).second)
                stack.push_back ((*it)->toId);
    }
    return -1;
}

/** Enabled plain chain nodes that run on the plug-in's output: the single audio edge leaving
    each node in turn, through disabled nodes, up to a plug-in node, "master-out", a fork or an
    id that is not a node of a chain. */
void collectFollowers (const GraphModel& model, const std::array<NodeChain, numOscillators>& chains,
                       const juce::String& startId, PluginFollowerList& list, int32_t& count)
{
    count = 0;
    // Disabled nodes do not raise the count, so without this set a ring of them would keep the
    // loop running forever.
    std::unordered_set<juce::String> visited { startId };
    juce::String current = startId;

    while (count < maxPluginFollowers)
    {
        const GraphEdge* only = nullptr;
        int leaving = 0;
        // Edges to master-out count here, unlike in findRouteTarget: a node feeding master-out and
        // one other node has two and ends the run.
        for (const auto& e : model.edges)
            if (isAudioEdge (e) && e.fromId == current)
            {
                ++leaving;
                only = &e;
            }
        if (leaving != 1)
            return;

        const auto& target = only->toId;
        if (target == masterOutNodeId || ! visited.insert (target).second)
            return;

        const auto parsed = parseNodeId (target);
        if (parsed.kind != NodeIdKind::chainNode || parsed.oscillator < 0 || parsed.oscillator >= numOscillators)
            return;
        const auto& chain = chains[(size_t) parsed.oscillator];
        if (parsed.index < 0 || parsed.index >= chain.usedNodeCount())
            return;
        const auto& record = chain.nodes[parsed.index];
        // Tested before the enabled flag, so a disabled plug-in ends the run too, although
        // findRouteTarget walks through it.
        if (record.type == NodeType::Vst3Plugin)
            return;

        if (record.enabled)
        {
            auto& f = list.entries[(size_t) count++];
            f.oscillator = (int8_t) parsed.oscillator;
            f.node = (int8_t) parsed.index;
            f.nodeId = record.id;
            f.processor = nullptr;
        }
        current = target;
    }
}
} // namespace

PluginRoutingTable buildPluginRoutingTable (const GraphModel& model, const std::array<NodeChain, numOscillators>& chains)
{
    std::vector<CollectedPluginNode> nodes;
    for (int o = 0; o < numOscillators; ++o)
    {
        const auto& chain = chains[(size_t) o];
        for (int n = 0; n < chain.usedNodeCount(); ++n)
        {
            const auto& record = chain.nodes[n];
            if (record.type == NodeType::Vst3Plugin && record.enabled && record.pluginSlot >= 0
                && chainNodeReachesMasterOut (model, o, n))
                nodes.push_back ({ o, n, record.pluginSlot, makeChainNodeId (o, n), -1 });
        }
    }

    std::unordered_map<juce::String, int> indexById;
    for (int i = 0; i < (int) nodes.size(); ++i)
        indexById.emplace (nodes[(size_t) i].id, i);
    // Needs the complete index, as a target may have been collected after its source.
    for (int i = 0; i < (int) nodes.size(); ++i)
        nodes[(size_t) i].routeTo = findRouteTarget (model, nodes, i, indexById);

    // Kahn's order with a stack; nodes in a routing cycle never reach it.
    std::vector<int> incoming (nodes.size(), 0);
    for (const auto& n : nodes)
        if (n.routeTo >= 0)
            ++incoming[(size_t) n.routeTo];
    std::vector<int> stack, order;
    for (int i = 0; i < (int) nodes.size(); ++i)
        if (incoming[(size_t) i] == 0)
            stack.push_back (i);
    // A node is pushed once its last source is placed. With routes 0 to 2 and 1 to 2, the stack
    // starts as 0, 1 and the order becomes 1, 0, 2.
    while (! stack.empty())
    {
        const int i = stack.back();
        stack.pop_back();
        order.push_back (i);
        if (const int t = nodes[(size_t) i].routeTo; t >= 0 && --incoming[(size_t) t] == 0)
            stack.push_back (t);
    }

    PluginRoutingTable table;
    const int active = std::min ((int) order.size(), numPluginSlots);
    for (int k = 0; k < active; ++k)
    {
        const auto& n = nodes[(size_t) order[(size_t) k]];
        table.slotOrder[(size_t) k] = n.slot;
        if (n.routeTo >= 0)
            table.routes[(size_t) k] = { PluginSlotRoute::toSlot, nodes[(size_t) n.routeTo].slot };
        // Followers are indexed by slot, while order and routes use the position k, so the slot
        // needs a range test of its own.
        if (n.slot >= 0 && n.slot < numPluginSlots)
            collectFollowers (model, chains, n.id, table.followers[(size_t) n.slot], table.followerCount[(size_t) n.slot]);
    }
    table.activeCount = active;
    return table;
}
} // namespace lumivarex
