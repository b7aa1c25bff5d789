#include "model/ChainEditing.h"
#include "library/FactoryPresets.h"
#include "library/PresetTestSupport.h"
#include "library/SessionFiles.h"
#include "samples/PresetSidecars.h"
#include "support/JsonInspection.h"
#include "support/LibraryPage.h"
#include "support/SignalAnalysis.h"
#include "web/JsonValues.h"

#include <gtest/gtest.h>

#include <map>

namespace lumivarex::test
{
namespace
{
NativeArgs argsOf (std::initializer_list<std::pair<const char*, juce::var>> properties)
{
    return NativeArgs { makeJsonObject (properties) };
}

int64_t lastSessionPresetId()
{
    return (juce::int64) juce::JSON::parse (lastSessionPath().loadFileAsString()).getProperty ("presetId", 0);
}

juce::var tagList (std::initializer_list<const char*> tags)
{
    juce::Array<juce::var> list;
    for (const auto* tag : tags)
        list.add (juce::String (tag));
    return list;
}

class PresetFunctions : public ::testing::Test
{
protected:
    LibraryPage page;

    SynthProcessor& synth() { return *page.processor; }

    juce::var reply (const juce::String& name, const NativeArgs& args) { return page.call (name, args); }

    juce::var data (const juce::String& name, const NativeArgs& args)
    {
        const auto r = reply (name, args);
        EXPECT_TRUE (isOkReply (r)) << name << " answered " << oneLineJson (r);
        return r.getProperty ("data", {});
    }

    int64_t idIn (const juce::var& d, const char* key) { return (juce::int64) d.getProperty (key, -1); }

    int64_t save (const juce::String& name, int64_t bankId = 0)
    {
        return idIn (data ("presetSave", argsOf ({ { "name", name }, { "bankId", (juce::int64) bankId } })), "presetId");
    }

    int64_t createBank (const juce::String& name)
    {
        return idIn (data ("bankCreate", argsOf ({ { "name", name } })), "bankId");
    }

    // The presets the page lists, by id.
    juce::var listed (int64_t id)
    {
        const auto list = data ("presetList", {}).getProperty ("presets", {});
        for (const auto& preset : *list.getArray())
            if ((juce::int64) preset.getProperty ("id", 0) == id)
                return preset;
        return {};
    }

    juce::var listedBanks() { return data ("presetList", {}).getProperty ("banks", {}); }

    float level() { return synth().parameters.getParameter ("osc_1_level")->getValue(); }
    void setLevel (float normalised) { synth().parameters.getParameter ("osc_1_level")->setValueNotifyingHost (normalised); }

    juce::File rackRoot() { return synth().model().sampleRackBank.getImportRoot(); }
    juce::File instrumentRoot() { return synth().model().sampleInstrumentBank.getImportRoot(); }
};

// Save, load and overwrite through the page: the current preset follows each, in the last-session
// file and in "state/presets", and the file holds what was saved.
TEST_F (PresetFunctions, SaveLoadAndOverwriteMakeThePresetCurrent)
{
    setLevel (0.3f);
    const auto saved = data ("presetSave", argsOf ({ { "name", "Lead" }, { "author", "Ann" }, { "category", "Bass" },
                                                     { "tags", tagList ({ "warm", "wide" }) } }));
    const auto id = idIn (saved, "presetId");
    ASSERT_GT (id, 0);
    EXPECT_EQ (id, queryInt ("SELECT id FROM presets WHERE name = 'Lead'"));
    EXPECT_EQ (synth().model().currentPresetId, id);
    EXPECT_EQ (lastSessionPresetId(), id);
    EXPECT_EQ ((juce::int64) page.lastEvent ("state/presets").getProperty ("currentPresetId", 0), id);
    EXPECT_EQ (metadataOf (presetFile ("Lead"), "author").toString(), "Ann");
    EXPECT_EQ (metadataOf (presetFile ("Lead"), "category").toString(), "Bass");
    EXPECT_EQ (metadataOf (presetFile ("Lead"), "tags").toString(), "warm wide");
    EXPECT_EQ (rackRoot(), sampleRackSidecarPath (presetFile ("Lead")));
    EXPECT_EQ (instrumentRoot(), sampleInstrumentSidecarPath (presetFile ("Lead")));

    setLevel (0.9f);
    synth().model().setCurrentPresetId (-1);
    EXPECT_TRUE (isOkReply (reply ("presetLoad", argsOf ({ { "presetId", (juce::int64) id } }))));
    EXPECT_NEAR (level(), 0.3f, 1.0e-6f);
    EXPECT_EQ (synth().model().currentPresetId, id);

    setLevel (0.5f);
    synth().model().setCurrentPresetId (-1);
    EXPECT_TRUE (isOkReply (reply ("presetSaveOverwrite", argsOf ({ { "presetId", (juce::int64) id } }))));
    EXPECT_EQ (synth().model().currentPresetId, id);
    EXPECT_EQ (lastSessionPresetId(), id);
    setLevel (0.1f);
    EXPECT_TRUE (isOkReply (reply ("presetLoad", argsOf ({ { "presetId", (juce::int64) id } }))));
    EXPECT_NEAR (level(), 0.5f, 1.0e-6f);
    EXPECT_EQ (metadataOf (presetFile ("Lead"), "author").toString(), "Ann") << "overwrite keeps the metadata";
}

// The names a function gives a preset when the page gives none: never one a preset has, so a name
// nobody typed replaces nothing. An empty or blank name is refused (ErrorTexts), never the hidden
// file ".lpreset".
TEST_F (PresetFunctions, DefaultNames)
{
    struct Case
    {
        const char* function;
        const char* args;
        const char* name;
    };
    const Case cases[] {
        { "presetSave", "{}", "Untitled" },
        { "presetSave", R"({"name": null})", "Untitled 2" },
        { "presetSave", "{}", "Untitled 3" },
        { "presetSave", R"({"name": "  Pad  "})", "Pad" },
        { "presetNew", "{}", "New Preset" },
        { "presetNew", R"({"name": null})", "New Preset 2" },
        { "presetNew", R"({"name": "Fresh "})", "Fresh" },
    };

    std::map<int64_t, juce::String> made;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.function) + " " + c.args);
        const auto id = idIn (page.data (c.function, c.args), "presetId");
        ASSERT_GT (id, 0);
        EXPECT_EQ (made.count (id), 0u) << "a name nobody typed replaced " << made[id];
        made[id] = c.name;
        EXPECT_EQ (listed (id).getProperty ("name", {}).toString(), c.name);
        EXPECT_TRUE (presetFile (c.name).existsAsFile());
    }
    EXPECT_FALSE (synthFolder().getChildFile (".lpreset").exists());
    EXPECT_EQ (synthFolder().findChildFiles (juce::File::findFiles, false, ".*").size(), 0) << "no hidden file";
}

