/*
 * Turns a node graph and its canvas view into a "GraphLayout" value tree, and such a tree back
 * into a graph. Writing leaves out many values that equal what the reader assumes when they are
 * missing, so the write conditions and the read fallbacks must change together. Reading goes
 * through bounded helpers, keeps numbers in range and drops children that make no sense. It
 * restores modulation and MIDI nodes first, because places, sizes and edges are then tested
 * against the nodes the model holds. The reader adds to the model and does not clear it, so it
 * needs one that is already empty.
 */
#include "library/GraphLayoutElement.h"

#include "library/KnobModTree.h"
#include "library/NodeGroupTree.h"
#include "library/StateNumbers.h"
#include "graph/StateBounds.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <unordered_set>
#include <utility>
#include <vector>

namespace lumivarex
{
namespace
{
namespace ids
{
// These names are part of the saved format. A state written under one name reads back only while
// the reader looks for the same name, so renaming one loses that value from existing states.
const juce::Identifier zoom ("zoom"), panX ("panX"), panY ("panY"), panels ("sampleBrowserPanelsJson");
const juce::Identifier pos ("Pos"), size ("Size"), edge ("Edge"), modNode ("ModulationNode"), midiNode ("MidiNode");
const juce::Identifier oscName ("OscName"), oscWarp ("OscWarpUI"), chainNodeName ("ChainNodeName");
const juce::Identifier activeGroup ("ActiveGroup"), member ("Member"), groupDef ("GroupDef"), knobMod ("KnobMod");
const juce::Identifier arpNote ("ArpNote"), chordSlot ("ChordSlot");
} // namespace ids

// readMidiNode puts children into arpNotes and chordSlots with a running index and no check of its
// own. It relies on the reading limit being the same as the record's capacity, so the two can only
// be raised together.
static_assert (stateBounds::arpNote.most == MidiNodeRecord::maxArpNotes);
static_assert (stateBounds::chordSlot.most == MidiNodeRecord::maxChordSlots);

int readInt (const juce::ValueTree& t, const juce::Identifier& name, int fallback)
{
    return readStateInt (t, name, fallback);
}

// Callers narrow the result to 8 or 16 bits, so lo and hi must lie within the range of the field
// that receives it.
int readClamped (const juce::ValueTree& t, const char* name, int fallback, int lo, int hi)
{
    return readStateInt (t, name, fallback, lo, hi);
}

// Canvas places and sizes: any finite value the canvas can hold, far enough inside the float range
// that sums of places and sizes stay finite.
constexpr double canvasExtent = 1.0e7;

// For places, which may be negative. A missing value reads as 0.
float readFloat (const juce::ValueTree& t, const juce::Identifier& name)
{
    return readStateReal (t, name, 0.0f, -canvasExtent, canvasExtent);
}

// For widths and heights: the same upper limit as a place, but never below 0.
float readExtent (const juce::ValueTree& t, const juce::Identifier& name)
{
    return readStateReal (t, name, 0.0f, 0.0, canvasExtent);
}

// Writes numbers as plain ints, so the small integer fields are stored as numbers and not as
// characters. Notes and chords follow as children in index order, and readMidiNode numbers them by
// that order, since no index is stored with them.
juce::ValueTree writeMidiNode (const MidiNodeRecord& r)
{
    juce::ValueTree el (ids::midiNode);
    el.setProperty ("id", r.id.toHexString(), nullptr);
    el.setProperty ("slotIndex", r.slotIndex, nullptr);
    el.setProperty ("activeTab", (int) r.activeTab, nullptr);
    el.setProperty ("mode", (int) r.mode, nullptr);
    el.setProperty ("scaleId", (int) r.scaleId, nullptr);
    el.setProperty ("keyRoot", (int) r.keyRoot, nullptr);
    el.setProperty ("bpmTimes10", (int) r.bpmTimes10, nullptr);
    el.setProperty ("stepCount", (int) r.stepCount, nullptr);
    el.setProperty ("stepDurationTicks", (int) r.stepDurationTicks, nullptr);
    el.setProperty ("stepVelocity", (int) r.stepVelocity, nullptr);
    el.setProperty ("loopStartTicks", (int) r.loopStartTicks, nullptr);
    el.setProperty ("loopEndTicks", (int) r.loopEndTicks, nullptr);
    el.setProperty ("arpDirection", (int) r.arpDirection, nullptr);
    el.setProperty ("arpReactionMode", (int) r.arpReactionMode, nullptr);
    el.setProperty ("noteLengthTicks", (int) r.noteLengthTicks, nullptr);
    el.setProperty ("octaveRange", (int) r.octaveRange, nullptr);
    el.setProperty ("gatePercent", (int) r.gatePercent, nullptr);
    el.setProperty ("upDownInclusive", r.upDownInclusive ? 1 : 0, nullptr);
    el.setProperty ("zoomTimes10", (int) r.zoomTimes10, nullptr);
    el.setProperty ("gridDivision", (int) r.gridDivision, nullptr);
    el.setProperty ("snapEnabled", r.snapEnabled ? 1 : 0, nullptr);
    // Written only when the node is off. The reader takes a missing property as true, so an
    // enabled node needs none.
    if (! r.enabled)
        el.setProperty ("enabled", false, nullptr);
    // strnlen stops at the end of the array, so a filter that fills it without a terminating zero
    // is not read past its end.
    const auto device = juce::String::fromUTF8 (r.deviceFilter, (int) strnlen (r.deviceFilter, sizeof (r.deviceFilter)));
    if (device.isNotEmpty())
        el.setProperty ("deviceFilter", device, nullptr);

    // Only the entries in use are written. The count itself is not stored: the reader gets it back
    // by counting the children.
    for (int i = 0; i < r.usedArpNoteCount(); ++i)
    {
        const auto& n = r.arpNotes[i];
        juce::ValueTree note (ids::arpNote);
        note.setProperty ("pitch", (int) n.pitch, nullptr);
        note.setProperty ("startTicks", (int) n.startTicks, nullptr);
        note.setProperty ("lengthTicks", (int) n.lengthTicks, nullptr);
        note.setProperty ("velocity", (int) n.velocity, nullptr);
        el.appendChild (note, nullptr);
    }
    for (int i = 0; i < r.usedChordSlotCount(); ++i)
    {
        const auto& c = r.chordSlots[i];
        // The notes of a chord become one comma-separated property, so 60, 64 and 67 are stored as
        // "60,64,67", which readMidiNode splits again.
        juce::StringArray notes;
        for (int k = 0; k < c.usedNoteCount(); ++k)
            notes.add (juce::String ((int) c.notes[k]));
        juce::ValueTree slot (ids::chordSlot);
        slot.setProperty ("learnedNote", (int) c.learnedNote, nullptr);
        slot.setProperty ("velocity", (int) c.velocity, nullptr);
        slot.setProperty ("notes", notes.joinIntoString (","), nullptr);
        el.appendChild (slot, nullptr);
    }
    return el;
}

// False when the element is dropped (no id, or every engine slot taken).
bool readMidiNode (const juce::ValueTree& el, const std::vector<MidiNodeRecord>& earlier, MidiNodeRecord& r)
{
    // The id is tested before anything else, so an element without a readable one is dropped and
    // takes no slot.
    if (! NodeUuid::tryParse (readBoundedText (el, stateBounds::midiNodeId), r.id))
        return false;

    // An index from 0 to 14 is kept. A missing or other one is replaced by the lowest slot that no
    // earlier node holds: with 0, 1 and 3 taken, the node gets 2. When all 15 are taken the node
    // is dropped.
    int slot = readInt (el, "slotIndex", -1);
    if (slot < 0 || slot >= 15)
    {
        slot = -1;
        for (int s = 0; s < 15 && slot < 0; ++s)
            if (std::none_of (earlier.begin(), earlier.end(), [s] (const MidiNodeRecord& m) { return m.slotIndex == s; }))
                slot = s;
        if (slot < 0)
            return false;
    }
    r.slotIndex = slot;
    r.activeTab = (uint8_t) readInt (el, "activeTab", 0);
    r.mode = (uint8_t) readInt (el, "mode", 0);
    // From here on, numbers are brought into range before the cast. Without that, a stored tempo
    // value of 70000 would wrap to 4464 in 16 bits.
    r.scaleId = (uint8_t) readClamped (el, "scaleId", 0, 0, 127);
    r.keyRoot = (uint8_t) readClamped (el, "keyRoot", 0, 0, 11);
    r.bpmTimes10 = (uint16_t) readClamped (el, "bpmTimes10", 1200, 0, 65535);
    r.stepCount = (uint8_t) readClamped (el, "stepCount", 8, 1, 16);
    r.stepDurationTicks = (uint16_t) readClamped (el, "stepDurationTicks", 24, 1, 65535);
    r.stepVelocity = (uint8_t) readClamped (el, "stepVelocity", 100, 1, 127);
    r.loopStartTicks = (uint16_t) readClamped (el, "loopStartTicks", 0, 0, 1535);
    // The loop start must be read first, because it sets the lowest end allowed. The start goes up
    // to 1535 and the end to 1536, so at least one tick always remains: a start of 1535 leaves
    // 1536 as the only end.
    r.loopEndTicks = (uint16_t) readClamped (el, "loopEndTicks", 1536, r.loopStartTicks + 1, 1536);
    r.arpDirection = (uint8_t) readClamped (el, "arpDirection", 0, 0, 5);
    r.arpReactionMode = (uint8_t) readClamped (el, "arpReactionMode", 0, 0, 3);
    r.noteLengthTicks = (uint16_t) readClamped (el, "noteLengthTicks", 0, 0, 65535);
    r.octaveRange = (uint8_t) readClamped (el, "octaveRange", 1, 1, 3);
    r.gatePercent = (uint8_t) readClamped (el, "gatePercent", 70, 1, 100);
    r.upDownInclusive = readStateFlag (el, "upDownInclusive", true);
    r.zoomTimes10 = (uint16_t) readClamped (el, "zoomTimes10", 40, 10, 80);
    r.gridDivision = (uint8_t) readClamped (el, "gridDivision", 4, 1, 32);
    r.snapEnabled = readStateFlag (el, "snapEnabled", true);
    r.enabled = readStateFlag (el, "enabled", true);
    r.setDeviceFilter (readBoundedText (el, stateBounds::midiDeviceFilter).toRawUTF8());

    int notes = 0, slots = 0;
    // Every child is accepted, with fallbacks for whatever it lacks, so the counter ends up as the
    // number of notes read. It becomes the record's note count further down.
    forEachBoundedChild (el, stateBounds::arpNote, [&r, &notes] (const juce::ValueTree& child)
    {
        auto& n = r.arpNotes[notes++];
        n.pitch = (int16_t) readClamped (child, "pitch", 0, INT16_MIN, INT16_MAX);
        n.startTicks = (uint16_t) readClamped (child, "startTicks", 0, 0, 65535);
        n.lengthTicks = (uint16_t) readClamped (child, "lengthTicks", 24, 1, 65535);
        n.velocity = (uint8_t) readClamped (child, "velocity", 100, 1, 127);
        return true;
    });
    forEachBoundedChild (el, stateBounds::chordSlot, [&r, &slots] (const juce::ValueTree& child)
    {
        auto& c = r.chordSlots[slots++];
        // Resets the whole slot, so that positions the stored chord does not fill hold the
        // defaults of a new ChordSlot.
        c = ChordSlot();
        c.learnedNote = (int16_t) readClamped (child, "learnedNote", -1, -1, 127);
        c.velocity = (uint8_t) readClamped (child, "velocity", 100, 1, 127);
        int count = 0;
        // Empty entries are skipped and take no position, so the notes stay packed from index 0. A
        // number is cut to a whole one and then held within 0 to 127: 64.9 becomes 64 and 200
        // becomes 127.
        for (const auto& entry : juce::StringArray::fromTokens (readBoundedText (child, stateBounds::chordNotes), ",", ""))
        {
            const auto trimmed = entry.trim();
            if (trimmed.isEmpty())
                continue;
            // Tested before a note is stored, so count never passes the end of c.notes. Entries
            // beyond the limit are ignored.
            if (count >= ChordSlot::maxNotes)
                break;
            // A note that is no number is left out of the chord.
            if (const auto note = readStoredNumber (trimmed, stateBounds::chordNotes.attribute))
                c.notes[count++] = (int8_t) std::clamp (std::trunc (*note), 0.0, 127.0);
        }
        c.setNoteCount (count);
        return true;
    });
    // The counts are set last, from what was really stored, so the record never reports more notes
    // or slots than were filled.
    r.setArpNoteCount (notes);
    r.setChordSlotCount (slots);
    return true;
}
// Copies the table into a vector and sorts the copy, leaving the model untouched. Ids are the keys
// of the table and so are unique, which leaves just one possible order.
template <typename Value>
std::vector<std::pair<juce::String, Value>> sortedById (const std::unordered_map<juce::String, Value>& table)
{
    std::vector<std::pair<juce::String, Value>> entries (table.begin(), table.end());
    std::sort (entries.begin(), entries.end(), [] (const auto& a, const auto& b) { return a.first < b.first; });
    return entries;
}
} // namespace

// Only reads the model. Edges, nodes and groups keep the order of their vectors, which matters for
// reading: where two share an id, the first one is kept.
juce::ValueTree writeGraphLayout (const GraphModel& model, const CanvasView& canvas)
{
    juce::ValueTree el ("GraphLayout");
    el.setProperty (ids::zoom, (double) canvas.zoom, nullptr);
    el.setProperty (ids::panX, (double) canvas.panX, nullptr);
    el.setProperty (ids::panY, (double) canvas.panY, nullptr);

    // The tables are hash maps; in id order, saving the same graph gives the same bytes.
    for (const auto& [id, p] : sortedById (model.nodePositions))
    {
        juce::ValueTree pos (ids::pos);
        pos.setProperty ("id", id, nullptr);
        pos.setProperty ("x", (double) p.x, nullptr);
        pos.setProperty ("y", (double) p.y, nullptr);
        el.appendChild (pos, nullptr);
    }
    for (const auto& [id, s] : sortedById (model.nodeSizes))
    {
        juce::ValueTree size (ids::size);
        size.setProperty ("id", id, nullptr);
        size.setProperty ("w", (double) s.w, nullptr);
        size.setProperty ("h", (double) s.h, nullptr);
        el.appendChild (size, nullptr);
    }
    for (const auto& e : model.edges)
    {
        juce::ValueTree edge (ids::edge);
        edge.setProperty ("id", e.id, nullptr);
        edge.setProperty ("fromId", e.fromId, nullptr);
        edge.setProperty ("fromPort", e.fromPort, nullptr);
        edge.setProperty ("toId", e.toId, nullptr);
        edge.setProperty ("toPort", e.toPort, nullptr);
        // -1 marks an audio edge and is also the reader's fallback, so it is left out. Parameter 0
        // is a real target and is written.
        if (e.toParamIdx != -1)
            edge.setProperty ("toParamIdx", e.toParamIdx, nullptr);
        if (e.toHandle.isNotEmpty())
            edge.setProperty ("toHandle", e.toHandle, nullptr);
        el.appendChild (edge, nullptr);
    }
    for (const auto& m : model.modulationNodes)
    {
        juce::ValueTree node (ids::modNode);
        node.setProperty ("id", m.id, nullptr);
        if (m.name.isNotEmpty())
            node.setProperty ("name", m.name, nullptr);
        if (! m.enabled)
            node.setProperty ("enabled", false, nullptr);
        // The modulation settings go into a child of their own, which the reader looks up by its
        // name.
        node.appendChild (writeKnobMod (m.settings, 0), nullptr);
        el.appendChild (node, nullptr);
    }
    for (const auto& m : model.midiNodes)
        el.appendChild (writeMidiNode (m), nullptr);
    // An empty name is not written. The index is stored with each name, because gaps mean that the
    // position among the children does not tell the oscillator.
    for (int o = 0; o < numOscillators; ++o)
        if (model.oscNames[o].isNotEmpty())
        {
            juce::ValueTree name (ids::oscName);
            name.setProperty ("idx", o, nullptr);
            name.setProperty ("name", model.oscNames[o], nullptr);
            el.appendChild (name, nullptr);
        }
    // Only the open panels are written. The reader sets the flag just for the oscillators it finds
    // here, so the others keep what the emptied model holds, which has to be collapsed for them to
    // come back unchanged.
    for (int o = 0; o < numOscillators; ++o)
        if (! model.warpCollapsed[o])
        {
            juce::ValueTree warp (ids::oscWarp);
            warp.setProperty ("idx", o, nullptr);
            warp.setProperty ("collapsed", false, nullptr);
            el.appendChild (warp, nullptr);
        }
    // A chain node is addressed by two numbers, its oscillator and its place in the chain. Both
    // are stored, since unnamed nodes are skipped.
    for (int o = 0; o < numOscillators; ++o)
        for (int n = 0; n < maxChainNodes; ++n)
            if (model.chainNodeNames[o][n].isNotEmpty())
            {
                juce::ValueTree name (ids::chainNodeName);
                name.setProperty ("oscIdx", o, nullptr);
                name.setProperty ("nodeIdx", n, nullptr);
                name.setProperty ("name", model.chainNodeNames[o][n], nullptr);
                el.appendChild (name, nullptr);
            }
    for (const auto& g : model.activeGroups)
    {
        juce::ValueTree group (ids::activeGroup);
        group.setProperty ("id", g.id, nullptr);
        group.setProperty ("name", g.name, nullptr);
        group.setProperty ("bx", (double) g.bx, nullptr);
        group.setProperty ("by", (double) g.by, nullptr);
        group.setProperty ("bw", (double) g.bw, nullptr);
        group.setProperty ("bh", (double) g.bh, nullptr);
        // The members become children of the group's own element, in their stored order.
        for (const auto& memberId : g.memberNodeIds)
        {
            juce::ValueTree member (ids::member);
            member.setProperty ("nodeId", memberId, nullptr);
            group.appendChild (member, nullptr);
        }
        el.appendChild (group, nullptr);
    }
    if (model.sampleBrowserPanelsJson.isNotEmpty())
        el.setProperty (ids::panels, model.sampleBrowserPanelsJson, nullptr);
    return el;
}

// The order of the steps matters: both kinds of node must be in the model before places, sizes and
// edges are read. Each callback returns true when it kept the child and false when it dropped it.
void readGraphLayout (const juce::ValueTree& element, GraphModel& model, CanvasView& canvas,
                      std::vector<GroupDefinition>& carriedGroups, const GraphNodeCounts& counts)
{
    // Assigned whether or not the element has the property, unlike the canvas values below, which
    // keep what they held.
    model.sampleBrowserPanelsJson = readBoundedText (element, stateBounds::panelLayout);
    // A value that is not a finite number leaves the view as it was, as a missing one does; a
    // zoom of 0 or less is 1, as the viewport setter stores it.
    if (element.hasProperty (ids::zoom))
    {
        const float zoom = readStateReal (element, ids::zoom, canvas.zoom, -canvasExtent, canvasExtent);
        canvas.zoom = zoom > 0.0f ? zoom : 1.0f;
    }
    // The current pan is its own fallback, so a state without one does not move the view.
    canvas.panX = readStateReal (element, ids::panX, canvas.panX, -canvasExtent, canvasExtent);
    canvas.panY = readStateReal (element, ids::panY, canvas.panY, -canvasExtent, canvasExtent);

    // The nodes first: places, sizes and edges are kept only for nodes the graph has. An id is one
    // node; a second element with it adds nothing.
    std::unordered_set<juce::String> seen;
    forEachBoundedChild (element, stateBounds::modulationNode, [&] (const juce::ValueTree& child)
    {
        ModulationNodeRecord m;
        m.id = readBoundedText (child, stateBounds::modulationNodeId);
        // An empty id is refused before the insert, so it never enters the set. The MIDI nodes
        // below use the same set, which keeps ids unique across both kinds of node.
        if (m.id.isEmpty() || ! seen.insert (m.id).second)
            return false;
        m.name = readBoundedText (child, stateBounds::modulationNodeName);
        m.enabled = readStateFlag (child, "enabled", true);
        // Without this child the node is still kept, with the settings of a new record.
        const auto knob = child.getChildWithName (ids::knobMod);
        if (knob.isValid())
            m.settings = readKnobMod (knob);
        model.modulationNodes.push_back (std::move (m));
        return true;
    });
    forEachBoundedChild (element, stateBounds::midiNode, [&] (const juce::ValueTree& child)
    {
        auto record = std::make_unique<MidiNodeRecord>();
        // The record is parsed first, because its id is known only then. Comparing the text made
        // from the parsed id, not the stored text, means two spellings of one id count as the same
        // node. A refused node never enters model.midiNodes, so it holds no slot against later
        // ones.
        if (! readMidiNode (child, model.midiNodes, *record) || ! seen.insert (record->id.toHexString()).second)
            return false;
        model.midiNodes.push_back (*record);
        return true;
    });

    // Asks the model as it stands at the time of the call, so a modulation or MIDI node dropped
    // above also loses its place, size and edges below.
    const auto exists = [&] (const juce::String& id) { return model.nodeExists (id, counts); };
    forEachBoundedChild (element, stateBounds::position, [&] (const juce::ValueTree& child)
    {
        const auto id = readBoundedText (child, stateBounds::positionId);
        if (! exists (id))
            return false;
        // A second place for the same node overwrites the first, unlike nodes and edges, where the
        // first one stays.
        model.nodePositions[id] = { readFloat (child, "x"), readFloat (child, "y") };
        return true;
    });
    forEachBoundedChild (element, stateBounds::size, [&] (const juce::ValueTree& child)
    {
        const auto id = readBoundedText (child, stateBounds::sizeId);
        const float w = readExtent (child, "w"), h = readExtent (child, "h");
        // One positive side is enough: 300 by 0 is kept, while 0 by 0 says nothing about the size
        // and is dropped.
        if (! exists (id) || ! (w > 0.0f || h > 0.0f))
            return false;
        model.nodeSizes[id] = { w, h };
        return true;
    });
    // Edge ids have a set of their own, so an edge may carry the same id as a node.
    std::unordered_set<juce::String> edgeIds;
    forEachBoundedChild (element, stateBounds::edge, [&] (const juce::ValueTree& child)
    {
        GraphEdge e;
        e.id = readBoundedText (child, stateBounds::edgeId);
        // An edge without an id gets a new one here, before the duplicate test. Otherwise all such
        // edges would share the empty id and only the first would survive.
        if (e.id.isEmpty())
            e.id = GraphModel::makeRandomEdgeId();
        e.fromId = readBoundedText (child, stateBounds::edgeFrom);
        e.fromPort = readClamped (child, "fromPort", 0, 0, GraphEdge::maxPort);
        e.toId = readBoundedText (child, stateBounds::edgeTo);
        e.toPort = readClamped (child, "toPort", 0, 0, GraphEdge::maxPort);
        // A parameter no target has is no edge at all; below -1 every value means an audio edge.
        e.toParamIdx = readClamped (child, "toParamIdx", -1, -1, std::numeric_limits<int>::max());
        e.toHandle = readBoundedText (child, stateBounds::edgeHandle);
        // The index was read with the largest int as its upper limit, so one that is too large is
        // still recognised here and not turned into the last valid parameter. The id is inserted
        // last: an edge refused for a missing node does not use up its id, and a later edge with
        // that id can still be kept.
        if (e.toParamIdx > GraphEdge::maxParamIdx || ! exists (e.fromId) || ! exists (e.toId)
            || ! edgeIds.insert (e.id).second)
            return false;
        model.edges.push_back (std::move (e));
        return true;
    });
    forEachBoundedChild (element, stateBounds::oscName, [&] (const juce::ValueTree& child)
    {
        // The fallback of -1 sends a child without an index into the range test, which drops it; a
        // fallback of 0 would rename the first oscillator.
        const int o = readInt (child, "idx", -1);
        if (o < 0 || o >= numOscillators)
            return false;
        model.oscNames[o] = readBoundedText (child, stateBounds::oscNameText);
        return true;
    });
    forEachBoundedChild (element, stateBounds::oscWarp, [&] (const juce::ValueTree& child)
    {
        const int o = readInt (child, "idx", -1);
        if (o < 0 || o >= numOscillators)
            return false;
        // A child that lacks the flag counts as collapsed.
        model.warpCollapsed[o] = readStateFlag (child, "collapsed", true);
        return true;
    });
    forEachBoundedChild (element, stateBounds::chainNodeName, [&] (const juce::ValueTree& child)
    {
        const int o = readInt (child, "oscIdx", -1);
        const int n = readInt (child, "nodeIdx", -1);
        // Both indices are tested before they are used, as they address a fixed two-dimensional
        // table.
        if (o < 0 || o >= numOscillators || n < 0 || n >= maxChainNodes)
            return false;
        model.chainNodeNames[o][n] = readBoundedText (child, stateBounds::chainNodeNameText);
        return true;
    });
    // A project carries the few groups it uses; the first ones are read, the same ones every time
    // the state is restored.
    std::unordered_set<juce::String> groupIds;
    forEachBoundedChild (element, stateBounds::carriedGroup, [&] (const juce::ValueTree& child)
    {
        // Where two definitions share an id, the first is handed over. They go to carriedGroups,
        // not into the model.
        auto group = readGroupDef (child);
        if (group.id.isEmpty() || ! groupIds.insert (group.id).second)
            return false;
        carriedGroups.push_back (std::move (group));
        return true;
    });
    // Separate from groupIds, so a placed group may have the same id as a definition the state
    // carries.
    std::unordered_set<juce::String> activeIds;
    forEachBoundedChild (element, stateBounds::activeGroup, [&] (const juce::ValueTree& child)
    {
        ActiveGroupRecord g;
        g.id = readBoundedText (child, stateBounds::activeGroupId);
        if (g.id.isEmpty() || ! activeIds.insert (g.id).second)
            return false;
        g.name = readBoundedText (child, stateBounds::activeGroupName);
        // The corner may be negative, as the canvas extends both ways from its origin; the width
        // and height may not.
        g.bx = readFloat (child, "bx");
        g.by = readFloat (child, "by");
        g.bw = readExtent (child, "bw");
        g.bh = readExtent (child, "bh");
        // A new set for each group: a node is listed once within a group, but may appear in
        // several. Member ids are not compared with the nodes of the graph.
        std::unordered_set<juce::String> members;
        forEachBoundedChild (child, stateBounds::activeGroupMember, [&] (const juce::ValueTree& member)
        {
            const auto id = readBoundedText (member, stateBounds::activeGroupMemberId);
            if (id.isEmpty() || ! members.insert (id).second)
                return false;
            g.memberNodeIds.push_back (id);
            return true;
        });
        model.activeGroups.push_back (std::move (g));
        return true;
    });
}
} // namespace lumivarex
