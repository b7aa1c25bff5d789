/*
 * Checks the JSON that serializeGraph builds from a processor's model, comparing key order, number
 * formatting and nesting as well as values. The fixture builds a processor with an emptied graph
 * for each test; fillGraph then writes known records straight into the model, and the tests
 * compare the serialised result with literal text. Two forms are covered: the event form in
 * detail, and the initial-state form mainly by its differences from the event form. The expected
 * literals depend on the exact values in fillGraph, so the two must change together.
 */
#include "engine/SynthProcessor.h"
#include "support/JsonInspection.h"
#include "support/TestEnvironment.h"
#include "web/GraphJson.h"

#include <gtest/gtest.h>

namespace lumivarex
{
namespace
{
using test::keysOf;
using test::oneLineJson;

// Order matters: the tests compare this list with keysOf as a whole, so moving a key in the
// serialiser fails them even when the content is the same.
const juce::StringArray eventKeys { "nodePositions", "nodeSizes", "edges", "viewport", "windowSize", "modulationNodes", "midiNodes",
                                    "oscNames", "warpCollapsed", "chainNodeNames", "groupDefinitions", "activeGroups" };
// The same twelve keys as eventKeys, with viewport and windowSize moved from after edges to the
// end.
const juce::StringArray initialStateKeys { "nodePositions", "nodeSizes", "edges", "modulationNodes", "midiNodes", "oscNames",
                                           "warpCollapsed", "chainNodeNames", "groupDefinitions", "activeGroups", "viewport", "windowSize" };

class GraphJson : public ::testing::Test
{
protected:
    std::unique_ptr<SynthProcessor> processor;

    void SetUp() override
    {
        // Must be set before the processor is constructed on the next line; it goes out of scope
        // when SetUp returns.
        test::ScopedEnvironment blank ("LUMIVAREX_BLANK_INIT", "1");
        processor = std::make_unique<SynthProcessor>();
        // Both stores are emptied because the tests expect [] for an empty graph and look up their
        // own records at index 0.
        processor->model().graphModel.clear();
        processor->model().groupLibrary.clearGroupLibrary();
    }

    // Gives every byte a different value, so a swapped or dropped byte shows in the text. Starting
    // at 0xf0, sixteen bytes run from f0 to ff; a higher start would wrap past 255 to 00.
    NodeUuid countingUuid (int first)
    {
        NodeUuid id;
        for (int i = 0; i < NodeUuid::numBytes; ++i)
            id.bytes[i] = (uint8_t) (first + i);
        return id;
    }

