#pragma once

#include "graph/MidiNodeRecord.h"
#include "graph/ModulationNodeRecord.h"
#include "graph/NodeIds.h"
#include "graph/StateBounds.h"

#include <juce_core/juce_core.h>

#include <optional>
#include <unordered_map>
#include <vector>

namespace lumivarex
{

struct NodePosition
{
    float x = 0.0f;
    float y = 0.0f;
};

struct NodeSize
{
    float w = 0.0f;
    float h = 0.0f;
};

/** One audio, parameter or MIDI connection. */
struct GraphEdge
{
    juce::String id;
    juce::String fromId;
    int fromPort = 0;
    juce::String toId;
    int toPort = 0;
    int toParamIdx = -1;   // below 0: audio edge; else the modulated parameter of the target
    juce::String toHandle; // a special input of the target; empty otherwise

    static constexpr int maxPort = 8;                                  // a step's ports are 0..8
    static constexpr int maxParamIdx = stateBounds::pluginParameters - 1;  // no target has more parameters than a hosted plug-in

    bool isParameterEdge() const noexcept { return toParamIdx >= 0; }
};

/** A node group placed on the canvas. */
struct ActiveGroupRecord
{
    juce::String id;
    juce::String name;
    std::vector<juce::String> memberNodeIds;
    float bx = 0.0f;
    float by = 0.0f;
    float bw = 0.0f;
    float bh = 0.0f;
};

/** Node counts of the fixed arrays that the existence of positional ids depends on. */
struct GraphNodeCounts
{
    int chainNodeCount[numOscillators] {};
    int masterSlotCount = 0;
};

/** Everything that connects, places and names the nodes, and the nodes that are not in
    the fixed arrays. Message thread only. */
class GraphModel
{
public:
    std::unordered_map<juce::String, NodePosition> nodePositions;
    std::unordered_map<juce::String, NodeSize> nodeSizes;
    std::vector<GraphEdge> edges;
    std::vector<ModulationNodeRecord> modulationNodes;
    std::vector<MidiNodeRecord> midiNodes;
    juce::String oscNames[numOscillators];
    bool warpCollapsed[numOscillators] { true, true, true, true, true, true, true, true };
    juce::String chainNodeNames[numOscillators][maxChainNodes];
    std::vector<ActiveGroupRecord> activeGroups;
    juce::String sampleBrowserPanelsJson;

    /** Back to the empty graph of a new model. */
    void clear();

    std::optional<NodePosition> getNodePosition (const juce::String& id) const;
    /** Ignored for an empty id, and for a new id when the table holds as many places as a graph
        has nodes; answers whether the place was stored. */
    bool setNodePosition (const juce::String& id, float x, float y);
    void removeNodePosition (const juce::String& id);
    /** Replaces every position; the caller then recompiles what depends on the layout. */
    void setAllNodePositions (std::unordered_map<juce::String, NodePosition> positions);

    std::optional<NodeSize> getNodeSize (const juce::String& id) const;
    /** Ignored for an empty id, and for a new id when the table is full as the places' is;
        w <= 0 and h <= 0 together remove the entry. Answers whether the size was stored or removed. */
    bool setNodeSize (const juce::String& id, float w, float h);

    /** Appends an edge; an empty id is replaced by a new random one. Returns the edge's id, or an
        empty one when the graph holds as many edges as it may (stateBounds::edges). */
    juce::String addEdge (GraphEdge edge);

    /** 32 lower-case hexadecimal digits of a new random UUID. */
    static juce::String makeRandomEdgeId();

    ModulationNodeRecord* findModulationNode (const juce::String& id);
    const ModulationNodeRecord* findModulationNode (const juce::String& id) const;

    /** The MIDI node whose UUID's hexadecimal text equals `hexDigits` exactly. */
    MidiNodeRecord* findMidiNode (const juce::String& hexDigits);
    const MidiNodeRecord* findMidiNode (const juce::String& hexDigits) const;

    /** Names: an empty text means the editor's default name. Indices outside the
        arrays read as empty (or collapsed) and are ignored on write. */
    juce::String getOscName (int oscillator) const;
    void setOscName (int oscillator, const juce::String& name);
    bool isWarpCollapsed (int oscillator) const noexcept;
    void setWarpCollapsed (int oscillator, bool collapsed) noexcept;
    juce::String getChainNodeName (int oscillator, int node) const;
    void setChainNodeName (int oscillator, int node, const juce::String& name);

    /** Whether `id` names a node of the current patch: "master-out" always; "osc-N" for
        N 0..7; "chain-O-N" for O 0..7 and N below that chain's count; "master-fx-N" for
        N below the slot count; a "mod-" id equal to a modulation node's id; a "midi-" id
        whose digits equal a MIDI node's UUID text. Numbers are read as parseIdNumber. */
    bool nodeExists (const juce::String& id, const GraphNodeCounts& counts) const;
};

/** Whether an edge path of any kind leads from the chain node to "master-out". */
bool chainNodeReachesMasterOut (const GraphModel& model, int oscillator, int node);

} // namespace lumivarex
