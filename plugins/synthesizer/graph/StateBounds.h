#pragma once

#include "graph/CustomShapeRecord.h"
#include "graph/KnobModSettings.h"
#include "graph/NodeIds.h"
#include "platform/XmlText.h"

#include <juce_data_structures/juce_data_structures.h>

#include <iterator>

namespace lumivarex
{
/** The most children of one type that an element of a state, preset or group file brings into
    the synthesiser, in document order. Children beyond it are not read, so they are not kept and
    not saved back; a reader looks at no more than stateBounds::lookedAtPerTaken times as many
    (those it refuses among them). */
using ChildBound = platform::XmlChildBound;

/** The longest text one attribute brings, in characters. A longer name is cut to it; a longer id,
    identifier or document reads as missing (a cut one would name something else, or not parse). */
using TextBound = platform::XmlTextBound;

/** A count a reader takes as the number of records an element holds, up to `most`: a place below it
    that no child (or attribute) fills keeps a default record, which is saved back. So a count brings
    up to `most` records that the stored tree did not carry. */
struct CountBound
{
    const char* element;
    const char* attribute;
    int most;
};

namespace stateBounds
{
// How many children of a type a reader looks at for each it may take. A child it refuses (a node a
// branch cannot hold, a parameter an older version had) costs a look, so that the children it takes
// need not be the first; a tree of any width costs a walk of twice its bounds.
constexpr int lookedAtPerTaken = 2;

// The texts the page may send, and so the longest a person can make (checked on every call).
constexpr int nameChars = 4 * 230;             // presets, banks, groups, nodes, devices, files: a library name's 230 bytes, even decomposed
constexpr int idChars = 256;                   // node, edge, group and parameter ids, kinds, flags
constexpr int pathChars = 4096;                // files and folders
constexpr int queryChars = 1024;               // sample searches
constexpr int documentChars = 4 * 1024 * 1024; // stored page texts (panel layouts, progressions)
// A hosted plug-in's own state, as Base64 text: a sampler's embedded samples fit.
constexpr int pluginStateChars = 256 * 1024 * 1024;

// What one graph holds.
constexpr int modulationNodes = 256;
constexpr int midiNodes = 15;   // the MIDI node engine's slots
constexpr int graphNodes = numOscillators + numOscillators * maxChainNodes + numMasterFxSlots + modulationNodes
                           + midiNodes + 1;
constexpr int edges = 8192;     // every node's inputs and each modulation node's targets, several times over
constexpr int activeGroups = 256;
constexpr int groupMembers = 1024;   // more nodes than a graph holds
constexpr int groupEdges = 4096;
constexpr int groupsCarried = 64;    // a project's state carries the few groups its graph uses
constexpr int libraryGroups = 4096;
constexpr int modConnections = 256;
constexpr int midiMappings = 1024;
constexpr int pluginParameters = 1024;
constexpr int parameters = 4096;     // "PARAM" children read for the host's parameters

// What a reader takes beside the listed texts and children: numbers, flags and short words, each
// of at most `valueChars` characters (the longest number a reader takes has 800 digits), on an
// element of at most `attributesPerElement` of them; at most `unlistedChildren` children of one
// type no bound lists (a chain's 64 nodes, found by their index; elsewhere one of each), and of the
// root's own elements the last of each type, which is the one read.
constexpr int valueChars = 1024;
constexpr int attributesPerElement = 256;
constexpr int unlistedChildren = 64;

// The group library's file: restores add to it only while it stays within `libraryBytes`; a file
// larger than that (grown by hand or by an older version) is still read up to `libraryReadBytes`.
constexpr juce::int64 libraryBytes = juce::int64 { 16 } << 20;
constexpr juce::int64 libraryReadBytes = juce::int64 { 64 } << 20;

// Children. Elements found by their "idx" or type (one each) need no bound.
inline constexpr ChildBound param { "LumivarexSynth", "PARAM", parameters };
inline constexpr ChildBound modConnection { "ModMatrix", "Conn", modConnections };
inline constexpr ChildBound midiMapping { "MidiMappings", "Mapping", midiMappings };
inline constexpr ChildBound splitBranch { "SplitRack", "Branch", 3 };
inline constexpr ChildBound branchNode { "Branch", "OscChainNode", 8 };
inline constexpr ChildBound pluginParamExposed { "OscChainNode", "PluginParamExposed", pluginParameters };
inline constexpr ChildBound pluginParamMod { "OscChainNode", "PluginParamMod", pluginParameters };
inline constexpr ChildBound chainModFlag { "UIState", "ChainMod", numOscillators * maxChainNodes };
inline constexpr ChildBound shapePoint { "Shape", "Pt", 32 };
inline constexpr ChildBound position { "GraphLayout", "Pos", graphNodes };
inline constexpr ChildBound size { "GraphLayout", "Size", graphNodes };
inline constexpr ChildBound edge { "GraphLayout", "Edge", edges };
inline constexpr ChildBound modulationNode { "GraphLayout", "ModulationNode", modulationNodes };
inline constexpr ChildBound midiNode { "GraphLayout", "MidiNode", midiNodes };
inline constexpr ChildBound arpNote { "MidiNode", "ArpNote", 128 };
inline constexpr ChildBound chordSlot { "MidiNode", "ChordSlot", 32 };
inline constexpr ChildBound oscName { "GraphLayout", "OscName", numOscillators };
inline constexpr ChildBound oscWarp { "GraphLayout", "OscWarpUI", numOscillators };
inline constexpr ChildBound chainNodeName { "GraphLayout", "ChainNodeName", numOscillators * maxChainNodes };
inline constexpr ChildBound activeGroup { "GraphLayout", "ActiveGroup", activeGroups };
inline constexpr ChildBound activeGroupMember { "ActiveGroup", "Member", groupMembers };
inline constexpr ChildBound carriedGroup { "GraphLayout", "GroupDef", groupsCarried };
inline constexpr ChildBound libraryGroup { "Groups", "GroupDef", libraryGroups };
inline constexpr ChildBound groupMember { "GroupDef", "Member", groupMembers };
inline constexpr ChildBound groupEdge { "GroupDef", "GroupEdge", groupEdges };
// The sample banks: one record per slot of a 16-slot bank, a rack's 16 cells, a kit's 8 pieces with
// their 3 samples and 6 notes.
inline constexpr ChildBound sampleInstrument { "sampleInstruments", "instrument", 16 };
inline constexpr ChildBound sampleRack { "sampleRacks", "rack", 16 };
inline constexpr ChildBound rackCell { "rack", "cell", 16 };
inline constexpr ChildBound drumKit { "drums", "kit", 16 };
inline constexpr ChildBound drumPiece { "kit", "piece", 8 };
inline constexpr ChildBound pieceSample { "piece", "sample", 3 };
inline constexpr ChildBound pieceNote { "piece", "note", 6 };

inline constexpr const ChildBound* children[] = {
    &param, &modConnection, &midiMapping, &splitBranch, &branchNode, &pluginParamExposed, &pluginParamMod,
    &chainModFlag, &shapePoint, &position, &size, &edge, &modulationNode, &midiNode, &arpNote, &chordSlot,
    &oscName, &oscWarp, &chainNodeName, &activeGroup, &activeGroupMember, &carriedGroup, &libraryGroup,
    &groupMember, &groupEdge, &sampleInstrument, &sampleRack, &rackCell, &drumKit, &drumPiece, &pieceSample,
    &pieceNote
};

// Counts that fill places with default records.
inline constexpr CountBound chainNodeCount { "OscChain", "nodeCount", maxChainNodes };
inline constexpr CountBound shapePointCount { "Shape", "pointCount", CustomShapeRecord::maxPoints };
inline constexpr CountBound curvePointCount { "KnobMod", "pointCount", KnobModSettings::maxPoints };

inline constexpr const CountBound* counts[] = { &chainNodeCount, &shapePointCount, &curvePointCount };

// Texts.
inline constexpr TextBound paramId { "PARAM", "id", idChars, false };
inline constexpr TextBound mappingParam { "Mapping", "param", idChars, false };
inline constexpr TextBound nodeId { "OscChainNode", "id", idChars, false };
inline constexpr TextBound pluginIdentifier { "OscChainNode", "pluginIdentifier", pathChars, false };
inline constexpr TextBound pluginDisplayName { "OscChainNode", "pluginDisplayName", nameChars, true };
inline constexpr TextBound pluginState { "OscChainNode", "pluginStateB64", pluginStateChars, false };
inline constexpr TextBound panelLayout { "GraphLayout", "sampleBrowserPanelsJson", documentChars, false };
inline constexpr TextBound positionId { "Pos", "id", idChars, false };
inline constexpr TextBound sizeId { "Size", "id", idChars, false };
inline constexpr TextBound edgeId { "Edge", "id", idChars, false };
inline constexpr TextBound edgeFrom { "Edge", "fromId", idChars, false };
inline constexpr TextBound edgeTo { "Edge", "toId", idChars, false };
inline constexpr TextBound edgeHandle { "Edge", "toHandle", idChars, false };
inline constexpr TextBound modulationNodeId { "ModulationNode", "id", idChars, false };
inline constexpr TextBound modulationNodeName { "ModulationNode", "name", nameChars, true };
inline constexpr TextBound midiNodeId { "MidiNode", "id", idChars, false };
inline constexpr TextBound midiDeviceFilter { "MidiNode", "deviceFilter", nameChars, true };
inline constexpr TextBound chordNotes { "ChordSlot", "notes", idChars, true };
inline constexpr TextBound oscNameText { "OscName", "name", nameChars, true };
inline constexpr TextBound chainNodeNameText { "ChainNodeName", "name", nameChars, true };
inline constexpr TextBound activeGroupId { "ActiveGroup", "id", idChars, false };
inline constexpr TextBound activeGroupName { "ActiveGroup", "name", nameChars, true };
inline constexpr TextBound activeGroupMemberId { "Member", "nodeId", idChars, false };
inline constexpr TextBound groupId { "GroupDef", "id", idChars, false };
inline constexpr TextBound groupName { "GroupDef", "name", nameChars, true };
inline constexpr TextBound memberLocalId { "Member", "localId", idChars, false };
inline constexpr TextBound memberName { "Member", "name", nameChars, true };
inline constexpr TextBound memberType { "Member", "type", idChars, false };
inline constexpr TextBound groupEdgeFrom { "GroupEdge", "from", idChars, false };
inline constexpr TextBound groupEdgeTo { "GroupEdge", "to", idChars, false };
inline constexpr TextBound sampleUuid { "*", "uuid", idChars, false };
inline constexpr TextBound samplePath { "*", "filePath", pathChars, false };
inline constexpr TextBound sampleName { "*", "displayName", nameChars, true };
inline constexpr TextBound sampleNoteMode { "instrument", "noteMode", idChars, false };
inline constexpr TextBound sampleBase { "*", "baseFolder", pathChars, false };

// Every element type a state, a preset or a group file holds; a reader takes no other.
inline constexpr const char* elementTypes[] = {
    "LumivarexSynth", "PARAM", "ModMatrix", "Conn", "MidiMappings", "Mapping", "OscChains", "OscChain",
    "OscChainNode", "SplitRack", "Branch", "EqZ", "EqZBand", "KnobMod", "PluginParamExposed", "PluginParamMod",
    "MasterFx", "OscParamMods", "OscMods", "UIState", "OscMod", "ChainMod", "CustomShapes", "Shape", "Pt",
    "GraphLayout", "Pos", "Size", "Edge", "ModulationNode", "MidiNode", "ArpNote", "ChordSlot", "OscName",
    "OscWarpUI", "ChainNodeName", "ActiveGroup", "Member", "GroupDef", "GroupEdge", "Groups", "sampleRacks", "rack",
    "cell", "sampleInstruments", "instrument", "drums", "kit", "piece", "sample", "note"
};

inline constexpr const TextBound* texts[] = {
    &paramId, &mappingParam, &nodeId, &pluginIdentifier, &pluginDisplayName, &pluginState, &panelLayout,
    &positionId, &sizeId, &edgeId, &edgeFrom, &edgeTo, &edgeHandle, &modulationNodeId, &modulationNodeName,
    &midiNodeId, &midiDeviceFilter, &chordNotes, &oscNameText, &chainNodeNameText, &activeGroupId,
    &activeGroupName, &activeGroupMemberId, &groupId, &groupName, &memberLocalId, &memberName, &memberType,
    &groupEdgeFrom, &groupEdgeTo, &sampleUuid, &samplePath, &sampleName, &sampleNoteMode, &sampleBase
};

// The whole table, for a parse that leaves out what the readers would not take (a state's text is
// read within it before its tree is made).
inline constexpr platform::XmlReaderBounds all { children, std::size (children), texts, std::size (texts), lookedAtPerTaken };
} // namespace stateBounds

/** Calls `take` on the children of `parent` whose type is the bound's child type, in document
    order, until it has taken `bound.most` of them (`take` answers whether it took the child) or
    looked at stateBounds::lookedAtPerTaken times as many, as a state's parse leaves the rest out
    (stateBounds::all). Answers how many it took. Every reader of a stored tree walks its repeated
    children here. */
template <typename Take>
int forEachBoundedChild (const juce::ValueTree& parent, const ChildBound& bound, Take&& take)
{
    const juce::Identifier type (bound.child);
    const int lookedAt = bound.most * stateBounds::lookedAtPerTaken;
    int seen = 0, taken = 0;
    for (int i = 0, n = parent.getNumChildren(); i < n && seen < lookedAt && taken < bound.most; ++i)
    {
        const auto child = parent.getChild (i);
        if (! child.hasType (type))
            continue;
        ++seen;
        if (take (child))
            ++taken;
    }
    return taken;
}

/** The attribute's text within its bound: a name cut to it; an id, identifier or document longer
    than it (and a missing one) reads as empty. Every reader of a stored tree takes its texts here. */
juce::String readBoundedText (const juce::ValueTree& element, const TextBound& bound);

/** Why a stored tree holds more than the bounds let a reader take (the first excess found: so many
    children of a type in an element, so many attributes, or a text so long), or empty when it
    holds no more. Elements of a type no state holds are no excess: they are not read. */
juce::String describeBoundExcess (const juce::ValueTree& root);

/** The tree with what the bounds let no reader take left out: elements of a type no state holds,
    children past their bound (of the root's own elements all but the last of each type), texts
    past theirs (a name cut to its bound, as the reader cuts it), attributes past the most an
    element has. What a stored tree passes on to a file the plug-in writes goes through here, so
    that what no reader takes is never carried along. Whether it left anything out. */
bool keepWithinBounds (juce::ValueTree& root);
} // namespace lumivarex
