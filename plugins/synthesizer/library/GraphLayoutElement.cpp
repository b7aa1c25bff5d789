#include "library/GraphLayoutElement.h"

#include "library/KnobModTree.h"
#include "library/NodeGroupTree.h"
#include "library/StateNumbers.h"
#include "platform/TextReading.h"

#include <algorithm>
#include <utility>
#include <vector>

namespace lumivarex
{
namespace
{
namespace ids
{
const juce::Identifier zoom ("zoom"), panX ("panX"), panY ("panY"), panels ("sampleBrowserPanelsJson");
const juce::Identifier pos ("Pos"), size ("Size"), edge ("Edge"), modNode ("ModulationNode"), midiNode ("MidiNode");
const juce::Identifier oscName ("OscName"), oscWarp ("OscWarpUI"), chainNodeName ("ChainNodeName");
const juce::Identifier activeGroup ("ActiveGroup"), member ("Member"), groupDef ("GroupDef"), knobMod ("KnobMod");
const juce::Identifier arpNote ("ArpNote"), chordSlot ("ChordSlot");
} // namespace ids

int readInt (const juce::ValueTree& t, const juce::Identifier& name, int fallback)
{
    return readStateInt (t, name, fallback);
}

int readClamped (const juce::ValueTree& t, const char* name, int fallback, int lo, int hi)
{
    return readStateInt (t, name, fallback, lo, hi);
}

// Canvas places and sizes: any finite value the canvas can hold, far enough inside the float range
// that sums of places and sizes stay finite.
constexpr double canvasExtent = 1.0e7;

float readFloat (const juce::ValueTree& t, const juce::Identifier& name)
{
    return readStateReal (t, name, 0.0f, -canvasExtent, canvasExtent);
}

float readExtent (const juce::ValueTree& t, const juce::Identifier& name)
{
    return readStateReal (t, name, 0.0f, 0.0, canvasExtent);
}

juce::String readText (const juce::ValueTree& t, const juce::Identifier& name)
{
    return t.getProperty (name, juce::String()).toString();
}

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
    if (! r.enabled)
        el.setProperty ("enabled", false, nullptr);
    const auto device = juce::String::fromUTF8 (r.deviceFilter, (int) strnlen (r.deviceFilter, sizeof (r.deviceFilter)));
    if (device.isNotEmpty())
        el.setProperty ("deviceFilter", device, nullptr);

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
    if (! NodeUuid::tryParse (readText (el, "id"), r.id))
        return false;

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
    r.scaleId = (uint8_t) readClamped (el, "scaleId", 0, 0, 127);
    r.keyRoot = (uint8_t) readClamped (el, "keyRoot", 0, 0, 11);
    r.bpmTimes10 = (uint16_t) readClamped (el, "bpmTimes10", 1200, 0, 65535);
    r.stepCount = (uint8_t) readClamped (el, "stepCount", 8, 1, 16);
    r.stepDurationTicks = (uint16_t) readClamped (el, "stepDurationTicks", 24, 1, 65535);
    r.stepVelocity = (uint8_t) readClamped (el, "stepVelocity", 100, 1, 127);
    r.loopStartTicks = (uint16_t) readClamped (el, "loopStartTicks", 0, 0, 1535);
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
    r.setDeviceFilter (readText (el, "deviceFilter").toRawUTF8());

    int notes = 0, slots = 0;
    for (const auto& child : el)
    {
        if (child.hasType (ids::arpNote) && notes < MidiNodeRecord::maxArpNotes)
        {
            auto& n = r.arpNotes[notes++];
            n.pitch = (int16_t) readClamped (child, "pitch", 0, INT16_MIN, INT16_MAX);
            n.startTicks = (uint16_t) readClamped (child, "startTicks", 0, 0, 65535);
            n.lengthTicks = (uint16_t) readClamped (child, "lengthTicks", 24, 1, 65535);
            n.velocity = (uint8_t) readClamped (child, "velocity", 100, 1, 127);
        }
        else if (child.hasType (ids::chordSlot) && slots < MidiNodeRecord::maxChordSlots)
        {
            auto& c = r.chordSlots[slots++];
            c = ChordSlot();
            c.learnedNote = (int16_t) readClamped (child, "learnedNote", -1, -1, 127);
            c.velocity = (uint8_t) readClamped (child, "velocity", 100, 1, 127);
            int count = 0;
            for (const auto& entry : juce::StringArray::fromTokens (readText (child, "notes"), ",", ""))
            {
                const auto trimmed = entry.trim();
                if (trimmed.isEmpty())
                    continue;
                if (count >= ChordSlot::maxNotes)
                    break;
                c.notes[count++] = (int8_t) std::clamp<juce::int64> (platform::readWholeNumber (trimmed).value_or (0), 0, 127);
            }
            c.setNoteCount (count);
        }
    }
    r.setArpNoteCount (notes);
    r.setChordSlotCount (slots);
    return true;
}
template <typename Value>
std::vector<std::pair<juce::String, Value>> sortedById (const std::unordered_map<juce::String, Value>& table)
{
    std::vector<std::pair<juce::String, Value>> entries (table.begin(), table.end());
    std::sort (entries.begin(), entries.end(), [] (const auto& a, const auto& b) { return a.first < b.first; });
    return entries;
}
} // namespace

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
        node.appendChild (writeKnobMod (m.settings, 0), nullptr);
        el.appendChild (node, nullptr);
    }
    for (const auto& m : model.midiNodes)
        el.appendChild (writeMidiNode (m), nullptr);
    for (int o = 0; o < numOscillators; ++o)
        if (model.oscNames[o].isNotEmpty())
        {
            juce::ValueTree name (ids::oscName);
            name.setProperty ("idx", o, nullptr);
            name.setProperty ("name", model.oscNames[o], nullptr);
            el.appendChild (name, nullptr);
        }
    for (int o = 0; o < numOscillators; ++o)
        if (! model.warpCollapsed[o])
        {
            juce::ValueTree warp (ids::oscWarp);
            warp.setProperty ("idx", o, nullptr);
            warp.setProperty ("collapsed", false, nullptr);
            el.appendChild (warp, nullptr);
        }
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

