/*
 * Changes the MIDI node records held in the graph model and hands the results to the engine's
 * slots. A setter passes a small lambda to edit, which takes the lock, looks the id up, lets the
 * lambda force the value into range, and then publishes the whole record, so the engine receives
 * complete records rather than single fields. A record's slotIndex ties it to its engine slot; it
 * is picked at creation and no setter changes it. Creating and deleting also run the routing
 * callback, which the setters do not.
 */
#include "engine/MidiNodePool.h"

#include "graph/NodeIds.h"

#include <juce_audio_devices/juce_audio_devices.h>

#include <algorithm>
#include <cstring>

namespace lumivarex
{
namespace
{
// 1 for values <= 0, else at most `top`.
int atLeastOne (int value, int top) noexcept { return value <= 0 ? 1 : std::min (value, top); }
} // namespace

// Without a lock from the caller the pool locks its own, so the other methods can lock editLock
// without a null check.
MidiNodePool::MidiNodePool (GraphModel& g, MidiNodeEngine& e, juce::StringArray& deviceNames,
                            std::function<void()> compile, juce::CriticalSection* lock)
    : graph (g), engine (e), devices (deviceNames), compileMidiRouting (std::move (compile)),
      editLock (lock != nullptr ? *lock : ownLock)
{
}

// Takes no lock itself: the index is only good while the caller holds editLock, since a restore
// may replace the list.
int MidiNodePool::findMidiNodeIndex (const juce::String& id) const
{
    if (! id.startsWith (midiNodeIdPrefix))
        return -1;
    // The text after the prefix is compared exactly, so upper-case digits or a shortened id find
    // nothing.
    const auto digits = id.substring ((int) std::strlen (midiNodeIdPrefix));
    for (size_t i = 0; i < graph.midiNodes.size(); ++i)
        if (graph.midiNodes[i].id.toHexString() == digits)
            return (int) i;
    return -1;
}

int MidiNodePool::findFreeMidiNodeSlot() const
{
    for (int slot = 0; slot < numSlots; ++slot)
    {
        const bool taken = std::any_of (graph.midiNodes.begin(), graph.midiNodes.end(),
                                        [slot] (const MidiNodeRecord& r) { return r.slotIndex == slot; });
        if (! taken)
            return slot;
    }
    return -1;
}

// A record whose slotIndex is outside 0..14 stays in the graph but never reaches the engine from
// here.
void MidiNodePool::publish (const MidiNodeRecord& record)
{
    if (record.slotIndex >= 0 && record.slotIndex < numSlots)
        engine.setSlotConfig (record.slotIndex, &record);
}

juce::String MidiNodePool::createMidiNode()
{
    // One lock spans the slot search and the push_back, so two creations cannot pick the same
    // slot.
    const juce::ScopedLock lock (editLock);
    const int slot = findFreeMidiNodeSlot();
    if (slot < 0)
        return {};

    MidiNodeRecord record;
    record.slotIndex = slot;
    record.activeTab = 1;
    record.scaleId = 1;
    graph.midiNodes.push_back (record);
    publish (record);
    // Runs after the record is in the list, so the callback can find the new node. The lock is
    // still held here; juce::CriticalSection is re-entrant, so the callback may take it again on
    // this thread.
    if (compileMidiRouting)
        compileMidiRouting();
    return juce::String (midiNodeIdPrefix) + record.id.toHexString();
}

void MidiNodePool::deleteMidiNode (const juce::String& id)
{
    const juce::ScopedLock lock (editLock);
    const int index = findMidiNodeIndex (id);
    if (index < 0)
        return;

    // The slot number has to be read before the erase below removes the record that holds it.
    const int slot = graph.midiNodes[(size_t) index].slotIndex;
    if (slot >= 0 && slot < numSlots)
        engine.setSlotConfig (slot, nullptr);

    auto& edges = graph.edges;
    edges.erase (std::remove_if (edges.begin(), edges.end(), [&id] (const GraphEdge& e) { return e.fromId == id; }), edges.end());
    graph.removeNodePosition (id);
    graph.setNodeSize (id, 0.0f, 0.0f);
    graph.midiNodes.erase (graph.midiNodes.begin() + index);

    if (compileMidiRouting)
        compileMidiRouting();
}

void MidiNodePool::publishAllMidiNodes()
{
    const juce::ScopedLock lock (editLock);
    // Releasing first stops slots that no record in the new list uses. A slot released and
    // refilled before the next audio block is still noticed, because the engine counts releases.
    for (int slot = 0; slot < numSlots; ++slot)
        engine.setSlotConfig (slot, nullptr);
    for (const auto& record : graph.midiNodes)
        publish (record);
}

bool MidiNodePool::setMidiNodeTab (const juce::String& id, int tab)
{
    return edit (id, [tab] (MidiNodeRecord& r) { r.activeTab = tab == 1 || tab == 2 ? (uint8_t) tab : 0; });
}

bool MidiNodePool::setMidiNodeMode (const juce::String& id, int mode)
{
    // The sequencer plays 0 as an arpeggio of the held notes, 1 as scale steps, 2 as the stored
    // pattern and 3 as an arpeggio over octaves.
    return edit (id, [mode] (MidiNodeRecord& r) { r.mode = (uint8_t) std::clamp (mode, 0, 3); });
}

bool MidiNodePool::setMidiNodeScale (const juce::String& id, int scaleId, int keyRoot)
{
    return edit (id, [=] (MidiNodeRecord& r)
    {
        r.scaleId = (uint8_t) std::clamp (scaleId, 0, 127);
        // The remainder of a negative number is negative in C++, hence the second step: -1 gives
        // -1, then 11, and 11 stays 11; 14 gives 2.
        r.keyRoot = (uint8_t) (((keyRoot % 12) + 12) % 12);
    });
}

bool MidiNodePool::setMidiNodeBpm (const juce::String& id, int bpmTimes10)
{
    // 0 is kept as a value of its own: the sequencer then follows the host tempo. 1255 means 125.5
    // BPM.
    return edit (id, [bpmTimes10] (MidiNodeRecord& r) { r.bpmTimes10 = (uint16_t) std::clamp (bpmTimes10, 0, 65535); });
}

bool MidiNodePool::setMidiNodeStepCount (const juce::String& id, int count)
{
    return edit (id, [count] (MidiNodeRecord& r) { r.stepCount = (uint8_t) atLeastOne (count, 16); });
}

bool MidiNodePool::setMidiNodeStepDuration (const juce::String& id, int ticks)
{
    return edit (id, [ticks] (MidiNodeRecord& r) { r.stepDurationTicks = (uint16_t) atLeastOne (ticks, 65535); });
}

bool MidiNodePool::setMidiNodeStepVelocity (const juce::String& id, int velocity)
{
    // The floor is 1 because a MIDI note-on with velocity 0 counts as a note-off.
    return edit (id, [velocity] (MidiNodeRecord& r) { r.stepVelocity = (uint8_t) atLeastOne (velocity, 127); });
}

bool MidiNodePool::setMidiNodeArpDirection (const juce::String& id, int direction)
{
    return edit (id, [direction] (MidiNodeRecord& r) { r.arpDirection = (uint8_t) std::clamp (direction, 0, 5); });
}

bool MidiNodePool::setMidiNodeArpReactionMode (const juce::String& id, int reactionMode)
{
    return edit (id, [reactionMode] (MidiNodeRecord& r) { r.arpReactionMode = (uint8_t) std::clamp (reactionMode, 0, 3); });
}

bool MidiNodePool::setMidiNodeNoteLength (const juce::String& id, int ticks)
{
    // 0 is allowed and makes the sequencer derive the length from the step instead.
    return edit (id, [ticks] (MidiNodeRecord& r) { r.noteLengthTicks = (uint16_t) std::clamp (ticks, 0, 65535); });
}

bool MidiNodePool::setMidiNodeOctaveRange (const juce::String& id, int octaves)
{
    return edit (id, [octaves] (MidiNodeRecord& r) { r.octaveRange = (uint8_t) atLeastOne (octaves, 3); });
}

bool MidiNodePool::setMidiNodeGatePercent (const juce::String& id, int percent)
{
    return edit (id, [percent] (MidiNodeRecord& r) { r.gatePercent = (uint8_t) atLeastOne (percent, 100); });
}

bool MidiNodePool::setMidiNodeUpDownInclusive (const juce::String& id, int inclusive)
{
    return edit (id, [inclusive] (MidiNodeRecord& r) { r.upDownInclusive = inclusive != 0; });
}

bool MidiNodePool::setMidiNodeLoopRange (const juce::String& id, int startTicks, int endTicks)
{
    return edit (id, [=] (MidiNodeRecord& r)
    {
        // The start stops at 1535 so that one tick still fits before 1536. The loop is never
        // empty: start 100 with end 50 becomes 100..101, and start 2000 becomes 1535..1536.
        const int start = std::clamp (startTicks, 0, 1535);
        r.loopStartTicks = (uint16_t) start;
        r.loopEndTicks = (uint16_t) (endTicks < start + 1 ? start + 1 : std::min (endTicks, 1536));
    });
}

bool MidiNodePool::setMidiNodeZoom (const juce::String& id, int zoomTimes10)
{
    return edit (id, [zoomTimes10] (MidiNodeRecord& r) { r.zoomTimes10 = (uint16_t) std::clamp (zoomTimes10, 10, 80); });
}

bool MidiNodePool::setMidiNodeGridDivision (const juce::String& id, int division)
{
    return edit (id, [division] (MidiNodeRecord& r)
    {
        // Finds the largest power of two not above the division, within 1..32: 12 gives 8, 100
        // gives 32, and 0 or less gives 1.
        int grid = 1;
        while (grid * 2 <= std::min (division, 32))
            grid *= 2;
        r.gridDivision = (uint8_t) grid;
    });
}

bool MidiNodePool::setMidiNodeSnapEnabled (const juce::String& id, int enabled)
{
    return edit (id, [enabled] (MidiNodeRecord& r) { r.snapEnabled = enabled != 0; });
}

bool MidiNodePool::setMidiNodeDevice (const juce::String& id, const juce::String& deviceName)
{
    // Capturing by reference is enough, as edit runs the lambda before it returns.
    return edit (id, [&deviceName] (MidiNodeRecord& r) { r.setDeviceFilter (deviceName.toRawUTF8()); });
}

bool MidiNodePool::setMidiNodePattern (const juce::String& id, const std::vector<ArpNote>& notes)
{
    return edit (id, [&notes] (MidiNodeRecord& r)
    {
        const int count = std::min ((int) notes.size(), MidiNodeRecord::maxArpNotes);
        // Notes beyond maxArpNotes are dropped. Entries past the new count keep their old
        // contents, so readers must go by the count.
        std::copy (notes.begin(), notes.begin() + count, r.arpNotes);
        r.setArpNoteCount (count);
    });
}

bool MidiNodePool::setMidiNodeChordSlots (const juce::String& id, const std::vector<ChordSlot>& slots)
{
    return edit (id, [&slots] (MidiNodeRecord& r)
    {
        const int count = std::min ((int) slots.size(), MidiNodeRecord::maxChordSlots);
        std::copy (slots.begin(), slots.begin() + count, r.chordSlots);
        // Unlike the pattern above, unused slots are set back to defaults, so no old chord remains
        // behind the count.
        for (int i = count; i < MidiNodeRecord::maxChordSlots; ++i)
            r.chordSlots[i] = ChordSlot {};
        r.setChordSlotCount (count);
    });
}

void MidiNodePool::refreshMidiInputDevices()
{
    // The names are collected in a local list first, so the shared list changes in a single
    // assignment; this method does not take editLock.
    juce::StringArray names;
    for (const auto& device : juce::MidiInput::getAvailableDevices())
        names.add (device.name);
    devices = names;
}
} // namespace lumivarex
