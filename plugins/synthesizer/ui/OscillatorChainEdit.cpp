/*
 * Changes a chain by handing a callback a private copy and committing it only on a true answer,
 * and keeps the graph's edges matching the order of the rows. The wiring functions hold the edit
 * lock over both the edge change and the graph rebuild. An index out of range leaves the model
 * unchanged.
 */
#include "ui/OscillatorChainEdit.h"

#include "engine/SynthProcessor.h"
#include "model/ChainEditing.h"

#include <algorithm>
#include <memory>

namespace lumivarex
{
void editOscillatorChain (SynthProcessor& processor, int oscillator, const std::function<bool (NodeChain&)>& edit,
                          const std::vector<int>& typesItMayAdd)
{
    // Narrower than the test in editChain: the master rack's index passes there but must be
    // refused here.
    if (oscillator < 0 || oscillator >= numOscillators)
        return;
    editChain (processor, oscillator, edit, typesItMayAdd);
}

void editChain (SynthProcessor& processor, int chainIndex, const std::function<bool (NodeChain&)>& edit,
                const std::vector<int>& typesItMayAdd)
{
    if (chainIndex < 0 || chainIndex > masterRackChainIndex)
        return;

    // Taken, changed and committed in one turn: a restore on a host thread never lands in between.
    const ChainEditSession session (processor.model(), typesItMayAdd);
    // A chain is over a megabyte: the copy lives on the heap, never on the stack.
    auto copy = std::make_unique<NodeChain> (getChainForEdit (processor.model(), chainIndex));
    if (edit (*copy))
        commitChainEdit (processor.model(), chainIndex, *copy);
}

int oscillatorChainLength (SynthProcessor& processor, int oscillator)
{
    if (oscillator < 0 || oscillator >= numOscillators)
        return 0;
    const juce::ScopedLock lock (processor.model().getEditLock());
    return processor.model().chains[(size_t) oscillator].usedNodeCount();
}
} // namespace lumivarex

#include "graph/NodeIds.h"
#include "model/GraphEditOps.h"

namespace lumivarex
{
namespace
{
// All four conditions must hold. An edge with a parameter index of 0 or more, a named handle or
// another port lies outside the series, and wireAppendedNode leaves it in place.
bool isSeriesEdge (const GraphEdge& e) noexcept
{
    return e.toParamIdx < 0 && e.toHandle.isEmpty() && e.fromPort == 0 && e.toPort == 0;
}

// A negative node stands for the oscillator itself, so wireAppendedNode can ask for node - 1 even
// when it wires node 0.
juce::String seriesId (int oscillator, int node)
{
    return node < 0 ? makeOscNodeId (oscillator) : makeChainNodeId (oscillator, node);
}

GraphEdge seriesEdge (const juce::String& from, const juce::String& to)
{
    GraphEdge e;
    e.fromId = from;
    e.toId = to;
    return e;
}
} // namespace

void wireAppendedNode (SynthProcessor& processor, int oscillator, int node)
{
    const juce::ScopedLock lock (processor.model().getEditLock());
    if (oscillator < 0 || oscillator >= numOscillators || node < 0 || node >= maxChainNodes)
        return;

    auto& model = processor.model().graphModel;
    const auto before = seriesId (oscillator, node - 1);
    const auto added = seriesId (oscillator, node);

    // Must run before the new edge is added, which would match too and end up feeding the node
    // from itself. With node 0 appended, oscillator to "master-out" becomes node 0 to
    // "master-out", then oscillator to node 0 is added.
    for (auto& e : model.edges)
        if (isSeriesEdge (e) && e.fromId == before)
            e.fromId = added;
    model.addEdge (seriesEdge (before, added));
    runFullGraphRebuild (processor.model());
}

void wireShownOscillator (SynthProcessor& processor, int oscillator)
{
    const juce::ScopedLock lock (processor.model().getEditLock());
    if (oscillator < 0 || oscillator >= numOscillators)
        return;

    auto& model = processor.model().graphModel;
    const auto id = makeOscNodeId (oscillator);
    // Looser than isSeriesEdge: ports are ignored, so an oscillator feeding audio through another
    // port counts as wired. Edges into parameters do not count.
    const bool feeds = std::any_of (model.edges.begin(), model.edges.end(),
                                    [&] (const GraphEdge& e) { return e.toParamIdx < 0 && e.toHandle.isEmpty() && e.fromId == id; });
    if (feeds)
        return;
    model.addEdge (seriesEdge (id, masterOutNodeId));
    runFullGraphRebuild (processor.model());
}
} // namespace lumivarex
