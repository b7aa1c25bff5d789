/*
 * Captures a patch as a plain value, finds what differs between two such values, writes one side
 * of that difference back into the model and words it for a person. takePatchSnapshot fills every
 * part, while findPatchChange keeps just the parts that differ, in a before and an after side that
 * have the same parts present. restorePatchParts writes whatever parts a side has, so the before
 * side takes a change back and the after side makes it again. A missing part therefore means
 * "unchanged", not "empty". The wording at the end reads the change together with the model as it
 * stands at the call, from which it takes names.
 */
#include "model/PatchSnapshot.h"

#include "dsp/NodeParamInfo.h"
#include "graph/NodeType.h"
#include "graph/RecordEquality.h"
#include "model/ChainEditing.h"
#include "model/GraphEditOps.h"
#include "model/SynthModel.h"

#include <algorithm>
#include <iterator>
#include <optional>
#include <set>

namespace lumivarex
{
namespace
{
// A snapshot can outlive the tap a node had when it was taken, so the stored record keeps none.
// writeRecords looks up the current one when a chain record goes back.
NodeRecord withoutScopeTap (const NodeRecord& record)
{
    auto copy = record;
    copy.scopeRing = nullptr;
    return copy;
}

// Keyed by position rather than kept as a list, because compareRecords later keeps only some of
// the positions. The count is stored beside them, since a sparse map no longer tells how long the
// chain was.
PatchSnapshot::Records recordsOf (const NodeRecord* nodes, int count)
{
    PatchSnapshot::Records records;
    records.count = count;
    for (int k = 0; k < count; ++k)
        records.nodes.emplace (k, withoutScopeTap (nodes[k]));
    return records;
}

// Keeps the used nodes of each branch only. The length of each vector is then the branch's node
// count, which restorePatchParts writes back; limitCount keeps the loop inside the branch array
// whatever nodeCount says.
PatchSnapshot::Rack rackOf (const SplitRack& rack)
{
    PatchSnapshot::Rack compact;
    for (int b = 0; b < SplitRack::numBranches; ++b)
        for (int k = 0; k < limitCount (rack.nodeCount[b], SplitRack::maxBranchNodes); ++k)
            compact[(size_t) b].push_back (withoutScopeTap (rack.branches[b][k]));
    return compact;
}

// The id counts here, so a wire removed and drawn again between the same ports is a difference
// worth storing. sameConnection leaves the id out.
bool sameEdge (const GraphEdge& a, const GraphEdge& b)
{
    return a.id == b.id && a.fromId == b.fromId && a.fromPort == b.fromPort && a.toId == b.toId && a.toPort == b.toPort
           && a.toParamIdx == b.toParamIdx && a.toHandle == b.toHandle;
}

// Used for wording only: a wire that merely got another id connects the same things, so
// describeConnections reports it neither as made nor as gone.
bool sameConnection (const GraphEdge& a, const GraphEdge& b)
{
    return a.fromId == b.fromId && a.fromPort == b.fromPort && a.toId == b.toId && a.toPort == b.toPort
           && a.toParamIdx == b.toParamIdx && a.toHandle == b.toHandle;
}

bool samePlace (const NodePosition& a, const NodePosition& b) { return a.x == b.x && a.y == b.y; }
bool samePlace (const NodeSize& a, const NodeSize& b) { return a.w == b.w && a.h == b.h; }

// Only what is stored of a modulation node counts; its phases and effective values run on.
bool sameModulationNode (const ModulationNodeRecord& a, const ModulationNodeRecord& b)
{
    return a.id == b.id && a.name == b.name && a.enabled == b.enabled && a.settings == b.settings;
}

bool sameGroup (const ActiveGroupRecord& a, const ActiveGroupRecord& b)
{
    return a.id == b.id && a.name == b.name && a.memberNodeIds == b.memberNodeIds && a.bx == b.bx && a.by == b.by
           && a.bw == b.bw && a.bh == b.bh;
}

// Order counts: the same items in another order are a difference. The sizes are compared first
// because std::equal with three iterators reads as many items from b as a has.
template <typename T, typename Same>
bool sameList (const std::vector<T>& a, const std::vector<T>& b, Same&& same)
{
    return a.size() == b.size() && std::equal (a.begin(), a.end(), b.begin(), same);
}

// Keys are unique, so with equal sizes it is enough to find every key of a in b. The overload of
// samePlace follows from Value, a position or a size.
template <typename Value>
bool sameMap (const std::unordered_map<juce::String, Value>& a, const std::unordered_map<juce::String, Value>& b)
{
    if (a.size() != b.size())
        return false;
    return std::all_of (a.begin(), a.end(), [&b] (const auto& entry)
    {
        const auto found = b.find (entry.first);
        return found != b.end() && samePlace (entry.second, found->second);
    });
}

// Puts a part into both sides when it differs.
template <typename T, typename Same>
void compare (const std::optional<T>& a, const std::optional<T>& b, std::optional<T>& before, std::optional<T>& after,
              Same&& same)
{
    // A part absent from either input is left out of the result. Both outputs are set together,
    // and the describe functions rely on that: they test a part of the before side and then read
    // the after side unchecked.
    if (a.has_value() && b.has_value() && ! same (*a, *b))
    {
        before = a;
        after = b;
    }
}

// The oscillators whose value differs.
template <typename T>
void compareByOscillator (const std::map<int, T>& a, const std::map<int, T>& b, std::map<int, T>& before, std::map<int, T>& after)
{
    // Only oscillators found in both maps are compared; one that is missing from either is passed
    // over. takePatchSnapshot enters all of them, so between two full snapshots none is skipped.
    for (const auto& [o, value] : a)
        if (const auto found = b.find (o); found != b.end() && value != found->second)
        {
            before.emplace (o, value);
            after.emplace (o, found->second);
        }
}

// The positions of a chain or rack whose records differ (or exist on one side only).
void compareRecords (const std::optional<PatchSnapshot::Records>& a, const std::optional<PatchSnapshot::Records>& b,
                     std::optional<PatchSnapshot::Records>& before, std::optional<PatchSnapshot::Records>& after)
{
    if (! a.has_value() || ! b.has_value())
        return;
    // Compares by position, not by node id, so a removal also stores the nodes that moved up. From
    // [A, B, C] to [A, C], position 0 is equal and left out, the old side gets 1:B and 2:C with
    // count 3, and the new side gets 1:C with count 2.
    PatchSnapshot::Records was, is;
    was.count = a->count;
    is.count = b->count;
    for (int k = 0; k < std::max (a->count, b->count); ++k)
    {
        const auto old = a->nodes.find (k);
        const auto now = b->nodes.find (k);
        const bool inOld = old != a->nodes.end(), inNow = now != b->nodes.end();
        if (inOld && inNow && old->second == now->second)
            continue;
        if (inOld)
            was.nodes.emplace (k, old->second);
        if (inNow)
            is.nodes.emplace (k, now->second);
    }
    if (was.count != is.count || ! was.nodes.empty() || ! is.nodes.empty())
    {
        // The counts go along even when they are equal, as writeRecords sets the chain's length
        // from them.
        before = std::move (was);
        after = std::move (is);
    }
}

// Asks whether a part is present, not what is in it: an emptied edge list or an empty rack still
// counts. A part added to PatchSnapshot has to be listed here too, or a change in that part alone
// would be dropped as no change.
bool anyPart (const PatchSnapshot& s)
{
    return std::any_of (s.chains.begin(), s.chains.end(), [] (const auto& c) { return c.has_value(); })
           || s.masterRack.has_value() || ! s.splitRacks.empty() || s.edges.has_value() || s.positions.has_value()
           || s.sizes.has_value() || s.modulationNodes.has_value() || s.midiNodes.has_value() || s.oscNames.has_value()
           || s.chainNodeNames.has_value() || s.groups.has_value() || s.visibleOscCount.has_value() || s.oscEnabled.has_value()
           || ! s.oscMods.empty() || ! s.oscShapes.empty();
}

// Every record of a side with where it sits: oscillator 0..7, 8 the master rack, -1 a split rack.
template <typename Visit>
void forEachRecord (const PatchSnapshot& side, Visit&& visit)
{
    for (int o = 0; o < numOscillators; ++o)
        if (side.chains[(size_t) o].has_value())
            for (const auto& [k, record] : side.chains[(size_t) o]->nodes)
                visit (o, k, record);
    if (side.masterRack.has_value())
        for (const auto& [k, record] : side.masterRack->nodes)
            visit (numOscillators, k, record);
    // All rack nodes are reported at -1, -1, so compareNodes sees no move when a node changes its
    // place inside a rack or goes from one rack to another.
    for (const auto& [id, rack] : side.splitRacks)
        for (const auto& branch : rack)
            for (const auto& record : branch)
                visit (-1, -1, record);
}

// A negative slot means the node has none; slot 0 is a real one.
bool holdsSomethingOutside (const NodeRecord& r) noexcept
{
    return r.pluginSlot >= 0 || r.sampleRackSlot >= 0 || r.sampleInstrumentSlot >= 0 || r.drumsSlot >= 0;
}

// The same keys in two maps.
template <typename Map>
bool sameKeys (const Map& a, const Map& b)
{
    // Walks both maps in step, so it needs maps that iterate in key order. In an unordered map the
    // same keys could come in a different sequence and compare as different.
    return a.size() == b.size() && std::equal (a.begin(), a.end(), b.begin(), [] (const auto& x, const auto& y) { return x.first == y.first; });
}

// Compares which parts and positions are present, not their values. Two changes to node 2 of the
// same chain match, while one to node 2 and one to node 3 do not. Edges, places, names and the
// other optional parts count by presence alone, so moving one node and then another gives the same
// shape.
bool sameShape (const PatchSnapshot& a, const PatchSnapshot& b)
{
    const auto samePresence = [] (const auto& x, const auto& y) { return x.has_value() == y.has_value(); };
    const auto sameRecordsShape = [] (const std::optional<PatchSnapshot::Records>& x, const std::optional<PatchSnapshot::Records>& y)
    { return x.has_value() == y.has_value() && (! x.has_value() || (x->count == y->count && sameKeys (x->nodes, y->nodes))); };

    return std::equal (a.chains.begin(), a.chains.end(), b.chains.begin(), sameRecordsShape)
           && sameRecordsShape (a.masterRack, b.masterRack) && sameKeys (a.splitRacks, b.splitRacks)
           && samePresence (a.edges, b.edges) && samePresence (a.positions, b.positions) && samePresence (a.sizes, b.sizes)
           && samePresence (a.modulationNodes, b.modulationNodes) && samePresence (a.midiNodes, b.midiNodes)
           && samePresence (a.oscNames, b.oscNames) && samePresence (a.chainNodeNames, b.chainNodeNames)
           && samePresence (a.groups, b.groups) && samePresence (a.visibleOscCount, b.visibleOscCount)
           && samePresence (a.oscEnabled, b.oscEnabled) && sameKeys (a.oscMods, b.oscMods) && sameKeys (a.oscShapes, b.oscShapes);
}

// The record an edit writes back takes the scope tap its node has now, wherever it stands.
const NodeRecord* liveRecordWithId (const SynthModel& model, const NodeUuid& id)
{
    // Searches the oscillator chains first, then the used master slots; split racks are not
    // searched. The pointer leads into the model itself, so it must be used before that chain is
    // written again.
    for (const auto& chain : model.chains)
        for (int k = 0; k < chain.usedNodeCount(); ++k)
            if (chain.nodes[k].id == id)
                return &chain.nodes[k];
    for (int k = 0; k < limitCount (model.masterFxSlots.slotCount, numMasterFxSlots); ++k)
        if (model.masterFxSlots.slots[k].id == id)
            return &model.masterFxSlots.slots[k];
    return nullptr;
}

bool writeRecords (SynthModel& model, int chainIndex, const PatchSnapshot::Records& records)
{
    // Starts from a copy of the chain as it is now, because the records may cover only some
    // positions and the others must keep their nodes. Writing {1:B, 2:C} with count 3 over [A, C]
    // gives [A, B, C]. This holds only while the chain is in the state of the change's other side.
    // The model sees nothing of it before the commit.
    auto chain = std::make_unique<NodeChain> (getChainForEdit (model, chainIndex));
    for (const auto& [k, record] : records.nodes)
    {
        if (k < 0 || k >= NodeChain::maxNodes)
            continue;
        auto& node = chain->nodes[k];
        // Looked up in the model, not in the copy being filled: in the example above, position 1
        // of the copy already holds B when C is written to position 2, but the model still has C
        // with its tap.
        const auto* live = liveRecordWithId (model, record.id);
        node = record;
        node.scopeRing = live != nullptr ? live->scopeRing : nullptr;
    }
    chain->nodeCount = records.count;
    return commitChainEdit (model, chainIndex, *chain);
}
} // namespace

//==============================================================================
std::unique_ptr<PatchSnapshot> takePatchSnapshot (const SynthModel& model)
{
    // Fills every part, even empty ones, since findPatchChange ignores a part that either snapshot
    // lacks.
    auto s = std::make_unique<PatchSnapshot>();
    for (int o = 0; o < numOscillators; ++o)
    {
        const auto& chain = model.chains[(size_t) o];
        s->chains[(size_t) o] = recordsOf (chain.nodes, chain.usedNodeCount());
        s->oscMods.emplace (o, model.oscData.getOscParamMods (o));
        s->oscShapes.emplace (o, model.oscData.getOscCustomShape (o));
    }
    s->masterRack = recordsOf (model.masterFxSlots.slots, limitCount (model.masterFxSlots.slotCount, numMasterFxSlots));
    for (const auto& [id, rack] : model.splitRacks)
        s->splitRacks.emplace (id, rackOf (rack));

    const auto& graph = model.graphModel;
    s->edges = graph.edges;
    s->positions = graph.nodePositions;
    s->sizes = graph.nodeSizes;
    s->modulationNodes = graph.modulationNodes;
    s->midiNodes = graph.midiNodes;
    s->oscNames.emplace();
    std::copy (std::begin (graph.oscNames), std::end (graph.oscNames), s->oscNames->begin());
    s->chainNodeNames.emplace();
    // The rows are laid end to end, so the name of node k of oscillator o is at o * maxChainNodes
    // + k. restorePatchParts reads them back by the same rule.
    for (const auto& row : graph.chainNodeNames)
        s->chainNodeNames->insert (s->chainNodeNames->end(), std::begin (row), std::end (row));
    s->groups = graph.activeGroups;

    s->visibleOscCount = model.visibleOscCount;
    s->oscEnabled.emplace();
    for (int o = 0; o < numOscillators; ++o)
        (*s->oscEnabled)[(size_t) o] = model.isOscEnabled (o);
    return s;
}

std::unique_ptr<PatchChange> findPatchChange (const PatchSnapshot& a, const PatchSnapshot& b)
{
    auto change = std::make_unique<PatchChange>();
    auto& was = change->before;
    auto& is = change->after;

    for (size_t o = 0; o < a.chains.size(); ++o)
    {
        compareRecords (a.chains[o], b.chains[o], was.chains[o], is.chains[o]);
    }
    compareRecords (a.masterRack, b.masterRack, was.masterRack, is.masterRack);
    compareByOscillator (a.oscMods, b.oscMods, was.oscMods, is.oscMods);
    compareByOscillator (a.oscShapes, b.oscShapes, was.oscShapes, is.oscShapes);

    // A rack on one side only stands against an empty one on the other.
    std::set<NodeUuid> rackIds;
    for (const auto* racks : { &a.splitRacks, &b.splitRacks })
        for (const auto& entry : *racks)
            rackIds.insert (entry.first);
    // Going through the ids of both sides gives was and is the same rack keys. A rack that is new
    // in b is stored as empty in was, so restoring that side empties it. A rack that exists on one
    // side only and has no nodes equals the empty one and is no change.
    for (const auto& id : rackIds)
    {
        const auto old = a.splitRacks.find (id);
        const auto now = b.splitRacks.find (id);
        const auto oldRack = old != a.splitRacks.end() ? old->second : PatchSnapshot::Rack {};
        const auto newRack = now != b.splitRacks.end() ? now->second : PatchSnapshot::Rack {};
        if (oldRack != newRack)
        {
            was.splitRacks.emplace (id, oldRack);
            is.splitRacks.emplace (id, newRack);
        }
    }

    compare (a.edges, b.edges, was.edges, is.edges, [] (const auto& x, const auto& y) { return sameList (x, y, sameEdge); });
    compare (a.positions, b.positions, was.positions, is.positions, sameMap<NodePosition>);
    compare (a.sizes, b.sizes, was.sizes, is.sizes, sameMap<NodeSize>);
    compare (a.modulationNodes, b.modulationNodes, was.modulationNodes, is.modulationNodes,
             [] (const auto& x, const auto& y) { return sameList (x, y, sameModulationNode); });
    compare (a.midiNodes, b.midiNodes, was.midiNodes, is.midiNodes, std::equal_to<>());
    compare (a.oscNames, b.oscNames, was.oscNames, is.oscNames, std::equal_to<>());
    compare (a.chainNodeNames, b.chainNodeNames, was.chainNodeNames, is.chainNodeNames, std::equal_to<>());
    compare (a.groups, b.groups, was.groups, is.groups, [] (const auto& x, const auto& y) { return sameList (x, y, sameGroup); });
    compare (a.visibleOscCount, b.visibleOscCount, was.visibleOscCount, is.visibleOscCount, std::equal_to<>());
    compare (a.oscEnabled, b.oscEnabled, was.oscEnabled, is.oscEnabled, std::equal_to<>());

    // Looking at one side is enough, because every comparison above fills both sides or neither.
    // Null tells the caller that the two snapshots are the same.
    if (! anyPart (was))
        return nullptr;
    return change;
}

//==============================================================================
bool PatchChange::canBeUndone() const
{
    // A node's hosted plug-in and sample slots live outside its record: gone with the node, they
    // do not come back with it, and a node made anew would hold them twice.
    std::map<NodeUuid, const NodeRecord*> was, is;
    // Matched by node id, so a node that only shifted along its chain is found on both sides and
    // not taken for removed. Nodes that did not change are not in the change at all and need no
    // check.
    forEachRecord (before, [&was] (int, int, const NodeRecord& r) { was[r.id] = &r; });
    forEachRecord (after, [&is] (int, int, const NodeRecord& r) { is[r.id] = &r; });
    const auto holdsTheSame = [] (const NodeRecord& x, const NodeRecord& y)
    {
        return x.pluginSlot == y.pluginSlot && x.sampleRackSlot == y.sampleRackSlot
               && x.sampleInstrumentSlot == y.sampleInstrumentSlot && x.drumsSlot == y.drumsSlot;
    };
    // A node on one side only must hold nothing outside its record, and a node on both sides must
    // keep the very same slots. Removing a node with sampleRackSlot 3 therefore makes the change
    // one that cannot be undone.
    const auto keepsHoldings = [&holdsTheSame] (const auto& one, const auto& other)
    {
        return std::all_of (one.begin(), one.end(), [&] (const auto& entry)
        {
            const auto found = other.find (entry.first);
            return found == other.end() ? ! holdsSomethingOutside (*entry.second) : holdsTheSame (*entry.second, *found->second);
        });
    };
    // Both directions are needed: the first meets the nodes that were removed, the second those
    // that were added.
    return keepsHoldings (was, is) && keepsHoldings (is, was);
}

bool PatchChange::touchesTheSamePartsAs (const PatchChange& later) const
{
    // Both sides are compared because an added or removed node has its position on one side only,
    // so either side alone could look the same for different edits.
    return sameShape (before, later.before) && sameShape (after, later.after);
}

std::vector<int> PatchChange::nodeTypes() const
{
    // The set drops repeats and leaves the types in ascending order. A changed rack is stored
    // whole, so the types of its unchanged nodes are included as well.
    std::set<int> types;
    for (const auto* side : { &before, &after })
        forEachRecord (*side, [&types] (int, int, const NodeRecord& r) { types.insert (r.type); });
    return { types.begin(), types.end() };
}

size_t PatchChange::sizeInBytes() const
{
    // An estimate of the memory the change takes, not an exact figure: list contents are added to
    // the size of the object itself, while text inside records and the groups are not counted.
    size_t bytes = sizeof (PatchChange);
    for (const auto* side : { &before, &after })
    {
        forEachRecord (*side, [&bytes] (int, int, const NodeRecord&) { bytes += sizeof (NodeRecord); });
        if (side->edges.has_value())
            bytes += side->edges->size() * (sizeof (GraphEdge) + 96);
        if (side->positions.has_value())
            bytes += side->positions->size() * 64;
        if (side->sizes.has_value())
            bytes += side->sizes->size() * 64;
        if (side->modulationNodes.has_value())
            bytes += side->modulationNodes->size() * sizeof (ModulationNodeRecord);
        if (side->midiNodes.has_value())
            bytes += side->midiNodes->size() * sizeof (MidiNodeRecord);
        if (side->chainNodeNames.has_value())
            bytes += side->chainNodeNames->size() * sizeof (juce::String);
        bytes += side->oscMods.size() * sizeof (OscillatorGraphData::OscParamMods);
        bytes += side->oscShapes.size() * sizeof (CustomShapeRecord);
    }
    return bytes;
}

//==============================================================================
bool restorePatchParts (SynthModel& model, const PatchSnapshot& side)
{
    // Held to the end, so that others who take the edit lock never meet a patch with only some of
    // its parts restored.
    const juce::ScopedLock lock (model.getEditLock());
    bool committed = true;

    // Racks before the chains, whose commits hand every FX Split node its rack.
    for (const auto& [id, compact] : side.splitRacks)
    {
        // Makes the rack if the model no longer has one for this id. It is emptied before it is
        // filled, otherwise a branch going from three nodes to one would keep the old records
        // behind the new count.
        auto& rack = model.splitRacks[id];
        rack = getEmptySplitRack();
        for (int b = 0; b < SplitRack::numBranches; ++b)
        {
            const auto& branch = compact[(size_t) b];
            rack.nodeCount[b] = (int) branch.size();
            std::copy (branch.begin(), branch.end(), rack.branches[b]);
        }
        publishSplitRack (model, id);
    }
    if (! side.splitRacks.empty())
        syncSplitRacks (model);

    // writeRecords stands on the left of && on purpose: it runs for every chain even after an
    // earlier commit has failed. The other way round, the first failure would skip all later
    // chains.
    for (int o = 0; o < numOscillators; ++o)
        if (const auto& records = side.chains[(size_t) o])
            committed = writeRecords (model, o, *records) && committed;
    if (side.masterRack.has_value())
        committed = writeRecords (model, masterRackChainIndex, *side.masterRack) && committed;

    // Unlike the sparse chain records, these parts are stored whole and replace what the graph
    // has, entries made since included.
    auto& graph = model.graphModel;
    if (side.edges.has_value())
        graph.edges = *side.edges;
    if (side.positions.has_value())
        graph.nodePositions = *side.positions;
    if (side.sizes.has_value())
        graph.nodeSizes = *side.sizes;
    if (side.modulationNodes.has_value())
        graph.modulationNodes = *side.modulationNodes;
    if (side.midiNodes.has_value())
    {
        graph.midiNodes = *side.midiNodes;
        model.midiNodePool.publishAllMidiNodes();
    }
    if (side.oscNames.has_value())
        std::copy (side.oscNames->begin(), side.oscNames->end(), std::begin (graph.oscNames));
    if (side.chainNodeNames.has_value())
    {
        for (int o = 0; o < numOscillators; ++o)
        {
            // Each row is compared with the live names first, so only the chains whose names
            // really change are copied and published again.
            const auto* row = side.chainNodeNames->data() + o * maxChainNodes;
            if (! std::equal (row, row + maxChainNodes, std::begin (graph.chainNodeNames[o])))
            {
                std::copy (row, row + maxChainNodes, std::begin (graph.chainNodeNames[o]));
                publishChain (model, o);
            }
        }
    }
    if (side.groups.has_value())
        graph.activeGroups = *side.groups;

    for (const auto& [o, mods] : side.oscMods)
        model.oscData.setOscParamMods (o, mods);
    for (const auto& [o, shape] : side.oscShapes)
        model.oscData.setOscCustomShape (o, shape);
    if (side.visibleOscCount.has_value())
        model.visibleOscCount = *side.visibleOscCount;
    if (side.oscEnabled.has_value())
        for (int o = 0; o < numOscillators; ++o)
            model.setOscEnabled (o, (*side.oscEnabled)[(size_t) o]);

    // Comes last, when chains, wires, modulations and switches are all in place, so that it works
    // from the finished patch.
    runFullGraphRebuild (model);
    // False when any chain commit failed. The remaining parts have been written all the same, so
    // the patch may then be a mix of both states.
    return committed;
}

//==============================================================================
namespace
{
juce::String oscillatorTitle (const SynthModel& model, int oscillator)
{
    const auto name = model.graphModel.getOscName (oscillator);
    return name.isNotEmpty() ? name : "OSC " + juce::String (oscillator + 1);
}

juce::String recordTitle (const SynthModel& model, int where, int position, const NodeRecord& record)
{
    // Only nodes in oscillator chains have names of their own. The test also keeps 8 and -1, the
    // master rack and the split racks, from being used as an oscillator index. The name is the one
    // the model has at that position now.
    if (where >= 0 && where < numOscillators)
        if (const auto name = model.graphModel.getChainNodeName (where, position); name.isNotEmpty())
            return name;
    return nodeTypeName (record.type);
}

// What a person sees a node id as in the graph.
juce::String nodeTitle (const SynthModel& model, const juce::String& id)
{
    const auto parsed = parseNodeId (id);
    switch (parsed.kind)
    {
        case NodeIdKind::oscillator: return oscillatorTitle (model, parsed.oscillator);
        case NodeIdKind::chainNode:
        {
            const auto& chain = model.chains[(size_t) parsed.oscillator];
            // An edge of a change can name a node that is gone from the model by now, as when a
            // node was removed together with its wires. The index is then past the chain's end and
            // gets a general name.
            if (parsed.index < chain.usedNodeCount())
                return recordTitle (model, parsed.oscillator, parsed.index, chain.nodes[parsed.index]);
            return "a node";
        }
        case NodeIdKind::masterOut: return "Master Out";
        case NodeIdKind::masterFx:
            if (parsed.index < limitCount (model.masterFxSlots.slotCount, numMasterFxSlots))
                return nodeTypeName (model.masterFxSlots.slots[parsed.index].type);
            return "a master slot";
        case NodeIdKind::modulation:
            if (const auto* node = model.graphModel.findModulationNode (id); node != nullptr && node->name.isNotEmpty())
                return node->name;
            return "Modulation";
        case NodeIdKind::midi: return "MIDI";
        case NodeIdKind::invalid: break;
    }
    return id;
}

// One node's record changed in place: which of its values a person moved.
PatchChangeLabel describeRecordChange (const juce::String& title, const NodeRecord& was, const NodeRecord& is)
{
    // The second value of a label names the control that was moved: the same parameter of the same
    // node gives the same key every time. Steps such as switching on or off leave it empty.
    const auto key = "node/" + is.id.toHexString() + "/";
    if (was.enabled != is.enabled)
        return { "Switch " + title + (is.enabled ? " on" : " off"), {} };
    if (was.useMixPoint != is.useMixPoint)
        return { title + " mix point", {} };
    if (! std::equal (std::begin (was.paramMods), std::end (was.paramMods), std::begin (is.paramMods)))
        return { title + " modulation", key + "mods" };

    const auto& params = getNodeTypeParams (is.type);
    int moved = -1, count = 0;
    for (int i = 0; i < numNodeParams; ++i)
        if (readNodeParam (was, i) != readNodeParam (is, i))
        {
            moved = i;
            ++count;
        }
    // Tests whether the moved parameter is the whole difference, by making that one change to the
    // old record and comparing it with the new one. If only parameter 3 moved, the label gets its
    // name and a key ending in /3. If something else differs as well, or two parameters moved, the
    // label is the general "settings". The test count == 1 comes first and keeps moved from being
    // -1 when it is used as an index.
    auto untouched = was;
    if (moved >= 0)
        writeNodeParam (untouched, moved, readNodeParam (is, moved));
    if (count == 1 && params.uses (moved) && untouched == is)
        return { title + " " + params.params[moved].name, key + juce::String (moved) };
    return { title + " settings", key + "settings" };
}

juce::String connectionText (const SynthModel& model, const GraphEdge& e, bool made)
{
    return (made ? "Connect " : "Disconnect ") + nodeTitle (model, e.fromId) + (made ? " to " : " from ") + nodeTitle (model, e.toId);
}
} // namespace

namespace
{
using MaybeLabel = std::optional<PatchChangeLabel>;

// Where a record stands on one side of a change: oscillator 0..7, 8 the master rack, -1 a rack.
struct Seen
{
    // The record pointer leads into the PatchChange it was read from, so a Seen must not outlive
    // that change.
    int where, position;
    const NodeRecord* record;
};

// In each pair the old standing comes first and the new one second.
struct NodesSeen
{
    std::vector<const NodeRecord*> added, removed;
    std::vector<std::pair<Seen, Seen>> changed, moved;
};

NodesSeen compareNodes (const PatchChange& change)
{
    // Matches nodes by id, whereas the change stores them by position. Inserting X before [A, B]
    // stores three positions, but here it reads as X added and A and B moved.
    std::map<NodeUuid, Seen> old, now;
    forEachRecord (change.before, [&old] (int w, int k, const NodeRecord& r) { old[r.id] = { w, k, &r }; });
    forEachRecord (change.after, [&now] (int w, int k, const NodeRecord& r) { now[r.id] = { w, k, &r }; });
    NodesSeen seen;
    for (const auto& [id, was] : now)
        if (old.count (id) == 0)
            seen.added.push_back (was.record);
    for (const auto& [id, was] : old)
    {
        const auto found = now.find (id);
        if (found == now.end())
            seen.removed.push_back (was.record);
        else if (was.where != found->second.where || was.position != found->second.position)
            seen.moved.emplace_back (was, found->second);
        else if (*was.record != *found->second.record)   // a rack comes whole
            seen.changed.emplace_back (was, found->second);
    }
    return seen;
}

MaybeLabel describeNodesThatCameOrWent (const NodesSeen& nodes)
{
    const auto& added = nodes.added;
    const auto& removed = nodes.removed;
    if (added.size() == 1 && removed.empty())
        return PatchChangeLabel { juce::String ("Add ") + nodeTypeName (added.front()->type), {} };
    if (removed.size() == 1 && added.empty())
        return PatchChangeLabel { juce::String ("Remove ") + nodeTypeName (removed.front()->type), {} };
    if (! added.empty() && removed.empty())
        return PatchChangeLabel { "Add " + juce::String ((int) added.size()) + " nodes", {} };
    if (! removed.empty() && added.empty())
        return PatchChangeLabel { "Remove " + juce::String ((int) removed.size()) + " nodes", {} };
    // The earlier cases have dealt with additions alone and removals alone, so nodes both came and
    // went here.
    if (! added.empty())
        return PatchChangeLabel { "Replace nodes", {} };
    return {};
}

MaybeLabel describeModulationAndMidiNodes (const PatchSnapshot& was, const PatchSnapshot& is)
{
    if (was.modulationNodes.has_value())
    {
        const auto& before = *was.modulationNodes;
        const auto& after = *is.modulationNodes;
        if (after.size() != before.size())
            return PatchChangeLabel { after.size() > before.size() ? "Add modulation" : "Remove modulation", {} };
        // The lists have equal length here and are compared index by index; the first entry that
        // differs gives the label for all. A rename is told by the old name, and whatever is
        // neither name nor switch is called a curve.
        for (size_t i = 0; i < after.size(); ++i)
            if (! sameModulationNode (before[i], after[i]))
            {
                const auto title = after[i].name.isNotEmpty() ? after[i].name : juce::String ("Modulation");
                if (before[i].name != after[i].name)
                    return PatchChangeLabel { "Rename " + (before[i].name.isNotEmpty() ? before[i].name : juce::String ("modulation")), {} };
                if (before[i].enabled != after[i].enabled)
                    return PatchChangeLabel { "Switch " + title + (after[i].enabled ? " on" : " off"), {} };
                return PatchChangeLabel { title + " curve", "mod/" + after[i].id };
            }
    }
    if (was.midiNodes.has_value())
    {
        if (is.midiNodes->size() != was.midiNodes->size())
            return PatchChangeLabel { is.midiNodes->size() > was.midiNodes->size() ? "Add MIDI node" : "Remove MIDI node", {} };
        for (size_t i = 0; i < is.midiNodes->size(); ++i)
            if ((*was.midiNodes)[i] != (*is.midiNodes)[i])
                return PatchChangeLabel { "MIDI node settings", "midi/" + (*is.midiNodes)[i].id.toHexString() };
    }
    return {};
}

MaybeLabel describeConnections (const PatchSnapshot& was, const PatchSnapshot& is, const SynthModel& model)
{
    if (! was.edges.has_value())
        return {};
    // Finds wires by what they connect, ignoring ids and order. If the lists differ in those
    // alone, both results are empty and a later description gets its turn. The pointers lead into
    // the change's own lists.
    const auto onlyIn = [] (const std::vector<GraphEdge>& these, const std::vector<GraphEdge>& others)
    {
        std::vector<const GraphEdge*> found;
        for (const auto& e : these)
            if (std::none_of (others.begin(), others.end(), [&e] (const GraphEdge& x) { return sameConnection (x, e); }))
                found.push_back (&e);
        return found;
    };
    const auto made = onlyIn (*is.edges, *was.edges);
    const auto gone = onlyIn (*was.edges, *is.edges);
    if (made.size() == 1 && gone.empty())
        return PatchChangeLabel { connectionText (model, *made.front(), true), {} };
    if (gone.size() == 1 && made.empty())
        return PatchChangeLabel { connectionText (model, *gone.front(), false), {} };
    if (! made.empty() || ! gone.empty())
        return PatchChangeLabel { "Rewire", {} };
    return {};
}

MaybeLabel describeNodeValues (const NodesSeen& nodes, const SynthModel& model)
{
    // Swapping two neighbours moves both nodes, and the label names the one whose id sorts first.
    // Dragging the first of three nodes to the end shifts all three, which is more than two and
    // reads as "Reorder nodes".
    if (! nodes.moved.empty())
        return PatchChangeLabel { nodes.moved.size() <= 2 ? "Move " + juce::String (nodeTypeName (nodes.moved.front().second.record->type))
                                                          : juce::String ("Reorder nodes"),
                                  {} };
    if (nodes.changed.size() == 1)
    {
        const auto& [from, to] = nodes.changed.front();
        return describeRecordChange (recordTitle (model, to.where, to.position, *to.record), *from.record, *to.record);
    }
    if (nodes.changed.size() > 1)
        return PatchChangeLabel { "Edit " + juce::String ((int) nodes.changed.size()) + " nodes", {} };
    return {};
}

MaybeLabel describeOscillators (const PatchSnapshot& was, const PatchSnapshot& is, const SynthModel& model)
{
    // The maps hold only oscillators that differ, so finding the key is enough. oscEnabled is
    // stored for all oscillators at once and has to be compared one by one. The lowest oscillator
    // with a difference gives the label.
    for (int o = 0; o < numOscillators; ++o)
    {
        if (was.oscMods.count (o) != 0)
            return PatchChangeLabel { oscillatorTitle (model, o) + " modulation", "oscMods/" + juce::String (o) };
        if (was.oscShapes.count (o) != 0)
            return PatchChangeLabel { oscillatorTitle (model, o) + " drawn wave", "oscShape/" + juce::String (o) };
        if (was.oscEnabled.has_value() && (*was.oscEnabled)[(size_t) o] != (*is.oscEnabled)[(size_t) o])
            return PatchChangeLabel { "Switch " + oscillatorTitle (model, o) + ((*is.oscEnabled)[(size_t) o] ? " on" : " off"), {} };
    }
    return {};
}

MaybeLabel describePlaces (const PatchSnapshot& was, const PatchSnapshot& is, const SynthModel& model)
{
    if (was.positions.has_value())
    {
        // Collects nodes that are new on the canvas or stand elsewhere. A node that only lost its
        // place is not collected, so such a change has no ids and gets the plural label.
        std::vector<juce::String> ids;
        for (const auto& [id, place] : *is.positions)
            if (const auto found = was.positions->find (id); found == was.positions->end() || ! samePlace (found->second, place))
                ids.push_back (id);
        if (ids.size() == 1)
            return PatchChangeLabel { "Move " + nodeTitle (model, ids.front()), "place/" + ids.front() };
        return PatchChangeLabel { "Move nodes", {} };
    }
    if (was.sizes.has_value())
        return PatchChangeLabel { "Resize", "sizes" };
    return {};
}
} // namespace

// What changed most for a person decides: nodes that came or went over the wires that came with
// them, a value over the modulation copies it leads to, and the canvas last.
PatchChangeLabel describePatchChange (const PatchChange& change, const SynthModel& model)
{
    const auto& was = change.before;
    const auto& is = change.after;
    if (was.visibleOscCount.has_value() && *was.visibleOscCount != *is.visibleOscCount)
        return { *is.visibleOscCount > *was.visibleOscCount ? "Add oscillator" : "Remove oscillator", {} };

    const auto nodes = compareNodes (change);
    // The order of the list is the order of precedence, so adding a node that brings wires reads
    // "Add ...", not "Connect ...". All four descriptions are worked out before the first is
    // looked at, so each has to cope with a change that has none of its parts.
    for (const auto& label : { describeNodesThatCameOrWent (nodes), describeModulationAndMidiNodes (was, is),
                               describeConnections (was, is, model), describeNodeValues (nodes, model) })
        if (label.has_value())
            return *label;
    if (was.chainNodeNames.has_value() || was.oscNames.has_value())
        return { "Rename", {} };
    if (const auto label = describeOscillators (was, is, model))
        return *label;
    if (was.groups.has_value())
        return { "Edit group", {} };
    if (const auto label = describePlaces (was, is, model))
        return *label;
    // Reached when a stored difference has no wording of its own, for example when two nodes trade
    // places within a split rack.
    return { "Edit", {} };
}
} // namespace lumivarex