// Every error text of the preset and bank functions, and the calls that succeed although nothing
// matched.
TEST_F (PresetFunctions, ErrorTexts)
{
    const auto lead = save ("Lead");
    const auto keys = createBank ("Keys");
    createBank ("Pads");
    ASSERT_GT (lead, 0);
    ASSERT_GT (keys, 0);
    const auto leadId = juce::String (lead);
    const auto keysId = juce::String (keys);
    const auto factoryId = juce::String (queryInt ("SELECT id FROM banks WHERE name = 'Factory'"));

    struct Case
    {
        const char* function;
        juce::String args;
        const char* error;   // "" for ok
    };
    const Case cases[] {
        { "presetLoad", R"({"presetId": 999999})", "preset not found" },
        { "presetLoad", R"({"presetId": "Lead"})", "preset not found" },
        { "presetLoad", "{}", "preset not found" },
        { "presetSaveOverwrite", R"({"presetId": 999999})", "overwrite failed" },
        { "presetDuplicate", R"({"presetId": 999999})", "duplicate failed" },
        { "presetRename", R"({"presetId": )" + leadId + R"(, "newName": "   "})", "empty name" },
        { "presetRename", R"({"presetId": )" + leadId + "}", "empty name" },
        { "presetRename", R"({"presetId": 999999, "newName": "Other"})", "rename failed" },
        // An empty or blank name is refused with why, never saved as a name the synthesizer puts in.
        { "presetSave", R"({"name": ""})", "empty name" },
        { "presetSave", R"({"name": "   "})", "empty name" },
        { "presetNew", R"({"name": " "})", "empty name" },
        { "presetDuplicate", R"({"presetId": )" + leadId + R"(, "name": "  "})", "empty name" },
        { "bankCreate", R"({"name": ""})", "empty name" },
        { "bankCreate", R"({"name": " \t "})", "empty name" },
        { "bankCreate", R"({"name": "Keys"})", "name is taken: a bank named \"Keys\" exists" },
        { "bankCreate", R"({"name": " Keys "})", "name is taken: a bank named \"Keys\" exists" },
        { "bankCreate", R"({"name": "Factory"})", "name is taken: \"Factory\" is the bank of the factory presets" },
        { "bankRename", R"({"bankId": )" + keysId + R"(, "newName": "  "})", "empty name" },
        { "bankRename", R"({"bankId": )" + keysId + R"(, "newName": " Pads "})", "name is taken: a bank named \"Pads\" exists" },
        { "bankRename", R"({"bankId": )" + keysId + R"(, "newName": "Keys"})", "" },
        { "presetDelete", R"({"presetId": 999999})", "" },
        { "bankDelete", R"({"bankId": 999999})", "" },
        { "bankRename", R"({"bankId": 999999, "newName": "Zed"})", "" },
        // The factory presets' bank stays as it came, as they do.
        { "bankRename", R"({"bankId": )" + factoryId + R"(, "newName": "Mine"})", "the Factory bank cannot be renamed" },
        { "bankDelete", R"({"bankId": )" + factoryId + "}", "the Factory bank cannot be deleted" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.function) + " " + c.args);
        const auto r = page.call (c.function, c.args);
        EXPECT_EQ (replyError (r), c.error);
        EXPECT_EQ (isOkReply (r), juce::String (c.error).isEmpty());
    }

    EXPECT_TRUE (presetFile ("Lead").existsAsFile()) << "nothing refused touched the preset";
    EXPECT_EQ (queryText ("SELECT name FROM banks WHERE id = " + keysId), "Keys");
    EXPECT_EQ (queryText ("SELECT name FROM banks WHERE id = " + factoryId), "Factory");
    EXPECT_EQ (queryInt ("SELECT count(*) FROM banks WHERE name = '' OR name = ' \t '"), 0) << "a bank without a name";

    // A preset whose file was removed by hand is listed as such; what needs the file says so.
    ASSERT_TRUE (presetFile ("Lead").deleteFile());
    const auto missing = "the file of \"Lead\" is missing: " + presetFile ("Lead").getFullPathName();
    EXPECT_TRUE ((bool) listed (lead).getProperty ("fileMissing", false)) << oneLineJson (listed (lead));
    EXPECT_EQ (replyError (page.call ("presetLoad", R"({"presetId": )" + leadId + "}")), "preset load failed: " + missing);
    EXPECT_EQ (replyError (page.call ("presetDuplicate", R"({"presetId": )" + leadId + "}")), "duplicate failed: " + missing);
    EXPECT_EQ (replyError (page.call ("presetRename", R"({"presetId": )" + leadId + R"(, "newName": "Led"})")), "rename failed: " + missing);
    EXPECT_EQ (listed (lead).getProperty ("name", {}).toString(), "Lead");
    // Deleting it takes the row away; a preset whose file is there is listed without the mark.
    EXPECT_TRUE (isOkReply (page.call ("presetDelete", R"({"presetId": )" + leadId + "}")));
    EXPECT_TRUE (listed (lead).isVoid());
    EXPECT_FALSE (listed (save ("Lead")).hasProperty ("fileMissing"));
}

