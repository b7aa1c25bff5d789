/*
 * Applies edits to the processor's graph model and keeps what refers to nodes by number in step
 * with them. Chain nodes and master slots have their index in their id, so removing, inserting or
 * swapping one means rewriting the ids of others in edges, places and sizes. Structural edits hold
 * the edit lock, change the model first and then recompile the plan and the modulation, either
 * through runFullGraphRebuild or directly. Inside a chain edit session the full rebuild is only
 * marked as pending. makeRoomForChainNode and removeMasterFxSlotEdges recompile nothing
 * themselves, so that step is left to whoever calls them.
 */
#include "graph/GraphEditOps.h"

#include "engine/SynthProcessor.h"
#include "graph/ChainEditing.h"
#include "graph/GraphPlanCompiler.h"
#include "graph/ModulationRouting.h"
#include "graph/NodeType.h"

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

GraphNodeCounts nodeCountsOf (const SynthProcessor& processor)
{
    GraphNodeCounts counts;
    for (int o = 0; o < numOscillators; ++o)
        counts.chainNodeCount[o] = processor.chains[(size_t) o].usedNodeCount();
    counts.masterSlotCount = limitCount (processor.masterFxSlots.slotCount, numMasterFxSlots);
    return counts;
}

// The record of an existing chain node, or null.
const NodeRecord* findChainNode (const SynthProcessor& processor, const juce::String& id)
{
    const auto parsed = parseNodeId (id);
    // The oscillator number is checked before it indexes the chains. The node index is then held
    // against the used count, so a record past the end of the chain gives null although the array
    // has storage for it.
    if (parsed.kind != NodeIdKind::chainNode || ! isOscillatorIndex (parsed.oscillator))
        return nullptr;
    const auto& chain = processor.chains[(size_t) parsed.oscillator];
    return parsed.index >= 0 && parsed.index < chain.usedNodeCount() ? &chain.nodes[parsed.index] : nullptr;
}

// Stable removal: the compilers take the first matching edge, so the kept order matters.
template <typename Predicate>
int removeEdgesIf (GraphModel& model, Predicate&& remove)
{
    auto& edges = model.edges;
    const auto before = edges.size();
    // Edges to keep move to the front in their old order and the tail is erased: removing B from
    // A, B, C, D leaves A, C, D and returns 1.
    edges.erase (std::stable_partition (edges.begin(), edges.end(), [&] (const GraphEdge& e) { return ! remove (e); }),
                 edges.end());
    return (int) (before - edges.size());
}

// Hands each edge end to the callback by reference exactly once, so a renamed end is not seen
// again in the same pass. Shifts and swaps rely on this.
template <typename Rename>
void renameEdgeEnds (GraphModel& model, Rename&& rename)
{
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

// Writes `node` even when the answer is false, so callers read it only after a true result.
bool isChainNodeOf (const juce::String& id, int oscillator, int& node)
{
    const auto parsed = parseNodeId (id);
    node = parsed.index;
    return parsed.kind == NodeIdKind::chainNode && parsed.oscillator == oscillator;
}

// Drops the edges at chain position `dropped` of the oscillator, then moves the edge ends at
// position `from` and later by `step` positions.
void shiftChainNodeEdges (GraphModel& model, int oscillator, int dropped, int from, int step)
{
    // Dropping comes before shifting. Removing position 2 with step -1 first deletes the edges at
    // 2 and then renames 3 to 2; the other way round, the edges that had just moved to 2 would be
    // deleted as well.
    int n = -1;
    removeEdgesIf (model, [&] (const GraphEdge& e)
                   { return (isChainNodeOf (e.fromId, oscillator, n) && n == dropped) || (isChainNodeOf (e.toId, oscillator, n) && n == dropped); });
    renameEdgeEnds (model, [&] (juce::String& endId)
                    {
                        int k = -1;
                        if (isChainNodeOf (endId, oscillator, k) && k >= from)
                            endId = makeChainNodeId (oscillator, k + step);
                    });
}

// Overwrites an entry already stored under `to`, but leaves it alone when `from` has none, so
// callers clear the destination first.
template <typename Map>
void moveEntry (Map& map, const juce::String& from, const juce::String& to)
{
    const auto it = map.find (from);
    if (it == map.end())
        return;
    // Copied out before the erase, which invalidates the iterator.
    auto value = it->second;
    map.erase (it);
    map[to] = value;
}

// Both calls use the parameter's normalised 0..1 range, so the default needs no conversion. An
// unknown id is ignored.
void resetToDefaultNotifyingHost (SynthProcessor& processor, const juce::String& paramId)
{
    if (auto* param = processor.parameters.getParameter (paramId))
        param->setValueNotifyingHost (param->getDefaultValue());
}
} // namespace

