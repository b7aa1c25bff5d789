/*
 * Stores the graph's edges, places, sizes and names, and answers whether an id stands for a node.
 * Oscillators, chain nodes and master slots exist by number, measured against fixed limits or
 * counts the caller supplies, while modulation and MIDI nodes exist when a record with their id is
 * found. The setters for single places and sizes and addEdge are bounded, and report a refusal
 * through their result. Reachability is worked out from the edge list alone.
 */
#include "graph/GraphModel.h"

#include "graph/CountLimits.h"

#include <algorithm>
#include <cstring>
#include <unordered_set>

namespace lumivarex
{

namespace
{
bool isOscIndex (int oscillator) noexcept { return oscillator >= 0 && oscillator < numOscillators; }

// The caller must have checked the prefix: its length is cut off whatever the text there is.
int numberAfterPrefix (const juce::String& id, const char* prefix)
{
    return parseIdNumber (id.substring (static_cast<int> (std::strlen (prefix))));
}
} // namespace

// Assigning a fresh object also restores defaults that are not empty, such as every warpCollapsed
// flag being true.
void GraphModel::clear()
{
    *this = GraphModel();
}

std::optional<NodePosition> GraphModel::getNodePosition (const juce::String& id) const
{
    const auto it = nodePositions.find (id);
    if (it == nodePositions.end())
        return std::nullopt;
    return it->second;
}

bool GraphModel::setNodePosition (const juce::String& id, float x, float y)
{
    // A full table still lets an entry it already holds be changed; only a new id is refused.
    if (id.isEmpty() || (nodePositions.size() >= (size_t) stateBounds::position.most && nodePositions.count (id) == 0))
        return false;
    nodePositions[id] = { x, y };
    return true;
}

void GraphModel::removeNodePosition (const juce::String& id)
{
    nodePositions.erase (id);
}

void GraphModel::setAllNodePositions (std::unordered_map<juce::String, NodePosition> positions)
{
    nodePositions = std::move (positions);
}

std::optional<NodeSize> GraphModel::getNodeSize (const juce::String& id) const
{
    const auto it = nodeSizes.find (id);
    if (it == nodeSizes.end())
        return std::nullopt;
    return it->second;
}

bool GraphModel::setNodeSize (const juce::String& id, float w, float h)
{
    if (id.isEmpty())
        return false;

    // Removal comes before the limit test, so it works on a full table. Both sides must be 0 or
    // less: 0 by 50 is stored as a size.
    if (w <= 0.0f && h <= 0.0f)
        nodeSizes.erase (id);
    else if (nodeSizes.size() >= (size_t) stateBounds::size.most && nodeSizes.count (id) == 0)
        return false;
    else
        nodeSizes[id] = { w, h };
    return true;
}

juce::String GraphModel::addEdge (GraphEdge edge)
{
    // Tested before an id is made, so an empty result means that nothing was added.
    if (edges.size() >= (size_t) stateBounds::edge.most)
        return {};
    if (edge.id.isEmpty())
        edge.id = makeRandomEdgeId();

    edges.push_back (std::move (edge));
    // The id is read from the stored edge because the parameter has been moved from.
    return edges.back().id;
}

juce::String GraphModel::makeRandomEdgeId()
{
    return NodeUuid::generate().toHexString();
}

// The pointer leads into the vector, so adding or removing modulation nodes can invalidate it.
ModulationNodeRecord* GraphModel::findModulationNode (const juce::String& id)
{
    const auto it = std::find_if (modulationNodes.begin(), modulationNodes.end(),
                                  [&] (const ModulationNodeRecord& m) { return m.id == id; });
    return it == modulationNodes.end() ? nullptr : &*it;
}

const ModulationNodeRecord* GraphModel::findModulationNode (const juce::String& id) const
{
    // Casting const away is sound here because the other overload only searches.
    return const_cast<GraphModel*> (this)->findModulationNode (id);
}

MidiNodeRecord* GraphModel::findMidiNode (const juce::String& hexDigits)
{
    NodeUuid uuid;
    // Text that does not parse as a UUID matches no node; the rest are compared by value, not as
    // text.
    if (! NodeUuid::tryParseLowerHex (hexDigits, uuid))
        return nullptr;

    const auto it = std::find_if (midiNodes.begin(), midiNodes.end(),
                                  [&] (const MidiNodeRecord& m) { return m.id == uuid; });
    return it == midiNodes.end() ? nullptr : &*it;
}

const MidiNodeRecord* GraphModel::findMidiNode (const juce::String& hexDigits) const
{
    return const_cast<GraphModel*> (this)->findMidiNode (hexDigits);
}

juce::String GraphModel::getOscName (int oscillator) const
{
    return isOscIndex (oscillator) ? oscNames[oscillator] : juce::String();
}

void GraphModel::setOscName (int oscillator, const juce::String& name)
{
    if (isOscIndex (oscillator))
        oscNames[oscillator] = name;
}

bool GraphModel::isWarpCollapsed (int oscillator) const noexcept
{
    return isOscIndex (oscillator) ? warpCollapsed[oscillator] : true;
}

void GraphModel::setWarpCollapsed (int oscillator, bool collapsed) noexcept
{
    if (isOscIndex (oscillator))
        warpCollapsed[oscillator] = collapsed;
}

juce::String GraphModel::getChainNodeName (int oscillator, int node) const
{
    if (! isOscIndex (oscillator) || node < 0 || node >= maxChainNodes)
        return {};
    return chainNodeNames[oscillator][node];
}

void GraphModel::setChainNodeName (int oscillator, int node, const juce::String& name)
{
    if (isOscIndex (oscillator) && node >= 0 && node < maxChainNodes)
        chainNodeNames[oscillator][node] = name;
}

bool GraphModel::nodeExists (const juce::String& id, const GraphNodeCounts& counts) const
{
    if (id.isEmpty())
        return false;

    if (id == masterOutNodeId)
        return true;

    if (id.startsWith (oscNodeIdPrefix))
        return isOscIndex (numberAfterPrefix (id, oscNodeIdPrefix));

    int oscillator = 0, node = 0;
    // The oscillator number is checked first because it indexes the counts. With a count of 3,
    // nodes 0..2 exist and node 3 does not.
    if (parseChainNodeId (id, oscillator, node))
        return isOscIndex (oscillator) && node >= 0
               && node < limitCount (counts.chainNodeCount[oscillator], maxChainNodes);

    if (id.startsWith (modNodeIdPrefix))
        return findModulationNode (id) != nullptr;

    if (id.startsWith (midiNodeIdPrefix))
        return findMidiNode (id.substring (static_cast<int> (std::strlen (midiNodeIdPrefix)))) != nullptr;

    if (id.startsWith (masterFxNodeIdPrefix))
    {
        const int slot = numberAfterPrefix (id, masterFxNodeIdPrefix);
        return slot >= 0 && slot < limitCount (counts.masterSlotCount, numMasterFxSlots);
    }

    return false;
}

// Searches backwards from the master output, following each edge from its target to its source.
// For node A feeding B and B feeding the output, it visits the output, B and then A.
bool chainNodeReachesMasterOut (const GraphModel& model, int oscillator, int node)
{
    const auto target = makeChainNodeId (oscillator, node);
    const juce::String masterOut (masterOutNodeId);

    std::vector<juce::String> stack { masterOut };
    std::unordered_set<juce::String> visited { masterOut };

    while (! stack.empty())
    {
        // Moved out before pop_back destroys the element.
        const auto id = std::move (stack.back());
        stack.pop_back();
        if (id == target)
            return true;

        // insert reports true only for an id not met before, so each node is stacked once and the
        // search ends even when edges form a loop.
        for (const auto& edge : model.edges)
            if (edge.toId == id && visited.insert (edge.fromId).second)
                stack.push_back (edge.fromId);
    }
    return false;
}
} // namespace lumivarex