// "Save as" a name a preset of another bank has replaces that preset where it is: it keeps its
// id and its bank, and the bank shown gets nothing.
TEST_F (PresetFunctions, SavingOverAPresetOfAnotherBankKeepsItInItsBank)
{
    const auto pads = createBank ("Pads"), mine = createBank ("Mine");
    setLevel (0.2f);
    const auto shared = save ("Shared", pads);
    ASSERT_GT (shared, 0);
    setLevel (0.7f);
    EXPECT_EQ (save ("Shared", mine), shared);
    EXPECT_EQ ((int64_t) (juce::int64) listed (shared).getProperty ("bankId", 0), pads);
    EXPECT_EQ (queryInt ("SELECT count(*) FROM presets WHERE bank_id = " + juce::String (mine)), 0);
    setLevel (0.1f);
    EXPECT_TRUE (isOkReply (reply ("presetLoad", argsOf ({ { "presetId", (juce::int64) shared } }))));
    EXPECT_NEAR (level(), 0.7f, 1.0e-6f) << "the save replaced the preset's sound";
    // A new name goes into the bank asked for.
    EXPECT_EQ ((int64_t) (juce::int64) listed (save ("Mine Only", mine)).getProperty ("bankId", 0), mine);
}

// Tags reach the library with the preset: saved, imported, loaded from a file someone edited, kept
// when the preset is overwritten or copied, and gone with it.
TEST_F (PresetFunctions, TagsReachTheLibraryThroughSaveImportAndLoad)
{
    const auto tagsOf = [this] (int64_t id) { return oneLineJson (listed (id).getProperty ("tags", {})); };
    const auto rows = [] (int64_t id) { return queryText ("SELECT group_concat(tag, ' ') FROM preset_tags WHERE preset_id = " + juce::String (id)); };

    const auto tagged = idIn (data ("presetSave", argsOf ({ { "name", "Tagged" }, { "tags", tagList ({ "pad", "warm", "pad", "" }) } })),
                              "presetId");
    ASSERT_GT (tagged, 0);
    EXPECT_EQ (metadataOf (presetFile ("Tagged"), "tags").toString(), "pad warm");
    EXPECT_EQ (rows (tagged), "pad warm");
    EXPECT_EQ (tagsOf (tagged), R"(["pad", "warm"])");

    EXPECT_TRUE (isOkReply (reply ("presetSaveOverwrite", argsOf ({ { "presetId", (juce::int64) tagged } }))));
    EXPECT_EQ (metadataOf (presetFile ("Tagged"), "tags").toString(), "pad warm") << "overwriting dropped the tags";
    EXPECT_EQ (tagsOf (tagged), R"(["pad", "warm"])");

    const auto copy = idIn (data ("presetDuplicate", argsOf ({ { "presetId", (juce::int64) tagged }, { "name", "Tagged Copy" } })),
                            "newPresetId");
    EXPECT_EQ (tagsOf (copy), R"(["pad", "warm"])");

    // A file whose tags were edited by hand gives the library its tags when it is loaded.
    auto text = presetFile ("Tagged").loadFileAsString().replace ("\"pad warm\"", "\"bright  keys\"");
    ASSERT_TRUE (presetFile ("Tagged").replaceWithText (text));
    EXPECT_TRUE (isOkReply (reply ("presetLoad", argsOf ({ { "presetId", (juce::int64) tagged } }))));
    EXPECT_EQ (tagsOf (tagged), R"(["bright", "keys"])");

    // An imported preset file carries its tags in.
    const auto imported = idIn (data ("presetInstallFromLpreset", argsOf ({ { "lpreset", presetFile ("Tagged").loadFileAsString() },
                                                                             { "name", "Imported Tags" } })),
                                "presetId");
    EXPECT_EQ (tagsOf (imported), R"(["bright", "keys"])");

    EXPECT_TRUE (isOkReply (reply ("presetDelete", argsOf ({ { "presetId", (juce::int64) tagged } }))));
    EXPECT_EQ (rows (tagged), "");
    // A preset saved without tags has none.
    EXPECT_EQ (tagsOf (save ("Plain")), "[]");
}