    // One of everything the canvas shows.
    void fillGraph()
    {
        auto& model = processor->model().graphModel;
        // 10.5 and -20 are exact in binary, so they print short. The 1.1f below is not, and prints
        // as 1.100000023841858 once widened to double.
        model.setNodePosition ("osc-0", 10.5f, -20.0f);
        model.setNodeSize ("chain-0-1", 200.0f, 1.1f);
        // The empty last field makes the toHandle key disappear from this edge's JSON; the second
        // edge, with "p3", keeps it.
        model.addEdge ({ "e1", "osc-0", 0, "chain-0-0", 0, -1, "" });
        model.addEdge ({ "e2", "mod-000102030405060708090a0b0c0d0e0f", 0, "chain-0-0", 0, 3, "p3" });

        ModulationNodeRecord mod;
        mod.id = "mod-000102030405060708090a0b0c0d0e0f";
        mod.name = "Wobble";
        // The node's flag and its settings' flag are opposite on purpose, so reading one in place
        // of the other fails the test.
        mod.enabled = false;
        mod.settings.enabled = true;
        mod.settings.bpm = 90.0f;
        model.modulationNodes.push_back (mod);

        MidiNodeRecord midi;
        midi.id = countingUuid (0xf0);
        midi.slotIndex = 2;
        midi.bpmTimes10 = 1305;
        midi.setDeviceFilter ("Übersicht Keys");
        midi.setArpNoteCount (3);
        // Each field moves with i or stays fixed in its own way: i = 2 gives pitch 62, start 192,
        // length 48 and velocity 102.
        for (int i = 0; i < 3; ++i)
            midi.arpNotes[i] = { (int16_t) (60 + i), (uint16_t) (96 * i), 48, (uint8_t) (100 + i) };
        // Slot 0 is left untouched, so it serialises with its defaults: learnedNote -1, velocity
        // 100 and no notes.
        midi.setChordSlotCount (2);
        midi.chordSlots[1].learnedNote = 48;
        midi.chordSlots[1].velocity = 90;
        midi.chordSlots[1].setNoteCount (3);
        midi.chordSlots[1].notes[0] = 60;
        midi.chordSlots[1].notes[1] = 64;
        midi.chordSlots[1].notes[2] = 67;
        model.midiNodes.push_back (midi);

        model.setOscName (1, "Bass");
        // Collapsed is the default, so only false can show that the value was written.
        model.setWarpCollapsed (2, false);
        // Oscillator 3, node 63 is the last of its 64 names, which catches a list cut short.
        model.setChainNodeName (3, 63, "Last");
        model.activeGroups.push_back ({ "group-1", "Placed", { "osc-0", "chain-0-0" }, 1.5f, 2.5f, 300.0f, 150.0f });

        processor->model().groupLibrary.createGroupDefinition ("Stack", 320.0f, 1.1f, std::vector<GroupMemberDef> (2), std::vector<GroupEdgeDef> (1));

        processor->model().canvas.zoom = 1.1f;
        processor->model().canvas.panX = -5.0f;
        processor->model().canvas.panY = 1.25f;
        processor->model().canvas.winW = 1200;
        processor->model().canvas.winH = 700;
    }
};

TEST_F (GraphJson, AnEmptyGraphHasEveryChainNodeName)
{
    const auto graph = serializeGraph (*processor, GraphJsonForm::event);
    EXPECT_EQ (keysOf (graph), eventKeys);
    for (const auto* key : { "nodePositions", "nodeSizes" })
        EXPECT_EQ (oneLineJson (graph[key]), "{}") << key;
    for (const auto* key : { "edges", "modulationNodes", "midiNodes", "groupDefinitions", "activeGroups" })
        EXPECT_EQ (oneLineJson (graph[key]), "[]") << key;
    // SetUp leaves the canvas alone, so these are its starting values.
    EXPECT_EQ (oneLineJson (graph["viewport"]), "{\"zoom\": 1.0, \"panX\": 0.0, \"panY\": 0.0}");
    EXPECT_EQ (oneLineJson (graph["windowSize"]), "{\"w\": 1000, \"h\": 560}");
    EXPECT_EQ (oneLineJson (graph["oscNames"]), "[\"\", \"\", \"\", \"\", \"\", \"\", \"\", \"\"]");
    EXPECT_EQ (oneLineJson (graph["warpCollapsed"]), "[true, true, true, true, true, true, true, true]");

    const auto& names = graph["chainNodeNames"];
    ASSERT_EQ (names.size(), 8);
    for (int osc = 0; osc < 8; ++osc)
    {
        // Asserted before the inner loop, because the loop indexes 64 entries.
        ASSERT_EQ (names[osc].size(), 64) << osc;
        // The isString check is needed because a missing entry is a void var, whose toString is
        // also empty.
        for (int node = 0; node < 64; ++node)
            EXPECT_TRUE (names[osc][node].isString() && names[osc][node].toString().isEmpty());
    }
}

TEST_F (GraphJson, AFilledGraphInTheEventForm)
{
    fillGraph();
    const auto graph = serializeGraph (*processor, GraphJsonForm::event);
    EXPECT_EQ (keysOf (graph), eventKeys);

    // Whole JSON texts are compared, so key order and the difference between 200.0 and 200 count
    // too.
    const std::vector<std::pair<const char*, juce::String>> expected {
        { "nodePositions", "{\"osc-0\": {\"x\": 10.5, \"y\": -20.0}}" },
        { "nodeSizes", "{\"chain-0-1\": {\"w\": 200.0, \"h\": 1.100000023841858}}" },
        { "edges", "[{\"id\": \"e1\", \"fromId\": \"osc-0\", \"fromPort\": 0, \"toId\": \"chain-0-0\", \"toPort\": 0, \"toParamIdx\": -1}, "
                   "{\"id\": \"e2\", \"fromId\": \"mod-000102030405060708090a0b0c0d0e0f\", \"fromPort\": 0, \"toId\": \"chain-0-0\", "
                   "\"toPort\": 0, \"toParamIdx\": 3, \"toHandle\": \"p3\"}]" },
        { "viewport", "{\"zoom\": 1.100000023841858, \"panX\": -5.0, \"panY\": 1.25}" },
        { "windowSize", "{\"w\": 1200, \"h\": 700}" },
        { "oscNames", "[\"\", \"Bass\", \"\", \"\", \"\", \"\", \"\", \"\"]" },
        { "warpCollapsed", "[true, true, false, true, true, true, true, true]" },
        { "activeGroups", "[{\"id\": \"group-1\", \"name\": \"Placed\", \"bx\": 1.5, \"by\": 2.5, \"bw\": 300.0, \"bh\": 150.0, "
                          "\"memberNodeIds\": [\"osc-0\", \"chain-0-0\"]}]" },
    };
    for (const auto& [key, json] : expected)
        EXPECT_EQ (oneLineJson (graph[key]), json) << key;

    EXPECT_EQ (graph["chainNodeNames"][3][63].toString(), "Last");

    const auto mod = graph["modulationNodes"][0];
    EXPECT_EQ (keysOf (mod), juce::StringArray ({ "id", "name", "enabled", "curve" }));
    EXPECT_EQ (mod["id"].toString(), "mod-000102030405060708090a0b0c0d0e0f");
    EXPECT_EQ (mod["name"].toString(), "Wobble");
    EXPECT_EQ (oneLineJson (mod["enabled"]), "false");
    // The curve object is filled from the record's settings, hence true here beside the node's own
    // false.
    EXPECT_EQ (oneLineJson (mod["curve"]["enabled"]), "true");
    EXPECT_EQ (oneLineJson (mod["curve"]["bpm"]), "90.0");

    const auto group = graph["groupDefinitions"][0];
    EXPECT_EQ (keysOf (group), juce::StringArray ({ "id", "name", "memberCount", "edgeCount" }));
    // The id is generated when the definition is created, so only its prefix can be checked.
    EXPECT_TRUE (group["id"].toString().startsWith ("groupdef-"));
    EXPECT_EQ (group["name"].toString(), "Stack");
    EXPECT_EQ ((int) group["memberCount"], 2);
    EXPECT_EQ ((int) group["edgeCount"], 1);
}

TEST_F (GraphJson, MidiNodes)
{
    fillGraph();
    // Copying the var keeps its reference-counted object alive after the temporary graph is gone.
    const auto midi = serializeGraph (*processor, GraphJsonForm::event)["midiNodes"][0];
    EXPECT_EQ (keysOf (midi),
               juce::StringArray::fromTokens ("id slotIndex activeTab mode scaleId keyRoot bpmTimes10 stepCount stepDurationTicks stepVelocity "
                                              "loopStartTicks loopEndTicks arpDirection arpReactionMode noteLengthTicks octaveRange gatePercent "
                                              "upDownInclusive zoomTimes10 gridDivision snapEnabled enabled deviceFilter notes chordSlots",
                                              " ", ""));
    EXPECT_EQ (midi["id"].toString(), "midi-f0f1f2f3f4f5f6f7f8f9fafbfcfdfeff");
    EXPECT_EQ ((int) midi["slotIndex"], 2);
    EXPECT_EQ ((int) midi["bpmTimes10"], 1305);
    // fillGraph never sets this, so it is the record's default.
    EXPECT_EQ ((int) midi["loopEndTicks"], 1536);
    // fromUTF8 is required since a juce::String built from a plain char pointer expects ASCII.
    EXPECT_EQ (midi["deviceFilter"].toString(), juce::String::fromUTF8 ("Übersicht Keys"));
    EXPECT_EQ (oneLineJson (midi["notes"]),
               "[{\"pitch\": 60, \"startTicks\": 0, \"lengthTicks\": 48, \"velocity\": 100}, "
               "{\"pitch\": 61, \"startTicks\": 96, \"lengthTicks\": 48, \"velocity\": 101}, "
               "{\"pitch\": 62, \"startTicks\": 192, \"lengthTicks\": 48, \"velocity\": 102}]");
    EXPECT_EQ (oneLineJson (midi["chordSlots"]),
               "[{\"learnedNote\": -1, \"velocity\": 100, \"notes\": []}, {\"learnedNote\": 48, \"velocity\": 90, \"notes\": [60, 64, 67]}]");

    // A device filter that fills the record: the whole stored text and no more.
    auto& record = processor->model().graphModel.midiNodes[0];
    // Each é takes two UTF-8 bytes, so 80 bytes go in and 31 whole characters, 62 bytes, come
    // back; the cut never splits a character.
    record.setDeviceFilter (juce::String::repeatedString (juce::String::fromUTF8 ("é"), 40).toRawUTF8());
    record.setArpNoteCount (0);
    record.setChordSlotCount (0);
    const auto full = serializeGraph (*processor, GraphJsonForm::event)["midiNodes"][0];
    EXPECT_EQ (full["deviceFilter"].toString(), juce::String::repeatedString (juce::String::fromUTF8 ("é"), 31));
    EXPECT_EQ (oneLineJson (full["notes"]), "[]");
    EXPECT_EQ (oneLineJson (full["chordSlots"]), "[]");
}

TEST_F (GraphJson, TheInitialStateFormPutsTheViewLastAndGivesGroupBounds)
{
    fillGraph();
    const auto event = serializeGraph (*processor, GraphJsonForm::event);
    const auto initial = serializeGraph (*processor, GraphJsonForm::initialState);
    EXPECT_EQ (keysOf (initial), initialStateKeys);

    EXPECT_EQ (keysOf (initial["groupDefinitions"][0]), juce::StringArray ({ "id", "name", "boundsW", "boundsH", "memberCount", "edgeCount" }));
    EXPECT_EQ (oneLineJson (initial["groupDefinitions"][0]["boundsH"]), "1.100000023841858");
    // Compared as text because var equality on objects tests identity, not content.
    // groupDefinitions is skipped since only this form carries the bounds.
    for (const auto& key : initialStateKeys)
        if (key != "groupDefinitions")
            EXPECT_EQ (oneLineJson (initial[juce::Identifier (key)]), oneLineJson (event[juce::Identifier (key)])) << key;
}
} // namespace
} // namespace lumivarex
