/*
 * Keeps the preset library as an SQLite index of banks, presets and tags beside one preset file
 * per preset. open() must succeed before anything can be stored; it checks, prepares and repairs
 * the database and only then keeps the connection in db. The operations that change banks or
 * presets take the library lock and then look up names and paths, so that what they find still
 * holds when they write. Saving, overwriting, duplicating and importing all end in
 * storeFileAndRow, which stages the file, commits the row and then puts the file in place.
 * Renaming and deleting order file and row steps themselves and undo the file step if the commit
 * fails.
 */
#include "library/PresetDatabase.h"

#include "library/PresetFiles.h"
#include "library/PresetLibraryLock.h"
#include "library/SessionFiles.h"
#include "library/SqliteStatement.h"
#include "platform/UnicodeText.h"
#include "platform/UserFileLock.h"
#include "platform/UserFolders.h"

#include <sqlite3.h>

#include <cinttypes>
#include <cstdio>
#include <map>

namespace lumivarex
{
namespace
{
// Run after sharedConnectionPragmas. Bank and preset ids are never handed out twice
// (AUTOINCREMENT): a bank created later cannot adopt rows that still name a deleted one, and a
// preset id a page, a session file or another instance still holds never names a later preset.
constexpr const char* schemaScript =
    "CREATE TABLE IF NOT EXISTS banks ("
    " id INTEGER PRIMARY KEY AUTOINCREMENT,"
    " name TEXT NOT NULL UNIQUE,"
    " created INTEGER NOT NULL);"
    "CREATE TABLE IF NOT EXISTS presets ("
    " id INTEGER PRIMARY KEY AUTOINCREMENT,"
    " bank_id INTEGER REFERENCES banks(id) ON DELETE SET NULL,"
    " file_path TEXT NOT NULL UNIQUE,"
    " name TEXT NOT NULL,"
    " author TEXT,"
    " category TEXT,"
    " plugin TEXT NOT NULL,"
    " created INTEGER NOT NULL,"
    " updated INTEGER NOT NULL,"
    " hash TEXT NOT NULL);"
    "CREATE INDEX IF NOT EXISTS idx_presets_bank ON presets(bank_id);"
    "CREATE TABLE IF NOT EXISTS preset_tags ("
    " preset_id INTEGER NOT NULL REFERENCES presets(id) ON DELETE CASCADE,"
    " tag TEXT NOT NULL,"
    " PRIMARY KEY (preset_id, tag));"
    "CREATE VIRTUAL TABLE IF NOT EXISTS presets_fts USING fts5("
    "name, author, category, tags, content='presets', content_rowid='id');"
    "CREATE TABLE IF NOT EXISTS settings ("
    " key TEXT PRIMARY KEY,"
    " value TEXT NOT NULL);"
    "CREATE TABLE IF NOT EXISTS midi_mappings ("
    " cc_number INTEGER NOT NULL,"
    " channel INTEGER NOT NULL,"
    " parameter_id TEXT NOT NULL,"
    " min_value REAL NOT NULL,"
    " max_value REAL NOT NULL,"
    " takeover_mode INTEGER NOT NULL,"
    " PRIMARY KEY (cc_number, channel, parameter_id));";

constexpr const char* savedVersion = synthesizerVersion;
constexpr const char* duplicatedVersion = "1.0.0";
// Highest number tried when a taken name or file name is numbered. Counting starts at 2, so the
// searches give up after 9999 numbered candidates instead of running on.
constexpr int maxNameSuffix = 10000;

using Statement = SqliteStatement;

// lx_nfc(text): the text in the composed normal form, so that names are compared as one name
// however their accents were typed.
void composedTextFunction (sqlite3_context* context, int, sqlite3_value** values)
{
    // The text is fetched before its byte count: sqlite3_value_text may convert the value, and
    // sqlite3_value_bytes then gives the length of the converted UTF-8.
    const auto* text = reinterpret_cast<const char*> (sqlite3_value_text (values[0]));
    // SQL NULL arrives as a null pointer and goes back as NULL, so it equals no name in a
    // comparison.
    if (text == nullptr)
    {
        sqlite3_result_null (context);
        return;
    }
    const auto composed = platform::composedText (juce::String::fromUTF8 (text, sqlite3_value_bytes (values[0])));
    // SQLITE_TRANSIENT makes SQLite take its own copy; the composed string is destroyed when this
    // function returns.
    sqlite3_result_text (context, composed.toRawUTF8(), (int) composed.getNumBytesAsUTF8(), SQLITE_TRANSIENT);
}

// SQL functions belong to a connection, not to the file, so open() registers this one each time.
// Without it, the name lookups that use lx_nfc cannot be prepared.
bool addComposedTextFunction (sqlite3* handle)
{
    return sqlite3_create_function_v2 (handle, "lx_nfc", 1, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr, composedTextFunction,
                                       nullptr, nullptr, nullptr)
           == SQLITE_OK;
}
} // namespace

juce::File databasePath()
{
    return platform::getApplicationDataFolder().getChildFile ("lumivarex.db");
}

// The lock is named by the database file itself, so each writer in this class asks for the same
// one.
juce::File presetLibraryLockFile()
{
    return databasePath();
}

// A polynomial hash over the characters: multiply by 101, add the code point, wrap at 64 bits.
// "ab" gives 97 * 101 + 98 = 9895, stored as "26a7"; an empty payload gives "0". It tells payloads
// apart cheaply and is no cryptographic digest. Changing the formula would make the hashes already
// stored disagree with new ones.
juce::String presetPayloadHash (const juce::String& payload)
{
    uint64_t h = 0;
    for (auto p = payload.getCharPointer(); ! p.isEmpty();)
        h = h * 101u + (uint64_t) p.getAndAdvance();

    // 64 bits need at most 16 hexadecimal digits and the closing zero, so 24 characters are
    // enough.
    char text[24];
    std::snprintf (text, sizeof (text), "%" PRIx64, h);
    return text;
}

//==============================================================================
// BEGIN IMMEDIATE takes the write lock up front, so a locked database fails before anything is
// written; whatever is not committed is rolled back.
class PresetDatabase::Transaction
{
public:
    // The result is kept because a constructor cannot return it; callers have to ask isOpen()
    // before they write, or their statements would each commit on their own.
    explicit Transaction (PresetDatabase& d) : owner (d) { begun = owner.execute ("BEGIN IMMEDIATE;"); }