void readGraphLayout (const juce::ValueTree& element, GraphModel& model, CanvasView& canvas,
                      std::vector<GroupDefinition>& carriedGroups)
{
    model.sampleBrowserPanelsJson = readText (element, ids::panels);
    // A value that is not a finite number leaves the view as it was, as a missing one does; a
    // zoom of 0 or less is 1, as the viewport setter stores it.
    if (element.hasProperty (ids::zoom))
    {
        const float zoom = readStateReal (element, ids::zoom, canvas.zoom, -canvasExtent, canvasExtent);
        canvas.zoom = zoom > 0.0f ? zoom : 1.0f;
    }
    canvas.panX = readStateReal (element, ids::panX, canvas.panX, -canvasExtent, canvasExtent);
    canvas.panY = readStateReal (element, ids::panY, canvas.panY, -canvasExtent, canvasExtent);

    for (const auto& child : element)
    {
        if (child.hasType (ids::pos))
        {
            const auto id = readText (child, "id");
            if (id.isNotEmpty())
                model.nodePositions[id] = { readFloat (child, "x"), readFloat (child, "y") };
        }
        else if (child.hasType (ids::size))
        {
            const auto id = readText (child, "id");
            const float w = readExtent (child, "w"), h = readExtent (child, "h");
            if (id.isNotEmpty() && (w > 0.0f || h > 0.0f))
                model.nodeSizes[id] = { w, h };
        }
        else if (child.hasType (ids::edge))
        {
            GraphEdge e;
            e.id = readText (child, "id");
            if (e.id.isEmpty())
                e.id = GraphModel::makeRandomEdgeId();
            e.fromId = readText (child, "fromId");
            e.fromPort = readInt (child, "fromPort", 0);
            e.toId = readText (child, "toId");
            e.toPort = readInt (child, "toPort", 0);
            e.toParamIdx = readInt (child, "toParamIdx", -1);
            e.toHandle = readText (child, "toHandle");
            if (e.fromId.isNotEmpty() && e.toId.isNotEmpty())
                model.edges.push_back (std::move (e));
        }
        else if (child.hasType (ids::modNode))
        {
            ModulationNodeRecord m;
            m.id = readText (child, "id");
            if (m.id.isEmpty())
                continue;
            m.name = readText (child, "name");
            m.enabled = readStateFlag (child, "enabled", true);
            const auto knob = child.getChildWithName (ids::knobMod);
            if (knob.isValid())
                m.settings = readKnobMod (knob);
            model.modulationNodes.push_back (std::move (m));
        }
        else if (child.hasType (ids::midiNode))
        {
            auto record = std::make_unique<MidiNodeRecord>();
            if (readMidiNode (child, model.midiNodes, *record))
                model.midiNodes.push_back (*record);
        }
        else if (child.hasType (ids::oscName))
        {
            const int o = readInt (child, "idx", -1);
            if (o >= 0 && o < numOscillators)
                model.oscNames[o] = readText (child, "name");
        }
        else if (child.hasType (ids::oscWarp))
        {
            const int o = readInt (child, "idx", -1);
            if (o >= 0 && o < numOscillators)
                model.warpCollapsed[o] = readStateFlag (child, "collapsed", true);
        }
        else if (child.hasType (ids::chainNodeName))
        {
            const int o = readInt (child, "oscIdx", -1);
            const int n = readInt (child, "nodeIdx", -1);
            if (o >= 0 && o < numOscillators && n >= 0 && n < maxChainNodes)
                model.chainNodeNames[o][n] = readText (child, "name");
        }
        else if (child.hasType (ids::groupDef))
        {
            // A project carries the few groups it uses; the first ones are read, the same ones
            // every time the state is restored.
            if (carriedGroups.size() < (size_t) maxGroupsAddedByRestore)
                carriedGroups.push_back (readGroupDef (child));
        }
        else if (child.hasType (ids::activeGroup))
        {
            ActiveGroupRecord g;
            g.id = readText (child, "id");
            if (g.id.isEmpty())
                continue;
            g.name = readText (child, "name");
            g.bx = readFloat (child, "bx");
            g.by = readFloat (child, "by");
            g.bw = readExtent (child, "bw");
            g.bh = readExtent (child, "bh");
            for (const auto& member : child)
                if (member.hasType (ids::member))
                {
                    const auto id = readText (member, "nodeId");
                    if (id.isNotEmpty())
                        g.memberNodeIds.push_back (id);
                }
            model.activeGroups.push_back (std::move (g));
        }
    }
}
} // namespace lumivarex
