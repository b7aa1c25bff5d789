/*
 * Tests the progression store against a real SQLite file in the test home folder, checking results
 * both through the store and by direct SQL, so that a fault in the store's own reading cannot hide
 * one in its writing. The fixture gives its tests an empty folder and an open store, which is why
 * they can name ids such as 1 and 2 outright. Two tests stand outside the fixture: one needs a
 * store that has not been opened, the other needs a processor to open it. The order is the same
 * throughout: clear the folder, open, exercise, close, clear again.
 */
#include "engine/SynthProcessor.h"
#include "library/PresetDatabase.h"
#include "library/PresetFiles.h"
#include "library/ProgressionStore.h"
#include "support/DatabaseQueries.h"
#include "support/FileSystemFaults.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <memory>

namespace lumivarex
{
namespace
{
// Waits for another connection's lock only briefly, so the locked-database cases stay quick.
constexpr int shortBusyTimeoutMs = 100;

class ProgressionStoreTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The folder is emptied before the open, so the tables start without rows and the first
        // create returns id 1. If the open fails, the fatal assertion keeps the test body from
        // running, while TearDown still does its work.
        test::clearTestHome();
        ASSERT_TRUE (store.open());
    }

    void TearDown() override
    {
        // The connection must let go of the database file before the folder is deleted beneath it.
        store.close();
        test::clearTestHome();
    }

    // Gives a row a fixed update time, so that list order does not hang on the clock's resolution.
    static void setUpdated (int64_t id, int64_t updated)
    {
        // Runs outside the store, because the store's own writes stamp the current time. A failed
        // assertion here returns from this helper but does not stop the calling test.
        ASSERT_TRUE (test::executeSql ("UPDATE progressions SET updated = " + juce::String (updated) + " WHERE id = " + juce::String (id) + ";"));
    }

    // Counts in the table itself, since list() stops at 500 rows.
    static int64_t rows() { return test::queryInt ("SELECT COUNT(*) FROM progressions;"); }

    // Googletest builds a new fixture object for each test, so no connection carries over from one
    // test to the next.
    ProgressionStore store { shortBusyTimeoutMs };
};

std::vector<int64_t> idsOf (const std::vector<ProgressionInfo>& list)
{
    std::vector<int64_t> ids;
    for (const auto& p : list)
        ids.push_back (p.id);
    return ids;
}

TEST_F (ProgressionStoreTest, OpenMakesBothTablesAndTheIndexInWalModeAndOpeningAgainChangesNothing)
{
    // The locked-database test further down depends on this mode: in WAL, readers carry on while
    // another connection is writing.
    EXPECT_EQ (test::queryText ("PRAGMA journal_mode"), "wal");
    for (const char* table : { "progressions", "app_settings" })
        EXPECT_EQ (test::queryInt (juce::String ("SELECT COUNT(*) FROM sqlite_master WHERE type = 'table' AND name = '") + table + "'"), 1) << table;
    EXPECT_EQ (test::queryInt ("SELECT COUNT(*) FROM sqlite_master WHERE type = 'index' AND name = 'idx_progressions_updated'"), 1);

    // A row and a setting are put in first, so that a repeated open which recreated or emptied a
    // table would show up in the checks below.
    ASSERT_EQ (store.create ("Verse", "C F G"), 1);
    ASSERT_TRUE (store.setLastOpenId (1));
    EXPECT_TRUE (store.open());
    EXPECT_TRUE (store.open());
    EXPECT_EQ (rows(), 1);
    EXPECT_EQ (store.loadPayload (1), "C F G");
    EXPECT_EQ (store.getLastOpenId(), 1);

    // It shares the file with the preset database, each through its own connection.
    PresetDatabase presets;
    ASSERT_TRUE (presets.open());
    // Written while the preset connection is open, so this would fail if that connection kept a
    // write lock after opening.
    EXPECT_EQ (store.create ("Chorus", "Am F"), 2);
    EXPECT_EQ (presets.listBanks().size(), 1u);
}

