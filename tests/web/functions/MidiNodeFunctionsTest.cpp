// The MIDI node functions as the page calls them: the pool of 15, what each setter stores, what
// "state/graph" shows, and that what is stored plays without harm.

#include "support/FunctionPage.h"
#include "support/JsonInspection.h"
#include "support/SignalAnalysis.h"
#include "web/functions/NativeFunctionTable.h"

#include <juce_audio_devices/juce_audio_devices.h>

#include <gtest/gtest.h>

#include <functional>

namespace lumivarex
{
namespace
{
using namespace test;

// Creates MIDI nodes through the page's functions, changes them and reads the result back from the
// model, from the "state/graph" event or from rendered audio. MidiNodePage carries that round
// trip: create returns the id the page is given, set sends a function call for that id, and record
// looks the node up again in the graph model. The id is thus the link between the steps, and a
// node must exist before set or record is of use. The tests of ranges and defaults compare stored
// fields after such a round trip, while one test wires a node to an oscillator and listens.
struct MidiNodePage : FunctionPage
{
    // A refused call is reported as a failure but does not stop the test, because the fatal ASSERT
    // macros cannot be used in a function that returns a value.
    juce::String create()
    {
        const auto reply = call ("midiNodeCreate", NativeArgs {});
        EXPECT_TRUE (isOkReply (reply)) << oneLineJson (reply);
        return at (reply, "data.id").toString();
    }

    // Returns a reference to the element in the model's own list. Creating or deleting nodes
    // changes that list, so look the record up again afterwards instead of keeping the reference.
    const MidiNodeRecord& record (const juce::String& id) const
    {
        const int index = processor->model().midiNodePool.findMidiNodeIndex (id);
        EXPECT_GE (index, 0) << id;
        // An unknown id gives -1, which the check above reports. The lookup then falls back to the
        // first node instead of turning -1 into a huge index, so the list must hold at least one
        // node.
        return processor->model().graphModel.midiNodes[(size_t) juce::jmax (0, index)];
    }

