/*
 * Lets the page create, delete and edit the MIDI nodes in the model's midiNodePool and read the
 * names of the MIDI inputs. Setters with a single number or flag come from one table, and a
 * template makes a handler for each row. Setters with several values or lists have their own
 * functions, which turn the page's JSON into typed records before the pool sees them. Except for
 * creation, the node functions go through nodeEdit, which takes the node's id from the arguments.
 */
#include "web/functions/MidiNodeFunctions.h"

#include "engine/SynthProcessor.h"
#include "model/GraphEditOps.h"
#include "web/JsonValues.h"
#include "web/NativeReplies.h"
#include "web/functions/PageArguments.h"

#include <algorithm>
#include <iterator>
#include <limits>
#include <utility>
#include <vector>

namespace lumivarex
{
namespace
{
using IntSetter = bool (MidiNodePool::*) (const juce::String&, int);

// The setters of one field: the page's key, read as an integer or a flag; the pool keeps the
// value within the field's range.
struct FieldSetter
{
    // The function name the page calls.
    const char* name;
    const char* key;
    // Reports a bool, which setField ignores; a refused change is therefore answered like an
    // accepted one.
    IntSetter set;
    // Chooses how the key is read. The pool setters all take an int, so a flag is passed as 1 or
    // 0.
    bool isFlag;
};

// A new row is all it takes to register another setter of this kind, since the handlers are
// generated from the table's size.
constexpr FieldSetter fieldSetters[] = {
    { "midiNodeSetTab", "tab", &MidiNodePool::setMidiNodeTab, false },
    { "midiNodeSetMode", "mode", &MidiNodePool::setMidiNodeMode, false },
    { "midiNodeSetStepCount", "stepCount", &MidiNodePool::setMidiNodeStepCount, false },
    { "midiNodeSetStepDuration", "durationTicks", &MidiNodePool::setMidiNodeStepDuration, false },
    { "midiNodeSetStepVelocity", "velocity", &MidiNodePool::setMidiNodeStepVelocity, false },
    { "midiNodeSetBpm", "bpmTimes10", &MidiNodePool::setMidiNodeBpm, false },
    { "midiNodeSetArpDirection", "direction", &MidiNodePool::setMidiNodeArpDirection, false },
    { "midiNodeSetArpReactionMode", "reactionMode", &MidiNodePool::setMidiNodeArpReactionMode, false },
    { "midiNodeSetNoteLength", "noteLengthTicks", &MidiNodePool::setMidiNodeNoteLength, false },
    { "midiNodeSetOctaveRange", "octaveRange", &MidiNodePool::setMidiNodeOctaveRange, false },
    { "midiNodeSetGatePercent", "gatePercent", &MidiNodePool::setMidiNodeGatePercent, false },
    { "midiNodeSetUpDownInclusive", "inclusive", &MidiNodePool::setMidiNodeUpDownInclusive, true },
    { "midiNodeSetZoom", "zoomTimes10", &MidiNodePool::setMidiNodeZoom, false },
    { "midiNodeSetGridDivision", "gridDivision", &MidiNodePool::setMidiNodeGridDivision, false },
    { "midiNodeSetSnapEnabled", "snapEnabled", &MidiNodePool::setMidiNodeSnapEnabled, true },
};

/** A key of a pattern note or chord slot: its own default when the element is no object or
    lacks the key. */
int readElementInt (const juce::var& element, const char* key, int fallback,
                    int lo = std::numeric_limits<int>::min(), int hi = std::numeric_limits<int>::max())
{
    // Null for anything that is not an object, such as a plain number in the list.
    const auto* object = element.getDynamicObject();
    return object != nullptr ? readIntegerArg (*object, key, fallback, lo, hi) : fallback;
}

std::vector<ArpNote> readPattern (const juce::var& notes)
{
    // Stays empty when "notes" is missing or is no array, and setPattern hands that empty list to
    // the pool as well.
    std::vector<ArpNote> pattern;
    if (const auto* array = notes.getArray())
    {
        // Notes past the table's length would be dropped by the pool anyway.
        const int count = std::min (array->size(), MidiNodeRecord::maxArpNotes);
        pattern.reserve ((size_t) count);
        for (int i = 0; i < count; ++i)
        {
            const auto& element = array->getReference (i);
            ArpNote note;
            note.pitch = (int16_t) readElementInt (element, "pitch", 0);   // a scale-degree offset, kept as given
            // The limits are those of a 16-bit unsigned number, so the cast cannot wrap: 70000
            // becomes 65535, not 4464.
            note.startTicks = (uint16_t) readElementInt (element, "startTicks", 0, 0, 65535);
            // At least 1, so no note has a length of zero.
            note.lengthTicks = (uint16_t) readElementInt (element, "lengthTicks", 24, 1, 65535);
            note.velocity = (uint8_t) readElementInt (element, "velocity", 100, 1, 127);
            pattern.push_back (note);
        }
    }
    return pattern;
}

std::vector<ChordSlot> readChordSlots (const juce::var& slots)
{
    std::vector<ChordSlot> chords;
    if (const auto* array = slots.getArray())
    {
        // Chords beyond the table's length are left out, as with the pattern notes.
        const int count = std::min (array->size(), MidiNodeRecord::maxChordSlots);
        chords.reserve ((size_t) count);
        for (int i = 0; i < count; ++i)
        {
            const auto& element = array->getReference (i);
            // An element that is no object is still added, as a default slot, so the chords after
            // it keep their positions. A list of chord, null, chord gives three slots.
            ChordSlot slot;
            if (const auto* object = element.getDynamicObject())
            {
                // The lower limit is -1 because that fallback lies outside the MIDI notes 0..127
                // and has to remain a permitted value.
                slot.learnedNote = (int16_t) readElementInt (element, "learnedNote", -1, -1, 127);
                slot.velocity = (uint8_t) readElementInt (element, "velocity", 100, 1, 127);
                if (const auto* notes = object->getProperty ("notes").getArray())
                {
                    // Keeps the loop inside the slot's fixed array; further notes of the chord are
                    // dropped.
                    const int taken = std::min (notes->size(), ChordSlot::maxNotes);
                    for (int n = 0; n < taken; ++n)
                        slot.notes[n] = (int8_t) readLimitedInt (notes->getReference (n), 0, 127);
                    // The count is set from the notes really stored, after the values are in
                    // place.
                    slot.setNoteCount (taken);
                }
            }
            chords.push_back (slot);
        }
    }
    return chords;
}

NativeReply createNode (SynthProcessor& processor, const NativeArgs&)
{
    // An empty id is how the pool says it has no room for another node.
    const auto id = processor.model().midiNodePool.createMidiNode();
    if (id.isEmpty())
        return makeErrorReply ("midi-node pool exhausted");
    return makeOkDataReply (makeJsonObject ({ { "id", id } }));
}

void deleteNode (SynthProcessor& processor, const juce::String& id, const juce::DynamicObject&)
{
    // The node has to be gone before the edges are pruned, because until then its edges still end
    // at an existing node.
    processor.model().midiNodePool.deleteMidiNode (id);
    // Edges that ended at the node are left to the general sweep.
    pruneDanglingEdges (processor.model());
}

void setScale (SynthProcessor& processor, const juce::String& id, const juce::DynamicObject& args)
{
    // Scale and root go to the pool in one call, so no state with only one of them changed arises
    // between two setters.
    processor.model().midiNodePool.setMidiNodeScale (id, readIntegerArg (args, "scaleId"), readIntegerArg (args, "keyRoot"));
}

void setLoopRange (SynthProcessor& processor, const juce::String& id, const juce::DynamicObject& args)
{
    // Both ends are passed together, so the pool can judge them as a pair.
    processor.model().midiNodePool.setMidiNodeLoopRange (id, readIntegerArg (args, "loopStartTicks"), readIntegerArg (args, "loopEndTicks"));
}

void setDevice (SynthProcessor& processor, const juce::String& id, const juce::DynamicObject& args)
{
    processor.model().midiNodePool.setMidiNodeDevice (id, readTextArg (args, "deviceName"));
}

void setPattern (SynthProcessor& processor, const juce::String& id, const juce::DynamicObject& args)
{
    // Replaces the whole pattern; there is no edit of a single note, so the page has to send the
    // complete list each time.
    processor.model().midiNodePool.setMidiNodePattern (id, readPattern (args.getProperty ("notes")));
}

void setChordSlots (SynthProcessor& processor, const juce::String& id, const juce::DynamicObject& args)
{
    processor.model().midiNodePool.setMidiNodeChordSlots (id, readChordSlots (args.getProperty ("slots")));
}

/** An id that names no node changes nothing and is still answered ok. */
NativeHandler nodeEdit (NamedEdit edit)
{
    return makeNamedEditHandler ("id", "missing id", edit);
}

// The row number is a template argument, so each row gets its own plain function with no captured
// state.
template <size_t index>
void setField (SynthProcessor& processor, const juce::String& id, const juce::DynamicObject& args)
{
    const auto& setter = fieldSetters[index];
    // Only the row's own key is read, so other arguments in the call are ignored.
    const int value = setter.isFlag ? (readFlagArg (args, setter.key) ? 1 : 0) : readIntegerArg (args, setter.key);
    (processor.model().midiNodePool.*setter.set) (id, value);
}

// The fold expression registers one handler for each index in table order; index 0 becomes
// "midiNodeSetTab".
template <size_t... index>
void addFieldSetters (NativeFunctionRegistry& table, std::index_sequence<index...>)
{
    (table.addRefreshAll (fieldSetters[index].name, true, nodeEdit (setField<index>)), ...);
}

NativeReply deviceListReply (const SynthModel& model)
{
    // With no inputs the page receives an empty "devices" array and an ok reply, not an error.
    juce::Array<juce::var> names;
    for (const auto& name : model.midiInputDeviceNames)
        names.add (name);
    return makeOkDataReply (makeJsonObject ({ { "devices", juce::var (std::move (names)) } }));
}
} // namespace

void addMidiNodeFunctions (NativeFunctionRegistry& table)
{
    // Registered without nodeEdit, since there is no id to name before the node exists.
    table.addRefreshAll ("midiNodeCreate", true, createNode);
    table.add ("midiNodeDelete", NativeWrapperKind::RefreshGraph, nodeEdit (deleteNode));

    // The 15 rows of the table give the indexes 0 to 14.
    addFieldSetters (table, std::make_index_sequence<std::size (fieldSetters)>());

    table.addRefreshAll ("midiNodeSetScale", true, nodeEdit (setScale));
    table.addRefreshAll ("midiNodeSetLoopRange", true, nodeEdit (setLoopRange));
    table.addRefreshAll ("midiNodeSetDevice", true, nodeEdit (setDevice));
    table.addRefreshAll ("midiNodeSetPattern", true, nodeEdit (setPattern));
    table.addRefreshAll ("midiNodeSetChordSlots", true, nodeEdit (setChordSlots));
}

void addMidiInputDeviceFunctions (NativeFunctionRegistry& table)
{
    // Answers from the names the model already holds and does not ask the system again.
    table.add ("midiInputDevicesList", NativeWrapperKind::Plain, [] (SynthProcessor& processor, const NativeArgs&)
    {
        return deviceListReply (processor.model());
    });
    table.add ("midiInputDevicesRefresh", NativeWrapperKind::Plain, [] (SynthProcessor& processor, const NativeArgs&)
    {
        // The refresh comes first, and the reply is then read from the same list in the model that
        // "midiInputDevicesList" uses.
        processor.model().midiNodePool.refreshMidiInputDevices();
        return deviceListReply (processor.model());
    });
}
} // namespace lumivarex