// A preset that does not load leaves the sound, the current preset and the sample import folders
// where they were.
TEST_F (PresetFunctions, AFailedLoadLeavesTheImportFoldersWhereTheyWere)
{
    const auto broken = save ("Broken");
    const auto kit = save ("Kit");
    ASSERT_GT (broken, 0);
    ASSERT_GT (kit, 0);
    ASSERT_EQ (rackRoot(), sampleRackSidecarPath (presetFile ("Kit")));
    setLevel (0.25f);

    ASSERT_TRUE (presetFile ("Broken").replaceWithText ("not a preset"));
    EXPECT_EQ (replyError (page.call ("presetLoad", "{\"presetId\": " + juce::String (broken) + "}")),
               "preset load failed: " + presetFile ("Broken").getFullPathName() + " is no preset file the synthesizer can read");

    EXPECT_EQ (rackRoot(), sampleRackSidecarPath (presetFile ("Kit")));
    EXPECT_EQ (instrumentRoot(), sampleInstrumentSidecarPath (presetFile ("Kit")));
    EXPECT_EQ (synth().model().currentPresetId, kit);
    EXPECT_EQ (lastSessionPresetId(), kit);
    EXPECT_NEAR (level(), 0.25f, 1.0e-6f);
}

// "New preset" whose save fails keeps what the user had: parameters, chains, oscillators, graph
// and the current preset.
TEST_F (PresetFunctions, ANewPresetThatCannotBeSavedKeepsTheWork)
{
    setLevel (0.3f);
    std::vector<NodeRecord> filter (1);
    filter[0].type = 1;
    filter[0].p[0] = 1234.0f;
    page.setChain (1, filter);
    synth().model().setOscEnabled (1, true);
    synth().model().visibleOscCount = 2;
    const auto mine = save ("Mine");
    ASSERT_GT (mine, 0);
    const auto edgesBefore = synth().model().graphModel.edges.size();

    ASSERT_TRUE (synthFolder().getChildFile ("Blocked.lpreset").createDirectory());
    EXPECT_EQ (replyError (page.call ("presetNew", R"({"name": "Blocked"})")), "save failed");

    EXPECT_NEAR (level(), 0.3f, 1.0e-6f);
    ASSERT_EQ (synth().model().chains[1].usedNodeCount(), 1);
    EXPECT_EQ (synth().model().chains[1].nodes[0].type, 1);
    EXPECT_EQ (synth().model().chains[1].nodes[0].p[0], 1234.0f);
    EXPECT_TRUE (synth().model().isOscEnabled (1));
    EXPECT_EQ (synth().model().visibleOscCount, 2);
    EXPECT_EQ (synth().model().graphModel.edges.size(), edgesBefore);
    EXPECT_EQ (synth().model().currentPresetId, mine);
    EXPECT_EQ (lastSessionPresetId(), mine);
}

// "New preset" turns a silent, busy synthesiser into the blank one, saves it, and a note sounds.
TEST_F (PresetFunctions, ANewPresetIsTheBlankSynthesiserAndSounds)
{
    const auto keys = createBank ("Keys");
    setLevel (0.0f);
    synth().model().graphModel.edges.clear();
    synth().model().compileGraphPlan();
    page.setChain (2, std::vector<NodeRecord> (3));
    synth().model().setOscEnabled (2, true);
    synth().model().setOscEnabled (5, true);
    synth().model().visibleOscCount = 6;
    page.setChain (masterRackChainIndex, std::vector<NodeRecord> (1));
    ASSERT_EQ (synth().model().masterFxSlots.slotCount, 1);

    const auto note = juce::MidiMessage::noteOn (1, 69, (juce::uint8) 100);
    std::vector<float> before;
    page.render (note, &before);
    for (int b = 0; b < 7; ++b)
        page.render (&before);
    ASSERT_LT (rms (before), 1.0e-6) << "the synthesiser is silent before";
    page.render (juce::MidiMessage::allNotesOff (1));

    const auto id = idIn (page.data ("presetNew", R"({"name": "Fresh", "bankId": )" + juce::String (keys) + "}"), "presetId");
    ASSERT_GT (id, 0);
    EXPECT_EQ (synth().model().currentPresetId, id);
    EXPECT_EQ (lastSessionPresetId(), id);
    EXPECT_EQ ((juce::int64) listed (id).getProperty ("bankId", 0), keys);

    for (int osc = 0; osc < 8; ++osc)
    {
        EXPECT_EQ (synth().model().chains[(size_t) osc].usedNodeCount(), 0) << osc;
        EXPECT_EQ (synth().model().isOscEnabled (osc), osc == 0) << osc;
    }
    EXPECT_EQ (synth().model().visibleOscCount, 1);
    EXPECT_EQ (synth().model().masterFxSlots.slotCount, 0);
    auto* levelParam = synth().parameters.getParameter ("osc_1_level");
    EXPECT_EQ (levelParam->getValue(), levelParam->getDefaultValue());
    const auto& edges = synth().model().graphModel.edges;
    ASSERT_EQ (edges.size(), 1u);
    EXPECT_EQ (edges[0].id, "edge-new-osc0-master");
    EXPECT_EQ (edges[0].fromId, "osc-0");
    EXPECT_EQ (edges[0].toId, "master-out");
    EXPECT_EQ (synth().model().graphModel.getNodePosition ("master-out")->x, 820.0f);
    EXPECT_TRUE (page.page.sequence().contains ("event state/graph"));

    std::vector<float> after;
    page.render (note, &after);
    for (int b = 0; b < 7; ++b)
        page.render (&after);
    EXPECT_GT (rms (after), 0.01) << "a note of the new preset is heard";
}

