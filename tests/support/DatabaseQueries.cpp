/*
 * Every call opens a connection of its own to the file at databasePath(), runs the SQL and closes
 * it again; queryInt goes through queryText, and only executeSql opens for writing.
 */
#include "support/DatabaseQueries.h"

#include "library/PresetDatabase.h"

#include <sqlite3.h>

namespace lumivarex::test
{
juce::String queryText (const juce::String& sql)
{
    sqlite3* db = nullptr;
    juce::String result;
    if (sqlite3_open_v2 (databasePath().getFullPathName().toRawUTF8(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK)
    {
        sqlite3_stmt* stmt = nullptr;
        // Only the first row is stepped to; an SQL NULL comes back as a null pointer and leaves
        // the result empty.
        if (sqlite3_prepare_v2 (db, sql.toRawUTF8(), -1, &stmt, nullptr) == SQLITE_OK && sqlite3_step (stmt) == SQLITE_ROW)
            if (const auto* text = reinterpret_cast<const char*> (sqlite3_column_text (stmt, 0)))
                result = juce::String::fromUTF8 (text);
        sqlite3_finalize (stmt);
    }
    // SQLite can hand out a handle even when opening failed, so the close is unconditional; on
    // null it does nothing.
    sqlite3_close_v2 (db);
    return result;
}

int64_t queryInt (const juce::String& sql)
{
    return queryText (sql).getLargeIntValue();
}

bool executeSql (const juce::String& sql)
{
    sqlite3* db = nullptr;
    bool ok = sqlite3_open_v2 (databasePath().getFullPathName().toRawUTF8(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK;
    ok = ok && sqlite3_exec (db, sql.toRawUTF8(), nullptr, nullptr, nullptr) == SQLITE_OK;
    sqlite3_close_v2 (db);
    return ok;
}
} // namespace lumivarex::test