//==============================================================================
void runFullGraphRebuild (SynthProcessor& processor)
{
    // A JUCE critical section may be entered again by the thread that holds it, so the edits below
    // can call this while they hold the lock.
    const juce::ScopedLock lock (processor.getEditLock());
    // With the chains a session publishes at its end.
    if (isInChainEditSession (processor))
    {
        processor.pendingEdits.graphRebuild = true;
        return;
    }
    processor.compileGraphPlan();
    compileModulation (processor);
    processor.getChainRebuildHooks().rebuildPluginRouting();
    updateUsedSampleSlots (processor);
    rebuildSampleInstrumentChains (processor);
}

// Whatever is not an existing chain node counts as having one output, so only port 0 passes the
// check in addGraphEdge.
int outputCountOf (const SynthProcessor& processor, const juce::String& id)
{
    const auto* record = findChainNode (processor, id);
    return record != nullptr ? getNodeOutputCount (*record) : 1;
}

// An FxJoin chain node takes input ports 0..2; every other id takes port 0 alone.
int inputCountOf (const SynthProcessor& processor, const juce::String& id)
{
    const auto* record = findChainNode (processor, id);
    return record != nullptr && record->type == NodeType::FxJoin ? 3 : 1;
}

juce::String addGraphEdge (SynthProcessor& processor, const juce::String& id, const juce::String& fromId, int fromPort,
                           const juce::String& toId, int toPort, int toParamIdx, const juce::String& toHandle)
{
    const juce::ScopedLock lock (processor.getEditLock());
    if (fromId.isEmpty() || toId.isEmpty())
        return {};
    // Only audio edges have their ports checked. A parameter edge (toParamIdx of 0 or more) is
    // aimed by its parameter index and skips the test.
    if (toParamIdx < 0
        && (fromPort < 0 || fromPort >= outputCountOf (processor, fromId) || toPort < 0 || toPort >= inputCountOf (processor, toId)))
        return {};

    GraphEdge edge;
    edge.id = id.isNotEmpty() ? id : GraphModel::makeRandomEdgeId();
    edge.fromId = fromId;
    edge.fromPort = fromPort;
    edge.toId = toId;
    edge.toPort = toPort;
    edge.toParamIdx = toParamIdx;
    edge.toHandle = toHandle;
    const auto newId = processor.graphModel.addEdge (std::move (edge));
    runFullGraphRebuild (processor);
    return newId;
}

// Rebuilds even when no edge had the id, unlike the two functions below, which rebuild only after
// a removal.
void removeEdgeById (SynthProcessor& processor, const juce::String& id)
{
    const juce::ScopedLock lock (processor.getEditLock());
    removeEdgesIf (processor.graphModel, [&] (const GraphEdge& e) { return e.id == id; });
    runFullGraphRebuild (processor);
}

// For a node going from three outputs to one, firstGonePort is 1, and the edges leaving ports 1
// and 2 are dropped while port 0 keeps its own.
void removeEdgesFromGonePorts (SynthProcessor& processor, const juce::String& id, int firstGonePort)
{
    const juce::ScopedLock lock (processor.getEditLock());
    const int removed = removeEdgesIf (processor.graphModel, [&] (const GraphEdge& e)
                                       { return e.fromId == id && e.fromPort >= firstGonePort; });
    if (removed > 0)
        runFullGraphRebuild (processor);
}