// A second duplicate of one preset gets its own name and file; the first copy stays as it was.
TEST_F (PresetFunctions, EachDuplicateGetsItsOwnName)
{
    const auto pad = save ("Pad");
    const auto first = idIn (page.data ("presetDuplicate", "{\"presetId\": " + juce::String (pad) + "}"), "newPresetId");
    ASSERT_GT (first, 0);
    const auto firstText = presetFile ("Pad (Copy)").loadFileAsString();
    EXPECT_EQ (synth().model().currentPresetId, first);

    const auto second = idIn (page.data ("presetDuplicate", "{\"presetId\": " + juce::String (pad) + "}"), "newPresetId");
    ASSERT_GT (second, 0);
    EXPECT_NE (second, first);
    EXPECT_EQ (listed (first).getProperty ("name", {}).toString(), "Pad (Copy)");
    EXPECT_EQ (listed (second).getProperty ("name", {}).toString(), "Pad (Copy) 2");
    EXPECT_EQ (presetFile ("Pad (Copy)").loadFileAsString(), firstText);
    EXPECT_TRUE (presetFile ("Pad (Copy) 2").existsAsFile());
    EXPECT_EQ (synth().model().currentPresetId, second);
    EXPECT_EQ (lastSessionPresetId(), second);
    EXPECT_EQ (rackRoot(), sampleRackSidecarPath (presetFile ("Pad"))) << "a duplicate leaves the import folders";
}

// Renaming moves the file and keeps the preset current; deleting the current preset leaves none
// current and clears the import folders.
TEST_F (PresetFunctions, RenameThenDeleteTheCurrentPreset)
{
    const auto id = save ("Alpha");
    const auto idText = juce::String (id);
    EXPECT_TRUE (isOkReply (page.call ("presetRename", R"({"presetId": )" + idText + R"(, "newName": "  Beta "})")));
    EXPECT_FALSE (presetFile ("Alpha").exists());
    EXPECT_EQ (metadataOf (presetFile ("Beta"), "name").toString(), "Beta");
    EXPECT_EQ (listed (id).getProperty ("name", {}).toString(), "Beta");
    EXPECT_EQ (synth().model().currentPresetId, id);
    EXPECT_EQ (rackRoot(), sampleRackSidecarPath (presetFile ("Beta")));

    EXPECT_TRUE (isOkReply (page.call ("presetDelete", R"({"presetId": )" + idText + "}")));
    EXPECT_FALSE (presetFile ("Beta").exists());
    EXPECT_TRUE (listed (id).isVoid());
    EXPECT_EQ (synth().model().currentPresetId, -1);
    EXPECT_EQ (lastSessionPresetId(), -1);
    EXPECT_EQ (rackRoot(), juce::File());
    EXPECT_EQ (instrumentRoot(), juce::File());
}

// A deleted bank's presets stay, listed without bank.
TEST_F (PresetFunctions, DeletingABankLeavesItsPresetsWithoutBank)
{
    const auto keys = createBank ("Keys");
    const auto piano = save ("Piano", keys);
    EXPECT_EQ ((juce::int64) listed (piano).getProperty ("bankId", -1), keys);
    EXPECT_TRUE (isOkReply (page.call ("bankRename", "{\"bankId\": " + juce::String (keys) + ", \"newName\": \" Ivories \"}")));
    EXPECT_EQ (queryText ("SELECT name FROM banks WHERE id = " + juce::String (keys)), "Ivories");

    EXPECT_TRUE (isOkReply (page.call ("bankDelete", "{\"bankId\": " + juce::String (keys) + "}")));
    EXPECT_EQ ((juce::int64) listed (piano).getProperty ("bankId", -1), 0);
    EXPECT_TRUE (presetFile ("Piano").existsAsFile());
    for (const auto& bank : *listedBanks().getArray())
        EXPECT_NE ((juce::int64) bank.getProperty ("id", 0), keys);
}

