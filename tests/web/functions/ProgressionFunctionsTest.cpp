/*
 * Runs the progression functions as the page does, with a JSON call in and a JSON reply out, and
 * then checks the outcome a second way: through a later load or list, or by SQL read straight from
 * the database file. The fixture supplies a page and small helpers; tests create rows first and
 * then use the returned id in later calls. Several checks count rows, so the progressions table
 * has to be empty when a test begins. Two tests step behind the page, one to close the store's
 * connection and one to lock the database from outside, to see how failures are reported.
 */
#include "library/PresetDatabase.h"
#include "library/ProgressionStore.h"
#include "library/SqliteStatement.h"
#include "support/DatabaseQueries.h"
#include "support/JsonInspection.h"
#include "support/LibraryPage.h"
#include "support/PluginTestSupport.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>

namespace lumivarex::test
{
namespace
{
// GoogleTest builds a new fixture object for each test, so page state is not carried from one test
// to the next.
class ProgressionFunctions : public ::testing::Test
{
protected:
    LibraryPage page;

    // Arguments go in as an object rather than as JSON text, so names and payloads with quotes
    // need no escaping. A failed reply is recorded but does not end the test, so a caller that
    // depends on the id has to assert it.
    int64_t create (const juce::String& name, const juce::String& payload)
    {
        // The var made from this pointer below takes a counted reference, which frees the object;
        // it must not be deleted here.
        auto* args = new juce::DynamicObject();
        args->setProperty ("name", name);
        args->setProperty ("payload", payload);
        const auto reply = page.call ("progressionsCreate", NativeArgs { juce::var (args) });
        EXPECT_TRUE (isOkReply (reply)) << oneLineJson (reply);
        return (juce::int64) at (reply, "data.id");
    }

    // A missing property gives a void var, whose size is 0, so it counts as an empty list.
    juce::var list() { return page.data ("progressionsList").getProperty ("progressions", {}); }

    // An empty result has two meanings: the progression has an empty payload, or there is no such
    // progression.
    juce::String payloadOf (int64_t id)
    {
        return page.data ("progressionsLoad", "{\"id\": " + juce::String (id) + "}").getProperty ("payload", {}).toString();
    }

