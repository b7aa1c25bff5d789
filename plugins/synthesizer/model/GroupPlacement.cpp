/*
 * Saves a selection of graph nodes as a group in the library and places copies of such a group
 * back into the graph. Capture turns oscillators, chain nodes and modulation nodes into member
 * definitions under local ids, to which the group's edges refer. Insertion checks the room for
 * nodes and edges before it places anything, gives each placed member a new node id, and then
 * rebuilds the edges through a map from local to new ids. Both directions share one table of
 * oscillator parameters, so its order fixes what each stored value means.
 */
#include "model/GroupPlacement.h"

#include "graph/NodeType.h"
#include "graph/StateBounds.h"
#include "model/ChainEditing.h"
#include "model/GraphEditOps.h"
#include "model/ModulationNodes.h"
#include "model/SynthModel.h"

#include <algorithm>
#include <map>

namespace lumivarex
{
namespace
{
// Oscillator values of a member, in order; index 5 is kept at 0 and never applied.
constexpr const char* oscValueSuffixes[7] = { "_level", "_pitch", "_fine", "_shapePos", "_unison", nullptr, "_shapeTab" };
// The table holds nullptr at this index, so both loops must skip it before they build a parameter
// id from the suffix.
constexpr int unusedOscValue = 5;

// Chain members are re-created only for the types whose settings live in the generic
// parameters and that need nothing the group does not carry.
constexpr int lastInsertableNodeType = NodeType::SampleInstrument;

// Parameter ids count oscillators from 1 while the code counts from 0: oscillator 0 with _level
// gives osc_1_level.
juce::String oscParamId (int oscillator, const char* suffix)
{
    return "osc_" + juce::String (oscillator + 1) + suffix;
}

// Only the error is filled in, so a caller has to look at it before using the member.
GroupMemberCapture refuse (const juce::String& error)
{
    GroupMemberCapture result;
    result.error = error;
    return result;
}

void captureOscillator (const SynthModel& model, int oscillator, GroupMemberDef& member)
{
    member.kind = GroupMemberDef::kindOscillator;
    member.name = model.graphModel.getOscName (oscillator);
    for (int i = 0; i < 7; ++i)
    {
        // Stays 0 for the unused index and for a parameter that is not found. The other values are
        // on the host's 0 to 1 scale, the same one setValueNotifyingHost takes in applyOscillator,
        // so neither direction converts ranges.
        member.op[i] = 0.0f;
        if (i == unusedOscValue)
            continue;
        if (auto* param = model.parameters.getParameter (oscParamId (oscillator, oscValueSuffixes[i])))
            member.op[i] = param->getValue();
    }
}

void applyOscillator (SynthModel& model, int oscillator, const GroupMemberDef& member)
{
    for (int i = 0; i < 7; ++i)
    {
        if (i == unusedOscValue)
            continue;
        if (auto* param = model.parameters.getParameter (oscParamId (oscillator, oscValueSuffixes[i])))
            param->setValueNotifyingHost (member.op[i]);
    }

    model.setOscEnabled (oscillator, true);
    // The count only grows here: with 2 visible, placing at index 4 makes it 5, while placing at
    // index 1 leaves a count of 6 alone.
    if (model.visibleOscCount < oscillator + 1)
        model.visibleOscCount = std::clamp (oscillator + 1, 0, numOscillators);

    // A member without a name leaves the oscillator's present name in place.
    if (member.name.isNotEmpty())
    {
        model.graphModel.setOscName (oscillator, member.name);
        model.oscData.bumpOscModRevision (oscillator);
    }
}
} // namespace

//==============================================================================
GroupMemberCapture captureGroupMember (const SynthModel& model, const GroupMemberSelection& selection)
{
    // Edges find their members by local id, so a member without one could not be connected.
    if (selection.localId.isEmpty())
        return refuse ("missing localId");
    if (selection.nodeId == masterOutNodeId)
        return refuse ("master-out cannot be in a group");

    // No lock is taken here. saveNodeGroup holds the edit lock over all its captures, so the
    // members of a group come from one state of the model.
    GroupMemberCapture result;
    auto& member = result.member;
    member.localId = selection.localId;
    member.dx = selection.dx;
    member.dy = selection.dy;

    if (selection.kind == "osc")
    {
        const auto rest = selection.nodeId.fromFirstOccurrenceOf (oscNodeIdPrefix, false, false);
        const int oscillator = parseIdNumber (rest);
        if (oscillator < 0 || oscillator >= numOscillators)
            return refuse ("osc out of range");
        captureOscillator (model, oscillator, member);
        return result;
    }

    if (selection.kind == "chain")
    {
        const auto rest = selection.nodeId.fromFirstOccurrenceOf (chainNodeIdPrefix, false, false);
        const auto dash = rest.indexOfChar ('-');
        // After the prefix, 2-5 means oscillator 2, node 5. Without a dash, 2 alone means
        // oscillator 2 and its first node.
        const int oscillator = parseIdNumber (dash < 0 ? rest : rest.substring (0, dash));
        const int node = dash < 0 ? 0 : parseIdNumber (rest.substring (dash + 1));
        if (oscillator < 0 || oscillator >= numOscillators)
            return refuse ("chain oscIdx out of range");
        const auto& chain = model.chains[(size_t) oscillator];
        // Bounded by the used count and not by the size of the array, so places past the end of
        // the chain are refused.
        if (node < 0 || node >= chain.usedNodeCount())
            return refuse ("chain nodeIdx out of range");

        const auto& record = chain.nodes[node];
        member.kind = GroupMemberDef::kindChainNode;
        // Stored by name, which insertableTypeOf later turns back into a type id. Types that
        // insertion does not place are captured too.
        member.type = webNodeTypeName (record.type);
        // Copied whole here and copied whole back in insertNodeGroup, so the two arrays must have
        // the same length.
        std::copy (std::begin (record.p), std::end (record.p), std::begin (member.p));
        member.name = model.graphModel.getChainNodeName (oscillator, node);
        return result;
    }

    if (selection.kind == "modulation")
    {
        const auto* modNode = model.graphModel.findModulationNode (selection.nodeId);
        if (modNode == nullptr)
            return refuse ("unknown modulation id");
        member.kind = GroupMemberDef::kindModulation;
        member.knobMod = modNode->settings;
        member.modEnabled = modNode->enabled;
        member.name = modNode->name;
        return result;
    }

    return refuse ("unknown member kind: " + selection.kind);
}

GroupSaveResult saveNodeGroup (SynthModel& model, const juce::String& name,
                               const std::vector<GroupMemberSelection>& selection,
                               const std::vector<GroupEdgeDef>& edges, float boundsW, float boundsH)
{
    GroupSaveResult result;
    if (name.isEmpty())
    {
        result.error = "missing name";
        return result;
    }
    if (selection.empty())
    {
        result.error = "members must be a non-empty array";
        return result;
    }
    // Checked before any work: a group never holds more than a graph does.
    if (selection.size() > (size_t) maxGroupMembers)
    {
        result.error = "a group holds at most " + juce::String (maxGroupMembers) + " members";
        return result;
    }
    if (edges.size() > (size_t) maxGroupEdges)
    {
        result.error = "a group holds at most " + juce::String (maxGroupEdges) + " edges";
        return result;
    }

    // The members are taken under the edit lock; the library file is written after it is let go.
    std::vector<GroupMemberDef> members;
    members.reserve (selection.size());
    {
        const juce::ScopedLock lock (model.getEditLock());
        for (const auto& s : selection)
        {
            auto captured = captureGroupMember (model, s);
            if (captured.error.isNotEmpty())
            {
                // The first refused member ends the save, before anything reaches the library.
                result.error = captured.error;
                return result;
            }
            members.push_back (std::move (captured.member));
        }
    }

    // Edges with an empty end are left out without an error. An end that names no member is kept
    // here and its edge is skipped when the group is inserted.
    std::vector<GroupEdgeDef> kept;
    for (const auto& e : edges)
        if (e.from.isNotEmpty() && e.to.isNotEmpty())
            kept.push_back (e);

    auto saved = juce::Result::ok();
    // The groupId, not the error, tells whether the group exists: an empty id means it was not
    // created, while an id together with an error means it is in the library for now but saving it
    // failed.
    result.groupId = model.groupLibrary.createGroupDefinition (name, boundsW, boundsH, std::move (members), std::move (kept), &saved);
    if (result.groupId.isEmpty())
        result.error = saved.getErrorMessage();
    else if (saved.failed())
        result.error = "the group is kept only until the synthesizer closes: " + saved.getErrorMessage();
    return result;
}

//==============================================================================
namespace
{
// A chain member's node type, or -1 for a name unknown or of a type a group does not place.
int insertableTypeOf (const GroupMemberDef& member)
{
    // Relies on the order of the type ids: a type numbered above SampleInstrument gives -1, just
    // as an unknown name does.
    const int type = nodeTypeIdFromName (member.type.toRawUTF8());
    return type >= 0 && type <= lastInsertableNodeType ? type : -1;
}
} // namespace

// Gives one entry for each chain member that can be placed, in group order and with repeats, so
// two members of one type give two entries. An unknown group gives an empty list. insertNodeGroup
// hands the list to its edit session before it places anything.
std::vector<int> nodeTypesOfGroup (const SynthModel& model, const juce::String& groupId)
{
    std::vector<int> types;
    // A restore on a host thread may bring groups into the library meanwhile.
    const juce::ScopedLock lock (model.getEditLock());
    if (const auto group = model.groupLibrary.findGroupDefinition (groupId))
        for (const auto& m : group->members)
            if (const int type = insertableTypeOf (m); m.kind == GroupMemberDef::kindChainNode && type >= 0)
                types.push_back (type);
    return types;
}

GroupInsertResult insertNodeGroup (SynthModel& model, const juce::String& groupId, int oscIdx,
                                   float anchorX, float anchorY)
{
    // Opened first and kept to the end of the function, so the rebuilds that addGraphEdge asks for
    // fall inside one session. Its scope also ends it on the early error returns.
    const ChainEditSession session (model, nodeTypesOfGroup (model, groupId));
    GroupInsertResult result;
    // Used only when the group brings no oscillator of its own.
    oscIdx = std::clamp (oscIdx, 0, numOscillators - 1);

    const auto found = model.groupLibrary.findGroupDefinition (groupId);
    if (! found.has_value())
    {
        result.error = "unknown groupId";
        return result;
    }
    const auto& group = *found;
    result.boundsW = group.boundsW;
    result.boundsH = group.boundsH;

    int oscMembers = 0, chainMembers = 0, modMembers = 0;
    for (const auto& m : group.members)
    {
        oscMembers += m.kind == GroupMemberDef::kindOscillator ? 1 : 0;
        chainMembers += m.kind == GroupMemberDef::kindChainNode ? 1 : 0;
        modMembers += m.kind == GroupMemberDef::kindModulation ? 1 : 0;
    }
    // Nothing is placed when the graph cannot take every node and edge of the group.
    if (model.graphModel.modulationNodes.size() + (size_t) modMembers > (size_t) stateBounds::modulationNodes)
    {
        result.error = "modulation full";
        return result;
    }
    // Counts all edges of the group, even those skipped later, so the test may refuse early but
    // does not let too many in. Reaching the bound exactly is allowed.
    if (model.graphModel.edges.size() + group.edges.size() > (size_t) stateBounds::edges)
    {
        result.error = "graph full";
        return result;
    }

    // Disabled oscillators count as free and are listed in rising order. The size test that
    // follows keeps the later freeOscillators[nextFree++] inside the list.
    std::vector<int> freeOscillators;
    for (int o = 0; o < numOscillators; ++o)
        if (! model.isOscEnabled (o))
            freeOscillators.push_back (o);
    if ((int) freeOscillators.size() < oscMembers)
    {
        result.error = "not enough free oscillator slots";
        return result;
    }

    // All chain members go into one chain, however many oscillators the group brings. With 2 and 5
    // free and two oscillator members, the oscillators land on 2 and 5 and the chain members on 2.
    const int target = oscMembers > 0 ? freeOscillators.front() : oscIdx;
    // The live chain; the audio thread sees none of the appended records before the commit.
    auto& chain = getChainForEdit (model, target);
    // Records already in the chain stay and the members follow them: with 60 used, 4 members just
    // fill the 64 places and 5 refuse the whole group. Members that are skipped later count as
    // well.
    if (chainMembers + chain.usedNodeCount() > maxChainNodes)
    {
        result.error = "chain full";
        return result;
    }

    auto& graph = model.graphModel;
    std::map<juce::String, juce::String> placedIds; // local id -> new node id; a later member wins
    size_t nextFree = 0;

    for (const auto& m : group.members)
    {
        juce::String nodeId;

        if (m.kind == GroupMemberDef::kindOscillator)
        {
            const int oscillator = freeOscillators[nextFree++];
            applyOscillator (model, oscillator, m);
            nodeId = makeOscNodeId (oscillator);
        }
        else if (m.kind == GroupMemberDef::kindChainNode)
        {
            const int type = insertableTypeOf (m);
            // A skipped member makes no entry in placedIds, which is what later drops the edges
            // that touch it.
            if (type < 0)
                continue;

            // Room was checked above; only records the group can rebuild are appended.
            const int index = chain.usedNodeCount();
            NodeRecord record;   // defaults and a new random id
            record.type = type;
            std::copy (std::begin (m.p), std::end (m.p), std::begin (record.p));
            // A group carries no samples: a sampler member gets a new empty slot (-1 when all are taken).
            if (type == NodeType::SampleRack)
                record.sampleRackSlot = model.sampleRackBank.claimSlot (record.id);
            else if (type == NodeType::SampleInstrument)
                record.sampleInstrumentSlot = model.sampleInstrumentBank.claimSlot (record.id);
            // Stored only after the sample slot has been claimed under this record's id. The count
            // goes up last, once the record is in place.
            chain.nodes[index] = record;
            chain.setNodeCount (index + 1);
            if (m.name.isNotEmpty())
                graph.setChainNodeName (target, index, m.name);
            nodeId = makeChainNodeId (target, index);
        }
        else if (m.kind == GroupMemberDef::kindModulation)
        {
            // Created first, because the setters that follow address the node by its id.
            nodeId = createModNode (graph);
            setModNodeSettings (model, nodeId, m.knobMod);
            setModNodeEnabled (model, nodeId, m.modEnabled);
            if (m.name.isNotEmpty())
                setModNodeName (graph, nodeId, m.name);
        }
        else
        {
            continue;
        }

        // Members keep their layout relative to the anchor: an anchor x of 100 and a dx of 40 give
        // 140.
        graph.setNodePosition (nodeId, anchorX + m.dx, anchorY + m.dy);
        placedIds[m.localId] = nodeId;
        result.insertedNodeIds.push_back (nodeId);
    }

    // Committed before the edges are added, so that the rebuild they ask for comes after the new
    // records are in the chain.
    if (chainMembers > 0)
        commitChainEdit (model, target, chain);

    for (const auto& e : group.edges)
    {
        // Both ends are translated from local to new ids, and the edge goes in only when both
        // members were placed.
        const auto from = placedIds.find (e.from);
        const auto to = placedIds.find (e.to);
        if (from == placedIds.end() || to == placedIds.end())
            continue;
        // The empty id makes addGraphEdge draw a new random one, so placing the same group twice
        // gives distinct edges. An edge it refuses is left out and the rest of the group stands.
        addGraphEdge (model, {}, from->second, e.fromPort, to->second, e.toPort, e.toParamIdx, {});
    }

    // An empty error marks success; the inserted ids are in group order, without the skipped
    // members.
    return result;
}
} // namespace lumivarex
