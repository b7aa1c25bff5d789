/*
 * Creates, edits and deletes the graph's modulation nodes. Changes that affect what a node drives
 * are made under the model's edit lock and followed by a compile of the modulation routing, which
 * copies settings along the edges to their targets. That compile takes the same lock again, which
 * works because a JUCE critical section is re-entrant. Creating and naming need no compile, since
 * a new node has no edges yet and the compile does not copy names.
 */
#include "model/ModulationNodes.h"

#include "graph/NodeIds.h"
#include "graph/NodeUuid.h"
#include "graph/StateBounds.h"
#include "model/ModulationRouting.h"
#include "model/SynthModel.h"

#include <algorithm>

namespace lumivarex
{
KnobModSettings makeNewModNodeSettings() noexcept
{
    KnobModSettings s;
    s.type = KnobModSettings::typeLfo;
    s.repeat = true;
    s.points[0] = { 0.0f, 50.0f };
    s.points[1] = { 100.0f, 50.0f };
    s.pointCount = 2;
    s.shapeTab = KnobModSettings::shapeSine;
    s.shapePos = 0.0f;
    return s;
}

juce::String createModNode (GraphModel& model)
{
    if (model.modulationNodes.size() >= (size_t) stateBounds::modulationNodes)
        return {};
    ModulationNodeRecord node;
    node.id = makeModNodeId (NodeUuid::generate());
    node.settings = makeNewModNodeSettings();
    model.modulationNodes.push_back (node);
    return node.id;
}

void setModNodeEnabled (SynthModel& model, const juce::String& id, bool enabled)
{
    const juce::ScopedLock lock (model.getEditLock());
    auto* node = model.graphModel.findModulationNode (id);
    // An unchanged flag returns early, which spares a compile and the publications that follow it.
    if (node == nullptr || node->enabled == enabled)
        return;
    node->enabled = enabled;
    compileModulation (model);
}

void setModNodeName (GraphModel& model, const juce::String& id, const juce::String& name)
{
    if (auto* node = model.findModulationNode (id))
        node->name = name;
}

void setModNodeSettings (SynthModel& model, const juce::String& id, const KnobModSettings& settings)
{
    const juce::ScopedLock lock (model.getEditLock());
    auto* node = model.graphModel.findModulationNode (id);
    if (node == nullptr)
        return;
    node->settings = settings;
    compileModulation (model);
}

void deleteModNode (SynthModel& model, const juce::String& id)
{
    const juce::ScopedLock lock (model.getEditLock());
    auto& graph = model.graphModel;
    if (graph.findModulationNode (id) == nullptr)
        return;
    // Node and edges must be gone before the compile, which clears earlier copies and then applies
    // only the edges it still finds.
    auto& nodes = graph.modulationNodes;
    nodes.erase (std::remove_if (nodes.begin(), nodes.end(), [&] (const ModulationNodeRecord& n) { return n.id == id; }),
                 nodes.end());
    auto& edges = graph.edges;
    edges.erase (std::remove_if (edges.begin(), edges.end(), [&] (const GraphEdge& e) { return e.fromId == id; }),
                 edges.end());
    graph.removeNodePosition (id);
    compileModulation (model);
}
} // namespace lumivarex
