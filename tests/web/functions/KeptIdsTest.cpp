// An id the library handed out names that one preset, progression or bank for ever: a page, the
// last-session file or another instance that still holds the id of one deleted since reaches
// nothing with it, never a later one that would otherwise have been given the same id.

#include "library/PresetTestSupport.h"
#include "library/ProgressionStore.h"
#include "library/SessionFiles.h"
#include "support/JsonInspection.h"
#include "support/LibraryPage.h"
#include "support/PluginTestSupport.h"

#include <gtest/gtest.h>

namespace lumivarex::test
{
namespace
{
int64_t idIn (const juce::var& reply, const char* key)
{
    return (juce::int64) reply.getProperty ("data", {}).getProperty (key, -1);
}

void setLevel (FunctionPage& page, float normalised)
{
    page.processor->parameters.getParameter ("osc_1_level")->setValueNotifyingHost (normalised);
}

// Two instances of the synthesizer on one HOME, as two tracks of a project.
struct TwoInstances : FreshHome
{
    FunctionPage a, b;
};

// The sequence that lost a preset: A saves "Alpha"; B deletes it and saves "Beta"; A, still
// holding Alpha's id, overwrites it. Answers Beta's id and A's overwrite reply.
std::pair<int64_t, juce::var> deleteSaveAndOverwrite (FunctionPage& a, FunctionPage& b, int64_t& alpha)
{
    setLevel (a, 0.2f);
    alpha = idIn (a.call ("presetSave", "{\"name\": \"Alpha\"}"), "presetId");
    EXPECT_TRUE (isOkReply (b.call ("presetDelete", "{\"presetId\": " + juce::String (alpha) + "}")));
    setLevel (b, 0.9f);
    const auto beta = idIn (b.call ("presetSave", "{\"name\": \"Beta\"}"), "presetId");
    return { beta, a.call ("presetSaveOverwrite", "{\"presetId\": " + juce::String (alpha) + "}") };
}

TEST (KeptIds, AnIdOfADeletedPresetReachesNoLaterPresetOfAnotherInstance)
{
    TwoInstances two;
    int64_t alpha = -1;
    const auto [beta, overwrite] = deleteSaveAndOverwrite (two.a, two.b, alpha);
    ASSERT_GT (alpha, 0);
    ASSERT_GT (beta, 0);
    EXPECT_NE (beta, alpha) << "Beta was given the deleted Alpha's id";
    const auto betaPayload = readLpresetPayload (presetFile ("Beta"));

    EXPECT_FALSE (isOkReply (overwrite)) << "an overwrite of the deleted preset answered " << oneLineJson (overwrite);
    EXPECT_EQ (readLpresetPayload (presetFile ("Beta")), betaPayload) << "Beta's file took the other instance's sound";
    EXPECT_EQ (queryText ("SELECT name FROM presets WHERE id = " + juce::String (beta)), "Beta");
    EXPECT_EQ (queryInt ("SELECT COUNT(*) FROM presets WHERE id = " + juce::String (alpha)), 0);
}

// The same, each step by a process of its own sharing the HOME: the id passes through a file, as
// a page's or a session's would.
constexpr const char* stepRole = "LUMIVAREX_KEPT_IDS_STEP";

void runStep (const juce::String& step)
{
    FunctionPage page;   // on the shared HOME as it is
    const auto idFile = getTestHome().getChildFile ("alpha-id.txt");
    if (step == "save-alpha")
    {
        setLevel (page, 0.2f);
        ASSERT_TRUE (idFile.replaceWithText (juce::String (idIn (page.call ("presetSave", "{\"name\": \"Alpha\"}"), "presetId"))));
    }
    else if (step == "delete-alpha-save-beta")
    {
        ASSERT_TRUE (isOkReply (page.call ("presetDelete", "{\"presetId\": " + idFile.loadFileAsString() + "}")));
        setLevel (page, 0.9f);
        ASSERT_GT (idIn (page.call ("presetSave", "{\"name\": \"Beta\"}"), "presetId"), 0);
    }
    else
    {
        const auto reply = page.call ("presetSaveOverwrite", "{\"presetId\": " + idFile.loadFileAsString() + "}");
        ASSERT_TRUE (getTestHome().getChildFile ("overwrite.txt").replaceWithText (isOkReply (reply) ? "ok" : "refused"));
    }
}

TEST (KeptIds, AnIdOfADeletedPresetReachesNoLaterPresetOfAnotherProcess)
{
    if (const auto step = juce::SystemStats::getEnvironmentVariable (stepRole, {}); step.isNotEmpty())
    {
        runStep (step);
        return;
    }

    clearTestHome();
    for (const char* step : { "save-alpha", "delete-alpha-save-beta", "overwrite-alpha" })
    {
        auto child = startCurrentTestSharingHome ({ { stepRole, step } });
        ASSERT_NE (child, nullptr);
        const auto output = child->readAllProcessOutput();
        ASSERT_EQ (child->getExitCode(), 0u) << step << ": " << output;
    }
    const auto alpha = getTestHome().getChildFile ("alpha-id.txt").loadFileAsString();
    const auto beta = queryText ("SELECT id FROM presets WHERE name = 'Beta'");
    ASSERT_TRUE (alpha.isNotEmpty() && alpha != "-1");
    EXPECT_NE (beta, alpha) << "Beta was given the deleted Alpha's id";
    EXPECT_EQ (getTestHome().getChildFile ("overwrite.txt").loadFileAsString(), "refused");
    clearTestHome();
}

TEST (KeptIds, AnIdOfADeletedProgressionReachesNoLaterProgression)
{
    LibraryPage page;
    const auto verse = idIn (page.call ("progressionsCreate", "{\"name\": \"Verse\", \"payload\": \"C G\"}"), "id");
    ASSERT_GT (verse, 0);
    ASSERT_TRUE (isOkReply (page.call ("progressionsSetLastOpen", "{\"id\": " + juce::String (verse) + "}")));
    ASSERT_TRUE (isOkReply (page.call ("progressionsDelete", "{\"id\": " + juce::String (verse) + "}")));
    const auto chorus = idIn (page.call ("progressionsCreate", "{\"name\": \"Chorus\", \"payload\": \"F Am\"}"), "id");

    EXPECT_NE (chorus, verse);
    EXPECT_NE (idIn (page.call ("progressionsGetLastOpen"), "id"), chorus) << "the last open progression became Chorus";
    EXPECT_FALSE (isOkReply (page.call ("progressionsUpdate", "{\"id\": " + juce::String (verse) + ", \"payload\": \"late\"}")));
    EXPECT_EQ (page.call ("progressionsLoad", "{\"id\": " + juce::String (chorus) + "}").getProperty ("data", {})
                   .getProperty ("payload", {}).toString(), "F Am");
}

// A database written before ids were kept for ever: every row stays with its id and columns, and
// the next id lies above every id seen: rows, references to them, the last session, the last open.
TEST (KeptIds, AnOlderDatabaseKeepsEveryRowAndIdAndHandsOutNoneItHasSeen)
{
    FreshHome home;
    const auto synth = synthFolder();
    ASSERT_TRUE (synth.createDirectory());
    ASSERT_TRUE (databasePath().getParentDirectory().createDirectory());
    ASSERT_TRUE (databasePath().create());
    ASSERT_TRUE (executeSql (
        "CREATE TABLE banks (id INTEGER PRIMARY KEY, name TEXT NOT NULL UNIQUE, created INTEGER NOT NULL);"
        "CREATE TABLE presets (id INTEGER PRIMARY KEY, bank_id INTEGER REFERENCES banks(id) ON DELETE SET NULL,"
        " file_path TEXT NOT NULL UNIQUE, name TEXT NOT NULL, author TEXT, category TEXT, plugin TEXT NOT NULL,"
        " created INTEGER NOT NULL, updated INTEGER NOT NULL, hash TEXT NOT NULL);"
        "CREATE INDEX idx_presets_bank ON presets(bank_id);"
        "CREATE TABLE preset_tags (preset_id INTEGER NOT NULL REFERENCES presets(id) ON DELETE CASCADE, tag TEXT NOT NULL,"
        " PRIMARY KEY (preset_id, tag));"
        "CREATE TABLE progressions (id INTEGER PRIMARY KEY, name TEXT NOT NULL, payload TEXT NOT NULL,"
        " created INTEGER NOT NULL, updated INTEGER NOT NULL);"
        "CREATE TABLE app_settings (key TEXT PRIMARY KEY, value TEXT NOT NULL);"
        "INSERT INTO banks VALUES (1, 'Factory', 11), (3, 'Mine', 12);"
        "INSERT INTO presets VALUES (1, 1, '" + synth.getChildFile ("One.lpreset").getFullPathName() + "', 'One', 'Ann', 'Pad',"
        " 'synthesizer', 21, 22, '0'), (4, 3, '" + synth.getChildFile ("Four.lpreset").getFullPathName() + "', 'Four', '', '',"
        " 'synthesizer', 41, 42, '0'), (7, 5, '" + synth.getChildFile ("Seven.lpreset").getFullPathName() + "', 'Seven', '', '',"
        " 'synthesizer', 71, 72, '0');"
        "INSERT INTO preset_tags VALUES (4, 'warm'), (8, 'orphan');"
        "INSERT INTO progressions VALUES (2, 'Verse', 'C G', 1, 2), (3, 'Bridge', 'Dm', 3, 4);"
        "INSERT INTO app_settings VALUES ('last_open_progression_id', '6');"));
    ASSERT_TRUE (writeLastSession (9).wasOk());

    const auto rows = [] (const char* table)
    {
        return queryText (juce::String ("SELECT group_concat(r, ';') FROM (SELECT quote(id) || ',' || ")
                          + (juce::String (table) == "presets" ? "name || ',' || file_path || ',' || created || ',' || author"
                                                               : "name || ',' || created")
                          + " AS r FROM " + table + " ORDER BY id);");
    };
    const auto presetsBefore = rows ("presets");
    const auto progressionsBefore = rows ("progressions");

    {
        PresetDatabase db;
        ASSERT_TRUE (db.open()) << db.getOpenProblem();
        EXPECT_EQ (rows ("presets"), presetsBefore);
        EXPECT_EQ (db.getPresetTags (4), juce::StringArray { "warm" });
        EXPECT_EQ (queryInt ("SELECT COUNT(*) FROM sqlite_master WHERE name = 'idx_presets_bank'"), 1);
        for (const char* table : { "presets", "banks" })
            EXPECT_TRUE (queryText ("SELECT sql FROM sqlite_master WHERE name = '" + juce::String (table) + "'").contains ("AUTOINCREMENT"))
                << table;

        // Above the orphan tag's 8 and the last session's 9; above the bank 5 a preset still named.
        ProcessorRig rig;
        ASSERT_TRUE (db.savePreset (*rig, LibraryName::of ("Ten"), {}, {}, {}, "synthesizer", 0));
        EXPECT_EQ (queryInt ("SELECT id FROM presets WHERE name = 'Ten'"), 10);
        EXPECT_EQ (db.createBank (LibraryName::of ("Next")), 6);
    }
    {
        ProgressionStore store;
        ASSERT_TRUE (store.open());
        EXPECT_EQ (rows ("progressions"), progressionsBefore);
        EXPECT_EQ (store.create ("Chorus", "F"), 7);
    }
    {
        // Opening again, as every instance does, changes nothing more.
        PresetDatabase again;
        ASSERT_TRUE (again.open());
        EXPECT_EQ (queryInt ("SELECT COUNT(*) FROM presets"), 4);
        EXPECT_EQ (queryInt ("SELECT seq FROM sqlite_sequence WHERE name = 'presets'"), 10);
    }
}
} // namespace
} // namespace lumivarex::test