TEST_F (ProgressionStoreTest, CreateStampsBothTimesAndEveryChangeMovesTheUpdatedTime)
{
    // The clock is read on both sides of the create, so the stamp can be checked as a range
    // without knowing its exact value.
    const auto before = currentTimeMillis();
    ASSERT_EQ (store.create ("Verse", "C G Am F"), 1);
    const auto after = currentTimeMillis();

    const auto created = test::queryInt ("SELECT created FROM progressions WHERE id = 1");
    EXPECT_EQ (test::queryInt ("SELECT updated FROM progressions WHERE id = 1"), created);
    EXPECT_GE (created, before);
    EXPECT_LE (created, after);

    struct Change
    {
        const char* label;
        std::function<bool()> apply;
        const char* name;
        const char* payload;
    };

    // The entries run in order on the same row and build on each other: the rename expects the
    // payload that the save left behind. Swapping them would break the expected values.
    const Change changes[] = {
        { "save", [&] { return store.savePayload (1, "Dm G C"); }, "Verse", "Dm G C" },
        { "rename", [&] { return store.rename (1, "Verse 2"); }, "Verse 2", "Dm G C" },
    };

    for (const auto& c : changes)
    {
        // Winds the stamp back to 5 first. Without this, a change made in the same millisecond as
        // the create could not be told from one that left the time alone.
        setUpdated (1, 5);
        const auto start = currentTimeMillis();
        EXPECT_TRUE (c.apply()) << c.label;
        EXPECT_GE (test::queryInt ("SELECT updated FROM progressions WHERE id = 1"), start) << c.label;
        EXPECT_EQ (test::queryInt ("SELECT created FROM progressions WHERE id = 1"), created) << c.label;
        EXPECT_EQ (test::queryText ("SELECT name FROM progressions WHERE id = 1"), c.name) << c.label;
        EXPECT_EQ (store.loadPayload (1), c.payload) << c.label;
    }
}

TEST_F (ProgressionStoreTest, ListsTheFiveHundredMostRecentlyUpdatedNewestFirst)
{
    // One row more than the list returns, so exactly one has to drop off.
    for (int i = 1; i <= 501; ++i)
        ASSERT_EQ (store.create ("P" + juce::String (i), "x"), i);

    // Row 1 is the oldest, except that row 300 is older still.
    ASSERT_TRUE (test::executeSql ("UPDATE progressions SET updated = 1000 + id; UPDATE progressions SET updated = 0 WHERE id = 300;"));

    // With stamps of 1000 + id, row 501 leads with 1501 and row 1 closes the list with 1001. Row
    // 300, stamped 0, is the one left out, which shows that the cut follows the update time and
    // not the id.
    auto list = store.list();
    ASSERT_EQ (list.size(), 500u);
    EXPECT_EQ (list.front().id, 501);
    EXPECT_EQ (list.front().name, "P501");
    EXPECT_EQ (list.front().updated, 1501);
    EXPECT_EQ (list.back().id, 1);
    for (const auto id : idsOf (list))
        EXPECT_NE (id, 300);
    // The comparison can be strict because no two stamps are equal.
    for (size_t i = 1; i < list.size(); ++i)
        EXPECT_GT (list[i - 1].updated, list[i].updated);

    // A rename a moment ago puts the row first, even the one that had dropped off.
    ASSERT_TRUE (store.rename (300, "Back"));
    list = store.list();
    ASSERT_EQ (list.size(), 500u);
    EXPECT_EQ (list.front().id, 300);
    EXPECT_EQ (list.front().name, "Back");
    // Row 300 takes a place at the top, so row 1 with 1001 is now the one cut and row 2 with 1002
    // comes last.
    EXPECT_EQ (list.back().id, 2);
}

// Each case is a failure the web functions answer with their error text.
TEST_F (ProgressionStoreTest, MissingRowsAndEmptyPayloadsFailAndChangeNothing)
{
    ASSERT_EQ (store.create ("Full", "C"), 1);
    // An empty payload is accepted on create but refused by duplicate, so this row gives the
    // second duplicate case below something that exists yet cannot be copied.
    ASSERT_EQ (store.create ("Empty", ""), 2);
    // A fixed old stamp, so that a failed call which still touched row 1 would be noticed.
    setUpdated (1, 10);

    struct Case
    {
        const char* errorText;
        std::function<bool()> fails;
    };

    const Case cases[] = {
        { "update failed", [&] { return ! store.savePayload (99, "x"); } },
        { "rename failed", [&] { return ! store.rename (99, "x"); } },
        { "delete failed", [&] { return ! store.remove (99); } },
        { "duplicate failed (no row)", [&] { return store.duplicate (99, "Copy") == -1; } },
        { "duplicate failed (empty payload)", [&] { return store.duplicate (2, "Copy") == -1; } },
        { "load of no row", [&] { return store.loadPayload (99).isEmpty(); } },
    };

    for (const auto& c : cases)
    {
        EXPECT_TRUE (c.fails()) << c.errorText;
        EXPECT_EQ (rows(), 2) << c.errorText;
        EXPECT_EQ (test::queryInt ("SELECT updated FROM progressions WHERE id = 1"), 10) << c.errorText;
    }

    // The same operations on a row that is there.
    const auto copy = store.duplicate (1, "Copy");
    // The id is 3, so the refused duplicates above did not use one up.
    EXPECT_EQ (copy, 3);
    EXPECT_EQ (store.loadPayload (copy), "C");
    EXPECT_EQ (test::queryText ("SELECT name FROM progressions WHERE id = 3"), "Copy");
    EXPECT_GE (test::queryInt ("SELECT created FROM progressions WHERE id = 3"), 10);
    EXPECT_TRUE (store.remove (1));
    EXPECT_TRUE (store.loadPayload (1).isEmpty());
    // A second removal finds no row and reports failure, so success means that a row was really
    // deleted.
    EXPECT_FALSE (store.remove (1));
    EXPECT_EQ (rows(), 2);
}

