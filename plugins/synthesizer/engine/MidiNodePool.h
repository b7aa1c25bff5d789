#pragma once

#include "engine/MidiNodeEngine.h"
#include "graph/GraphModel.h"
#include "graph/MidiNodeRecord.h"

#include <juce_core/juce_core.h>

#include <functional>
#include <vector>

namespace lumivarex
{
/** The message-thread side of the MIDI nodes: creates and deletes them in the 15 pool slots,
    finds them by id ("midi-" and 32 lower-case hexadecimal digits), keeps every setting within
    its range and publishes each change to the MIDI node engine. The records live in the graph
    model's `midiNodes`. Message thread; every change holds the given edit lock, which a state
    restore on another thread holds while it replaces the graph model. */
class MidiNodePool
{
public:
    static constexpr int numSlots = MidiNodeEngine::numSlots;

    MidiNodePool (GraphModel& graph, MidiNodeEngine& engine, juce::StringArray& deviceNames,
                  std::function<void()> compileMidiRouting, juce::CriticalSection* editLock = nullptr);

    /** Index in `midiNodes`, or -1. */
    int findMidiNodeIndex (const juce::String& id) const;
    /** Lowest slot no node uses, or -1 when all 15 are taken. */
    int findFreeMidiNodeSlot() const;

    /** A new sequencer node in "Major"; its id, or empty text when the pool is full. */
    juce::String createMidiNode();
    /** Frees the node's slot (its notes end), removes its outgoing edges, its canvas place
        and its record. An id that names no node does nothing. */
    void deleteMidiNode (const juce::String& id);

    /** Gives the engine every record again after `midiNodes` was replaced (state restore):
        all 15 slots are released first. */
    void publishAllMidiNodes();

    // Setters: false when the id names no node.
    bool setMidiNodeTab (const juce::String& id, int tab);
    bool setMidiNodeMode (const juce::String& id, int mode);
    bool setMidiNodeScale (const juce::String& id, int scaleId, int keyRoot);
    bool setMidiNodeBpm (const juce::String& id, int bpmTimes10);
    bool setMidiNodeStepCount (const juce::String& id, int count);
    bool setMidiNodeStepDuration (const juce::String& id, int ticks);
    bool setMidiNodeStepVelocity (const juce::String& id, int velocity);
    bool setMidiNodeArpDirection (const juce::String& id, int direction);
    bool setMidiNodeArpReactionMode (const juce::String& id, int reactionMode);
    bool setMidiNodeNoteLength (const juce::String& id, int ticks);
    bool setMidiNodeOctaveRange (const juce::String& id, int octaves);
    bool setMidiNodeGatePercent (const juce::String& id, int percent);
    bool setMidiNodeUpDownInclusive (const juce::String& id, int inclusive);
    bool setMidiNodeLoopRange (const juce::String& id, int startTicks, int endTicks);
    bool setMidiNodeZoom (const juce::String& id, int zoomTimes10);
    bool setMidiNodeGridDivision (const juce::String& id, int division);
    bool setMidiNodeSnapEnabled (const juce::String& id, int enabled);
    bool setMidiNodeDevice (const juce::String& id, const juce::String& deviceName);
    bool setMidiNodePattern (const juce::String& id, const std::vector<ArpNote>& notes);
    bool setMidiNodeChordSlots (const juce::String& id, const std::vector<ChordSlot>& slots);

    /** Replaces the device-name list by the system's MIDI inputs. */
    void refreshMidiInputDevices();
    juce::StringArray getMidiInputDeviceNames() const { return devices; }

private:
    GraphModel& graph;
    MidiNodeEngine& engine;
    juce::StringArray& devices;
    std::function<void()> compileMidiRouting;
    juce::CriticalSection ownLock;
    juce::CriticalSection& editLock;

    void publish (const MidiNodeRecord& record);

    template <typename Edit>
    bool edit (const juce::String& id, Edit&& change)
    {
        const juce::ScopedLock lock (editLock);
        const int index = findMidiNodeIndex (id);
        if (index < 0)
            return false;
        auto& record = graph.midiNodes[(size_t) index];
        change (record);
        publish (record);
        return true;
    }
};
} // namespace lumivarex
