// A preset database that cannot be opened (damaged, of another schema, in a folder that cannot be
// written): the synthesiser starts and plays, leaves the file alone, says why once on the error
// output and to the page, and still saves the person's presets as files.

#include "library/PresetDatabase.h"
#include "library/PresetFiles.h"
#include "library/SqliteStatement.h"
#include "support/FileSystemFaults.h"
#include "support/FunctionPage.h"
#include "support/JsonInspection.h"
#include "support/LoggedLines.h"
#include "support/SignalAnalysis.h"
#include "web/LibraryJson.h"

#include <gtest/gtest.h>

#include <sqlite3.h>

#include <functional>
#include <optional>

namespace lumivarex::test
{
namespace
{
struct DamagedDatabase
{
    const char* what;
    std::function<void()> make;
    // Held while the processor opens it.
    bool readOnlyFolder = false;
};

void makeDatabaseFolder() { databasePath().getParentDirectory().createDirectory(); }

const DamagedDatabase damages[] {
    { "not a database",
      []
      {
          makeDatabaseFolder();
          databasePath().replaceWithText (juce::String::repeatedString ("not sqlite ", 1000));
      } },
    { "another schema",
      []
      {
          makeDatabaseFolder();
          sqlite3* db = nullptr;
          sqlite3_open (databasePath().getFullPathName().toRawUTF8(), &db);
          sqlite3_exec (db, "CREATE TABLE presets (title TEXT); INSERT INTO presets VALUES ('mine');", nullptr, nullptr, nullptr);
          sqlite3_close (db);
      } },
    { "a folder that cannot be written",
      []
      {
          PresetDatabase made;
          made.open();
          made.close();
      },
      true },
};

// The database's files (its journals too) with their bytes.
juce::StringPairArray databaseFolderFiles()
{
    juce::StringPairArray files;
    for (const auto& f : allFilesBelow (databasePath().getParentDirectory()))
    {
        if (! f.getFileName().startsWith (databasePath().getFileName()))
            continue;
        juce::MemoryBlock bytes;
        f.loadFileAsData (bytes);
        files.set (f.getFileName(), bytes.toBase64Encoding());
    }
    return files;
}

// A page on a processor that started with the damaged database, while the error output was caught.
struct OutagePage
{
    LoggedLines errors;
    std::optional<FunctionPage> page;
    juce::StringPairArray filesBefore;

    explicit OutagePage (const DamagedDatabase& damage)
    {
        clearTestHome();
        damage.make();
        filesBefore = databaseFolderFiles();
        if (damage.readOnlyFolder)
        {
            ScopedReadOnlyFolder readOnly (databasePath().getParentDirectory());
            page.emplace();
        }
        else
        {
            page.emplace();
        }
    }

    ~OutagePage()
    {
        page.reset();
        clearTestHome();
    }
};

TEST (PresetDatabaseOutage, TheStartSaysWhyOnceAndThePageIsTold)
{
    for (const auto& damage : damages)
    {
        SCOPED_TRACE (damage.what);
        OutagePage outage (damage);
        auto& page = *outage.page;

        const auto said = "the preset database " + databasePath().getFullPathName() + " cannot be opened: ";
        const auto told = outage.errors.with (said);
        ASSERT_EQ (told.size(), 1) << outage.errors.all().joinIntoString ("\n");
        EXPECT_TRUE (told[0].startsWith ("Lumivarex: " + said)) << told[0];
        const auto why = told[0].fromFirstOccurrenceOf (said, false, false).upToFirstOccurrenceOf (".", false, false);
        EXPECT_TRUE (why.isNotEmpty()) << told[0];

        // The page's preset state carries it, for its status line.
        const auto problem = serializePresetsState (*page.processor)["databaseProblem"].toString();
        EXPECT_TRUE (problem.startsWith (said + why)) << problem;
        EXPECT_TRUE (problem.contains (presetKindFolder (synthesizerPresetKind).getFullPathName())) << problem;

        // It plays.
        page.render (juce::MidiMessage::noteOn (1, 60, 1.0f));
        const auto note = page.renderSeconds (0.2);
        EXPECT_GT (rms (note), 0.01);

        // The functions that need the database say why.
        EXPECT_EQ (replyError (page.call ("bankCreate", R"({"name": "Keys"})")), "bank creation failed: " + said + why);

        EXPECT_EQ (databaseFolderFiles().getAllKeys(), outage.filesBefore.getAllKeys());
        EXPECT_EQ (databaseFolderFiles(), outage.filesBefore) << "the database's files are left as they were";
    }
}

TEST (PresetDatabaseOutage, APresetSaveStillWritesThePresetFile)
{
    for (const auto& damage : damages)
    {
        SCOPED_TRACE (damage.what);
        OutagePage outage (damage);
        auto& page = *outage.page;
        page.setParameter ("master_volume", 0.37f);

        const auto reply = page.call ("presetSave", R"({"name": "Night Pad", "author": "Ada", "tags": ["warm"]})");
        const auto file = presetFileFor (synthesizerPresetKind, "Night Pad");
        EXPECT_EQ (replyError (reply), "saved only as the file " + file.getFullPathName() + ": "
                                           + presetDatabaseOf (page.processor->getPresetLibrary()).getOpenProblem());
        ASSERT_TRUE (file.existsAsFile());
        const auto metadata = juce::JSON::parse (file.loadFileAsString())["metadata"];
        EXPECT_EQ (metadata["name"].toString(), "Night Pad");
        EXPECT_EQ (metadata["author"].toString(), "Ada");
        EXPECT_EQ (metadata["tags"].toString(), "warm");

        // What it holds is the sound that was saved.
        page.setParameter ("master_volume", 0.9f);
        ASSERT_EQ (loadPresetFile (*page.processor, file.getFullPathName()), lpresetLoaded);
        EXPECT_NEAR (page.processor->parameters.getRawParameterValue ("master_volume")->load(), 0.37f, 1.0e-6f);

        EXPECT_EQ (databaseFolderFiles(), outage.filesBefore);
    }
}

// While the database opens, nothing of this shows.
TEST (PresetDatabaseOutage, AnOpenDatabaseIsNotAProblem)
{
    clearTestHome();
    LoggedLines errors;
    FunctionPage page;
    EXPECT_FALSE (serializePresetsState (*page.processor).getDynamicObject()->hasProperty ("databaseProblem"));
    EXPECT_TRUE (errors.with ("preset database").isEmpty());
    EXPECT_EQ (replyError (page.call ("bankCreate", R"({"name": "Factory"})")), "name is taken: \"Factory\" is the bank of the factory presets");
    clearTestHome();
}
} // namespace
} // namespace lumivarex::test