// Names reach the database only as values and the folder only through the file-name rule: each
// comes back unchanged, its file lies directly in the preset folder, and every table survives.
// Factory presets are never saved over, whichever way the page tries; a copy is the person's own;
// and they come back as they came, with the sound playing and the current preset left as they are.
TEST_F (PresetFunctions, FactoryPresetsAreNeverSavedOverAndComeBackAsTheyCame)
{
    EXPECT_EQ ((int) data ("presetRestoreFactory", argsOf ({})).getProperty ("restored", 0), 3) << "a blank start has none yet";
    auto& db = presetDatabaseOf (synth().getPresetLibrary());
    const auto sine = db.findPresetByName ("synthesizer", "Simple Sine");
    ASSERT_GT (sine.id, 0);
    const auto before = presetFile ("Simple Sine").loadFileAsString();
    setLevel (0.3f);
    const auto mine = save ("Mine");

    EXPECT_EQ (replyError (reply ("presetSaveOverwrite", argsOf ({ { "presetId", (juce::int64) sine.id } }))), "factory preset");
    EXPECT_EQ (replyError (reply ("presetSave", argsOf ({ { "name", "Simple Sine" } }))), "factory preset");
    EXPECT_EQ (replyError (reply ("presetNew", argsOf ({ { "name", " Simple Sine " } }))), "factory preset");
    EXPECT_EQ (presetFile ("Simple Sine").loadFileAsString(), before);
    EXPECT_NEAR (level(), 0.3f, 1.0e-6f) << "a refused New reset the sound";

    // A copy of a factory preset is the person's own to save over.
    const auto copy = idIn (data ("presetDuplicate", argsOf ({ { "presetId", (juce::int64) sine.id } })), "newPresetId");
    EXPECT_TRUE (isOkReply (reply ("presetSaveOverwrite", argsOf ({ { "presetId", (juce::int64) copy } }))));

    // Changed or deleted behind the editors' backs, they come back; the sound and the current
    // preset stay.
    ASSERT_TRUE (isOkReply (reply ("presetLoad", argsOf ({ { "presetId", (juce::int64) mine } }))));
    setLevel (0.6f);
    presetFile ("Simple Sine").replaceWithText ("{}");
    ASSERT_TRUE (db.deletePreset (db.findPresetByName ("synthesizer", "Vocal Humanoid").id));
    EXPECT_EQ ((int) data ("presetRestoreFactory", argsOf ({})).getProperty ("restored", 0), 3);
    EXPECT_TRUE (juce::JSON::parse (presetFile ("Simple Sine").loadFileAsString())["payload"].toString().isNotEmpty());
    EXPECT_GT (db.findPresetByName ("synthesizer", "Vocal Humanoid").id, 0);
    EXPECT_EQ (db.findPresetByName ("synthesizer", "Simple Sine").id, sine.id);
    EXPECT_NEAR (level(), 0.6f, 1.0e-6f);
    EXPECT_EQ (synth().model().currentPresetId, mine);
}

// The ways the page's preset functions filed a preset astray. Every case starts with the factory
// presets written.
TEST_F (PresetFunctions, FactoryPresetsStayAsTheyCameAndCopiesGoWhereSavesGo)
{
    auto& db = presetDatabaseOf (synth().getPresetLibrary());
    ASSERT_EQ ((int) data ("presetRestoreFactory", argsOf ({})).getProperty ("restored", 0), 3);
    const auto sine = db.findPresetByName ("synthesizer", "Simple Sine");
    ASSERT_GT (sine.id, 0);
    const auto sineText = presetFile ("Simple Sine").loadFileAsString();
    const auto keys = createBank ("Keys");
    const auto bankNamed = [&] (const juce::String& name)
    {
        for (const auto& bank : db.listBanks())
            if (bank.name == name)
                return bank.id;
        return (int64_t) -1;
    };
    const auto sineId = (juce::int64) sine.id;

    const struct
    {
        const char* name;
        NativeArgs args;
        const char* function;
        const char* error;          // null: answered ok
        const char* copyName;       // the copy a duplicate made, and the bank it went to
        const char* copyBank;
    } cases[] = {
        { "a copy is named by the person", argsOf ({ { "presetId", sineId }, { "name", " My Sine " } }), "presetDuplicate", nullptr, "My Sine", "User" },
        { "a copy goes into the bank asked for", argsOf ({ { "presetId", sineId }, { "name", "Keys Sine" }, { "bankId", (juce::int64) keys } }),
          "presetDuplicate", nullptr, "Keys Sine", "Keys" },
        { "a copy without a name takes the default, outside the Factory bank", argsOf ({ { "presetId", sineId } }), "presetDuplicate", nullptr,
          "Simple Sine (Copy)", "User" },
        { "a factory preset is not renamed", argsOf ({ { "presetId", sineId }, { "newName", "Sine Renamed" } }), "presetRename",
          "factory presets cannot be renamed: duplicate it and rename the copy", nullptr, nullptr },
        { "a factory preset is not deleted", argsOf ({ { "presetId", sineId } }), "presetDelete", "factory presets cannot be deleted", nullptr, nullptr },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto r = reply (c.function, c.args);
        if (c.error != nullptr)
        {
            EXPECT_EQ (replyError (r), c.error);
        }
        else
        {
            ASSERT_TRUE (isOkReply (r)) << oneLineJson (r);
            const auto copy = db.getPreset (idIn (r.getProperty ("data", {}), "newPresetId"));
            EXPECT_EQ (copy.name, c.copyName);
            EXPECT_EQ (copy.bankId, bankNamed (c.copyBank));
            EXPECT_FALSE (isFactoryPreset (copy));
            EXPECT_EQ (synth().model().currentPresetId, copy.id);
        }
        // The factory preset as it came, where it was.
        const auto now = db.getPreset (sine.id);
        EXPECT_EQ (now.name, "Simple Sine");
        EXPECT_EQ (now.bankId, sine.bankId);
        EXPECT_EQ (presetFile ("Simple Sine").loadFileAsString(), sineText);
    }
}

