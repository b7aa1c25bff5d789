// Another program's SQLite file where the preset database belongs is never written into: the
// synthesizer says why once, keeps the file byte for byte, and saves presets as files alone.

#include "library/PresetDatabase.h"
#include "library/ProgressionStore.h"
#include "support/FunctionPage.h"
#include "support/JsonInspection.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

namespace lumivarex
{
namespace
{
// Clears the test home and runs the SQL in a new file at databasePath(). The folder is made first
// because sqlite3_open creates a missing file but not a missing folder. The return type is void
// because the ASSERT macros need it.
void makeDatabase (const char* sql)
{
    test::clearTestHome();
    ASSERT_TRUE (databasePath().getParentDirectory().createDirectory().wasOk());
    sqlite3* other = nullptr;
    ASSERT_EQ (sqlite3_open (databasePath().getFullPathName().toRawUTF8(), &other), SQLITE_OK);
    ASSERT_EQ (sqlite3_exec (other, sql, nullptr, nullptr, nullptr), SQLITE_OK);
    // Closed here so that the tests read the bytes and open the database with no other connection
    // on the file.
    sqlite3_close (other);
}

// Gives the first column of the first row, or -1 if the file does not open, the SQL does not
// compile or there is no row. Opening read-only keeps the check itself from creating or changing
// the file.
int64_t pragma (const char* sql)
{
    sqlite3* db = nullptr;
    int64_t value = -1;
    if (sqlite3_open_v2 (databasePath().getFullPathName().toRawUTF8(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK)
    {
        sqlite3_stmt* s = nullptr;
        if (sqlite3_prepare_v2 (db, sql, -1, &s, nullptr) == SQLITE_OK && sqlite3_step (s) == SQLITE_ROW)
            value = sqlite3_column_int64 (s, 0);
        // The statement has to be finalized before the close, which refuses a connection with open
        // statements. Finalizing null does nothing.
        sqlite3_finalize (s);
    }
    sqlite3_close (db);
    return value;
}

TEST (ForeignDatabase, AnotherProgramsFileIsKeptByteForByteAndPresetsStillSaveAsFiles)
{
    // Each case fails on a different ground: an unknown table, a different application_id on
    // tables with our names, and an unknown table next to a known one.
    const struct { const char* what; const char* sql; } cases[] = {
        { "a table of its own",
          "CREATE TABLE notes (id INTEGER PRIMARY KEY, text TEXT);"
          "INSERT INTO notes (text) VALUES ('keep me');" },
        { "its own mark on tables of our names",
          "PRAGMA application_id = 1234;"
          "CREATE TABLE banks (id INTEGER PRIMARY KEY, name TEXT NOT NULL UNIQUE, created INTEGER NOT NULL);"
          "CREATE TABLE presets (id INTEGER PRIMARY KEY, bank_id INTEGER, file_path TEXT NOT NULL UNIQUE, name TEXT NOT NULL,"
          " author TEXT, category TEXT, plugin TEXT NOT NULL, created INTEGER NOT NULL, updated INTEGER NOT NULL, hash TEXT NOT NULL);" },
        { "an empty table beside ours",
          "CREATE TABLE banks (id INTEGER PRIMARY KEY, name TEXT NOT NULL UNIQUE, created INTEGER NOT NULL);"
          "CREATE TABLE ledger (amount REAL);" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        makeDatabase (c.sql);
        juce::MemoryBlock before;
        ASSERT_TRUE (databasePath().loadFileAsData (before));

        {
            PresetDatabase db;
            EXPECT_FALSE (db.open());
            EXPECT_TRUE (db.getOpenProblem().contains ("another program")) << db.getOpenProblem();
            ProgressionStore progressions;
            EXPECT_FALSE (progressions.open());
        }
        {
            test::FunctionPage page;
            const auto reply = page.call ("presetSave", R"({"name": "Kept Aside"})");
            EXPECT_TRUE (test::oneLineJson (reply).contains ("saved only as the file")) << test::oneLineJson (reply);
        }

        // Read only after the scopes above have ended, so that anything written on closing would
        // show up too.
        juce::MemoryBlock after;
        ASSERT_TRUE (databasePath().loadFileAsData (after));
        EXPECT_TRUE (after == before);
        // A write-ahead log would be a change beside the file that comparing the main file's bytes
        // cannot show.
        EXPECT_FALSE (databasePath().getSiblingFile ("lumivarex.db-wal").existsAsFile());
    }
    test::clearTestHome();
}

TEST (ForeignDatabase, TheSynthesizersOwnDatabaseCarriesItsMark)
{
    // One written before the mark (only tables of ours) is taken and marked.
    makeDatabase ("CREATE TABLE banks (id INTEGER PRIMARY KEY, name TEXT NOT NULL UNIQUE, created INTEGER NOT NULL);");
    {
        PresetDatabase db;
        ASSERT_TRUE (db.open());
    }
    const auto mark = pragma ("PRAGMA application_id;");
    EXPECT_NE (mark, 0);
    // Being above 0 also rules out the -1 of a failed read.
    EXPECT_GT (pragma ("PRAGMA user_version;"), 0);

    test::clearTestHome();
    {
        PresetDatabase db;
        ASSERT_TRUE (db.open());
    }
    // A database created from nothing must carry the same mark as the one taken over above.
    EXPECT_EQ (pragma ("PRAGMA application_id;"), mark);
    {
        // Both are open on the one file at the same time, so neither may refuse the other's
        // tables.
        ProgressionStore progressions;
        EXPECT_TRUE (progressions.open());
        PresetDatabase db;
        EXPECT_TRUE (db.open());
    }
    test::clearTestHome();
}
} // namespace
} // namespace lumivarex