TEST_F (ProgressionStoreTest, NamesAndPayloadsThatLookLikeSqlAreStoredUnchanged)
{
    const juce::String names[] = {
        "Robert'); DROP TABLE progressions;--",
        "'; DROP TABLE app_settings; --",
        "\"quoted\" 'single' ; semicolon",
        juce::CharPointer_UTF8 ("Caf\xc3\xa9 \xe2\x99\xaf \xf0\x9f\x8e\xb9"),
        "   ",
    };

    for (const auto& name : names)
    {
        // The payload carries both kinds of quote and a CR LF pair, so altered escaping or
        // normalised line ends would fail the exact comparison.
        const auto payload = "{\"chords\": [\"" + name + "\"], \"sql\": \"' OR 1=1 --\"}\r\nline two";
        const auto id = store.create (name, payload);
        ASSERT_GT (id, 0) << name;
        EXPECT_EQ (store.loadPayload (id), payload) << name;

        // The added apostrophe leaves an odd quote in names that were balanced, which would break
        // a statement put together by joining text.
        const auto copy = store.duplicate (id, name + "'");
        ASSERT_GT (copy, 0) << name;
        EXPECT_EQ (store.loadPayload (copy), payload) << name;

        ASSERT_TRUE (store.rename (id, "x" + name)) << name;
        ASSERT_TRUE (store.savePayload (id, payload + name)) << name;
        EXPECT_EQ (store.loadPayload (id), payload + name) << name;

        bool listed = false;
        for (const auto& p : store.list())
            listed = listed || (p.id == id && p.name == "x" + name);
        EXPECT_TRUE (listed) << name;
    }

    // Five names with an original and a copy each make ten rows; the renames and saves add none.
    EXPECT_EQ (rows(), 10);
    EXPECT_EQ (test::queryInt ("SELECT COUNT(*) FROM sqlite_master WHERE type = 'table' AND name IN ('progressions', 'app_settings')"), 2);
    ASSERT_TRUE (store.setLastOpenId (3));
    EXPECT_EQ (store.getLastOpenId(), 3);
}

TEST_F (ProgressionStoreTest, TheLastOpenIdIsOneRowThatSurvivesAReopenAndTheDeletionOfItsRow)
{
    EXPECT_EQ (store.getLastOpenId(), 0);
    ASSERT_EQ (store.create ("A", "x"), 1);

    // No row 12 exists, and the id is taken all the same: the setting is not checked against the
    // table.
    ASSERT_TRUE (store.setLastOpenId (12));
    EXPECT_EQ (store.getLastOpenId(), 12);
    ASSERT_TRUE (store.setLastOpenId (1));
    EXPECT_EQ (store.getLastOpenId(), 1);
    // The second write replaced the first instead of adding a row beside it.
    EXPECT_EQ (test::queryInt ("SELECT COUNT(*) FROM app_settings"), 1);
    EXPECT_EQ (test::queryText ("SELECT value FROM app_settings WHERE key = 'last_open_progression_id'"), "1");

    ASSERT_TRUE (store.remove (1));
    store.close();
    ASSERT_TRUE (store.open());
    // The id still comes back although its row is gone, so a caller has to be ready for
    // loadPayload to return nothing for it.
    EXPECT_EQ (store.getLastOpenId(), 1);

    // The value is read by its leading digits.
    struct Case
    {
        const char* stored;
        int64_t read;
    };

    // Reading stops at the first character that is not a digit, so "42abc" gives 42, while "-5"
    // gives 0 because the sign comes first. A number too large for 64 bits is held at the maximum
    // instead of wrapping round.
    const Case cases[] = { { "42abc", 42 }, { "abc", 0 }, { "", 0 }, { "-5", 0 }, { "007", 7 },
                           { "99999999999999999999999", std::numeric_limits<int64_t>::max() } };
    for (const auto& c : cases)
    {
        // No WHERE clause is needed, as the table holds a single row here. The new value is seen
        // without a reopen, so the store must read it from the database at each call.
        ASSERT_TRUE (test::executeSql (juce::String ("UPDATE app_settings SET value = '") + c.stored + "';"));
        EXPECT_EQ (store.getLastOpenId(), c.read) << c.stored;
    }
}