// A preset saved without a bank of its own goes where both editors list it: into the bank of the
// preset it replaces or the current one, else the "User" bank; never into the "Factory" bank.
TEST_F (PresetFunctions, SavesWithoutABankGoIntoABankBothEditorsList)
{
    auto& db = presetDatabaseOf (synth().getPresetLibrary());
    const auto userBank = [&]
    {
        for (const auto& bank : db.listBanks())
            if (bank.name == "User")
                return bank.id;
        return (int64_t) 0;
    };
    const auto bankOf = [&] (int64_t id) { return (juce::int64) listed (id).getProperty ("bankId", -1); };

    const auto pad = save ("Pad");
    ASSERT_GT (userBank(), 0);
    EXPECT_EQ (bankOf (pad), userBank());

    const auto keys = createBank ("Keys");
    const auto piano = save ("Piano", keys);
    EXPECT_EQ (bankOf (piano), keys);
    // Piano is current: a save without a bank joins it.
    EXPECT_EQ (bankOf (save ("Organ")), keys);
    // Saved again without a bank, a preset keeps its own.
    EXPECT_EQ (bankOf (save ("Pad")), userBank());
    EXPECT_EQ (bankOf (save ("Lead", 1)), userBank()) << "the Factory bank is for the factory presets";
}

TEST_F (PresetFunctions, HostileNamesRoundTrip)
{
    const juce::String names[] { "He said \"hi\" 'twice'", "'; DROP TABLE presets; --", "../../outside",
                                 "a/b\\c:d*e?f<g>h|i", "~", juce::String::fromUTF8 ("Ünïcødé ✓") };
    for (const auto& name : names)
    {
        SCOPED_TRACE (name);
        const auto id = save (name);
        ASSERT_GT (id, 0);
        EXPECT_EQ (listed (id).getProperty ("name", {}).toString(), name);
        const auto file = juce::File (listed (id).getProperty ("filePath", {}).toString());
        EXPECT_EQ (file.getParentDirectory(), synthFolder());
        EXPECT_TRUE (file.existsAsFile());
        EXPECT_EQ (metadataOf (file, "name").toString(), name);
        EXPECT_TRUE (isOkReply (page.call ("presetLoad", argsOf ({ { "presetId", (juce::int64) id } }))));

        const auto renamed = name + " 2";
        EXPECT_TRUE (isOkReply (page.call ("presetRename", argsOf ({ { "presetId", (juce::int64) id }, { "newName", renamed } }))));
        EXPECT_EQ (listed (id).getProperty ("name", {}).toString(), renamed);

        const auto bank = createBank (name);
        ASSERT_GT (bank, 0);
        EXPECT_EQ (queryText ("SELECT name FROM banks WHERE id = " + juce::String (bank)), name);
    }
    EXPECT_EQ (queryInt ("SELECT count(*) FROM presets"), (int64_t) std::size (names));
    EXPECT_FALSE (getTestHome().getChildFile ("Documents/Lumivarex/outside.lpreset").exists());
    EXPECT_FALSE (getTestHome().getChildFile ("Documents/Lumivarex/Presets/outside.lpreset").exists());
}

// Names that differ only in characters a file name cannot hold are different presets: a save, a
// rename or a copy under one of them never takes another's file or row. Only the same name
// replaces, and a rename that cannot be made says why.
TEST_F (PresetFunctions, NamesSharingAFileNameStayDifferentPresets)
{
    // (Control characters are refused by the name rule: LibraryNameRuleTest.)
    const juce::String characters[] { "/", "\\", ":", "*", "?", "\"", "<", ">", "|" };
    enum class Operation { save, rename, duplicate };

    struct Kept
    {
        int64_t id;
        juce::String name, text;
    };
    std::vector<Kept> kept;
    const auto keep = [&] (int64_t id)
    {
        const auto row = listed (id);
        const juce::File file (row.getProperty ("filePath", {}).toString());
        kept.push_back ({ id, row.getProperty ("name", {}).toString(), file.loadFileAsString() });
    };
    // Every preset made so far keeps its name, and its file what was written into it.
    const auto nothingLost = [&]
    {
        for (const auto& k : kept)
        {
            const auto row = listed (k.id);
            if (row.getProperty ("name", {}).toString() != k.name)
                return ::testing::AssertionFailure() << "the row of \"" << k.name << "\" now names \""
                                                     << row.getProperty ("name", {}).toString() << "\"";
            if (juce::File (row.getProperty ("filePath", {}).toString()).loadFileAsString() != k.text)
                return ::testing::AssertionFailure() << "the file of \"" << k.name << "\" was written over";
        }
        return ::testing::AssertionSuccess();
    };

    int n = 0;
    for (const auto& c : characters)
        for (const auto operation : { Operation::save, Operation::rename, Operation::duplicate })
        {
            const auto suffix = " " + juce::String (++n);
            const auto first = "A" + c + "B" + suffix, second = "A_B" + suffix;
            SCOPED_TRACE (first.toStdString() + " then " + second.toStdString());
            setLevel (0.2f);
            const auto firstId = save (first);
            ASSERT_GT (firstId, 0);
            keep (firstId);

            setLevel (0.6f);
            if (operation == Operation::save)
            {
                const auto secondId = save (second);
                EXPECT_NE (secondId, firstId) << "the save took the other preset's row";
                EXPECT_EQ (listed (secondId).getProperty ("name", {}).toString(), second);
                keep (secondId);
                // Saving the same name again replaces that preset, and only it.
                setLevel (0.4f);
                EXPECT_EQ (save (second), secondId);
                kept.back().text = juce::File (listed (secondId).getProperty ("filePath", {}).toString()).loadFileAsString();
            }
            else
            {
                const auto other = save ("Other" + suffix);
                keep (other);
                const auto r = operation == Operation::rename
                                   ? reply ("presetRename", argsOf ({ { "presetId", (juce::int64) other }, { "newName", second } }))
                                   : reply ("presetDuplicate", argsOf ({ { "presetId", (juce::int64) other }, { "name", second } }));
                if (isOkReply (r))
                {
                    if (operation == Operation::rename)
                    {
                        kept.back().name = second;
                        kept.back().text = juce::File (listed (other).getProperty ("filePath", {}).toString()).loadFileAsString();
                    }
                    else
                        keep (idIn (r.getProperty ("data", {}), "newPresetId"));
                }
                else
                {
                    EXPECT_TRUE (replyError (r).contains (first)) << "the refusal does not say whose file it is: " << replyError (r);
                }
            }
            EXPECT_TRUE (nothingLost());
        }
}

