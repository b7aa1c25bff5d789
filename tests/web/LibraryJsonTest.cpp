/*
 * Pins the JSON forms of MIDI mappings, group definitions, banks and presets, first by calling the
 * serializers directly and then through the events an open page receives. The direct tests compare
 * whole one-line texts, so key order and number format count as well as values. The event tests
 * share a fixture that opens the editor rig and drops what opening sent. Each of them changes the
 * processor's state, asks the bridge to emit, and reads the payload of the latest event.
 */
#include "support/JsonInspection.h"
#include "support/WebPageRecorder.h"
#include "web/LibraryJson.h"

#include <gtest/gtest.h>

namespace lumivarex
{
namespace
{
using test::keysOf;
using test::oneLineJson;

TEST (LibraryJson, MidiMappingForm)
{
    MidiMapping m;
    m.cc = 74;
    m.note = 60;
    m.source = MidiMapping::sourceControlChange;
    m.ch = 3;
    m.param = "flt_1_cutoff";
    // Floats are widened to double before they are written, so 0.1f shows up as 0.1000000014901161
    // in the text below.
    m.min = 0.1f;
    m.max = 0.9f;
    m.takeover = MidiMapping::takeoverScale;
    m.sinkKind = MidiMapping::sinkFloat;
    m.optionCount = 0;
    m.currentIndex = 0;
    EXPECT_EQ (oneLineJson (serializeMidiMapping (m)),
               "{\"ccNumber\": 74, \"noteNumber\": 60, \"source\": \"CC\", \"channel\": 3, \"parameterId\": \"flt_1_cutoff\", "
               "\"minValue\": 0.1000000014901161, \"maxValue\": 0.8999999761581421, \"takeoverMode\": 2, \"sinkKind\": \"Float\", "
               "\"optionCount\": 0, \"currentIndex\": 0}");

    // "source" and "sinkKind" by their stored numbers.
    const struct { int source, sinkKind; const char* sourceText; const char* sinkText; } cases[] {
        { 0, 0, "CC", "Float" }, { 1, 1, "Note", "Select" }, { 2, 2, "Note", "Float" }, { -1, -1, "Note", "Float" },
    };
    // Only source 0 reads as CC and only sinkKind 1 as Select; the other numbers tried, -1 and 2
    // among them, give Note and Float.
    for (const auto& c : cases)
    {
        m.source = c.source;
        m.sinkKind = c.sinkKind;
        const auto json = serializeMidiMapping (m);
        EXPECT_EQ (json["source"].toString(), c.sourceText) << c.source;
        EXPECT_EQ (json["sinkKind"].toString(), c.sinkText) << c.sinkKind;
    }
}

TEST (LibraryJson, GroupBankAndPresetForms)
{
    GroupDefinition group;
    group.id = "groupdef-00112233445566778899aabbccddeeff";
    group.name = "Lead stack";
    group.boundsW = 320.5f;
    group.boundsH = 1.1f;
    group.members.resize (3);
    group.edges.resize (2);
    EXPECT_EQ (oneLineJson (serializeGroupDefinition (group)),
               "{\"id\": \"groupdef-00112233445566778899aabbccddeeff\", \"name\": \"Lead stack\", \"boundsW\": 320.5, "
               "\"boundsH\": 1.100000023841858, \"memberCount\": 3, \"edgeCount\": 2}");

    // The id is too large for 32 bits, so a serializer that went through int would change it.
    EXPECT_EQ (oneLineJson (serializeBank ({ 5000000000LL, "Pads" })), "{\"id\": 5000000000, \"name\": \"Pads\"}");

    PresetInfo preset;
    preset.id = 12;
    preset.bankId = -1;
    preset.name = "Glass";
    preset.author = "Ana";
    preset.category = "Keys";
    preset.filePath = "/presets/Glass.lpreset";
    preset.plugin = "synthesizer";
    // A preset without tags sends an empty array, not null, and a bankId of -1 goes out as it is.
    EXPECT_EQ (oneLineJson (serializePreset (preset)),
               "{\"id\": 12, \"bankId\": -1, \"name\": \"Glass\", \"author\": \"Ana\", \"category\": \"Keys\", "
               "\"filePath\": \"/presets/Glass.lpreset\", \"plugin\": \"synthesizer\", \"tags\": []}");
    preset.tags = { "warm", "bell" };
    EXPECT_EQ (oneLineJson (serializePreset (preset)["tags"]), "[\"warm\", \"bell\"]");
}

class LibraryEvents : public ::testing::Test
{
protected:
    test::WebEditorRig rig;

    void SetUp() override
    {
        rig.open();
        rig.page.clear();
    }