void pruneDanglingEdges (SynthProcessor& processor)
{
    const juce::ScopedLock lock (processor.getEditLock());
    auto& model = processor.graphModel;
    // Counted once for the whole pass: removing an edge does not change which nodes exist, so a
    // single pass finds every dangling edge.
    const auto counts = nodeCountsOf (processor);
    const int removed = removeEdgesIf (model, [&] (const GraphEdge& e)
                                       { return ! model.nodeExists (e.fromId, counts) || ! model.nodeExists (e.toId, counts); });
    if (removed > 0)
        runFullGraphRebuild (processor);
}

// The other oscillators keep their numbers, so unlike a chain node's removal this clears the
// oscillator's own entries and renames nothing.
void removeOscillatorFromGraph (SynthProcessor& processor, int oscillator)
{
    const juce::ScopedLock lock (processor.getEditLock());
    if (! isOscillatorIndex (oscillator))
        return;
    auto& model = processor.graphModel;
    const auto id = makeOscNodeId (oscillator);

    removeEdgesIf (model, [&] (const GraphEdge& e) { return e.fromId == id || e.toId == id; });

    model.removeNodePosition (id);
    model.nodeSizes.erase (id);
    model.setOscName (oscillator, {});

    processor.oscData.setOscCustomShape (oscillator, CustomShapeRecord {});
    // Replacing the modulations also moves the oscillator's modulation revision.
    processor.oscData.setOscParamMods (oscillator, OscillatorGraphData::OscParamMods {});

    // Parameter ids count from one: oscillator 0 resets "osc_1_level", "osc_1_pitch" and so on.
    const auto prefix = "osc_" + juce::String (oscillator + 1) + "_";
    for (const char* suffix : { "level", "pitch", "fine", "unison" })
        resetToDefaultNotifyingHost (processor, prefix + suffix);

    processor.setOscEnabled (oscillator, false);

    // Compiled at once, even during a chain edit session, because this does not go through
    // runFullGraphRebuild.
    processor.compileGraphPlan();
    compileModulation (processor);
    updateUsedSampleSlots (processor);
    rebuildSampleInstrumentChains (processor);
}

// Closes the gap in edges, names, places and sizes only; the chain's own node records are not
// touched here. With node 2 removed, what belonged to node 3 goes to node 2, node 4's to node 3,
// and so on.
void removeChainNodeFromGraph (SynthProcessor& processor, int oscillator, int node)
{
    const juce::ScopedLock lock (processor.getEditLock());
    if (! isOscillatorIndex (oscillator) || node < 0 || node >= maxChainNodes)
        return;
    auto& model = processor.graphModel;

    shiftChainNodeEdges (model, oscillator, node, node + 1, -1);

    auto& names = model.chainNodeNames[oscillator];
    // Going upwards reads each name before it is overwritten. The last position has no successor
    // and is emptied afterwards.
    for (int e = node; e < maxChainNodes - 1; ++e)
        names[e] = names[e + 1];
    names[maxChainNodes - 1] = {};

    // Low to high, so that no two entries meet under one id.
    const auto removedId = makeChainNodeId (oscillator, node);
    // Cleared before the moves, since the next node may have no entry to overwrite these with and
    // would otherwise take over the removed node's place or size.
    model.nodePositions.erase (removedId);
    model.nodeSizes.erase (removedId);
    for (int e = node + 1; e < maxChainNodes; ++e)
    {
        const auto from = makeChainNodeId (oscillator, e);
        const auto to = makeChainNodeId (oscillator, e - 1);
        moveEntry (model.nodePositions, from, to);
        moveEntry (model.nodeSizes, from, to);
    }

    runFullGraphRebuild (processor);
}

