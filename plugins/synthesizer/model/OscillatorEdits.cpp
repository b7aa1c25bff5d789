#include "model/OscillatorEdits.h"

#include "engine/ParamDefs.h"
#include "graph/NodeIds.h"
#include "graph/NodeType.h"
#include "model/ChainEditing.h"
#include "model/ChainNodeEdits.h"
#include "model/GraphEditOps.h"
#include "model/SynthModel.h"

#include <algorithm>
#include <memory>
#include <vector>

namespace lumivarex
{
namespace
{
bool isOscillatorIndex (int i) noexcept { return i >= 0 && i < numOscillators; }

// The oscillator's node or one of its chain's nodes.
bool isPartOf (const juce::String& id, int oscillator)
{
    const auto parsed = parseNodeId (id);
    return (parsed.kind == NodeIdKind::oscillator || parsed.kind == NodeIdKind::chainNode) && parsed.oscillator == oscillator;
}

// The id of the same part of oscillator `to`; other ids stay.
juce::String movedTo (const juce::String& id, int from, int to)
{
    if (! isPartOf (id, from))
        return id;
    const auto parsed = parseNodeId (id);
    return parsed.kind == NodeIdKind::oscillator ? makeOscNodeId (to) : makeChainNodeId (to, parsed.index);
}

// Every host parameter of the oscillator ("osc_<n>_..."), by its id's suffix.
template <typename Visit>
void forEachOscillatorParameter (SynthModel& model, int oscillator, Visit&& visit)
{
    const auto prefix = "osc_" + juce::String (oscillator + 1) + "_";
    for (const auto& def : getParamDefs())
    {
        const juce::String id (def.id);
        if (id.startsWith (prefix))
            if (auto* parameter = model.parameters.getParameter (id))
                visit (id.substring (prefix.length()), *parameter);
    }
}

bool hasSplitBranches (int type) noexcept
{
    return type == NodeType::FxSplit || type == NodeType::FxSplitV2;
}

// The oscillator back to a hidden one's start: no chain, no wiring, no place or name, host
// parameters at their defaults, no modulations or drawn wave, switched off.
void clearOscillator (SynthModel& model, int oscillator)
{
    auto& graph = model.graphModel;
    // Unwired first: removing a wired node would bridge what fed it onward.
    graph.edges.erase (std::remove_if (graph.edges.begin(), graph.edges.end(), [oscillator] (const GraphEdge& e)
                                       { return isPartOf (e.fromId, oscillator) || isPartOf (e.toId, oscillator); }),
                       graph.edges.end());

    // From the end, so that no later node moves; each takes what it holds outside its record along.
    for (int node = model.chains[(size_t) oscillator].usedNodeCount() - 1; node >= 0; --node)
    {
        removeChainNode (model, oscillator, node);
        model.oscData.setChainModExpanded (oscillator, node, false);
    }
    for (int node = 0; node < maxChainNodes; ++node)
    {
        graph.setChainNodeName (oscillator, node, {});
        graph.removeNodePosition (makeChainNodeId (oscillator, node));
        graph.nodeSizes.erase (makeChainNodeId (oscillator, node));
    }

    removeOscillatorFromGraph (model, oscillator);
    forEachOscillatorParameter (model, oscillator, [] (const juce::String&, juce::RangedAudioParameter& parameter)
                                { parameter.setValueNotifyingHost (parameter.getDefaultValue()); });
    model.oscData.setOscModExpanded (oscillator, false);
}

} // namespace

int duplicateOscillator (SynthModel& model, int source, juce::String& problem)
{
    const juce::ScopedLock lock (model.getEditLock());
    source = juce::jlimit (0, numOscillators - 1, source);
    const int target = model.visibleOscCount;
    if (target >= numOscillators)
    {
        problem = "no free osc slot";
        return -1;
    }
    if (source >= target)
    {
        problem = "source osc must be inside the visible range";
        return -1;
    }

    // A copy the memory budget refuses leaves the target oscillator as it was.
    auto chain = std::make_unique<NodeChain> (getChainForEdit (model, source));
    const int count = chain->usedNodeCount();
    for (int k = 0; k < count; ++k)
        chain->nodes[k].id = NodeUuid::generate();
    if (! chainEditFitsMemoryBudget (model, target, *chain))
    {
        problem = model.takeRefusal();
        return -1;
    }

    clearOscillator (model, target);

    forEachOscillatorParameter (model, source, [&model, target] (const juce::String& suffix, juce::RangedAudioParameter& from)
    {
        if (auto* to = model.parameters.getParameter ("osc_" + juce::String (target + 1) + "_" + suffix))
            to->setValueNotifyingHost (from.getValue());
    });

    for (int k = 0; k < count; ++k)
        takeOwnHoldings (model, chain->nodes[k]);
    commitChainEdit (model, target, *chain);

    // An FX Split's branches belong to its node id: the copy's are copied to its new one.
    for (int k = 0; k < count; ++k)
    {
        if (! hasSplitBranches (chain->nodes[k].type))
            continue;
        for (int branch = 0; branch < SplitRack::numBranches; ++branch)
        {
            const auto nodes = std::make_unique<NodeChain> (getChainForEdit (model, makeSplitBranchIndex (source, k, branch)));
            if (nodes->usedNodeCount() > 0)
                commitChainEdit (model, makeSplitBranchIndex (target, k, branch), *nodes);
        }
    }

    auto& data = model.oscData;
    data.setOscParamMods (target, OscillatorGraphData::OscParamMods (data.getOscParamMods (source)));
    data.setOscCustomShape (target, CustomShapeRecord (data.getOscCustomShape (source)));
    data.setOscModExpanded (target, data.isOscModExpanded (source));

    // Names, places and sizes, the copy below the original; then every connection again.
    auto& graph = model.graphModel;
    graph.setOscName (target, graph.getOscName (source));
    graph.setWarpCollapsed (target, graph.isWarpCollapsed (source));
    const float below = 320.0f * (float) (target - source);
    const auto place = [&graph, below] (const juce::String& from, const juce::String& to)
    {
        if (const auto at = graph.getNodePosition (from))
            graph.setNodePosition (to, at->x, at->y + below);
        if (const auto size = graph.getNodeSize (from))
            graph.setNodeSize (to, size->w, size->h);
    };
    place (makeOscNodeId (source), makeOscNodeId (target));
    for (int k = 0; k < count; ++k)
    {
        graph.setChainNodeName (target, k, graph.getChainNodeName (source, k));
        place (makeChainNodeId (source, k), makeChainNodeId (target, k));
        data.setChainModExpanded (target, k, data.isChainModExpanded (source, k));
    }

    std::vector<GraphEdge> copies;
    for (const auto& e : graph.edges)
    {
        if (! isPartOf (e.fromId, source) && ! isPartOf (e.toId, source))
            continue;
        auto copy = e;
        copy.id = {};
        copy.fromId = movedTo (e.fromId, source, target);
        copy.toId = movedTo (e.toId, source, target);
        copies.push_back (std::move (copy));
    }
    for (auto& copy : copies)
        graph.addEdge (std::move (copy));

    model.setOscEnabled (target, true);
    model.visibleOscCount = std::clamp (target + 1, 0, numOscillators);
    runFullGraphRebuild (model);
    return target;
}

bool removeOscillator (SynthModel& model, int oscillator)
{
    const juce::ScopedLock lock (model.getEditLock());
    if (! isOscillatorIndex (oscillator))
        return false;

    clearOscillator (model, oscillator);

    const int visible = model.visibleOscCount;
    if (visible >= 1 && oscillator == visible - 1)
        model.visibleOscCount = visible - 1;
    runFullGraphRebuild (model);
    return true;
}
} // namespace lumivarex
