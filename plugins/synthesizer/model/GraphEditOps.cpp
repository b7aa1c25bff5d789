/*
 * Edits the synthesizer's graph, in which edges name their nodes by ids that carry a position, so
 * removing or inserting a node means rewriting the ids of the later ones. A typical edit takes the
 * model's edit lock, drops edges, renumbers the ends that remain, moves the tables keyed by id and
 * then recompiles the routing. The lock is a juce::CriticalSection, which its owner may enter
 * again, and that lets these functions call each other while holding it. During a chain edit
 * session the full rebuild is only noted for later.
 */
#include "model/GraphEditOps.h"

#include "graph/GraphPlanCompiler.h"
#include "graph/NodeType.h"
#include "model/ChainEditing.h"
#include "model/ModulationRouting.h"
#include "model/SynthModel.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <utility>

namespace lumivarex
{
namespace
{
bool isOscillatorIndex (int i) noexcept { return i >= 0 && i < numOscillators; }
bool isMasterSlot (int i) noexcept { return i >= 0 && i < numMasterFxSlots; }

GraphNodeCounts nodeCountsOf (const SynthModel& model)
{
    GraphNodeCounts counts;
    for (int o = 0; o < numOscillators; ++o)
        counts.chainNodeCount[o] = model.chains[(size_t) o].usedNodeCount();
    counts.masterSlotCount = limitCount (model.masterFxSlots.slotCount, numMasterFxSlots);
    return counts;
}

// The record of an existing chain node, or null.
const NodeRecord* findChainNode (const SynthModel& model, const juce::String& id)
{
    // The pointer aims into model.chains, so it holds only until that chain is next changed. An
    // index at or past the used count gives null even though the array has room there.
    const auto parsed = parseNodeId (id);
    if (parsed.kind != NodeIdKind::chainNode || ! isOscillatorIndex (parsed.oscillator))
        return nullptr;
    const auto& chain = model.chains[(size_t) parsed.oscillator];
    return parsed.index >= 0 && parsed.index < chain.usedNodeCount() ? &chain.nodes[parsed.index] : nullptr;
}

// Stable removal: the compilers take the first matching edge, so the kept order matters.
template <typename Predicate>
int removeEdgesIf (GraphModel& model, Predicate&& remove)
{
    auto& edges = model.edges;
    const auto before = edges.size();
    // The partition brings the kept edges to the front and the erase cuts off the tail, so the
    // size difference is the number removed. Some callers use it to skip a rebuild when nothing
    // went.
    edges.erase (std::stable_partition (edges.begin(), edges.end(), [&] (const GraphEdge& e) { return ! remove (e); }),
                 edges.end());
    return (int) (before - edges.size());
}

template <typename Rename>
void renameEdgeEnds (GraphModel& model, Rename&& rename)
{
    // Each end is handed to the callback once, by reference, so a single pass can exchange two ids
    // or shift a whole range without renaming an end twice.
    for (auto& edge : model.edges)
    {
        rename (edge.fromId);
        rename (edge.toId);
    }
}

// The slot number of a "master-fx-" id, read as the id parser reads numbers; none for other ids.
std::optional<int> masterSlotNumberOf (const juce::String& id)
{
    if (! id.startsWith (masterFxNodeIdPrefix))
        return std::nullopt;
    return parseIdNumber (id.substring ((int) std::strlen (masterFxNodeIdPrefix)));
}

bool isChainNodeOf (const juce::String& id, int oscillator, int& node)
{
    const auto parsed = parseNodeId (id);
    // Written whatever kind of id was parsed, so `node` has a meaning only when the result is
    // true; callers test the result first.
    node = parsed.index;
    return parsed.kind == NodeIdKind::chainNode && parsed.oscillator == oscillator;
}

// Drops the edges at chain position `dropped` of the oscillator, then moves the edge ends at
// position `from` and later by `step` positions.
void shiftChainNodeEdges (GraphModel& model, int oscillator, int dropped, int from, int step)
{
    int n = -1;
    // The drop has to come before the renaming, or ends that were moved onto position `dropped`
    // would be deleted too. Removing node 2 passes dropped 2, from 3 and step -1, so an end at 5
    // becomes 4. Making room at 2 passes dropped 63, from 2 and step 1, so an end at 5 becomes 6.
    removeEdgesIf (model, [&] (const GraphEdge& e)
                   { return (isChainNodeOf (e.fromId, oscillator, n) && n == dropped) || (isChainNodeOf (e.toId, oscillator, n) && n == dropped); });
    renameEdgeEnds (model, [&] (juce::String& endId)
                    {
                        int k = -1;
                        if (isChainNodeOf (endId, oscillator, k) && k >= from)
                            endId = makeChainNodeId (oscillator, k + step);
                    });
}

template <typename Map>
void moveEntry (Map& map, const juce::String& from, const juce::String& to)
{
    const auto it = map.find (from);
    if (it == map.end())
        return;
    // Copied out before the erase, which invalidates the iterator. When `from` has no entry the
    // target stays as it was, so callers clear the first target themselves.
    auto value = it->second;
    map.erase (it);
    map[to] = value;
}

void resetToDefaultNotifyingHost (SynthModel& model, const juce::String& paramId)
{
    if (auto* param = model.parameters.getParameter (paramId))
        param->setValueNotifyingHost (param->getDefaultValue());
}
} // namespace

//==============================================================================
void runFullGraphRebuild (SynthModel& model)
{
    const juce::ScopedLock lock (model.getEditLock());
    // With the chains a session publishes at its end.
    if (isInChainEditSession (model))
    {
        // Several edits in one session leave a single mark here instead of running a rebuild each.
        model.pendingEdits.graphRebuild = true;
        return;
    }
    model.compileGraphPlan();
    compileModulation (model);
    model.getChainRebuildHooks().rebuildPluginRouting();
    updateUsedSampleSlots (model);
    rebuildSampleInstrumentChains (model);
}

int outputCountOf (const SynthModel& model, const juce::String& id)
{
    const auto* record = findChainNode (model, id);
    return record != nullptr ? getNodeOutputCount (*record) : 1;
}

int inputCountOf (const SynthModel& model, const juce::String& id)
{
    const auto* record = findChainNode (model, id);
    return record != nullptr && record->type == NodeType::FxJoin ? 3 : 1;
}

juce::String addGraphEdge (SynthModel& model, const juce::String& id, const juce::String& fromId, int fromPort,
                           const juce::String& toId, int toPort, int toParamIdx, const juce::String& toHandle)
{
    const juce::ScopedLock lock (model.getEditLock());
    if (fromId.isEmpty() || toId.isEmpty())
        return {};
    // Only audio edges are held to the port counts; an edge to a parameter skips the test. An
    // existing FxJoin takes toPort 0 to 2 and refuses 3, and a node with one output accepts only
    // fromPort 0.
    if (toParamIdx < 0
        && (fromPort < 0 || fromPort >= outputCountOf (model, fromId) || toPort < 0 || toPort >= inputCountOf (model, toId)))
        return {};

    GraphEdge edge;
    edge.id = id.isNotEmpty() ? id : GraphModel::makeRandomEdgeId();
    edge.fromId = fromId;
    edge.fromPort = fromPort;
    edge.toId = toId;
    edge.toPort = toPort;
    edge.toParamIdx = toParamIdx;
    edge.toHandle = toHandle;
    const auto newId = model.graphModel.addEdge (std::move (edge));
    runFullGraphRebuild (model);
    return newId;
}

void removeEdgeById (SynthModel& model, const juce::String& id)
{
    const juce::ScopedLock lock (model.getEditLock());
    removeEdgesIf (model.graphModel, [&] (const GraphEdge& e) { return e.id == id; });
    runFullGraphRebuild (model);
}

void removeEdgesFromGonePorts (SynthModel& model, const juce::String& id, int firstGonePort)
{
    const juce::ScopedLock lock (model.getEditLock());
    // With firstGonePort 2, edges from ports 0 and 1 stay and those from 2 upwards go. Only the
    // source end is looked at, so edges to parameters go the same way as audio edges.
    const int removed = removeEdgesIf (model.graphModel, [&] (const GraphEdge& e)
                                       { return e.fromId == id && e.fromPort >= firstGonePort; });
    if (removed > 0)
        runFullGraphRebuild (model);
}

void pruneDanglingEdges (SynthModel& model)
{
    const juce::ScopedLock lock (model.getEditLock());
    auto& graph = model.graphModel;
    // Counted once under the lock, so all edges are judged against the same chain lengths and slot
    // count. One missing end is enough to remove an edge.
    const auto counts = nodeCountsOf (model);
    const int removed = removeEdgesIf (graph, [&] (const GraphEdge& e)
                                       { return ! graph.nodeExists (e.fromId, counts) || ! graph.nodeExists (e.toId, counts); });
    if (removed > 0)
        runFullGraphRebuild (model);
}

void forgetPlacesOfGoneNodes (SynthModel& model)
{
    const juce::ScopedLock lock (model.getEditLock());
    auto& graph = model.graphModel;
    const auto counts = nodeCountsOf (model);
    const auto forgetGone = [&] (auto& table)
    {
        // erase already returns the next entry, so std::next is used only for an entry that stays.
        // No rebuild follows, because positions and sizes change here but no edge does.
        for (auto it = table.begin(); it != table.end();)
            it = graph.nodeExists (it->first, counts) ? std::next (it) : table.erase (it);
    };
    forgetGone (graph.nodePositions);
    forgetGone (graph.nodeSizes);
}

void removeOscillatorFromGraph (SynthModel& model, int oscillator)
{
    const juce::ScopedLock lock (model.getEditLock());
    if (! isOscillatorIndex (oscillator))
        return;
    auto& graph = model.graphModel;
    // Oscillators are fixed slots: removing one leaves the ids of the others as they are, unlike
    // the removal of a chain node.
    const auto id = makeOscNodeId (oscillator);

    removeEdgesIf (graph, [&] (const GraphEdge& e) { return e.fromId == id || e.toId == id; });

    graph.removeNodePosition (id);
    graph.nodeSizes.erase (id);
    graph.setOscName (oscillator, {});

    model.oscData.setOscCustomShape (oscillator, CustomShapeRecord {});
    // Replacing the modulations also moves the oscillator's modulation revision.
    model.oscData.setOscParamMods (oscillator, OscillatorGraphData::OscParamMods {});

    // Parameter ids count oscillators from 1, so oscillator 0 resets osc_1_level, osc_1_pitch,
    // osc_1_fine and osc_1_unison.
    const auto prefix = "osc_" + juce::String (oscillator + 1) + "_";
    for (const char* suffix : { "level", "pitch", "fine", "unison" })
        resetToDefaultNotifyingHost (model, prefix + suffix);

    model.setOscEnabled (oscillator, false);

    // Recompiles after all the data has changed. This does not go through runFullGraphRebuild, so
    // an open session is not consulted here and the hosted plug-in routing is not rebuilt.
    model.compileGraphPlan();
    compileModulation (model);
    updateUsedSampleSlots (model);
    rebuildSampleInstrumentChains (model);
}

void removeChainNodeFromGraph (SynthModel& model, int oscillator, int node)
{
    const juce::ScopedLock lock (model.getEditLock());
    if (! isOscillatorIndex (oscillator) || node < 0 || node >= maxChainNodes)
        return;
    auto& graph = model.graphModel;

    shiftChainNodeEdges (graph, oscillator, node, node + 1, -1);

    auto& names = graph.chainNodeNames[oscillator];
    // Stops one short of the end so that names[e + 1] stays inside the array; the last place, now
    // a duplicate, is cleared afterwards. Removing node 2 puts name 3 at 2 and name 4 at 3.
    for (int e = node; e < maxChainNodes - 1; ++e)
        names[e] = names[e + 1];
    names[maxChainNodes - 1] = {};

    // Low to high, so that no two entries meet under one id.
    const auto removedId = makeChainNodeId (oscillator, node);
    graph.nodePositions.erase (removedId);
    graph.nodeSizes.erase (removedId);
    // Each move empties the place that the next one fills, so a node without a stored entry does
    // not inherit the one of its neighbour.
    for (int e = node + 1; e < maxChainNodes; ++e)
    {
        const auto from = makeChainNodeId (oscillator, e);
        const auto to = makeChainNodeId (oscillator, e - 1);
        moveEntry (graph.nodePositions, from, to);
        moveEntry (graph.nodeSizes, from, to);
    }

    runFullGraphRebuild (model);
}

void makeRoomForChainNode (SynthModel& model, int oscillator, int node)
{
    const juce::ScopedLock lock (model.getEditLock());
    if (! isOscillatorIndex (oscillator) || node < 0 || node >= maxChainNodes)
        return;
    auto& graph = model.graphModel;

    // The last position has nowhere to move to, so its edges are dropped before the others shift
    // up.
    shiftChainNodeEdges (graph, oscillator, maxChainNodes - 1, node, 1);

    // High to low, so that no two entries meet under one id.
    graph.nodeSizes.erase (makeChainNodeId (oscillator, maxChainNodes - 1));
    // Starts at 62, whose target 63 has just been cleared. When `node` is 63 the loop does not run
    // at all.
    for (int e = maxChainNodes - 2; e >= node; --e)
        moveEntry (graph.nodeSizes, makeChainNodeId (oscillator, e), makeChainNodeId (oscillator, e + 1));
}

void setChainNodeName (SynthModel& model, int oscillator, int node, const juce::String& name)
{
    const juce::ScopedLock lock (model.getEditLock());
    if (! isOscillatorIndex (oscillator) || node < 0 || node >= maxChainNodes)
        return;
    model.graphModel.setChainNodeName (oscillator, node, name);
    publishChain (model, oscillator);
}

void swapMasterFxSlotRouting (SynthModel& model, int a, int b)
{
    const juce::ScopedLock lock (model.getEditLock());
    if (a == b || ! isMasterSlot (a) || ! isMasterSlot (b))
        return;
    const auto idA = makeMasterFxNodeId (a);
    const auto idB = makeMasterFxNodeId (b);
    // Both ids are exchanged in one pass with an else. Two passes, A to B and then B to A, would
    // leave all these edges on A.
    renameEdgeEnds (model.graphModel, [&] (juce::String& endId)
                    {
                        if (endId == idA)
                            endId = idB;
                        else if (endId == idB)
                            endId = idA;
                    });

    model.compileGraphPlan();
    compileModulation (model);
    // The audio thread advances the phases, so it exchanges them too, at its next block.
    model.engine.masterPhaseRequests.requestSwap (a, b);
}

void swapMasterFxProcessors (SynthModel& model, int a, int b)
{
    const juce::ScopedLock lock (model.getEditLock());
    // Only the processors change places here. The edges and phases belong to
    // swapMasterFxSlotRouting, which does not call this function.
    model.engine.masterFx.swapMasterFxProcessors (a, b);
}

void resetMasterFxSlot (SynthModel& model, int slot)
{
    const juce::ScopedLock lock (model.getEditLock());
    model.engine.masterFx.resetMasterFxSlot (slot);
}

void removeMasterFxSlotRouting (SynthModel& model, int slot)
{
    const juce::ScopedLock lock (model.getEditLock());
    if (slot < 0)
        return;
    // The edges are renumbered first, so that the plan and the modulation routing are compiled
    // from the new slot ids.
    removeMasterFxSlotEdges (model, slot);
    model.compileGraphPlan();
    compileModulation (model);
    // A slot past the end of the rack still has its edges handled above, but there is no phase to
    // restart for it.
    if (slot < numMasterFxSlots)
        model.engine.masterPhaseRequests.requestRestartFrom (slot);
}

void removeMasterFxSlotEdges (SynthModel& model, int slot)
{
    const juce::ScopedLock lock (model.getEditLock());
    // Nothing is recompiled here; a direct caller has to do that afterwards, as
    // removeMasterFxSlotRouting does.
    auto& graph = model.graphModel;
    const auto removedId = makeMasterFxNodeId (slot);
    // Has to run before the renumbering, after which the next slot's edges would bear the removed
    // id and be lost. Removing slot 2 turns an end at slot 3 into slot 2 and leaves slots 0 and 1
    // alone.
    removeEdgesIf (graph, [&] (const GraphEdge& e) { return e.toId == removedId; });
    renameEdgeEnds (graph, [&] (juce::String& endId)
                    {
                        // Ends that are not master slots give no number and keep their id.
                        const auto n = masterSlotNumberOf (endId);
                        if (n.has_value() && *n > slot)
                            endId = makeMasterFxNodeId (*n - 1);
                    });
}
} // namespace lumivarex