TEST_F (ProgressionStoreTest, EveryWriteReportsAStatementThatFails)
{
    ASSERT_EQ (store.create ("A", "x"), 1);
    ASSERT_TRUE (store.setLastOpenId (1));
    setUpdated (1, 10);

    {
        // Held for this block alone. The writes inside wait out the fixture's short timeout and
        // then have to report failure, not success.
        test::ScopedDatabaseLock lock (databasePath());
        ASSERT_TRUE (lock.isHeld());

        EXPECT_EQ (store.create ("B", "y"), -1);
        EXPECT_FALSE (store.savePayload (1, "changed"));
        EXPECT_FALSE (store.rename (1, "changed"));
        EXPECT_FALSE (store.remove (1));
        EXPECT_EQ (store.duplicate (1, "copy"), -1);
        EXPECT_FALSE (store.setLastOpenId (7));

        // Reading goes on beside the writer.
        EXPECT_EQ (store.loadPayload (1), "x");
        EXPECT_EQ (store.list().size(), 1u);
    }

    // Checked after the lock has gone, to show that none of the refused writes was applied late or
    // in part.
    EXPECT_EQ (rows(), 1);
    EXPECT_EQ (store.loadPayload (1), "x");
    EXPECT_EQ (test::queryText ("SELECT name FROM progressions WHERE id = 1"), "A");
    EXPECT_EQ (test::queryInt ("SELECT updated FROM progressions WHERE id = 1"), 10);
    EXPECT_EQ (store.getLastOpenId(), 1);

    // Once the lock is gone the same writes succeed.
    EXPECT_TRUE (store.setLastOpenId (7));
    EXPECT_EQ (store.getLastOpenId(), 7);
    EXPECT_EQ (store.create ("B", "y"), 2);
}

TEST (ProgressionStoreFailures, WithoutAConnectionEveryOperationFails)
{
    // There is no fixture here, so the test clears the folder itself at both ends.
    test::clearTestHome();
    ProgressionStore store;
    EXPECT_FALSE (store.isOpen());
    EXPECT_TRUE (store.list().empty());
    EXPECT_EQ (store.create ("A", "x"), -1);
    EXPECT_TRUE (store.loadPayload (1).isEmpty());
    EXPECT_FALSE (store.savePayload (1, "x"));
    EXPECT_FALSE (store.rename (1, "x"));
    EXPECT_FALSE (store.remove (1));
    EXPECT_EQ (store.duplicate (1, "x"), -1);
    EXPECT_EQ (store.getLastOpenId(), 0);
    EXPECT_FALSE (store.setLastOpenId (3));

    // A folder that cannot be written: no file, no connection.
    {
        // The block ends before the next step, which needs to write a file into this same folder.
        test::ScopedReadOnlyFolder readOnly (databasePath().getParentDirectory());
        EXPECT_FALSE (store.open());
        EXPECT_FALSE (store.isOpen());
    }
    EXPECT_FALSE (databasePath().exists());

    // A file that is not a database: the open fails, and so does everything after it.
    ASSERT_TRUE (databasePath().replaceWithText ("this is not a database, only some text to fill the header page"));
    // SQLite does not read the header until the file is first used, so getting a handle proves
    // little; open() has to report the failure of its first statements as well.
    EXPECT_FALSE (store.open());
    EXPECT_EQ (store.create ("A", "x"), -1);
    EXPECT_TRUE (store.list().empty());
    store.close();
    test::clearTestHome();
}

TEST (ProgressionStoreStartUp, TheProcessorOpensTheStoreAndTheLastOpenIdSurvivesARestart)
{
    test::clearTestHome();
    const auto makeProcessor = []
    {
        // The guard lives until the return value has been built, so the variable is set throughout
        // the processor's construction.
        test::ScopedEnvironment blank ("LUMIVAREX_BLANK_INIT", "1");
        return std::make_unique<SynthProcessor>();
    };

    int64_t id = 0;
    {
        // The inner block destroys this processor before the second one is made, so the values
        // read later must come from the file and not from memory.
        auto processor = makeProcessor();
        auto* store = processor->getPresetLibrary().getProgressionStore();
        ASSERT_NE (store, nullptr);
        ASSERT_TRUE (store->isOpen());
        id = store->create ("Intro", "Em C G D");
        ASSERT_GT (id, 0);
        ASSERT_TRUE (store->setLastOpenId (id));
    }

    auto processor = makeProcessor();
    auto* store = processor->getPresetLibrary().getProgressionStore();
    ASSERT_NE (store, nullptr);
    EXPECT_EQ (store->getLastOpenId(), id);
    EXPECT_EQ (store->loadPayload (id), "Em C G D");
    // Destroyed by hand, because at the end of the scope it would still have the database open
    // while the folder is being cleared.
    processor.reset();
    test::clearTestHome();
}
} // namespace
} // namespace lumivarex