// Moves edge ends and sizes from `node` upwards by one. An insertion at 2 turns an end at 2 into 3
// and one at 5 into 6, leaving no edges at 2 for the new node.
void makeRoomForChainNode (SynthProcessor& processor, int oscillator, int node)
{
    const juce::ScopedLock lock (processor.getEditLock());
    if (! isOscillatorIndex (oscillator) || node < 0 || node >= maxChainNodes)
        return;
    auto& model = processor.graphModel;

    // Edges at the last position are dropped, as one step further would give them a number beyond
    // the chain's capacity.
    shiftChainNodeEdges (model, oscillator, maxChainNodes - 1, node, 1);

    // High to low, so that no two entries meet under one id.
    model.nodeSizes.erase (makeChainNodeId (oscillator, maxChainNodes - 1));
    for (int e = maxChainNodes - 2; e >= node; --e)
        moveEntry (model.nodeSizes, makeChainNodeId (oscillator, e), makeChainNodeId (oscillator, e + 1));
}

// A name alters no connection, so the chain is published without a graph rebuild.
void setChainNodeName (SynthProcessor& processor, int oscillator, int node, const juce::String& name)
{
    const juce::ScopedLock lock (processor.getEditLock());
    if (! isOscillatorIndex (oscillator) || node < 0 || node >= maxChainNodes)
        return;
    processor.graphModel.setChainNodeName (oscillator, node, name);
    publishChain (processor, oscillator);
}

// Exchanges the edges and phases of two slots; the processors are exchanged separately by
// swapMasterFxProcessors.
void swapMasterFxSlotRouting (SynthProcessor& processor, int a, int b)
{
    const juce::ScopedLock lock (processor.getEditLock());
    if (a == b || ! isMasterSlot (a) || ! isMasterSlot (b))
        return;
    const auto idA = makeMasterFxNodeId (a);
    const auto idB = makeMasterFxNodeId (b);
    renameEdgeEnds (processor.graphModel, [&] (juce::String& endId)
                    {
                        // The second test must be an else: an end just renamed from a to b would
                        // otherwise match b and be turned back.
                        if (endId == idA)
                            endId = idB;
                        else if (endId == idB)
                            endId = idA;
                    });

    processor.compileGraphPlan();
    compileModulation (processor);
    // The audio thread advances the phases, so it exchanges them too, at its next block.
    processor.masterPhaseRequests.requestSwap (a, b);
}

void swapMasterFxProcessors (SynthProcessor& processor, int a, int b)
{
    const juce::ScopedLock lock (processor.getEditLock());
    processor.masterFx.swapMasterFxProcessors (a, b);
}

void resetMasterFxSlot (SynthProcessor& processor, int slot)
{
    const juce::ScopedLock lock (processor.getEditLock());
    processor.masterFx.resetMasterFxSlot (slot);
}

void removeMasterFxSlotRouting (SynthProcessor& processor, int slot)
{
    const juce::ScopedLock lock (processor.getEditLock());
    if (slot < 0)
        return;
    removeMasterFxSlotEdges (processor, slot);
    processor.compileGraphPlan();
    compileModulation (processor);
    // A slot number past the rack still gets the edge cleanup and the recompile, but no phase
    // restart is requested for it.
    if (slot < numMasterFxSlots)
        processor.masterPhaseRequests.requestRestartFrom (slot);
}

void removeMasterFxSlotEdges (SynthProcessor& processor, int slot)
{
    const juce::ScopedLock lock (processor.getEditLock());
    auto& model = processor.graphModel;
    const auto removedId = makeMasterFxNodeId (slot);
    // Edges into the slot must go before the renumbering, which gives the same id to the slot
    // after it.
    removeEdgesIf (model, [&] (const GraphEdge& e) { return e.toId == removedId; });
    renameEdgeEnds (model, [&] (juce::String& endId)
                    {
                        const auto n = masterSlotNumberOf (endId);
                        // Removing slot 2 turns "master-fx-3" into "master-fx-2" and "master-fx-4"
                        // into "master-fx-3". Lower slots and ids of other kinds stay as they are.
                        if (n.has_value() && *n > slot)
                            endId = makeMasterFxNodeId (*n - 1);
                    });
}
} // namespace lumivarex