    /** Calls `function` on the node with the keys of `keysJson` added to its id. */
    juce::var set (const juce::String& function, const juce::String& id, const juce::String& keysJson)
    {
        // The text must parse to a JSON object, as the id is added to it. "{}" sends the id alone,
        // which is how the tests leave out a key, and an "id" within the text would be
        // overwritten.
        auto args = juce::JSON::parse (keysJson);
        args.getDynamicObject()->setProperty ("id", id);
        return call (function, NativeArgs { args });
    }
};

// Two summaries are equal when the same ids stand in the same order with equal slots, step counts
// and grid divisions.
juce::String midiNodesSummary (const SynthProcessor& p)
{
    juce::String text;
    for (const auto& r : p.model().graphModel.midiNodes)
        text << r.id.toHexString() << " " << r.slotIndex << " " << (int) r.stepCount << " " << (int) r.gridDivision << "\n";
    return text;
}

//==============================================================================
TEST (MidiNodeFunctions, NamesAreRegisteredWithTheirWrapperKinds)
{
    // These functions must refresh the whole page state, graph included. Deleting refreshes the
    // graph only, and the device functions refresh nothing, hence the separate checks at the end.
    const char* setters[] = { "midiNodeSetTab", "midiNodeSetMode", "midiNodeSetStepCount", "midiNodeSetStepDuration",
                              "midiNodeSetStepVelocity", "midiNodeSetBpm", "midiNodeSetArpDirection",
                              "midiNodeSetArpReactionMode", "midiNodeSetNoteLength", "midiNodeSetOctaveRange",
                              "midiNodeSetGatePercent", "midiNodeSetUpDownInclusive", "midiNodeSetZoom",
                              "midiNodeSetGridDivision", "midiNodeSetSnapEnabled", "midiNodeSetScale",
                              "midiNodeSetLoopRange", "midiNodeSetDevice", "midiNodeSetPattern",
                              "midiNodeSetChordSlots", "midiNodeCreate" };
    // The table can be filled and searched without a processor or a page.
    NativeFunctionRegistry table;
    addNativeFunctions (table);
    for (const auto* name : setters)
    {
        const auto* entry = table.find (name);
        // Stops here when the name is unknown, since the lines below use the pointer.
        ASSERT_NE (entry, nullptr) << name;
        EXPECT_EQ (entry->kind, NativeWrapperKind::RefreshAll) << name;
        EXPECT_TRUE (entry->includeGraph) << name;
    }
    EXPECT_EQ (table.find ("midiNodeDelete")->kind, NativeWrapperKind::RefreshGraph);
    EXPECT_EQ (table.find ("midiInputDevicesList")->kind, NativeWrapperKind::Plain);
    EXPECT_EQ (table.find ("midiInputDevicesRefresh")->kind, NativeWrapperKind::Plain);
}

TEST (MidiNodeFunctions, RefusedCallsAnswerTheirErrorAndChangeNothing)
{
    MidiNodePage page;
    const auto id = page.create();
    const auto before = midiNodesSummary (*page);
    // Cuts off the five characters of "midi-" and changes the case of the rest only. Ids are
    // matched with their case, so this one must find no node.
    const juce::String upperCase = "midi-" + id.substring (5).toUpperCase();
    struct Case
    {
        const char* function;
        NativeArgs args;
        const char* error;   // "" for {ok: true}
    };
    // The argument object is checked before the id: no argument and a bare number both give
    // "missing args", while an object with no id or an empty one gives "missing id".
    const Case cases[] {
        { "midiNodeSetStepCount", {}, "missing args" },
        { "midiNodeSetPattern", NativeArgs { 4 }, "missing args" },
        { "midiNodeDelete", {}, "missing args" },
        { "midiNodeSetStepCount", NativeArgs { juce::JSON::parse (R"({"stepCount": 3})") }, "missing id" },
        { "midiNodeDelete", NativeArgs { juce::JSON::parse (R"({"id": ""})") }, "missing id" },
        // An id that names no node is no error.
        { "midiNodeSetGridDivision", NativeArgs { juce::JSON::parse (R"({"id": ")" + upperCase + R"(", "gridDivision": 2})") }, "" },
        { "midiNodeDelete", NativeArgs { juce::JSON::parse (R"({"id": ")" + upperCase + R"("})") }, "" },
        { "midiNodeSetStepCount", NativeArgs { juce::JSON::parse (R"({"id": "midi-0", "stepCount": 3})") }, "" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.function) + " " + oneLineJson (c.args));
        const auto reply = page.call (c.function, c.args);
        EXPECT_EQ (replyError (reply), c.error);
        EXPECT_EQ (isOkReply (reply), juce::String (c.error).isEmpty());
    }
    // Compared once after all rows, so a change made by any of them shows here.
    EXPECT_EQ (midiNodesSummary (*page), before);
}

TEST (MidiNodeFunctions, SettersStoreTheirValuesWithinTheFieldsRanges)
{
    MidiNodePage page;
    const auto id = page.create();
    using Field = std::function<int (const MidiNodeRecord&)>;
    // The reader turns its field into an int, so that fields of different types fit in one table.
    struct Case
    {
        const char* function;
        const char* keys;
        Field field;
        int expected;
    };
    // A tab outside the range falls back to 0, so 5 becomes 0, unlike most other fields here,
    // where the value goes to the nearest end: mode 9 becomes 3.
    const Field tab = [] (const MidiNodeRecord& r) { return (int) r.activeTab; };
    // Only certain divisions are stored, so 12 becomes 8 and not 12, while 0 and 100 end at 1 and
    // 32.
    const Field grid = [] (const MidiNodeRecord& r) { return (int) r.gridDivision; };
    // The key root wraps around the 12 notes of the octave instead of stopping at an end: -1
    // becomes 11 and 13 becomes 1. The scale beside it is limited, 300 to 127.
    const Field keyRoot = [] (const MidiNodeRecord& r) { return (int) r.keyRoot; };
    const Field scale = [] (const MidiNodeRecord& r) { return (int) r.scaleId; };
    // The loop stays within 1536 ticks and is at least one tick long. The start is limited first,
    // 2000 to 1535, and the end is then kept above it: 0 becomes 1536 for that start, and 50
    // becomes 101 for a start of 100.
    const Field loopStart = [] (const MidiNodeRecord& r) { return (int) r.loopStartTicks; };
    const Field loopEnd = [] (const MidiNodeRecord& r) { return (int) r.loopEndTicks; };
    // All rows work on the same node, in order, so each finds the values left by those before it.
    // A missing key is read as 0 and then limited like any other value, which makes the step count
    // 1 for "{}". Fractions are cut off: 1405.9 is stored as 1405. Functions that store two fields
    // have a row for each.
    const Case cases[] {
        { "midiNodeSetTab", R"({"tab": 5})", tab, 0 },
        { "midiNodeSetTab", R"({"tab": 2})", tab, 2 },
        { "midiNodeSetTab", R"({"tab": "1"})", tab, 1 },   // text is read as its number
        { "midiNodeSetMode", R"({"mode": 9})", [] (const MidiNodeRecord& r) { return (int) r.mode; }, 3 },
        { "midiNodeSetStepCount", "{}", [] (const MidiNodeRecord& r) { return (int) r.stepCount; }, 1 },
        { "midiNodeSetStepCount", R"({"stepCount": 40})", [] (const MidiNodeRecord& r) { return (int) r.stepCount; }, 16 },
        { "midiNodeSetStepDuration", R"({"durationTicks": 70000})", [] (const MidiNodeRecord& r) { return (int) r.stepDurationTicks; }, 65535 },
        { "midiNodeSetStepVelocity", R"({"velocity": 0})", [] (const MidiNodeRecord& r) { return (int) r.stepVelocity; }, 1 },
        { "midiNodeSetBpm", R"({"bpmTimes10": -5})", [] (const MidiNodeRecord& r) { return (int) r.bpmTimes10; }, 0 },
        { "midiNodeSetBpm", R"({"bpmTimes10": 1405.9})", [] (const MidiNodeRecord& r) { return (int) r.bpmTimes10; }, 1405 },
        { "midiNodeSetArpDirection", R"({"direction": 6})", [] (const MidiNodeRecord& r) { return (int) r.arpDirection; }, 5 },
        { "midiNodeSetArpReactionMode", R"({"reactionMode": -1})", [] (const MidiNodeRecord& r) { return (int) r.arpReactionMode; }, 0 },
        { "midiNodeSetArpReactionMode", R"({"reactionMode": 4})", [] (const MidiNodeRecord& r) { return (int) r.arpReactionMode; }, 3 },
        { "midiNodeSetNoteLength", R"({"noteLengthTicks": 96})", [] (const MidiNodeRecord& r) { return (int) r.noteLengthTicks; }, 96 },
        { "midiNodeSetOctaveRange", R"({"octaveRange": 9})", [] (const MidiNodeRecord& r) { return (int) r.octaveRange; }, 3 },
        { "midiNodeSetGatePercent", R"({"gatePercent": 101})", [] (const MidiNodeRecord& r) { return (int) r.gatePercent; }, 100 },
        { "midiNodeSetUpDownInclusive", R"({"inclusive": 0})", [] (const MidiNodeRecord& r) { return (int) r.upDownInclusive; }, 0 },
        { "midiNodeSetUpDownInclusive", R"({"inclusive": 2})", [] (const MidiNodeRecord& r) { return (int) r.upDownInclusive; }, 1 },
        { "midiNodeSetZoom", R"({"zoomTimes10": 5})", [] (const MidiNodeRecord& r) { return (int) r.zoomTimes10; }, 10 },
        { "midiNodeSetSnapEnabled", "{}", [] (const MidiNodeRecord& r) { return (int) r.snapEnabled; }, 0 },
        { "midiNodeSetGridDivision", R"({"gridDivision": 12})", grid, 8 },
        { "midiNodeSetGridDivision", R"({"gridDivision": 0})", grid, 1 },
        { "midiNodeSetGridDivision", R"({"gridDivision": 100})", grid, 32 },
        { "midiNodeSetGridDivision", R"({"gridDivision": 2})", grid, 2 },
        { "midiNodeSetScale", R"({"keyRoot": -1, "scaleId": 300})", keyRoot, 11 },
        { "midiNodeSetScale", R"({"keyRoot": -1, "scaleId": 300})", scale, 127 },
        { "midiNodeSetScale", R"({"keyRoot": 13})", keyRoot, 1 },
        { "midiNodeSetScale", R"({"keyRoot": 13})", scale, 0 },
        { "midiNodeSetLoopRange", R"({"loopStartTicks": 2000, "loopEndTicks": 0})", loopStart, 1535 },
        { "midiNodeSetLoopRange", R"({"loopStartTicks": 2000, "loopEndTicks": 0})", loopEnd, 1536 },
        { "midiNodeSetLoopRange", R"({"loopStartTicks": 100, "loopEndTicks": 50})", loopEnd, 101 },
        { "midiNodeSetLoopRange", R"({"loopStartTicks": 100, "loopEndTicks": 5000})", loopEnd, 1536 },
        { "midiNodeSetLoopRange", "{}", loopStart, 0 },
        { "midiNodeSetLoopRange", "{}", loopEnd, 1 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.function) + " " + c.keys);
        EXPECT_TRUE (isOkReply (page.set (c.function, id, c.keys)));
        EXPECT_EQ (c.field (page.record (id)), c.expected);
    }

