#include "library/SqliteStatement.h"

#include <sqlite3.h>

namespace lumivarex
{
sqlite3* openSqliteFile (const juce::File& file)
{
    if (! file.getParentDirectory().createDirectory().wasOk())
        return nullptr;

    sqlite3* handle = nullptr;
    if (sqlite3_open_v2 (file.getFullPathName().toRawUTF8(), &handle, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK)
    {
        // A failed open may still hand back a handle that has to be released.
        sqlite3_close_v2 (handle);
        return nullptr;
    }

    return handle;
}

void closeSqlite (sqlite3*& db)
{
    sqlite3_close_v2 (db);
    db = nullptr;
}

bool runSqliteScript (sqlite3* db, const char* script)
{
    if (db == nullptr)
        return false;

    char* error = nullptr;
    const auto result = sqlite3_exec (db, script, nullptr, nullptr, &error);
    sqlite3_free (error);
    return result == SQLITE_OK;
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

int SqliteStatement::step() { return stmt != nullptr && bound ? sqlite3_step (stmt) : SQLITE_ERROR; }

bool SqliteStatement::run() { return step() == SQLITE_DONE; }

int SqliteStatement::changedRows() const { return stmt != nullptr ? sqlite3_changes (sqlite3_db_handle (stmt)) : 0; }

juce::String SqliteStatement::text (int column) const
{
    const auto* p = reinterpret_cast<const char*> (sqlite3_column_text (stmt, column));
    return p != nullptr ? juce::String::fromUTF8 (p, sqlite3_column_bytes (stmt, column)) : juce::String();
}

int64_t SqliteStatement::integer (int column) const { return (int64_t) sqlite3_column_int64 (stmt, column); }
} // namespace lumivarex
