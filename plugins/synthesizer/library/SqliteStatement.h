#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>
#include <functional>

struct sqlite3;
struct sqlite3_stmt;

namespace lumivarex
{
// Opens (creating when missing) a database file for reading and writing after making its folder.
// The handle, or nullptr when the folder or the file cannot be opened; nothing is left open then,
// and `whyNot` (when given) says why.
sqlite3* openSqliteFile (const juce::File& file, juce::String* whyNot = nullptr);

// SQLite's text for the connection's last failure.
juce::String sqliteErrorText (sqlite3* db);

// Why the file the connection opened is not this library's database, found by reading only: empty
// when it is one (or is new). A file SQLite cannot read, one whose header marks it as another
// program's, one without the mark that holds anything the library does not make, or one holding a
// table of a name the library uses without the columns the library reads and writes, belongs to
// another program or version; every connection checks this before its schema runs, so such a file is left untouched.
juce::String foreignDatabaseProblem (sqlite3* db);

// Marks the file as this library's database in its header (application id and schema version),
// once foreignDatabaseProblem found it is one. False when the mark could not be written.
bool markOwnDatabase (sqlite3* db);

// Closes the connection, deferred until its unfinished statements are finalised, and empties the
// handle. Nothing happens for an empty handle.
void closeSqlite (sqlite3*& db);

// What the preset database's and the progression store's connections run before their schema:
// write-ahead log, normal syncing, and a 5000 ms wait for another connection's lock.
constexpr const char* sharedConnectionPragmas =
    "PRAGMA journal_mode=WAL;"
    "PRAGMA synchronous=NORMAL;"
    "PRAGMA busy_timeout=5000;";

// Runs a script of statements in one call. False when any of them fails.
bool runSqliteScript (sqlite3* db, const char* script);

// Ids a table's rows were known by outside it (a session file, a setting); 0 when none.
using IdsSeenElsewhere = std::function<int64_t (const juce::String& table)>;

// An id a person, a file or another instance keeps must never name a later row. Every table the
// script declares with AUTOINCREMENT that the file holds without it (made before) is rebuilt so in
// one exclusive transaction: every row keeps its id, and the next id lies above every id the file
// has seen (the table's own, any column referring to it, and what `elsewhere` gives). Run after
// the script; its indexes are made again by running it once more. False when a rebuild failed
// (the file is then as it was).
bool keepIdsForEver (sqlite3* db, const char* schemaScript, const IdsSeenElsewhere& elsewhere = {});

// A transaction over the object's life, committed at its end: the rows a statement names by
// their bare row id stay those rows until then, whatever another connection does meanwhile. A
// writing one takes the write lock at once.
class SqliteTransaction
{
public:
    SqliteTransaction (sqlite3* db, bool writing);
    ~SqliteTransaction();

    SqliteTransaction (const SqliteTransaction&) = delete;
    SqliteTransaction& operator= (const SqliteTransaction&) = delete;

    bool isOpen() const { return begun; }

private:
    sqlite3* db;
    bool begun;
};

// One prepared statement: values bound in order, finalised on destruction. Every operation fails
// quietly when the statement could not be prepared (or there is no connection), so callers test
// only the result of step() or run().
class SqliteStatement
{
public:
    SqliteStatement (sqlite3* db, const char* sql);
    ~SqliteStatement();

    SqliteStatement (const SqliteStatement&) = delete;
    SqliteStatement& operator= (const SqliteStatement&) = delete;

    bool prepared() const { return stmt != nullptr; }

    SqliteStatement& bind (const juce::String& text);   // as UTF-8 text
    SqliteStatement& bind (int64_t value);

    // SQLITE_ROW, SQLITE_DONE or an error code; an error when preparing or binding failed.
    int step();
    // Whether one step completed the statement.
    bool run();
    // Rows changed by the statement last completed on the connection.
    int changedRows() const;

    juce::String text (int column) const;   // a NULL column reads as empty text
    int64_t integer (int column) const;     // a NULL column reads as 0

private:
    sqlite3_stmt* stmt = nullptr;
    int index = 0;
    bool bound = true;
};
} // namespace lumivarex