    // The page learns the stored values from the refresh that follows.
    page.set ("midiNodeSetGridDivision", id, R"({"gridDivision": 12})");
    const auto nodes = at (page.lastGraphEvent(), "midiNodes");
    ASSERT_EQ (nodes.size(), 1);
    EXPECT_EQ (at (nodes, "0.id").toString(), id);
    EXPECT_EQ ((int) at (nodes, "0.gridDivision"), 8);
    // Left by the last row of the table, whose empty range was stored as 0 to 1. A loop range row
    // added after it would change this value.
    EXPECT_EQ ((int) at (nodes, "0.loopEndTicks"), 1);
}

TEST (MidiNodeFunctions, TheSixteenthNodeFindsThePoolFullAndAFreedSlotIsReused)
{
    MidiNodePage page;
    juce::StringArray ids;
    // Slots are given out from 0 upwards, so ids[n] sits in slot n, which the checks below rely
    // on.
    for (int i = 0; i < 15; ++i)
        ids.add (page.create());
    EXPECT_EQ (page->model().graphModel.midiNodes.size(), 15u);

    const auto refused = page.call ("midiNodeCreate", NativeArgs {});
    EXPECT_EQ (replyError (refused), "midi-node pool exhausted");
    // The refused call must not have added a record.
    EXPECT_EQ (page->model().graphModel.midiNodes.size(), 15u);

    ASSERT_EQ (page.record (ids[3]).slotIndex, 3);
    EXPECT_TRUE (isOkReply (page.set ("midiNodeDelete", ids[3], "{}")));
    EXPECT_EQ (page->model().midiNodePool.findMidiNodeIndex (ids[3]), -1);
    EXPECT_EQ (page.record (ids[4]).slotIndex, 4);   // the others keep their slots
    const auto again = page.create();
    // The slot is used again but the id is not, so a call still naming the deleted node cannot
    // reach the one that took its place.
    EXPECT_NE (again, ids[3]);
    EXPECT_EQ (page.record (again).slotIndex, 3);
}

