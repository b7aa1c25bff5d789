/*
 * Opens and closes SQLite files, tells this library's database from another program's, upgrades
 * older tables so that ids are not handed out twice, and wraps statements and transactions.
 * foreignDatabaseProblem reads the application id that markOwnDatabase writes, so the check has to
 * come before the mark: a marked file skips the scan of object names. keepIdsForEver compares the
 * tables of an open database with those its schema script makes in an empty one, and rebuilds the
 * ones that differ. Nearly all queries go through SqliteStatement, which turns a failed prepare or
 * bind into a failing step, so callers test one result.
 */
#include "library/SqliteStatement.h"

#include "platform/TextReading.h"
#include "platform/UserFolders.h"

#include <sqlite3.h>

#include <algorithm>
#include <optional>
#include <vector>

namespace lumivarex
{
// The caller owns the returned handle and releases it with closeSqlite. On null, whyNot holds the
// reason if one was passed; on success it is left untouched. A file that does not exist yet is no
// failure, because SQLite creates it.
sqlite3* openSqliteFile (const juce::File& file, juce::String* whyNot)
{
    // SQLITE_OPEN_CREATE makes the file but not its folder, so the folder has to exist first.
    if (const auto folder = platform::createFolder (file.getParentDirectory()); folder.failed())
    {
        if (whyNot != nullptr)
            *whyNot = folder.getErrorMessage();
        return nullptr;
    }

    // The library opens a pipe, a device or a folder as a file and waits on it, or reads it without end.
    if (const auto why = platform::whyNotAFile (file); why.has_value() && file.exists())
    {
        if (whyNot != nullptr)
            *whyNot = *why;
        return nullptr;
    }

    sqlite3* handle = nullptr;
    if (const int code = sqlite3_open_v2 (file.getFullPathName().toRawUTF8(), &handle, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
        code != SQLITE_OK)
    {
        // SQLite hands back no handle when it cannot allocate one, and then only the code can be
        // put into words. The text is taken before the close because it belongs to the connection.
        if (whyNot != nullptr)
            *whyNot = handle != nullptr ? sqliteErrorText (handle) : juce::String (sqlite3_errstr (code));
        // A failed open may still hand back a handle that has to be released.
        sqlite3_close_v2 (handle);
        return nullptr;
    }

    return handle;
}

juce::String sqliteErrorText (sqlite3* db)
{
    return juce::String::fromUTF8 (sqlite3_errmsg (db));
}

// The caller's own pointer becomes null, so closing twice does nothing. With statements still
// alive, SQLite puts off the real close until the last of them is finalized.
void closeSqlite (sqlite3*& db)
{
    sqlite3_close_v2 (db);
    db = nullptr;
}

namespace
{
// "LmVx": the mark in the file's header that the file is this library's database.
constexpr int ownApplicationId = 0x4c6d5678;
constexpr int ownSchemaVersion = 1;

// Every object the three connections' schemas make.
bool isOwnObjectName (const juce::String& name)
{
    // An object name that a schema makes but this list lacks would have an unmarked database
    // refused as another program's. The comparison is case-sensitive.
    static const juce::StringArray names { "banks", "presets", "idx_presets_bank", "preset_tags", "settings",
                                           "midi_mappings", "progressions", "idx_progressions_updated",
                                           "app_settings", "sample_browser_cache" };
    // The full-text index of the presets keeps its own tables beside it.
    return name.startsWith ("sqlite_") || name == "presets_fts" || name.startsWith ("presets_fts_") || names.contains (name);
}

std::optional<int64_t> pragmaNumber (sqlite3* db, const char* sql)
{
    SqliteStatement s (db, sql);
    if (s.step() != SQLITE_ROW)
        return std::nullopt;
    return s.integer (0);
}
} // namespace

bool markOwnDatabase (sqlite3* db)
{
    const auto script = "PRAGMA application_id = " + juce::String (ownApplicationId) + ";"
                      + "PRAGMA user_version = " + juce::String (ownSchemaVersion) + ";";
    return runSqliteScript (db, script.toRawUTF8());
}

// An empty result means the file may be used. A new, empty database passes: its application id is
// 0, it holds no objects, and absent tables are skipped below.
juce::String foreignDatabaseProblem (sqlite3* db)
{
    // The header says whose the file is. One written before the mark existed is taken as ours
    // when every object in it is one of ours; one with anything else in it is another program's.
    const auto applicationId = pragmaNumber (db, "PRAGMA application_id;");
    if (! applicationId.has_value())
        return sqliteErrorText (db);
    if (*applicationId != 0 && *applicationId != ownApplicationId)
        return "it is another program's database (application id " + juce::String (*applicationId) + ")";
    if (*applicationId == 0)
    {
        SqliteStatement objects (db, "SELECT name FROM sqlite_master;");
        int step = 0;
        while ((step = objects.step()) == SQLITE_ROW)
            if (! isOwnObjectName (objects.text (0)))
                return "it is another program's database (it holds " + objects.text (0) + ")";
        // The loop also ends on an error such as a lock. Without this test a list read halfway
        // would count as complete.
        if (step != SQLITE_DONE)
            return sqliteErrorText (db);
    }

    // Each table of the file that any of the three connections uses, with the columns it uses.
    static constexpr const char* tables[][2] = {
        { "banks", "id, name, created" },
        { "presets", "id, bank_id, file_path, name, author, category, plugin, created, updated, hash" },
        { "progressions", "id, name, payload, created, updated" },
        { "app_settings", "key, value" },
        { "sample_browser_cache", "root_path, tree_json, scanned_at_ms, hit_cap" },
    };

    for (const auto& [name, columns] : tables)
    {
        SqliteStatement found (db, "SELECT type FROM sqlite_master WHERE name = ?;");
        const int step = found.bind (juce::String (name)).step();
        if (step == SQLITE_DONE)
            continue;
        if (step != SQLITE_ROW)
            return sqliteErrorText (db);
        if (found.text (0) != "table")
            return "it holds a " + found.text (0) + " named " + name;

        // Preparing is enough to make SQLite look up each column, so the query is never stepped.
        // Extra columns in the file's table do no harm; a missing one fails here.
        const auto probe = "SELECT " + juce::String (columns) + " FROM " + name + " LIMIT 0;";
        if (! SqliteStatement (db, probe.toRawUTF8()).prepared())
            return "its table " + juce::String (name) + " is another program's: " + sqliteErrorText (db);
    }
    return {};
}

// Execution stops at the first statement that fails, and the earlier ones stay in effect unless
// the script or the caller holds a transaction. The message is freed here, but sqliteErrorText can
// still fetch it from the connection.
bool runSqliteScript (sqlite3* db, const char* script)
{
    if (db == nullptr)
        return false;

    char* error = nullptr;
    const auto result = sqlite3_exec (db, script, nullptr, nullptr, &error);
    sqlite3_free (error);
    return result == SQLITE_OK;
}

namespace
{
// 1,099,511,627,776. A counter seeded close to the 64-bit maximum would soon leave AUTOINCREMENT
// with no id to give.
constexpr int64_t largestPlausibleId = (int64_t) 1 << 40;

// Doubles inner quotes, so a"b becomes "a""b" and stays one identifier.
juce::String quotedName (const juce::String& name)
{
    return "\"" + name.replace ("\"", "\"\"") + "\"";
}

bool declaresAutoincrement (const juce::String& createSql)
{
    return createSql.toUpperCase().contains ("AUTOINCREMENT");
}

// The CREATE statement the file holds for the table; empty when it has none.
juce::String storedTableSql (sqlite3* db, const juce::String& table)
{
    SqliteStatement s (db, "SELECT sql FROM sqlite_master WHERE type = 'table' AND name = ?;");
    return s.bind (table).step() == SQLITE_ROW ? s.text (0) : juce::String();
}

struct Column
{
    juce::String name;
    bool integerKey = false;
};

std::vector<Column> columnsOf (sqlite3* db, const juce::String& table)
{
    std::vector<Column> columns;
    const auto sql = "PRAGMA table_info(" + quotedName (table) + ");";
    SqliteStatement s (db, sql.toRawUTF8());
    // Column 1 is the name, 2 the declared type and 5 the position in the primary key, counted
    // from 1. The type has to be INTEGER in full: a key declared INT does not stand for the row
    // id.
    while (s.step() == SQLITE_ROW)
        columns.push_back ({ s.text (1), s.integer (5) == 1 && s.text (2).equalsIgnoreCase ("INTEGER") });
    return columns;
}

// `column` enters the SQL as it is, so callers pass it quoted or as rowid. SQLite ranks text above
// integers, so without the typeof filter a column with 7 and 'abc' would yield 'abc', which reads
// as 0. No integers at all also gives 0.
int64_t largestInteger (sqlite3* db, const juce::String& table, const juce::String& column)
{
    const auto sql = "SELECT max(" + column + ") FROM " + quotedName (table) + " WHERE typeof(" + column + ") = 'integer';";
    SqliteStatement s (db, sql.toRawUTF8());
    return s.step() == SQLITE_ROW ? s.integer (0) : 0;
}

// The largest id of `table` the file holds anywhere: its rows' and every column that refers to it.
int64_t largestIdSeen (sqlite3* db, const juce::String& table, const juce::String& key)
{
    auto largest = largestInteger (db, table, key);
    std::vector<juce::String> tables;
    {
        SqliteStatement s (db, "SELECT name FROM sqlite_master WHERE type = 'table';");
        while (s.step() == SQLITE_ROW)
            tables.push_back (s.text (0));
    }
    for (const auto& other : tables)
    {
        std::vector<juce::String> referring;
        {
            const auto sql = "PRAGMA foreign_key_list(" + quotedName (other) + ");";
            SqliteStatement s (db, sql.toRawUTF8());
            // Column 2 is the table referred to and 3 the referring column. If the largest bank is
            // 9 but a preset still refers to bank 12, the result is 12, and 12 is not given to a
            // new bank.
            while (s.step() == SQLITE_ROW)
                if (s.text (2) == table)
                    referring.push_back (s.text (3));
        }
        for (const auto& column : referring)
            largest = std::max (largest, largestInteger (db, other, quotedName (column)));
    }
    return largest;
}

// Rebuilds `table` from the model's declaration; inside the caller's transaction.
bool rebuildWithIdsKept (sqlite3* db, sqlite3* model, const juce::String& table, const juce::String& modelSql,
                         const IdsSeenElsewhere& elsewhere)
{
    const auto newColumns = columnsOf (model, table);
    const auto oldColumns = columnsOf (db, table);
    const auto hasOld = [&oldColumns] (const juce::String& name)
    {
        return std::any_of (oldColumns.begin(), oldColumns.end(), [&name] (const Column& c) { return c.name.equalsIgnoreCase (name); });
    };

    juce::String key = "rowid";
    // Columns are paired by name, ignoring case. One that only the old table has is lost with it;
    // one that only the model has takes its declared default.
    juce::StringArray targets, sources;
    for (const auto& column : newColumns)
    {
        if (column.integerKey)
            key = quotedName (column.name);
        if (hasOld (column.name))
        {
            targets.add (quotedName (column.name));
            sources.add (quotedName (column.name));
        }
        else if (column.integerKey)
        {
            // A table keyed by its bare row id keeps those ids in the declared key.
            targets.add (quotedName (column.name));
            sources.add ("rowid");
        }
    }

    // Everything from the first bracket on is the column list, which is reused behind the staging
    // name; the table's own name must therefore contain no bracket.
    const auto bracket = modelSql.indexOfChar ('(');
    if (bracket < 0 || targets.isEmpty())
        return false;
    const auto staging = "lx_rekeyed_" + table;
    const auto oldKey = hasOld (key.unquoted()) ? key : juce::String ("rowid");
    // An id kept elsewhere counts when it is one the table could have handed out.
    const auto kept = elsewhere ? elsewhere (table) : (int64_t) 0;
    const auto seen = std::max (largestIdSeen (db, table, oldKey), kept < largestPlausibleId ? kept : (int64_t) 0);

    // The rows are copied before the old table is dropped, and the rename waits until its name is
    // free. Dropping also removes the old table's indexes and triggers, which this script does not
    // make again.
    const auto script = "CREATE TABLE " + quotedName (staging) + " " + modelSql.substring (bracket) + ";"
                      + "INSERT INTO " + quotedName (staging) + " (" + targets.joinIntoString (", ") + ") SELECT "
                      + sources.joinIntoString (", ") + " FROM " + quotedName (table) + " ORDER BY rowid;"
                      + "DROP TABLE " + quotedName (table) + ";"
                      + "ALTER TABLE " + quotedName (staging) + " RENAME TO " + quotedName (table) + ";"
                      + "DELETE FROM sqlite_sequence WHERE name = " + quotedName (staging).replaceCharacter ('"', '\'') + ";";
    if (! runSqliteScript (db, script.toRawUTF8()))
        return false;

    // Measured again because the copy can change ids: a text '15' becomes the integer 15, and a
    // null gets a new number. With a floor of 40 the next id is 41.
    const auto floor = std::max (seen, largestInteger (db, table, key));
    SqliteStatement clear (db, "DELETE FROM sqlite_sequence WHERE name = ?;");
    SqliteStatement seed (db, "INSERT INTO sqlite_sequence (name, seq) VALUES (?, ?);");
    // sqlite_sequence has no unique key on the name, so the old entry is deleted first; otherwise
    // two would stand for one table.
    return clear.bind (table).run() && seed.bind (table).bind (floor).run();
}
} // namespace

// A plain integer key gives 9 again once the highest row, 9, is deleted; AUTOINCREMENT goes on to
// 10. Call it outside a transaction, since BEGIN fails inside one. A table that fails makes the
// result false, but the others are still tried.
bool keepIdsForEver (sqlite3* db, const char* schemaScript, const IdsSeenElsewhere& elsewhere)
{
    if (db == nullptr)
        return false;

    // The script itself says which tables hand out ids for ever: it is run on an empty database.
    sqlite3* model = nullptr;
    if (sqlite3_open_v2 (":memory:", &model, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK
        || ! runSqliteScript (model, schemaScript))
    {
        sqlite3_close_v2 (model);
        return false;
    }

    std::vector<std::pair<juce::String, juce::String>> wanted;
    {
        SqliteStatement s (model, "SELECT name, sql FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite_%';");
        while (s.step() == SQLITE_ROW)
            if (declaresAutoincrement (s.text (1)))
                wanted.emplace_back (s.text (0), s.text (1));
    }

    bool ok = true;
    for (const auto& [table, modelSql] : wanted)
    {
        const auto stored = storedTableSql (db, table);
        // Tables that are absent or already converted are passed over without taking the write
        // lock.
        if (stored.isEmpty() || declaresAutoincrement (stored))
            continue;

        // Another instance may be doing the same: the test is made again under the write lock.
        if (! runSqliteScript (db, "BEGIN IMMEDIATE;"))
        {
            ok = false;
            continue;
        }
        const auto now = storedTableSql (db, table);
        const bool done = now.isEmpty() || declaresAutoincrement (now)
                          || rebuildWithIdsKept (db, model, table, modelSql, elsewhere);
        // A failed rebuild and a failed COMMIT both end in the rollback, which brings the old
        // table back whole and leaves no transaction open for the next table.
        if (! (done && runSqliteScript (db, "COMMIT;")))
        {
            runSqliteScript (db, "ROLLBACK;");
            ok = false;
        }
    }

    sqlite3_close_v2 (model);
    return ok;
}

SqliteStatement::SqliteStatement (sqlite3* db, const char* sql)
{
    if (db == nullptr || sqlite3_prepare_v2 (db, sql, -1, &stmt, nullptr) != SQLITE_OK)
    {
        sqlite3_finalize (stmt);
        stmt = nullptr;
    }
}

SqliteStatement::~SqliteStatement() { sqlite3_finalize (stmt); }

// Each call fills the next placeholder, counted from 1, so chained calls follow the order of the
// question marks. SQLite copies the text, so a temporary may be passed. After one failure no later
// value is bound.
SqliteStatement& SqliteStatement::bind (const juce::String& text)
{
    if (stmt != nullptr)
        bound = bound && sqlite3_bind_text (stmt, ++index, text.toRawUTF8(), -1, SQLITE_TRANSIENT) == SQLITE_OK;
    return *this;
}

SqliteStatement& SqliteStatement::bind (int64_t value)
{
    if (stmt != nullptr)
        bound = bound && sqlite3_bind_int64 (stmt, ++index, (sqlite3_int64) value) == SQLITE_OK;
    return *this;
}

// A statement with a failed bind is not run, because SQLite would treat the unfilled placeholder
// as null.
int SqliteStatement::step() { return stmt != nullptr && bound ? sqlite3_step (stmt) : SQLITE_ERROR; }

bool SqliteStatement::run() { return step() == SQLITE_DONE; }

// SQLite counts per connection, for the latest completed insert, update or delete, so read this
// before another statement runs.
int SqliteStatement::changedRows() const { return stmt != nullptr ? sqlite3_changes (sqlite3_db_handle (stmt)) : 0; }

juce::String SqliteStatement::text (int column) const
{
    // The text is asked for before its length, since the conversion to UTF-8 can change the byte
    // count. A null value becomes empty text.
    const auto* p = reinterpret_cast<const char*> (sqlite3_column_text (stmt, column));
    return p != nullptr ? juce::String::fromUTF8 (p, sqlite3_column_bytes (stmt, column)) : juce::String();
}

int64_t SqliteStatement::integer (int column) const { return (int64_t) sqlite3_column_int64 (stmt, column); }
} // namespace lumivarex

namespace lumivarex
{
// BEGIN IMMEDIATE takes the write lock at once, so a busy database shows here and not at a later
// write. Inside an open transaction BEGIN fails, and the destructor then leaves the outer one
// alone.
SqliteTransaction::SqliteTransaction (sqlite3* connection, bool writing)
    : db (connection), begun (runSqliteScript (connection, writing ? "BEGIN IMMEDIATE;" : "BEGIN;"))
{
}

SqliteTransaction::~SqliteTransaction()
{
    if (begun && ! runSqliteScript (db, "COMMIT;"))
        runSqliteScript (db, "ROLLBACK;");
}
} // namespace lumivarex