    // Takes the latest event of that name, or gives a void var if none was sent since the recorder
    // was last cleared.
    juce::var lastPayload (const juce::String& event)
    {
        const auto events = rig.page.events (event);
        return events.empty() ? juce::var() : events.back().payload;
    }
};

TEST_F (LibraryEvents, PresetsEventListsBanksByNameAndThisKindsPresets)
{
    auto* database = rig.processor->getPresetLibrary().getPresetDatabase();
    ASSERT_NE (database, nullptr);
    // Banks and presets are created against the alphabet, Zeta before Alpha and Warm Pad before
    // Bright Lead, so the sorted lists below can't come from insertion order.
    const auto zeta = database->createBank ("Zeta");
    database->createBank ("Alpha");
    ASSERT_TRUE (database->savePreset (*rig.processor, "Warm Pad", "Ana", "Pads", { "warm" }, "synthesizer", zeta));
    ASSERT_TRUE (database->savePreset (*rig.processor, "Bright Lead", "Ben", "Leads", {}, "synthesizer", zeta));
    // Above the largest signed 32-bit value, 2147483647, so the id has to travel as 64 bits to
    // come out unchanged.
    rig.processor->model().currentPresetId = 4000000000LL;

    rig.bridge().emitPresetsState();
    const auto payload = lastPayload ("state/presets");
    EXPECT_EQ (keysOf (payload), juce::StringArray ({ "banks", "presets", "currentBankId", "currentPresetId" }));

    juce::StringArray bankNames, presetNames;
    for (const auto& bank : *payload["banks"].getArray())
    {
        EXPECT_EQ (keysOf (bank), juce::StringArray ({ "id", "name" }));
        bankNames.add (bank["name"]);
    }
    for (const auto& preset : *payload["presets"].getArray())
        presetNames.add (preset["name"]);
    // Factory is there without the test having created it.
    EXPECT_EQ (bankNames, juce::StringArray ({ "Alpha", "Factory", "Zeta" }));
    EXPECT_EQ (presetNames, juce::StringArray ({ "Bright Lead", "Warm Pad" }));
    EXPECT_EQ ((juce::int64) payload["presets"][1]["bankId"], zeta);
    EXPECT_EQ (oneLineJson (payload["currentBankId"]), "0");
    EXPECT_EQ (oneLineJson (payload["currentPresetId"]), "4000000000");
}

TEST_F (LibraryEvents, MidiLearnEventCarriesArmedIdMappingsAndSelectIndices)
{
    // Mappings are fed in as a saved state tree, which lets the test set optionCount and
    // currentIndex directly.
    juce::ValueTree mappings (MidiMappingManager::stateType);
    const struct { int cc; const char* param; int sinkKind; int currentIndex; } rows[] {
        { 20, "osc_1_shapeTab", MidiMapping::sinkSelect, 3 },
        { 21, "amp_level", MidiMapping::sinkFloat, 0 },
    };
    for (const auto& row : rows)
    {
        juce::ValueTree child ("Mapping");
        child.setProperty ("cc", row.cc, nullptr);
        child.setProperty ("param", row.param, nullptr);
        child.setProperty ("sinkKind", row.sinkKind, nullptr);
        child.setProperty ("optionCount", 6, nullptr);
        child.setProperty ("currentIndex", row.currentIndex, nullptr);
        mappings.appendChild (child, nullptr);
    }
    rig.processor->engine().midiMappings.readState (mappings);
    rig.processor->engine().midiMappings.armLearn ("flt_1_cutoff");

    rig.bridge().emitMidiLearnState();
    const auto payload = lastPayload ("state/midiLearn");
    EXPECT_EQ (keysOf (payload), juce::StringArray ({ "armedParamId", "mappings", "selectIndices" }));
    EXPECT_EQ (payload["armedParamId"].toString(), "flt_1_cutoff");
    ASSERT_EQ (payload["mappings"].size(), 2);
    EXPECT_EQ (payload["mappings"][0]["parameterId"].toString(), "osc_1_shapeTab");
    EXPECT_EQ (payload["mappings"][0]["sinkKind"].toString(), "Select");
    EXPECT_EQ (payload["mappings"][1]["ccNumber"].toString(), "21");
    // Only the select mapping has an index entry. amp_level carries a currentIndex of 0 too, but
    // it is a float sink and stays out.
    EXPECT_EQ (oneLineJson (payload["selectIndices"]), "{\"osc_1_shapeTab\": 3}");

    rig.processor->engine().midiMappings.disarmLearn();
    rig.processor->engine().midiMappings.clearAll();
    rig.bridge().emitMidiLearnState();
    // With nothing armed or mapped all three keys stay: an empty string, an empty array and an
    // empty object.
    EXPECT_EQ (oneLineJson (lastPayload ("state/midiLearn")), "{\"armedParamId\": \"\", \"mappings\": [], \"selectIndices\": {}}");
}
} // namespace
} // namespace lumivarex