TEST (MidiNodeFunctions, DeletingANodeLeavesNoEdgeNamingIt)
{
    MidiNodePage page;
    const auto id = page.create();
    const auto other = page.create();
    // The node is put at both ends, twice as source and once as target, so that a search of only
    // one side would leave an edge behind.
    page.edge (id, "osc-0");
    page.edge (other, id);
    page.edge (id, "osc-1");
    // Clears the refreshes caused by creating and connecting, so that the count below shows one
    // graph event for the whole deletion, however many edges went with it.
    page.page.clear();
    EXPECT_TRUE (isOkReply (page.set ("midiNodeDelete", id, "{}")));
    for (const auto& e : page->model().graphModel.edges)
    {
        EXPECT_NE (e.fromId, id);
        EXPECT_NE (e.toId, id);
    }
    EXPECT_EQ (page.page.events ("state/graph").size(), 1u);
    EXPECT_EQ (at (page.lastGraphEvent(), "midiNodes").size(), 1);
}

TEST (MidiNodeFunctions, PatternKeepsTheFirst128NotesWithTheirDefaults)
{
    MidiNodePage page;
    const auto id = page.create();
    juce::Array<juce::var> notes;
    notes.add (juce::JSON::parse (R"({"pitch": 300, "startTicks": 70000, "velocity": 0})"));
    notes.add (juce::JSON::parse (R"({"pitch": -3, "lengthTicks": 0, "velocity": 200})"));
    notes.add ("not a note");
    // Each of these notes has its own index as its pitch, so the pitch at place 127 shows whether
    // the first 128 were kept in order.
    for (int i = 3; i < 200; ++i)
        notes.add (juce::JSON::parse ("{\"pitch\": " + juce::String (i) + "}"));
    auto args = juce::JSON::parse ("{}");
    args.getDynamicObject()->setProperty ("notes", notes);
    EXPECT_TRUE (isOkReply (page.set ("midiNodeSetPattern", id, juce::JSON::toString (args))));

    const auto& r = page.record (id);
    ASSERT_EQ (r.arpNoteCount, 128);
    // Pitch is stored as given, even outside 0..127, while the other fields are limited: start
    // 70000 to 65535, velocity 0 to 1 and 200 to 127, length 0 to 1. A length that is not given
    // becomes 24.
    EXPECT_EQ (r.arpNotes[0].pitch, 300);
    EXPECT_EQ (r.arpNotes[0].startTicks, 65535);
    EXPECT_EQ (r.arpNotes[0].lengthTicks, 24);
    EXPECT_EQ (r.arpNotes[0].velocity, 1);
    EXPECT_EQ (r.arpNotes[1].pitch, -3);
    EXPECT_EQ (r.arpNotes[1].lengthTicks, 1);
    EXPECT_EQ (r.arpNotes[1].velocity, 127);
    // An entry that is not an object still takes its place, with pitch 0, length 24 and velocity
    // 100. Skipping it would shift all later notes by one.
    EXPECT_EQ (r.arpNotes[2].pitch, 0);
    EXPECT_EQ (r.arpNotes[2].lengthTicks, 24);
    EXPECT_EQ (r.arpNotes[2].velocity, 100);
    EXPECT_EQ (r.arpNotes[127].pitch, 127);

    // Without "notes" the pattern is empty.
    page.set ("midiNodeSetPattern", id, "{}");
    EXPECT_EQ (page.record (id).arpNoteCount, 0);
}