    // Reaches the store behind the page, for closing its connection and for calling it without the
    // page function in between. The pointer is dereferenced unchecked, so the library must have a
    // store.
    ProgressionStore& store() { return *page.processor->getPresetLibrary().getProgressionStore(); }
};

// Create, load, update, rename, duplicate and delete, with names kept as given and the page's
// text stored unchanged.
TEST_F (ProgressionFunctions, RoundTrip)
{
    // The payload looks like JSON but travels as a string. Comparing the exact text, spaces
    // included, would reveal a parse and rewrite on the way.
    const juce::String chords = R"({"chords": ["Am", "F", "C", "G"], "bpm": 92})";
    const auto verse = create ("  Verse  ", chords);
    // Everything after this uses the id, so the test ends here if there is none.
    ASSERT_GT (verse, 0);
    const auto id = juce::String (verse);
    EXPECT_EQ (payloadOf (verse), chords);
    EXPECT_EQ (queryText ("SELECT name FROM progressions WHERE id = " + id), "  Verse  ");

    // The raw string keeps the backslashes for the JSON parser, which turns the argument into the
    // text ["Dm"].
    EXPECT_TRUE (isOkReply (page.call ("progressionsUpdate", "{\"id\": " + id + R"(, "payload": "[\"Dm\"]"})")));
    EXPECT_EQ (payloadOf (verse), "[\"Dm\"]");
    // Pasted into a statement, this name would close the SQL literal and start a second command.
    // Reading it back unchanged from the same table shows that it was handled as data.
    EXPECT_TRUE (isOkReply (page.call ("progressionsRename", "{\"id\": " + id + R"(, "name": "'; DROP TABLE progressions; --"})")));
    EXPECT_EQ (queryText ("SELECT name FROM progressions WHERE id = " + id), "'; DROP TABLE progressions; --");

    // The default of -1 makes a reply without an id fail the next assertion.
    const auto copy = (juce::int64) page.data ("progressionsDuplicate", "{\"id\": " + id + R"(, "name": "Chorus"})").getProperty ("id", -1);
    ASSERT_GT (copy, verse);
    // The copy takes the updated payload, not the chords the original was created with.
    EXPECT_EQ (payloadOf (copy), "[\"Dm\"]");

    EXPECT_TRUE (isOkReply (page.call ("progressionsDelete", "{\"id\": " + id + "}")));
    EXPECT_EQ (payloadOf (verse), "") << "a progression that is gone loads as the empty text";
    ASSERT_EQ (list().size(), 1);
    // A list row carries no payload; that has to be loaded by id.
    EXPECT_EQ (keysOf (list()[0]), juce::StringArray ({ "id", "name", "updatedUnix" }));
    EXPECT_EQ (list()[0].getProperty ("name", {}).toString(), "Chorus");
}

TEST_F (ProgressionFunctions, ErrorTexts)
{
    // This row exists but has an empty payload. Duplicating it is refused with the same text as
    // duplicating an id that is not there.
    const auto empty = create ("Empty", "");
    struct Case
    {
        const char* function;
        juce::String args;
        const char* error;
    };
    // An absent name and an empty one get the same answer. The id 999999 belongs to no row, since
    // the test creates just one.
    const Case cases[] {
        { "progressionsCreate", R"({"payload": "x"})", "missing name" },
        { "progressionsCreate", R"({"name": ""})", "missing name" },
        { "progressionsUpdate", R"({"id": 999999, "payload": "x"})", "update failed" },
        { "progressionsRename", R"({"id": 999999, "name": "x"})", "rename failed" },
        { "progressionsRename", R"({"id": 1})", "missing name" },
        { "progressionsDelete", R"({"id": 999999})", "delete failed" },
        { "progressionsDuplicate", R"({"id": 1})", "missing name" },
        { "progressionsDuplicate", R"({"id": 999999, "name": "x"})", "duplicate failed" },
        { "progressionsDuplicate", "{\"id\": " + juce::String (empty) + R"(, "name": "x"})", "duplicate failed" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.function) + " " + c.args);
        EXPECT_EQ (replyError (page.call (c.function, c.args)), c.error);
    }
    EXPECT_EQ (queryInt ("SELECT count(*) FROM progressions"), 1) << "no refused call wrote a row";
}

// The last-opened id is whatever the page set, also after that progression is deleted.
TEST_F (ProgressionFunctions, LastOpenOutlivesItsProgression)
{
    // 0 means that nothing was opened yet, while the default of -1 would show that the reply had
    // no id at all.
    EXPECT_EQ ((juce::int64) page.data ("progressionsGetLastOpen").getProperty ("id", -1), 0);
    const auto id = create ("Bridge", "x");
    EXPECT_TRUE (isOkReply (page.call ("progressionsSetLastOpen", "{\"id\": " + juce::String (id) + "}")));
    EXPECT_TRUE (isOkReply (page.call ("progressionsDelete", "{\"id\": " + juce::String (id) + "}")));
    EXPECT_EQ ((juce::int64) page.data ("progressionsGetLastOpen").getProperty ("id", -1), id);
    // This id is above the 32-bit range and matches no row, so it must be kept in 64 bits and is
    // not looked up in the table.
    EXPECT_TRUE (isOkReply (page.call ("progressionsSetLastOpen", R"({"id": 123456789012})")));
    EXPECT_EQ ((juce::int64) page.data ("progressionsGetLastOpen").getProperty ("id", -1), 123456789012);
}

// Without a working connection every write, setting the last-opened id included, answers its
// failure text; the reads answer empty.
TEST_F (ProgressionFunctions, WritesThatFailAreNeverAnsweredOk)
{
    const auto id = juce::String (create ("Kept", "x"));
    // The row is created before this, so the calls below name a progression that exists and fail
    // because of the closed connection alone.
    store().close();

    struct Case
    {
        const char* function;
        juce::String args;
        const char* error;
    };
    const Case cases[] {
        { "progressionsCreate", R"({"name": "n", "payload": "x"})", "create failed" },
        { "progressionsUpdate", "{\"id\": " + id + R"(, "payload": "y"})", "update failed" },
        { "progressionsRename", "{\"id\": " + id + R"(, "name": "n"})", "rename failed" },
        { "progressionsDelete", "{\"id\": " + id + "}", "delete failed" },
        { "progressionsDuplicate", "{\"id\": " + id + R"(, "name": "n"})", "duplicate failed" },
        { "progressionsSetLastOpen", "{\"id\": " + id + "}", "set last open failed" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.function);
        const auto reply = page.call (c.function, c.args);
        EXPECT_FALSE (isOkReply (reply));
        EXPECT_EQ (replyError (reply), c.error);
    }
    // The reads give the same answers as a library with nothing in it: no rows, an empty payload
    // and a last-opened id of 0.
    EXPECT_EQ (list().size(), 0);
    EXPECT_EQ (payloadOf (id.getLargeIntValue()), "");
    EXPECT_EQ ((juce::int64) page.data ("progressionsGetLastOpen").getProperty ("id", -1), 0);
    // The SQL helpers still work after the store is closed, so they can show that the row kept its
    // name and that no last-opened setting was written.
    EXPECT_EQ (queryText ("SELECT name FROM progressions WHERE id = " + id), "Kept");
    EXPECT_EQ (queryText ("SELECT value FROM app_settings WHERE key = 'last_open_progression_id'"), "");
}

// While another connection holds the database, a write waits on the store's own thread, not on
// the message thread, and only briefly: the call returns at once, the editor keeps answering, and
// the write is answered as failed well before the 5 s it waited once.
TEST_F (ProgressionFunctions, AWriteMeetingALockedDatabaseNeverHoldsTheMessageThread)
{
    const auto id = juce::String (create ("Kept", "x"));
    sqlite3* other = openSqliteFile (databasePath());
    ASSERT_NE (other, nullptr);
    // IMMEDIATE takes SQLite's write lock at once. A plain BEGIN would take no lock until its
    // first statement, and the update could then succeed.
    ASSERT_EQ (sqlite3_exec (other, "BEGIN IMMEDIATE;", nullptr, nullptr, nullptr), SQLITE_OK);

    using Clock = std::chrono::steady_clock;
    const auto started = Clock::now();
    // This call returns an id without waiting for the reply, unlike the fixture's own call, so the
    // test can look at the moment in between.
    const int callId = page.page.call ("progressionsUpdate", NativeArgs { juce::JSON::parse ("{\"id\": " + id + ", \"payload\": \"y\"}") });
    juce::var reply;
    // Looks for the reply with this call's id among the page's messages and, when found, copies
    // its payload into reply for the check further down.
    const auto answered = [&]
    {
        for (const auto& m : page.page.messages())
            if (m.kind == PageMessage::Kind::reply && m.callId == callId)
            {
                reply = m.payload;
                return true;
            }
        return false;
    };
    // The lock is held throughout, so a call that had waited for the write would be answered by now.
    EXPECT_FALSE (answered()) << "the call did not wait";
    ASSERT_TRUE (pumpMessagesUntil (answered, 5000));
    // The 5000 ms above just keeps a hang from lasting; this tighter bound is the real limit on
    // the wait.
    EXPECT_LT (std::chrono::duration<double> (Clock::now() - started).count(), 2.0);
    EXPECT_EQ (replyError (reply), "update failed");

    // The lock is released before the last check, which finds the first payload still in place.
    sqlite3_exec (other, "ROLLBACK;", nullptr, nullptr, nullptr);
    closeSqlite (other);
    EXPECT_EQ (payloadOf (id.getLargeIntValue()), "x");
}

// A payload over 1 MiB is refused with its own error and stores nothing.
TEST_F (ProgressionFunctions, APayloadOverTheLimitIsRefused)
{
    const auto id = juce::String (create ("Kept", "x"));
    // Each C is one byte in UTF-8, so this is the smallest payload over the limit, 1048577 bytes
    // for 1 MiB.
    const auto big = juce::String::repeatedString ("C", (int) ProgressionStore::maxPayloadBytes + 1);
    auto* args = new juce::DynamicObject();
    args->setProperty ("name", "Big");
    args->setProperty ("payload", big);
    EXPECT_EQ (replyError (page.call ("progressionsCreate", NativeArgs { juce::var (args) })), "payload too large");
    auto* update = new juce::DynamicObject();
    update->setProperty ("id", id.getLargeIntValue());
    update->setProperty ("payload", big);
    EXPECT_EQ (replyError (page.call ("progressionsUpdate", NativeArgs { juce::var (update) })), "payload too large");
    EXPECT_EQ (payloadOf (id.getLargeIntValue()), "x");
    EXPECT_EQ (list().size(), 1);
    // The store refuses the text by itself too, with -1 for an id, so the limit does not rest on
    // the page function.
    EXPECT_EQ (store().create ("Big", big), -1);
}

// The list holds the 500 most recently updated, newest first, with times in milliseconds.
TEST_F (ProgressionFunctions, ListIsTheNewest500InMilliseconds)
{
    // Taken before the create, so the row's time must lie between this and the moment of the
    // check.
    const auto before = juce::Time::currentTimeMillis();
    const auto recent = create ("Recent", "x");
    // Adds 510 rows with times from 1000001 to 1000510 ms, far in the past. They are inserted
    // after Recent and yet must be listed behind it, so the order follows the update time and not
    // the insertion.
    ASSERT_TRUE (executeSql ("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 510)"
                             " INSERT INTO progressions (name, payload, created, updated) SELECT 'old ' || i, 'x', i, 1000000 + i FROM n;"));

    const auto rows = list();
    ASSERT_EQ (rows.size(), 500);
    EXPECT_EQ ((juce::int64) rows[0].getProperty ("id", 0), recent);
    const auto updated = (juce::int64) rows[0].getProperty ("updatedUnix", 0);
    // A time in seconds would be about a thousand times smaller and fail here.
    EXPECT_GE (updated, before);
    EXPECT_LE (updated, juce::Time::currentTimeMillis());
    EXPECT_EQ (rows[1].getProperty ("name", {}).toString(), "old 510");
    EXPECT_EQ ((juce::int64) rows[1].getProperty ("updatedUnix", 0), 1000510);
    for (int i = 2; i < rows.size(); ++i)
        EXPECT_LT ((juce::int64) rows[i].getProperty ("updatedUnix", 0), (juce::int64) rows[i - 1].getProperty ("updatedUnix", 0));
    // Recent takes one of the 500 places, leaving 499 for the old rows: 510 down to 12. The oldest
    // eleven drop out.
    EXPECT_EQ (rows[499].getProperty ("name", {}).toString(), "old 12");
}
} // namespace
} // namespace lumivarex::test
