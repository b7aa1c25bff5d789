#include "library/SqliteStatement.h"

#include "platform/TextReading.h"
#include "platform/UserFolders.h"

#include <sqlite3.h>

#include <optional>

namespace lumivarex
{
sqlite3* openSqliteFile (const juce::File& file, juce::String* whyNot)
{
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

        const auto probe = "SELECT " + juce::String (columns) + " FROM " + name + " LIMIT 0;";
        if (! SqliteStatement (db, probe.toRawUTF8()).prepared())
            return "its table " + juce::String (name) + " is another program's: " + sqliteErrorText (db);
    }
    return {};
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