// A file name holds at most 255 bytes: a name of 128 characters of three bytes each is refused
// with a reason before anything is written, and the longest name that fits saves, renames and
// keeps room for its sample folders and a number that makes it unique.
TEST_F (PresetFunctions, NamesAreLimitedByTheBytesOfAFileName)
{
    const auto repeated = [] (const char* character, int times)
    {
        juce::String text;
        for (int i = 0; i < times; ++i)
            text << juce::String::fromUTF8 (character);
        return text;
    };
    const auto tooLong = repeated ("\xe9\x9f\xb3", 128);   // 384 bytes
    const juce::String reason = "name is too long for a file name: at most 230 bytes in UTF-8";
    const auto before = queryInt ("SELECT count(*) FROM presets");
    for (const auto& [function, args] : { std::pair { "presetSave", argsOf ({ { "name", tooLong } }) },
                                          { "presetNew", argsOf ({ { "name", tooLong } }) },
                                          { "presetInstallFromLpreset", argsOf ({ { "name", tooLong }, { "lpreset", "{}" } }) } })
        EXPECT_EQ (replyError (page.call (function, args)), reason) << function;
    EXPECT_EQ (queryInt ("SELECT count(*) FROM presets"), before);

    const auto fits = repeated ("\xe9\x9f\xb3", 76) + "ab";   // 230 bytes
    const auto id = save (fits);
    ASSERT_GT (id, 0);
    EXPECT_EQ (listed (id).getProperty ("name", {}).toString(), fits);
    EXPECT_EQ (save (fits), id);
    EXPECT_EQ (replyError (page.call ("presetRename", argsOf ({ { "presetId", (juce::int64) id }, { "newName", tooLong } }))), reason);
    EXPECT_EQ (replyError (page.call ("presetRename", argsOf ({ { "presetId", (juce::int64) id }, { "newName", fits + "c" } }))), reason)
        << "a name of 231 bytes";
    const auto renamed = repeated ("\xe9\x9f\xb3", 76) + "cd";
    EXPECT_TRUE (isOkReply (page.call ("presetRename", argsOf ({ { "presetId", (juce::int64) id }, { "newName", renamed } }))));
    EXPECT_EQ (listed (id).getProperty ("name", {}).toString(), renamed);
    const juce::File file (listed (id).getProperty ("filePath", {}).toString());
    EXPECT_TRUE (file.existsAsFile());
    EXPECT_TRUE (file.getSiblingFile (file.getFileNameWithoutExtension() + " 10000.sample-instruments").createDirectory().wasOk())
        << "the longest name made from it still fits a file name";
}

// With more presets than a listing holds, a preset that sorts last loads by id, is found again by
// its name when saved over, and duplicates, as it does among a few.
class PresetFunctionsAmongMany : public PresetFunctions, public ::testing::WithParamInterface<int>
{
};

TEST_P (PresetFunctionsAmongMany, LoadSaveAndDuplicateFindThePresetThatSortsLast)
{
    const int others = GetParam();
    ASSERT_TRUE (executeSql ("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " + juce::String (others)
                             + ") INSERT INTO presets (file_path, name, author, category, plugin, created, updated, hash)"
                               " SELECT '/nowhere/a' || i || '.lpreset', printf ('a%04d', i), '', '', 'synthesizer', 0, 0, '0' FROM n;"));
    setLevel (0.4f);
    const auto last = save ("zz Last");
    ASSERT_GT (last, 0);
    const auto lastId = juce::String (last);

    const auto listedCount = data ("presetList", {}).getProperty ("presets", {}).size();
    EXPECT_EQ (listedCount, std::min (others + 1, 500));

    setLevel (0.8f);
    EXPECT_TRUE (isOkReply (page.call ("presetLoad", "{\"presetId\": " + lastId + "}")));
    EXPECT_NEAR (level(), 0.4f, 1.0e-6f);

    EXPECT_EQ (save ("zz Last"), last) << "saving under the name updates that preset";
    EXPECT_EQ (synth().model().currentPresetId, last);

    const auto copy = idIn (page.data ("presetDuplicate", "{\"presetId\": " + lastId + "}"), "newPresetId");
    ASSERT_GT (copy, 0);
    EXPECT_EQ (queryText ("SELECT name FROM presets WHERE id = " + juce::String (copy)), "zz Last (Copy)");
    EXPECT_EQ (queryInt ("SELECT count(*) FROM presets"), others + 2);
}

INSTANTIATE_TEST_SUITE_P (Counts, PresetFunctionsAmongMany, ::testing::Values (5, 600));
} // namespace
} // namespace lumivarex::test
