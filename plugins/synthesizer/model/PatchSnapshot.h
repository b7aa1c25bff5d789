#pragma once

#include "graph/CustomShapeRecord.h"
#include "graph/GraphModel.h"
#include "graph/NodeRecord.h"
#include "graph/OscillatorGraphData.h"
#include "graph/SplitRack.h"

#include <array>
#include <map>
#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

namespace lumivarex
{
class SynthModel;

/** What a person's edit of the patch can change and an undo can put back: the oscillator chains,
    the master rack, the FX Split racks, the graph's wiring, places, names, groups, modulation and
    MIDI nodes, the oscillators' modulations and drawn waves, and which oscillators are shown and
    on. Host parameters are the parameter tree's; samples and hosted plug-ins are their banks'.
    A snapshot of the whole patch holds every part; the two sides of a change hold only the parts
    that differ. Records are kept without their scope taps, which belong to an open editor. */
struct PatchSnapshot
{
    /** Records by position (the whole chain, or the positions that changed), and the count. */
    struct Records
    {
        int count = 0;
        std::map<int, NodeRecord> nodes;
    };

    /** An FX Split node's branches, each its records in order; none at all reads as no rack. */
    using Rack = std::array<std::vector<NodeRecord>, SplitRack::numBranches>;

    std::array<std::optional<Records>, numOscillators> chains;
    std::optional<Records> masterRack;
    std::map<NodeUuid, Rack> splitRacks;     // a part per rack; an empty rack where there was none

    std::optional<std::vector<GraphEdge>> edges;
    std::optional<std::unordered_map<juce::String, NodePosition>> positions;
    std::optional<std::unordered_map<juce::String, NodeSize>> sizes;
    std::optional<std::vector<ModulationNodeRecord>> modulationNodes;
    std::optional<std::vector<MidiNodeRecord>> midiNodes;
    std::optional<std::array<juce::String, numOscillators>> oscNames;
    std::optional<std::vector<juce::String>> chainNodeNames;    // oscillator by oscillator, 64 each
    std::optional<std::vector<ActiveGroupRecord>> groups;

    std::map<int, OscillatorGraphData::OscParamMods> oscMods;   // by oscillator
    std::map<int, CustomShapeRecord> oscShapes;
    std::optional<int> visibleOscCount;
    std::optional<std::array<bool, numOscillators>> oscEnabled;
};

/** The whole patch as it stands. Message thread, with the edit lock held. */
std::unique_ptr<PatchSnapshot> takePatchSnapshot (const SynthModel& model);

/** What an edit changed: the parts that differ, as they were and as they became. */
struct PatchChange
{
    PatchSnapshot before, after;

    /** False when a node that holds a hosted plug-in or sample slots came, went or holds others:
        putting its record back would not bring back what it held. */
    bool canBeUndone() const;

    /** Whether a later change touches exactly the same parts (a value dragged on), so that the
        two make one step: this one's before and the later one's after. */
    bool touchesTheSamePartsAs (const PatchChange& later) const;

    /** The node types of the records on either side. */
    std::vector<int> nodeTypes() const;

    /** About how many bytes the two sides hold. */
    size_t sizeInBytes() const;
};

/** The parts in which the two snapshots differ; null when they are the same. */
std::unique_ptr<PatchChange> findPatchChange (const PatchSnapshot& before, const PatchSnapshot& after);

/** Writes the parts of `side` back into the model through the chain editing protocol and
    rebuilds what depends on the graph. Records take the scope taps their nodes have now. Message
    thread, inside a ChainEditSession. False when the memory budget refused a chain. */
bool restorePatchParts (SynthModel& model, const PatchSnapshot& side);

/** What a person would call the change, for the undo buttons ("Filter Cutoff", "Add Reverb",
    "Connect OSC 1 to Filter"), and a key that a later change of the same value or place shares
    (empty when the change is no such value). */
struct PatchChangeLabel
{
    juce::String name;
    juce::String key;
};

PatchChangeLabel describePatchChange (const PatchChange& change, const SynthModel& model);
} // namespace lumivarex
