#pragma once

// Nodes of every engine family at settings where each audibly changes a chord, and the places a
// node can run in: the master rack, a voice chain, the master-rate steps and FX Split branches.

#include "engine/ProcessorTestRig.h"
#include "graph/NodeRecord.h"

#include <string>
#include <vector>

namespace lumivarex::test
{
struct NodeFamily
{
    std::string name;
    std::vector<NodeRecord> nodes;
    bool creative;   // "- G" and harmony engines, skipped while they still pass their input
};

/** Classic, "- K" (time and tone), "- Z", "- G" and harmony families; at most 8 nodes each. */
std::vector<NodeFamily> nodeFamilies();

/** The same nodes at other settings (every parameter at 0.7 of its value). */
std::vector<NodeRecord> withOtherSettings (std::vector<NodeRecord> nodes);

enum class NodePlace
{
    masterRack,
    voiceChain,
    masterRateChain,
    voiceSplitBranch,
    masterSplitBranch
};

const char* nodePlaceName (NodePlace place);

/** Commits `record` in place of the first node of the voice chain or the master rack, keeping
    that node's id: an edit of the node, as a page or editor makes it. */
void commitRecord (SynthProcessor& p, NodePlace place, const NodeRecord& record);

/** An FX Split whose first branch takes the lows of a 1 kHz split. */
NodeRecord lowBandSplit();

/** Routes oscillator 0 through the nodes placed as asked (in series) to "master-out" and
    compiles the plan. In a split branch the nodes run on the lows of a 1 kHz split. */
void placeNodes (ProcessorRig& rig, NodePlace place, std::vector<NodeRecord> nodes);

/** Oscillator 0 through the nodes in its voice chain to "master-out", with no random phase and amp
    level 0.6 and master volume 0.7 (away from their defaults): any two instances opened from a
    state of it play alike. */
void placeVoiceChainPatch (ProcessorRig& rig, std::vector<NodeRecord> nodes);
} // namespace lumivarex::test
