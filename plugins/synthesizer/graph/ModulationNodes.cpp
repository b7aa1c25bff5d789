/*
 * Creates, edits and deletes the modulation nodes of the graph model. The functions that take the
 * processor hold its edit lock while they look up the node, change it and call compileModulation,
 * so the compile sees the finished change. An id that finds no node changes nothing. createModNode
 * and setModNodeName work on the model alone and neither lock nor compile.
 */
#include "graph/ModulationNodes.h"

#include "engine/SynthProcessor.h"
#include "graph/ModulationRouting.h"
#include "graph/NodeIds.h"
#include "graph/NodeUuid.h"

#include <algorithm>

namespace lumivarex
{
KnobModSettings makeNewModNodeSettings() noexcept
{
    KnobModSettings s;
    s.type = KnobModSettings::typeLfo;
    s.repeat = true;
    // Both points have the second value 50, so they differ only in the first, 0 and 100.
    // pointCount must match the number of points filled here.
    s.points[0] = { 0.0f, 50.0f };
    s.points[1] = { 100.0f, 50.0f };
    s.pointCount = 2;
    s.shapeTab = KnobModSettings::shapeSine;
    s.shapePos = 0.0f;
    return s;
}

juce::String createModNode (GraphModel& model)
{
    ModulationNodeRecord node;
    node.id = makeModNodeId (NodeUuid::generate());
    node.settings = makeNewModNodeSettings();
    model.modulationNodes.push_back (node);
    return node.id;
}

void setModNodeEnabled (SynthProcessor& processor, const juce::String& id, bool enabled)
{
    const juce::ScopedLock lock (processor.getEditLock());
    auto* node = processor.graphModel.findModulationNode (id);
    // Setting the state the node already has returns here, which spares a recompile.
    if (node == nullptr || node->enabled == enabled)
        return;
    node->enabled = enabled;
    compileModulation (processor);
}

void setModNodeName (GraphModel& model, const juce::String& id, const juce::String& name)
{
    if (auto* node = model.findModulationNode (id))
        node->name = name;
}

void setModNodeSettings (SynthProcessor& processor, const juce::String& id, const KnobModSettings& settings)
{
    const juce::ScopedLock lock (processor.getEditLock());
    auto* node = processor.graphModel.findModulationNode (id);
    if (node == nullptr)
        return;
    node->settings = settings;
    compileModulation (processor);
}

void deleteModNode (SynthProcessor& processor, const juce::String& id)
{
    const juce::ScopedLock lock (processor.getEditLock());
    auto& model = processor.graphModel;
    if (model.findModulationNode (id) == nullptr)
        return;
    auto& nodes = model.modulationNodes;
    nodes.erase (std::remove_if (nodes.begin(), nodes.end(), [&] (const ModulationNodeRecord& n) { return n.id == id; }),
                 nodes.end());
    auto& edges = model.edges;
    // Edges that start at the node go with it, before the compile, so that none is left naming a
    // source that has been deleted.
    edges.erase (std::remove_if (edges.begin(), edges.end(), [&] (const GraphEdge& e) { return e.fromId == id; }),
                 edges.end());
    model.removeNodePosition (id);
    compileModulation (processor);
}
} // namespace lumivarex