TEST (MidiNodeFunctions, PatternNotesFarOutsideTheKeyboardPlayWithoutHarm)
{
    MidiNodePage page;
    const auto id = page.create();
    // Connects the node to an oscillator, so that what it plays can be heard in the output.
    page.call ("graphAddEdge", R"({"fromId": ")" + id + R"(", "toId": "osc-0"})");
    page.set ("midiNodeSetMode", id, R"({"mode": 2})");
    // The loop is just long enough for the four notes below, which start at ticks 0, 6, 12 and 18,
    // so every pass meets all the extreme pitches.
    page.set ("midiNodeSetLoopRange", id, R"({"loopStartTicks": 0, "loopEndTicks": 24})");
    page.set ("midiNodeSetPattern", id, R"({"notes": [{"pitch": 300, "lengthTicks": 6}, {"pitch": -300, "startTicks": 6},
                                                       {"pitch": 32767, "startTicks": 12}, {"pitch": 0, "startTicks": 18}]})");
    std::vector<float> out;
    // The note is never released, so it stays held through all the blocks that follow.
    page.render (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100), &out);
    for (int i = 0; i < 200; ++i)
        page.render (&out);
    const auto check = checkSamples (out);
    EXPECT_TRUE (check.allFinite());
    // The in-range degree sounds: the node did run.
    EXPECT_GT (rms (out), 0.01);
}