    // Covers the early returns of the callers: leaving the scope without commit() undoes
    // everything since BEGIN.
    ~Transaction()
    {
        if (begun && ! committed)
            owner.execute ("ROLLBACK;");
    }

    bool isOpen() const { return begun; }

    bool commit()
    {
        if (! begun || committed)
            return false;

        committed = owner.execute ("COMMIT;");
        // A failed COMMIT can leave the transaction open, for instance when the database is busy.
        // Autocommit is 0 just as long as one is open, so the rollback runs only if there is
        // something to roll back.
        if (! committed && sqlite3_get_autocommit (owner.db) == 0)
            owner.execute ("ROLLBACK;");
        // After a failure begun becomes false as well, so the destructor does not send a second
        // ROLLBACK and a repeated commit() returns false.
        begun = committed;
        return committed;
    }

private:
    PresetDatabase& owner;
    bool begun = false;
    bool committed = false;
};

//==============================================================================
PresetDatabase::PresetDatabase (int timeoutMs) : busyTimeoutMs (timeoutMs) {}

PresetDatabase::~PresetDatabase() { close(); }

// Runs one prepared statement on the member connection, so db has to be set first; open() uses
// runSqliteScript on its local handle until then.
bool PresetDatabase::execute (const char* sql)
{
    Statement s (db, sql);
    return s.prepared() && s.run();
}

// Works on a local handle and assigns db only when the schema is in place. Each failure closes the
// connection and leaves the reason in openProblem. Calling it again first closes the earlier
// connection and clears the earlier reason.
bool PresetDatabase::open()
{
    close();
    openProblem.clear();

    const auto path = databasePath();
    // Returns false so that each failing branch can record its reason and leave in one statement.
    const auto refuse = [this, &path] (const juce::String& why)
    {
        openProblem = "the preset database " + path.getFullPathName() + " cannot be opened: " + why;
        return false;
    };

    juce::String whyNot;
    auto* handle = openSqliteFile (path, &whyNot);
    if (handle == nullptr)
        return refuse (whyNot);

    // Set before the first query, so that the checks below already wait for another connection's
    // lock instead of failing at once.
    sqlite3_busy_timeout (handle, busyTimeoutMs);
    if (whyNot = foreignDatabaseProblem (handle); whyNot.isNotEmpty())
    {
        closeSqlite (handle);
        return refuse (whyNot);
    }

    // The last session's preset is an id a file keeps: a database made before ids were kept for
    // ever hands out none up to it.
    const IdsSeenElsewhere lastSessionPreset = [] (const juce::String& table) -> int64_t
    {
        // Starts at -1, which is also the answer for tables other than presets.
        int64_t bankId = 0, presetId = -1;
        if (table == "presets")
            readLastSession (bankId, presetId);
        return presetId;
    };
    // A connection whose schema did not run is not kept: every later operation fails at once
    // instead of working on a file that is not a preset database.
    if (! (runSqliteScript (handle, sharedConnectionPragmas) && runSqliteScript (handle, schemaScript)
           && keepIdsForEver (handle, schemaScript, lastSessionPreset) && runSqliteScript (handle, schemaScript)
           && markOwnDatabase (handle) && addComposedTextFunction (handle)))
    {
        whyNot = sqliteErrorText (handle);
        closeSqlite (handle);
        return refuse (whyNot);
    }

    // The shared pragmas set their own wait; this connection keeps its own.
    sqlite3_busy_timeout (handle, busyTimeoutMs);
    // From here on the member functions can be used; execute() and ensureFactoryBank() below
    // depend on it.
    db = handle;

    // Rows left naming a bank that no longer exists (written before bank deletion released them)
    // go back among the presets without bank.
    const bool ok = execute ("UPDATE presets SET bank_id = NULL WHERE bank_id IS NOT NULL"
                             " AND bank_id NOT IN (SELECT id FROM banks);")
                    && ensureFactoryBank();
    if (! ok)
    {
        // The error text belongs to the connection, so it is read before close().
        whyNot = sqliteErrorText (db);
        close();
        return refuse (whyNot);
    }

    return true;
}

void PresetDatabase::close()
{
    closeSqlite (db);
}

//==============================================================================
std::vector<BankInfo> PresetDatabase::listBanks()
{
    std::vector<BankInfo> banks;
    Statement s (db, "SELECT id, name FROM banks ORDER BY name;");

    while (s.step() == SQLITE_ROW)
        banks.push_back ({ s.integer (0), s.text (1) });

    return banks;
}

// Returns the new bank's id, or -1 if the library is not open, the lock is not obtained, the name
// is refused or the insert fails. The name is checked under the lock, so no other holder of it can
// take the name between check and insert.
int64_t PresetDatabase::createBank (const LibraryName& name)
{
    if (db == nullptr)
        return -1;
    const platform::UserFileLock library (presetLibraryLockFile());
    if (library.status.failed())
        return -1;
    if (bankNameProblem (name).isNotEmpty())
        return -1;
    Statement s (db, "INSERT INTO banks (name, created) VALUES (?, ?);");
    if (! s.bind (name.toString()).bind (currentTimeMillis()).run())
        return -1;

    // Read directly after the insert on the same connection; another insert in between would
    // change the answer.
    return (int64_t) sqlite3_last_insert_rowid (db);
}

bool PresetDatabase::renameBank (int64_t id, const LibraryName& name)
{
    if (db == nullptr)
        return false;
    const platform::UserFileLock library (presetLibraryLockFile());
    if (library.status.failed())
        return false;
    if (bankNameProblem (name, id).isNotEmpty())
        return false;
    Statement s (db, "UPDATE banks SET name = ? WHERE id = ?;");
    return s.bind (name.toString()).bind (id).run();
}

// Returns the reason a name is refused, or an empty string if it can be used. A bank may keep its
// own name: if bank 3 is called "Bass", renaming 3 to "Bass" passes, while renaming 4 to "Bass" is
// refused. The UNIQUE column compares stored text as it is, so names that differ only in how
// accents are composed are caught here alone.
juce::String PresetDatabase::bankNameProblem (const LibraryName& name, int64_t bankId)
{
    if (! name.isValid())
        return emptyNameRefusal;
    const auto holder = findBankByName (name);
    if (holder <= 0 || holder == bankId)
        return {};
    // Reached only when another bank holds the name, so this merely picks the more helpful wording
    // for the factory bank.
    if (sameLibraryName (name, "Factory"))
        return "name is taken: \"Factory\" is the bank of the factory presets";
    return "name is taken: a bank named \"" + name.toString() + "\" exists";
}

// Compares the exact text and the composed form, so a stored "é" is found whether it was typed as
// one character or as "e" with a combining accent. If several rows match, the lowest id wins.
// Returns -1 for no match.
int64_t PresetDatabase::findBankByName (const juce::String& name)
{
    Statement s (db, "SELECT id FROM banks WHERE name = ? OR lx_nfc(name) = ? ORDER BY id LIMIT 1;");
    if (s.bind (name).bind (platform::composedText (name)).step() != SQLITE_ROW)
        return -1;
    return s.integer (0);
}

bool PresetDatabase::deleteBank (int64_t id)
{
    if (db == nullptr)
        return false;
    const platform::UserFileLock library (presetLibraryLockFile());
    if (library.status.failed())
        return false;
    if (db == nullptr)
        return false;

    // Releasing the presets and removing the bank form one unit; if the second statement fails,
    // the destructor puts the presets back in their bank.
    Transaction transaction (*this);
    if (! transaction.isOpen())
        return false;

    // The bank's presets are kept and listed among the presets without bank.
    Statement release (db, "UPDATE presets SET bank_id = NULL WHERE bank_id = ?;");
    if (! release.bind (id).run())
        return false;

    Statement remove (db, "DELETE FROM banks WHERE id = ?;");
    if (! remove.bind (id).run())
        return false;

    return transaction.commit();
}

bool PresetDatabase::ensureFactoryBank()
{
    // Tried only while it is missing: an insert that is ignored still takes a bank id for ever.
    Statement s (db, "INSERT OR IGNORE INTO banks (name, created) SELECT ?, ? WHERE NOT EXISTS (SELECT 1 FROM banks WHERE name = ?);");
    // The name is bound twice, once as the value to insert and once for the NOT EXISTS test. If
    // the bank is there already, the SELECT yields no row and nothing is inserted.
    return s.bind (juce::String ("Factory")).bind (currentTimeMillis()).bind (juce::String ("Factory")).run();
}

namespace
{
// Columns: id, bank_id, file_path, name, author, category, plugin.
template <typename Row>
PresetInfo presetFromFullRow (const Row& s)
{
    // Reads by position, so each query that feeds this must select the seven columns in the order
    // given above; a query without a bank id selects NULL in its place. Tags and fileMissing are
    // not columns here and are filled in afterwards.
    PresetInfo info;
    info.id = s.integer (0);
    info.bankId = s.integer (1);
    info.filePath = s.text (2);
    info.name = s.text (3);
    info.author = s.text (4);
    info.category = s.text (5);
    info.plugin = s.text (6);
    return info;
}
} // namespace

//==============================================================================
std::vector<PresetInfo> PresetDatabase::listPresetsInBank (int64_t bankId)
{
    std::vector<PresetInfo> presets;
    if (db == nullptr)
        return presets;

    // Ids of 0 and below ask for the presets that have no bank.
    const bool inBank = bankId > 0;
    // A bank's listing carries no bank id: the caller named the bank.
    Statement s (db, inBank ? "SELECT id, NULL, file_path, name, author, category, plugin FROM presets"
                              " WHERE bank_id = ? ORDER BY name LIMIT ?;"
                            : "SELECT id, NULL, file_path, name, author, category, plugin FROM presets"
                              " WHERE bank_id IS NULL ORDER BY name LIMIT ?;");
    // Values are bound from left to right, so the bank id has to come before the limit. The query
    // for presets without bank has the limit as its only placeholder.
    if (inBank)
        s.bind (bankId);
    s.bind ((int64_t) listLimit);

    while (s.step() == SQLITE_ROW)
    {
        presets.push_back (presetFromFullRow (s));
    }

    fillTagsAndFiles (presets);
    return presets;
}

// An empty kind lists the presets of all kinds. Unlike the listing of one bank, these rows carry
// their bank id, since they may come from different banks.
std::vector<PresetInfo> PresetDatabase::listPresetsForPlugin (const juce::String& kind)
{
    std::vector<PresetInfo> presets;
    if (db == nullptr)
        return presets;

    const bool anyKind = kind.isEmpty();
    Statement s (db, anyKind ? "SELECT id, bank_id, file_path, name, author, category, plugin FROM presets"
                               " ORDER BY name LIMIT ?;"
                             : "SELECT id, bank_id, file_path, name, author, category, plugin FROM presets"
                               " WHERE plugin = ? ORDER BY name LIMIT ?;");
    if (! anyKind)
        s.bind (kind);
    s.bind ((int64_t) listLimit);

    while (s.step() == SQLITE_ROW)
    {
        presets.push_back (presetFromFullRow (s));
    }

    fillTagsAndFiles (presets);
    return presets;
}


// Completes a listing with what the presets table does not hold. All tags are read in one query
// and grouped by preset id, which spares a query per preset; the file test still touches the disk
// once for each listed preset.
void PresetDatabase::fillTagsAndFiles (std::vector<PresetInfo>& presets)
{
    if (presets.empty())
        return;
    std::map<int64_t, juce::StringArray> tags;
    {
        // Ordering by rowid within a preset keeps the order in which replaceTags inserted the
        // tags, the same order getPresetTags gives.
        Statement s (db, "SELECT preset_id, tag FROM preset_tags ORDER BY preset_id, rowid;");
        while (s.step() == SQLITE_ROW)
            tags[s.integer (0)].add (s.text (1));
    }
    for (auto& preset : presets)
    {
        if (const auto found = tags.find (preset.id); found != tags.end())
            preset.tags = found->second;
        preset.fileMissing = ! fileFromPath (preset.filePath).existsAsFile();
    }
}

// An unknown id, including the -1 that findPresetIdByPath returns, gives a default PresetInfo;
// callers test id > 0 to tell. A row whose file has gone is still returned, with fileMissing set.
PresetInfo PresetDatabase::getPreset (int64_t id)
{
    PresetInfo info;
    {
        Statement s (db, "SELECT id, bank_id, file_path, name, author, category, plugin FROM presets WHERE id = ?;");
        if (s.bind (id).step() != SQLITE_ROW)
            return {};
        info = presetFromFullRow (s);
    }
    info.tags = getPresetTags (id);
    info.fileMissing = ! fileFromPath (info.filePath).existsAsFile();
    return info;
}

// Names are matched within one kind only, exactly or in composed form, and the lowest id wins if
// there are several.
PresetInfo PresetDatabase::findPresetByName (const juce::String& kind, const juce::String& name)
{
    int64_t id = -1;
    {
        Statement s (db, "SELECT id FROM presets WHERE plugin = ? AND (name = ? OR lx_nfc(name) = ?) ORDER BY id LIMIT 1;");
        if (s.bind (kind).bind (name).bind (platform::composedText (name)).step() != SQLITE_ROW)
            return {};
        id = s.integer (0);
    }
    return getPreset (id);
}

// Returns base itself if it is free, otherwise the first free numbered form, starting at 2. If
// "Pad" and its number 2 are taken, number 3 is returned. Past maxNameSuffix the name becomes an
// empty LibraryName, which ends the loop, so the caller has to check the result for validity.
LibraryName PresetDatabase::freePresetName (const juce::String& kind, const LibraryName& base)
{
    auto name = base;
    for (int suffix = 2; name.isValid() && findPresetByName (kind, name).id > 0; ++suffix)
        name = suffix <= maxNameSuffix ? base.numbered (suffix) : LibraryName();
    return name;
}

LibraryName PresetDatabase::freeBankName (const LibraryName& base)
{
    auto name = base;
    for (int suffix = 2; name.isValid() && findBankByName (name) > 0; ++suffix)
        name = suffix <= maxNameSuffix ? base.numbered (suffix) : LibraryName();
    return name;
}

juce::StringArray PresetDatabase::getPresetTags (int64_t id)
{
    juce::StringArray tags;
    Statement s (db, "SELECT tag FROM preset_tags WHERE preset_id = ? ORDER BY rowid;");
    s.bind (id);
    while (s.step() == SQLITE_ROW)
        tags.add (s.text (0));
    return tags;
}

// Replaces the whole set: the old tags go first, then the new ones are added in order. It opens no
// transaction itself; storeFileAndRow calls it inside one, so that a failed insert brings the old
// tags back.
bool PresetDatabase::replaceTags (int64_t id, const juce::StringArray& tags)
{
    Statement clear (db, "DELETE FROM preset_tags WHERE preset_id = ?;");
    if (! clear.bind (id).run())
        return false;
    for (const auto& tag : storedPresetTags (tags))
    {
        // The primary key is preset id and tag together, so a tag that appears twice is stored
        // once and does not count as a failure.
        Statement add (db, "INSERT OR IGNORE INTO preset_tags (preset_id, tag) VALUES (?, ?);");
        if (! add.bind (id).bind (tag).run())
            return false;
    }
    return true;
}

// Makes the database follow the file. If both lists are already equal nothing is written; the
// comparison includes the order. A preset with no row or no file returns false and keeps the tags
// it has.
bool PresetDatabase::takeTagsFromFile (int64_t id)
{
    const auto preset = getPreset (id);
    if (preset.id <= 0 || preset.fileMissing)
        return false;
    const auto tags = readLpresetTags (fileFromPath (preset.filePath));
    return tags == preset.tags || replaceTags (id, tags);
}

int64_t PresetDatabase::findPresetIdByPath (const juce::String& filePath)
{
    Statement s (db, "SELECT id FROM presets WHERE file_path = ?;");
    if (s.bind (filePath).step() != SQLITE_ROW)
        return -1;

    return s.integer (0);
}

// Inserts a row or updates the one with the same file_path. ON CONFLICT DO UPDATE keeps the
// existing row and its id, so tags and remembered ids stay attached; created and plugin keep their
// first values. Tags are left to the caller.
bool PresetDatabase::upsertPreset (const PresetInfo& info, const juce::String& payload, int64_t bankId)
{
    if (db == nullptr)
        return false;

    // A bank id that names no bank counts as none, so the row cannot wait, unlisted, for a bank
    // of that id to appear.
    if (bankId > 0)
    {
        Statement bank (db, "SELECT 1 FROM banks WHERE id = ?;");
        if (bank.bind (bankId).step() != SQLITE_ROW)
            bankId = 0;
    }

    const auto now = currentTimeMillis();
    const auto hash = presetPayloadHash (payload);

    if (bankId > 0)
    {
        // The current time is bound twice, for created and for updated; on a conflict only updated
        // is taken over.
        Statement s (db, "INSERT INTO presets (file_path, name, author, category, plugin, bank_id, created, updated, hash)"
                         " VALUES (?,?,?,?,?,?,?,?,?) ON CONFLICT(file_path) DO UPDATE SET name=excluded.name,"
                         " author=excluded.author, category=excluded.category, bank_id=excluded.bank_id,"
                         " updated=excluded.updated, hash=excluded.hash;");
        return s.bind (info.filePath).bind (info.name).bind (info.author).bind (info.category).bind (info.plugin)
            .bind (bankId).bind (now).bind (now).bind (hash).run();
    }

    // bank_id is not mentioned here: a new row gets NULL, while an existing row stays in the bank
    // it is in. Saving with bank 0 therefore does not take a preset out of its bank.
    Statement s (db, "INSERT INTO presets (file_path, name, author, category, plugin, created, updated, hash)"
                     " VALUES (?,?,?,?,?,?,?,?) ON CONFLICT(file_path) DO UPDATE SET name=excluded.name,"
                     " author=excluded.author, category=excluded.category, updated=excluded.updated,"
                     " hash=excluded.hash;");
    return s.bind (info.filePath).bind (info.name).bind (info.author).bind (info.category).bind (info.plugin)
        .bind (now).bind (now).bind (hash).run();
}

//==============================================================================
// The file's new text is written beside it first; the row is stored and committed; only then does
// the text replace the file. A failure at any step leaves the old file in place.
bool PresetDatabase::storeFileAndRow (const juce::File& target, const juce::String& fileText, const PresetInfo& info,
                                      const juce::String& payload, int64_t bankId)
{
    if (db == nullptr)
        return false;
    const platform::UserFileLock library (presetLibraryLockFile());
    if (library.status.failed())
        return false;
    if (db == nullptr || ! isInPresetKindFolder (target))
        return false;

    // Staging comes before the transaction, so a full disk or a folder that cannot be written to
    // is noticed while the database is still unchanged.
    StagedFile staged (target);
    if (! staged.write (fileText))
        return false;

    // Has to be asked before the upsert, after which the path has a row in either case. The
    // clean-up below needs to know whether this call created it.
    const bool rowExisted = findPresetIdByPath (info.filePath) > 0;

    {
        // The library's tags are the file's.
        Transaction transaction (*this);
        // The steps run from left to right and stop at the first failure. The id is looked up by
        // path again because a new row has none until the upsert has run.
        if (! transaction.isOpen() || ! upsertPreset (info, payload, bankId)
            || ! replaceTags (findPresetIdByPath (info.filePath), info.tags) || ! transaction.commit())
            return false;
    }

    if (staged.commit())
        return true;

    // A new row must not outlive a file that was never put in place.
    if (! rowExisted)
    {
        // The tags are found through the preset's row, so they have to be deleted before it.
        Statement tags (db, "DELETE FROM preset_tags WHERE preset_id IN (SELECT id FROM presets WHERE file_path = ?);");
        tags.bind (info.filePath).run();
        Statement remove (db, "DELETE FROM presets WHERE file_path = ?;");
        remove.bind (info.filePath).run();
    }

    return false;
}

// Tells whether saving under this name would hit somebody else's preset. The result is empty if
// the path is free or belongs to a preset of the same name, otherwise it is the holder's name. A
// holder without a name is reported by its file name, because an empty result would read as free.
juce::String PresetDatabase::otherPresetAt (const juce::File& file, const juce::String& name)
{
    if (const auto row = getPreset (findPresetIdByPath (file.getFullPathName())); row.id > 0)
        return ! sameLibraryName (row.name, name) ? (row.name.isNotEmpty() ? row.name : file.getFileNameWithoutExtension()) : juce::String();
    if (! file.existsAsFile())
        return {};
    // A file no row lists (saved while the database was out, copied in by hand) is someone's preset too.
    const auto parsed = readLpresetFile (file);
    // If the text is no preset, the missing properties yield an empty name, and the file then
    // counts as taken under its file name.
    const auto stored = parsed.getProperty ("metadata", {}).getProperty ("name", {}).toString();
    return ! sameLibraryName (stored, name) ? (stored.isNotEmpty() ? stored : file.getFileNameWithoutExtension()) : juce::String();
}

// Picks the file for a save. A preset already known by this name keeps its file, even if that file
// carries a number; otherwise the plain file name is tried, then numbers from 2 up. With "Pad"
// held by a differently named preset, "Pad 2" comes next. Only the file name is numbered, not the
// preset name. A default File means that no place was found.
juce::File PresetDatabase::fileForSaving (const juce::String& kind, const juce::String& name)
{
    const auto natural = presetFileFor (kind, name);
    if (natural == juce::File())
        return {};

    const auto folder = natural.getParentDirectory();
    if (const auto own = findPresetByName (kind, name); own.id > 0)
        if (const auto file = fileFromPath (own.filePath); isInPresetKindFolder (file) && file.getParentDirectory() == folder)
            return file;

    auto target = natural;
    for (int suffix = 2; otherPresetAt (target, name).isNotEmpty(); ++suffix)
    {
        if (suffix > maxNameSuffix)
            return {};
        target = childFileOf (folder, presetFileName (name + " " + juce::String (suffix)));
    }
    return target;
}

// Explains beforehand why a rename would be refused; an empty string means no objection. It
// changes nothing and takes no lock, so renamePreset repeats the checks on the target file when it
// runs. An unknown id also gives an empty string.
juce::String PresetDatabase::renameProblem (int64_t id, const LibraryName& name)
{
    const auto preset = getPreset (id);
    if (preset.id <= 0)
        return {};
    if (const auto same = findPresetByName (preset.plugin, name); same.id > 0 && same.id != id)
        return "a preset named \"" + name.toString() + "\" exists";

    const auto current = fileFromPath (preset.filePath);
    const auto renamed = childFileOf (current.getParentDirectory(), presetFileName (name));
    // If the new name leads to the same file, there is no other file it could collide with.
    if (renamed == juce::File() || renamed == current)
        return {};
    if (const auto holder = otherPresetAt (renamed, name); holder.isNotEmpty())
        return "the file name of \"" + name.toString() + "\" is taken by the preset \"" + holder + "\"";
    if (renamed.exists() || findPresetIdByPath (renamed.getFullPathName()) > 0)
        return "the file " + renamed.getFileName() + " exists";
    return {};
}

bool PresetDatabase::savePreset (WholeSynthState& synth, const LibraryName& name, const juce::String& author,
                                 const juce::String& category, const juce::StringArray& tags, const juce::String& kind,
                                 int64_t bankId)
{
    if (db == nullptr)
        return false;
    const platform::UserFileLock library (presetLibraryLockFile());
    if (library.status.failed())
        return false;
    if (db == nullptr || ! name.isValid())
        return false;
    // Chosen under the lock taken above; storeFileAndRow asks for the same lock again while this
    // one is still held.
    const auto target = fileForSaving (kind, name);
    if (target == juce::File())
        return false;

    const auto info = savedPresetInfo (name, author, category, tags, kind, target);
    const auto payload = encodeProcessorState (synth);
    return storeFileAndRow (target, lpresetFileText (info, payload, savedVersion, currentTimeMillis()), info, payload, bankId);
}

// Stores a preset as a new one and returns its id, or -1. The info is taken by value because its
// name and path are set here; whatever path the caller supplied is replaced.
int64_t PresetDatabase::writeNewPreset (PresetInfo info, const juce::String& payload, const juce::String& version,
                                        int64_t bankId)
{
    if (db == nullptr)
        return -1;
    const platform::UserFileLock library (presetLibraryLockFile());
    if (library.status.failed())
        return -1;
    const auto baseName = LibraryName::of (info.name);
    const auto folder = presetKindFolder (info.plugin);
    if (folder == juce::File() || ! baseName.isValid())
        return -1;

    // Never write over another preset: a name whose file exists, or whose path another row holds,
    // moves on to " 2", " 3", ...
    info.name = baseName;
    auto target = childFileOf (folder, presetFileName (baseName));

    // Both tests are needed: a row whose file has gone still holds its path, and the upsert in
    // storeFileAndRow would then update that row instead of adding one.
    for (int suffix = 2; target.exists() || findPresetIdByPath (target.getFullPathName()) > 0; ++suffix)
    {
        if (suffix > maxNameSuffix)
            return -1;

        // Numbered from baseName each time, so the third attempt is number 3 of the original name
        // and not a number added to a number.
        info.name = baseName.numbered (suffix);
        target = childFileOf (folder, presetFileName (info.name));
    }

    info.filePath = target.getFullPathName();
    if (! storeFileAndRow (target, lpresetFileText (info, payload, version, currentTimeMillis()), info, payload, bankId))
        return -1;

    const auto id = findPresetIdByPath (info.filePath);
    return id > 0 ? id : -1;
}

//==============================================================================
namespace
{
// Filled by brace lists in overwritePreset and duplicatePreset, so the member order must match the
// column order of their queries. Five members are strings, and the compiler would not notice if
// two were swapped.
struct EditableRow
{
    juce::String name, author, category, plugin, filePath;
    int64_t bankId = 0;
};
} // namespace

// Puts the current sound into an existing preset. The file is the one the row names, not one
// derived from the name, so id, name, tags and bank stay as they are.
bool PresetDatabase::overwritePreset (int64_t id, WholeSynthState& synth)
{
    if (db == nullptr)
        return false;
    const platform::UserFileLock library (presetLibraryLockFile());
    if (library.status.failed())
        return false;
    EditableRow row;
    {
        Statement s (db, "SELECT name, author, category, plugin, file_path, bank_id FROM presets WHERE id = ?;");
        if (s.bind (id).step() != SQLITE_ROW)
            return false;

        row = { s.text (0), s.text (1), s.text (2), s.text (3), s.text (4), s.integer (5) };
    }

    const auto target = fileFromPath (row.filePath);
    if (! isInPresetKindFolder (target))
        return false;

    PresetInfo info;
    info.name = row.name;
    info.author = row.author;
    info.category = row.category;
    info.plugin = row.plugin;
    info.filePath = row.filePath;
    // storeFileAndRow replaces the stored tags by those in info, so leaving them out here would
    // clear them.
    info.tags = getPresetTags (id);

    const auto payload = encodeProcessorState (synth);
    return storeFileAndRow (target, lpresetFileText (info, payload, savedVersion, currentTimeMillis()), info, payload, row.bankId);
}

// Copies the payload from the source's file, since the database holds only its hash; a source
// without a readable payload gives -1. The new name may come out numbered, because writeNewPreset
// avoids files and paths in use.
int64_t PresetDatabase::duplicatePreset (int64_t id, const LibraryName& newName, int64_t bankId)
{
    if (db == nullptr)
        return -1;
    const platform::UserFileLock library (presetLibraryLockFile());
    if (library.status.failed())
        return -1;
    EditableRow row;
    {
        Statement s (db, "SELECT name, author, category, plugin, file_path, bank_id FROM presets WHERE id = ?;");
        if (s.bind (id).step() != SQLITE_ROW)
            return -1;

        row = { s.text (0), s.text (1), s.text (2), s.text (3), s.text (4), s.integer (5) };
    }

    const auto payload = payloadToCarry (readLpresetPayload (fileFromPath (row.filePath)));
    if (payload.isEmpty())
        return -1;

    PresetInfo info;
    info.name = newName;
    info.tags = getPresetTags (id);
    // A copy of a factory preset is the person's own: it does not carry the factory's author, by
    // which factory presets are kept from being saved over.
    info.author = row.author == "Factory" ? juce::String() : row.author;
    info.category = row.category;
    info.plugin = row.plugin;
    // A bank id of 0 or below puts the copy into the bank of its source.
    return writeNewPreset (info, payload, duplicatedVersion, bankId > 0 ? bankId : row.bankId);
}

// Changes the name in the file, the file's own name and the row together. The new text is staged
// first, the row is updated inside an open transaction, then the file is moved, the text put in
// place and the transaction committed. A failure on the way undoes the steps already taken.
bool PresetDatabase::renamePreset (int64_t id, const LibraryName& newName)
{
    if (db == nullptr)
        return false;
    const platform::UserFileLock library (presetLibraryLockFile());
    if (library.status.failed())
        return false;
    const juce::String name = newName;
    if (db == nullptr || ! newName.isValid())
        return false;

    juce::String currentPath;
    {
        Statement s (db, "SELECT file_path, plugin FROM presets WHERE id = ?;");
        if (s.bind (id).step() != SQLITE_ROW)
            return false;

        currentPath = s.text (0);
    }

    // A preset whose file is gone is no preset to rename: its row is all that is left of it.
    const auto current = fileFromPath (currentPath);
    if (! isInPresetKindFolder (current) || ! current.existsAsFile())
        return false;

    const auto renamed = childFileOf (current.getParentDirectory(), presetFileName (name));
    // Different preset names can lead to the same file name; then the file stays where it is and
    // only its text and the row change.
    const bool moves = renamed.getFullPathName() != current.getFullPathName();

    if (moves && renamed.exists())
        return false;

    // The file's text with the new name, staged before anything changes.
    const bool hasFile = current.existsAsFile();
    juce::String originalText;
    if (hasFile)
        readLpresetText (current, originalText);
    StagedFile staged (renamed);
    bool restamp = false;

    if (hasFile)
    {
        auto parsed = parseLpresetJson (originalText);
        // Only a text with a metadata object can be given the new name. Otherwise restamp stays
        // false, and the file is moved with its text unchanged.
        if (auto* object = parsed.getDynamicObject())
        {
            if (auto* metadata = object->getProperty ("metadata").getDynamicObject())
            {
                metadata->setProperty ("name", name);
                carryPayloadOf (*object);
                if (! staged.write (juce::JSON::toString (parsed, false)))
                    return false;
                restamp = true;
            }
        }
    }

    Transaction transaction (*this);
    if (! transaction.isOpen())
        return false;

    {
        // Runs before the file is moved: if another row holds the new path, the UNIQUE column
        // refuses it while the file is still in its old place.
        Statement update (db, "UPDATE presets SET name = ?, file_path = ?, updated = ? WHERE id = ?;");
        if (! update.bind (name).bind (renamed.getFullPathName()).bind (currentTimeMillis()).bind (id).run())
            return false;
    }

    if (moves && hasFile && ! current.moveFileTo (renamed))
        return false;

    const auto undoMove = [&]
    {
        if (moves && hasFile)
            renamed.moveFileTo (current);
    };

    // The staged text is aimed at the new path, so it goes in after the old file has been moved
    // there. On failure the file moves back and the destructor rolls the row back.
    if (restamp && ! staged.commit())
    {
        undoMove();
        return false;
    }

    if (! transaction.commit())
    {
        // The old text is put back while the file still has its new name, and only then is it
        // moved back; this reverses the order of the steps above.
        if (restamp)
            replaceFileWithText (renamed, originalText);
        undoMove();
        return false;
    }

    return true;
}

bool PresetDatabase::deletePreset (int64_t id)
{
    if (db == nullptr)
        return false;
    const platform::UserFileLock library (presetLibraryLockFile());
    if (library.status.failed())
        return false;
    if (db == nullptr)
        return false;

    juce::String path;
    {
        Statement s (db, "SELECT file_path FROM presets WHERE id = ?;");
        if (s.bind (id).step() == SQLITE_ROW)
            path = s.text (0);
    }

    Transaction transaction (*this);
    if (! transaction.isOpen())
        return false;

    {
        Statement remove (db, "DELETE FROM presets WHERE id = ?;");
        // Deleted explicitly as well: the cascade in the schema acts only on connections that have
        // foreign keys switched on.
        Statement tags (db, "DELETE FROM preset_tags WHERE preset_id = ?;");
        if (! remove.bind (id).run() || ! tags.bind (id).run())
            return false;
    }

    // The file is set aside first and removed only once the row is gone, so neither outlives the
    // other. Files outside the presets folder are never touched.
    const auto file = fileFromPath (path);
    // Remains a default File if there is nothing to set aside; the two tests further down rely on
    // that.
    juce::File setAside;

    if (isInPresetKindFolder (file) && file.existsAsFile())
    {
        // The file stays in its own folder, so setting it aside is a plain rename and no copy. The
        // random number keeps leftovers of different deletions from clashing.
        setAside = file.getParentDirectory().getChildFile (".lpv-" + juce::String::toHexString (juce::Random::getSystemRandom().nextInt64()) + ".del");
        if (! file.moveFileTo (setAside))
            return false;
    }

    if (! transaction.commit())
    {
        if (setAside != juce::File())
            setAside.moveFileTo (file);
        return false;
    }

    if (setAside != juce::File())
        setAside.deleteFile();

    return true;
}

// Adds a preset from the text of a preset file and returns its id, or -1 if the text is not a JSON
// object. The caller's kind decides where it goes, whatever the text says about itself. An import
// does not replace an existing preset, since writeNewPreset numbers the name.
int64_t PresetDatabase::installPresetFromJson (const juce::String& jsonText, const LibraryName& name, int64_t bankId,
                                               const juce::String& kind)
{
    if (db == nullptr)
        return -1;
    const platform::UserFileLock library (presetLibraryLockFile());
    if (library.status.failed())
        return -1;
    if (db == nullptr)
        return -1;

    const auto parsed = parseLpresetJson (jsonText);
    auto* object = parsed.getDynamicObject();
    if (object == nullptr)
        return -1;

    const auto metadata = object->getProperty ("metadata");

    // The file's own name keeps the rule as a typed one does.
    PresetInfo info;
    // Three choices in turn: the name given by the caller, the one in the metadata, and "Imported"
    // if neither is usable. Without metadata the property lookups simply give empty strings.
    info.name = name.isValid() ? name : LibraryName::of (metadata.getProperty ("name", {}).toString());
    if (info.name.isEmpty())
        info.name = LibraryName ("Imported");

    // The factory's author would make the import count as a factory preset.
    info.author = metadata.getProperty ("author", {}).toString();
    if (info.author == "Factory")
        info.author.clear();
    info.category = metadata.getProperty ("category", {}).toString();

    info.tags = storedPresetTags ({ metadata.getProperty ("tags", {}).toString() });

    info.plugin = kind;
    return writeNewPreset (info, payloadToCarry (object->getProperty ("payload").toString()), savedVersion, bankId > 0 ? bankId : 0);
}

// Returns the file's text as it is stored. An unknown id and a missing file both give an empty
// string, so the caller cannot tell them apart by the result.
juce::String PresetDatabase::readPresetFileText (int64_t id)
{
    const auto info = getPreset (id);
    const auto file = fileFromPath (info.filePath);
    juce::String text;
    if (info.id == 0 || ! file.existsAsFile())
        return text;

    readLpresetText (file, text);
    return text;
}
} // namespace lumivarex
