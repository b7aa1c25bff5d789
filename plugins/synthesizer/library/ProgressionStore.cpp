/*
 * Keeps chord progressions as rows of name, payload and two times in SQLite, and the id of the
 * last one open as text in a settings table. open has to succeed before the other calls are of
 * use; it checks the file, then makes the tables. Work given to post runs on a single worker
 * thread with this store, and the destructor ends that thread before it closes the connection.
 * Failures come back as -1, 0, false or an empty result, not as exceptions.
 */
#include "library/ProgressionStore.h"

#include "library/PresetDatabase.h"
#include "library/PresetFiles.h"
#include "library/SqliteStatement.h"

#include <sqlite3.h>

#include <limits>

namespace lumivarex
{
namespace
{
// Run after sharedConnectionPragmas. A progression's id is never handed out twice (AUTOINCREMENT):
// the page and the last-open setting keep it.
constexpr const char* schemaScript =
    "CREATE TABLE IF NOT EXISTS progressions ("
    " id INTEGER PRIMARY KEY AUTOINCREMENT,"
    " name TEXT NOT NULL,"
    " payload TEXT NOT NULL,"
    " created INTEGER NOT NULL,"
    " updated INTEGER NOT NULL);"
    "CREATE INDEX IF NOT EXISTS idx_progressions_updated ON progressions(updated DESC);"
    "CREATE TABLE IF NOT EXISTS app_settings ("
    " key TEXT PRIMARY KEY,"
    " value TEXT NOT NULL);";

// The leading decimal digits of the text; values beyond 64 bits saturate.
int64_t leadingDigits (const juce::String& text)
{
    // "42abc" gives 42, while "" and "-5" give 0.
    int64_t value = 0;
    for (auto p = text.getCharPointer(); ! p.isEmpty(); ++p)
    {
        const auto c = *p;
        if (c < '0' || c > '9')
            break;

        const auto digit = (int64_t) (c - '0');
        // Tested before multiplying, since signed overflow is undefined. At 922337203685477580 a
        // digit 7 still fits and gives exactly the maximum; a digit 8 saturates.
        if (value > (std::numeric_limits<int64_t>::max() - digit) / 10)
            return std::numeric_limits<int64_t>::max();
        value = value * 10 + digit;
    }
    return value;
}
} // namespace

ProgressionStore::ProgressionStore (int timeoutMs) : busyTimeoutMs (timeoutMs) {}

ProgressionStore::~ProgressionStore()
{
    // Jobs not yet begun are taken out and the running one is waited for without a time limit.
    // Closing first would take the connection away from under it.
    if (worker != nullptr)
        worker->removeAllJobs (true, -1);
    close();
}

void ProgressionStore::post (std::function<void (ProgressionStore&)> work)
{
    // Made at the first use: a store that is never written through the page has no thread.
    if (worker == nullptr)
        worker = std::make_unique<juce::ThreadPool> (1);
    // One thread means the jobs run one at a time, in the order posted. The captured `this` stays
    // valid because the destructor waits. The worker is created without a lock, so post belongs on
    // one thread.
    worker->addJob ([this, work = std::move (work)] { work (*this); });
}

bool ProgressionStore::isPayloadWithinLimit (const juce::String& payload) noexcept
{
    // Measured in UTF-8 bytes, so "é" counts as two; the limit itself is allowed.
    return payload.getNumBytesAsUTF8() <= maxPayloadBytes;
}

bool ProgressionStore::open()
{
    close();

    db = openSqliteFile (databasePath());
    if (db == nullptr)
        return false;

    sqlite3_busy_timeout (db, busyTimeoutMs);
    // Asked before any script runs, so a file that is turned down gets none of this store's
    // tables.
    if (foreignDatabaseProblem (db).isNotEmpty())
    {
        close();
        return false;
    }

    // The last-open setting keeps a progression's id, maybe of one deleted since.
    const IdsSeenElsewhere lastOpen = [this] (const juce::String& table) -> int64_t
    {
        return table == "progressions" ? getLastOpenId() : 0;
    };
    // Each step runs only if the one before succeeded, and the mark comes last, so only a file
    // whose schema is complete gets it. The schema can run twice because its statements all say IF
    // NOT EXISTS: the second run adds only what is absent after keepIdsForEver.
    const bool schemaRan = runSqliteScript (db, sharedConnectionPragmas) && runSqliteScript (db, schemaScript)
                           && keepIdsForEver (db, schemaScript, lastOpen) && runSqliteScript (db, schemaScript)
                           && markOwnDatabase (db);
    // Set again so that the store's own wait applies from here on, whatever the scripts set.
    sqlite3_busy_timeout (db, busyTimeoutMs);
    return schemaRan;
}

void ProgressionStore::close()
{
    closeSqlite (db);
}

std::vector<ProgressionInfo> ProgressionStore::list()
{
    std::vector<ProgressionInfo> rows;
    if (db == nullptr)
        return rows;

    const auto sql = "SELECT id, name, updated FROM progressions ORDER BY updated DESC LIMIT " + juce::String (listLimit) + ";";
    SqliteStatement s (db, sql.toRawUTF8());

    int result = SQLITE_ROW;
    // Columns are read by position, so a change to the SELECT has to be matched here.
    while ((result = s.step()) == SQLITE_ROW)
        rows.push_back ({ s.integer (0), s.text (1), s.integer (2) });

    // A listing cut short by an error is no listing.
    if (result != SQLITE_DONE)
        rows.clear();

    return rows;
}

int64_t ProgressionStore::create (const juce::String& name, const juce::String& payload)
{
    if (! isPayloadWithinLimit (payload))
        return -1;
    // One reading of the clock serves both columns, so a new row has equal times.
    const auto now = currentTimeMillis();
    SqliteStatement s (db, "INSERT INTO progressions (name, payload, created, updated) VALUES (?,?,?,?);");
    if (! s.bind (name).bind (payload).bind (now).bind (now).run())
        return -1;

    // SQLite keeps this id per connection, so inserts made through other connections do not
    // disturb it.
    return (int64_t) sqlite3_last_insert_rowid (db);
}

juce::String ProgressionStore::loadPayload (int64_t id)
{
    SqliteStatement s (db, "SELECT payload FROM progressions WHERE id = ?;");
    if (s.bind (id).step() != SQLITE_ROW)
        return {};

    return s.text (0);
}

bool ProgressionStore::changeOneRow (const char* sql, const juce::String& text, int64_t id)
{
    SqliteStatement s (db, sql);
    // The binds follow the order text, time, id, which every statement passed in must share. An id
    // that matches no row runs without error, so the count of changed rows is what makes it false.
    return s.bind (text).bind (currentTimeMillis()).bind (id).run() && s.changedRows() > 0;
}

bool ProgressionStore::savePayload (int64_t id, const juce::String& payload)
{
    if (! isPayloadWithinLimit (payload))
        return false;
    return changeOneRow ("UPDATE progressions SET payload = ?, updated = ? WHERE id = ?;", payload, id);
}

bool ProgressionStore::rename (int64_t id, const juce::String& name)
{
    // This renews `updated` as well, so a renamed progression moves to the front of the list.
    return changeOneRow ("UPDATE progressions SET name = ?, updated = ? WHERE id = ?;", name, id);
}

bool ProgressionStore::remove (int64_t id)
{
    // The last-open setting is not touched and may go on naming the removed row.
    SqliteStatement s (db, "DELETE FROM progressions WHERE id = ?;");
    return s.bind (id).run() && s.changedRows() > 0;
}

int64_t ProgressionStore::duplicate (int64_t id, const juce::String& newName)
{
    const auto payload = loadPayload (id);
    // An unknown id, a failed read and a stored empty payload look alike here, and none of them is
    // copied.
    if (payload.isEmpty())
        return -1;

    return create (newName, payload);
}

int64_t ProgressionStore::getLastOpenId()
{
    SqliteStatement s (db, "SELECT value FROM app_settings WHERE key = ?;");
    // 0 stands for none: ids that SQLite hands out in a new table begin at 1.
    if (s.bind (juce::String (lastOpenKey)).step() != SQLITE_ROW)
        return 0;

    return leadingDigits (s.text (0));
}

bool ProgressionStore::setLastOpenId (int64_t id)
{
    // The key is the primary key, so a second save updates the one row instead of failing.
    SqliteStatement s (db, "INSERT INTO app_settings (key, value) VALUES (?, ?)"
                           " ON CONFLICT(key) DO UPDATE SET value=excluded.value;");
    return s.bind (juce::String (lastOpenKey)).bind (juce::String (id)).run();
}
} // namespace lumivarex