TEST (MidiNodeFunctions, ChordSlotsKeepEightNotesAndEmptyTheRest)
{
    MidiNodePage page;
    const auto id = page.create();
    // The first slot has every value at fault: learned note 200 is stored as 127, velocity 0 as 1,
    // and of its ten notes eight are kept, the last of them limited from 300 to 127.
    page.set ("midiNodeSetChordSlots", id,
              R"({"slots": [{"learnedNote": 200, "velocity": 0, "notes": [1, 2, 3, 4, 5, 6, 7, 300, 9, 10]}, 7,
                            {"notes": "none"}]})");
    const auto& r = page.record (id);
    ASSERT_EQ (r.chordSlotCount, 3);
    EXPECT_EQ (r.chordSlots[0].learnedNote, 127);
    EXPECT_EQ (r.chordSlots[0].velocity, 1);
    EXPECT_EQ (r.chordSlots[0].noteCount, 8);
    EXPECT_EQ (r.chordSlots[0].notes[7], 127);
    // A bare number and a slot whose notes are not a list still count as slots, which is why the
    // count is 3. Both hold the defaults: no learned note, shown as -1, no notes, and velocity
    // 100.
    for (int s : { 1, 2 })
    {
        EXPECT_EQ (r.chordSlots[s].learnedNote, -1);
        EXPECT_EQ (r.chordSlots[s].noteCount, 0);
        EXPECT_EQ (r.chordSlots[s].velocity, 100);
    }

    page.set ("midiNodeSetChordSlots", id, R"({"slots": [{"learnedNote": 60, "notes": [60, 64]}]})");
    EXPECT_EQ (page.record (id).chordSlotCount, 1);
    EXPECT_EQ (page.record (id).chordSlots[1].noteCount, 0);   // the earlier second slot is emptied
    EXPECT_EQ (page.record (id).chordSlots[0].noteCount, 2);

    page.set ("midiNodeSetChordSlots", id, "{}");
    EXPECT_EQ (page.record (id).chordSlotCount, 0);
    // Looks at the whole array and not just the slots in use, because slots beyond the count must
    // be reset too.
    for (const auto& slot : page.record (id).chordSlots)
        EXPECT_EQ (slot.learnedNote, -1);
}

TEST (MidiNodeFunctions, DeviceFilterKeepsAtMost63Bytes)
{
    MidiNodePage page;
    const auto id = page.create();
    // 100 plain ASCII characters, one byte each, so the first 63 characters are also the first 63
    // bytes.
    const juce::String longName = juce::String::repeatedString ("abcdefghij", 10);
    page.set ("midiNodeSetDevice", id, R"({"deviceName": ")" + longName + R"("})");
    EXPECT_EQ (juce::String (page.record (id).deviceFilter), longName.substring (0, 63));
    // The last of the 64 bytes is kept for the terminating zero, without which reading the name as
    // text would run past the field.
    EXPECT_EQ (page.record (id).deviceFilter[63], 0);
    EXPECT_EQ (at (page.lastGraphEvent(), "midiNodes.0.deviceFilter").toString(), longName.substring (0, 63));

    page.set ("midiNodeSetDevice", id, "{}");
    EXPECT_EQ (juce::String (page.record (id).deviceFilter), "");
}

TEST (MidiNodeFunctions, InputDeviceListIsEmptyUntilRefreshedThenTheSystemsInputs)
{
    MidiNodePage page;
    // The list function only returns what the last refresh found and does not look for devices
    // itself, so it is empty on a new page whatever is connected.
    EXPECT_EQ (oneLineJson (page.call ("midiInputDevicesList", NativeArgs {})), R"({"ok": true, "data": {"devices": []}})");

    juce::StringArray expected;
    // Asks JUCE directly, so the test also holds on a machine with no MIDI inputs, where both
    // lists are empty. The names must come back in the same order.
    for (const auto& device : juce::MidiInput::getAvailableDevices())
        expected.add (device.name);
    const auto refreshed = page.call ("midiInputDevicesRefresh", NativeArgs {});
    ASSERT_TRUE (isOkReply (refreshed));
    juce::StringArray answered;
    for (const auto& name : *at (refreshed, "data.devices").getArray())
        answered.add (name.toString());
    EXPECT_EQ (answered, expected);
    // After the refresh both functions give the same answer, which shows that the result was kept.
    EXPECT_EQ (oneLineJson (page.call ("midiInputDevicesList", NativeArgs {})), oneLineJson (refreshed));
}
} // namespace
} // namespace lumivarex
