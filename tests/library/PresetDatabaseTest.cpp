/*
 * Checks the preset database at the level of its rows: schema, banks, listings, lookups, upserts,
 * the payload hash and the ways an operation can fail. Tests build PresetInfo values with row(),
 * hand them to upsertPreset and read the result back through the database's own methods or by
 * direct SQL through queryInt and queryText. The fixture begins with an emptied test home and an
 * opened database, while the upgrade and failure tests written with plain TEST prepare the home
 * themselves, before or without a successful open. The rows name files that are not on disk, and
 * upsertPreset stores them all the same.
 */
#include "library/PresetTestSupport.h"

#include <algorithm>
#include <chrono>
#include <functional>
#include <random>
#include <thread>

namespace lumivarex::test
{
namespace
{
// The path is built from both name and kind because a row is identified by its path. Three presets
// called "K" with different kinds thus stay three rows, whereas equal paths would make the later
// upsert update the earlier row.
PresetInfo row (const juce::String& name, const juce::String& kind = "synthesizer")
{
    PresetInfo info;
    info.name = name;
    info.author = "Ann";
    info.category = "Keys";
    info.plugin = kind;
    info.filePath = synthFolder().getChildFile (presetFileName (name + "-" + kind)).getFullPathName();
    return info;
}

std::vector<juce::String> namesOf (const std::vector<PresetInfo>& presets)
{
    std::vector<juce::String> names;
    for (const auto& p : presets)
        names.push_back (p.name);
    return names;
}

// The database alone: no processor needed.
class PresetDatabaseRows : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Leftovers go first, so that bank ids start from the Factory bank again and rows of an
        // earlier test cannot turn up in a listing.
        clearTestHome();
        // A fatal failure in SetUp keeps GoogleTest from running the test body, so no test goes on
        // with a database that did not open.
        ASSERT_TRUE (db.open());
    }

    void TearDown() override
    {
        // The connection is closed before its files are removed from under it.
        db.close();
        clearTestHome();
    }

    // With a short busy timeout, a write that meets another connection's lock gives up soon
    // instead of stalling the test.
    PresetDatabase db { shortBusyTimeoutMs };
};

TEST_F (PresetDatabaseRows, OpenMakesTheSchemaInWalModeWithTheFactoryBank)
{
    const auto file = getTestHome().getChildFile (".config/Lumivarex/lumivarex.db");
    EXPECT_EQ (databasePath(), file);
    EXPECT_TRUE (file.existsAsFile());
    // Write-ahead logging lets readers go on while another connection writes; the lock test
    // further down depends on it.
    EXPECT_EQ (queryText ("PRAGMA journal_mode"), "wal");

    for (const char* table : { "banks", "presets", "preset_tags", "presets_fts", "settings", "midi_mappings" })
        EXPECT_EQ (queryInt (juce::String ("SELECT COUNT(*) FROM sqlite_master WHERE type = 'table' AND name = '") + table + "'"), 1) << table;
    // The table's stored CREATE statement is searched, since sqlite_master lists a full-text table
    // with the same type as an ordinary one.
    EXPECT_TRUE (queryText ("SELECT sql FROM sqlite_master WHERE name = 'presets_fts'").containsIgnoreCase ("fts5"));
    EXPECT_EQ (queryInt ("SELECT COUNT(*) FROM sqlite_master WHERE type = 'index' AND name = 'idx_presets_bank'"), 1);

    auto banks = db.listBanks();
    ASSERT_EQ (banks.size(), 1u);
    EXPECT_EQ (banks[0].id, 1);
    EXPECT_EQ (banks[0].name, "Factory");

    // Opening again, also while a connection is held, keeps the one Factory bank and its id.
    EXPECT_TRUE (db.open());
    db.close();
    // Closing twice must do no harm, and the database must still open again afterwards.
    db.close();
    EXPECT_FALSE (db.isOpen());
    EXPECT_TRUE (db.open());
    banks = db.listBanks();
    ASSERT_EQ (banks.size(), 1u);
    EXPECT_EQ (banks[0].id, 1);
}

// New banks number on from Factory, which holds id 1, so the first two get 2 and 3. A name already
// taken is refused, with -1 from createBank and false from renameBank.
TEST_F (PresetDatabaseRows, BanksAreUniqueByNameAndListedInByteOrder)
{
    const auto zeta = db.createBank ("Zeta");
    const auto alpha = db.createBank ("alpha");
    EXPECT_EQ (zeta, 2);
    EXPECT_EQ (alpha, 3);
    EXPECT_EQ (db.createBank ("Zeta"), -1);

    EXPECT_FALSE (db.renameBank (alpha, "Zeta"));
    EXPECT_TRUE (db.renameBank (alpha, "Bass"));
    // Renaming or deleting an id that no bank has still returns true, so a caller cannot conclude
    // from true that the bank existed.
    EXPECT_TRUE (db.renameBank (999, "Nobody"));
    EXPECT_TRUE (db.deleteBank (999));

    // The rename shows in the order: "alpha" has become "Bass" and now comes before "Factory".
    // Under its old name it would come after "Zeta", because 'a' is byte 97 and 'Z' is byte 90.
    std::vector<juce::String> names;
    for (const auto& b : db.listBanks())
        names.push_back (b.name);
    EXPECT_EQ (names, (std::vector<juce::String> { "Bass", "Factory", "Zeta" }));
}

TEST_F (PresetDatabaseRows, DeletingABankKeepsItsPresetsAndNoLaterBankAdoptsThem)
{
    const auto keep = db.createBank ("Keep");
    const auto gone = db.createBank ("Gone");
    ASSERT_TRUE (db.upsertPreset (row ("In Gone"), "p", gone));
    ASSERT_TRUE (db.upsertPreset (row ("In Keep"), "p", keep));

    ASSERT_TRUE (db.deleteBank (gone));
    // Bank id 0 asks for the presets without a bank, which is where the rows of a deleted bank go.
    EXPECT_EQ (namesOf (db.listPresetsInBank (0)), (std::vector<juce::String> { "In Gone" }));
    EXPECT_EQ (namesOf (db.listPresetsInBank (keep)), (std::vector<juce::String> { "In Keep" }));

    // Factory is 1, Keep 2 and Gone 3. A plain INTEGER PRIMARY KEY in SQLite gives the largest id
    // plus one, so with 3 deleted it would hand out 3 again, and a row still carrying 3 would
    // appear in the new bank. The new id must therefore be above 3.
    const auto next = db.createBank ("Next");
    EXPECT_GT (next, gone);
    EXPECT_TRUE (db.listPresetsInBank (next).empty());
    EXPECT_EQ (db.listPresetsInBank (0).size(), 1u);
}

// Uses plain TEST because the fixture would already have made a database with the current schema.
// Here the file is first written by hand through the SQLite API and then opened by PresetDatabase.
TEST (PresetDatabaseUpgrade, RowsOfADeletedBankInAnOlderDatabaseReturnAmongThePresetsWithoutBank)
{
    clearTestHome();
    ASSERT_TRUE (databasePath().getParentDirectory().createDirectory().wasOk());
    {
        sqlite3* old = nullptr;
        ASSERT_EQ (sqlite3_open (databasePath().getFullPathName().toRawUTF8(), &old), SQLITE_OK);
        // The preset points at bank 2 while only bank 1 exists. SQLite checks foreign keys only on
        // connections that have enforcement turned on, which is how such a row can be in a file.
        ASSERT_EQ (sqlite3_exec (old,
                                 "CREATE TABLE banks (id INTEGER PRIMARY KEY, name TEXT NOT NULL UNIQUE, created INTEGER NOT NULL);"
                                 "CREATE TABLE presets (id INTEGER PRIMARY KEY, bank_id INTEGER REFERENCES banks(id) ON DELETE SET NULL,"
                                 " file_path TEXT NOT NULL UNIQUE, name TEXT NOT NULL, author TEXT, category TEXT, plugin TEXT NOT NULL,"
                                 " created INTEGER NOT NULL, updated INTEGER NOT NULL, hash TEXT NOT NULL);"
                                 "INSERT INTO banks (id, name, created) VALUES (1, 'Factory', 0);"
                                 "INSERT INTO presets (bank_id, file_path, name, plugin, created, updated, hash)"
                                 " VALUES (2, '/p/orphan.lpreset', 'Orphan', 'synthesizer', 0, 0, '0');",
                                 nullptr, nullptr, nullptr),
                   SQLITE_OK);
        // The raw connection is closed before PresetDatabase opens the same file, so it cannot
        // hold a lock against it.
        sqlite3_close (old);
    }

    PresetDatabase db { shortBusyTimeoutMs };
    ASSERT_TRUE (db.open());
    // Opening must have detached the row from the missing bank: it is listed under 0 before any
    // new bank is made.
    EXPECT_EQ (namesOf (db.listPresetsInBank (0)), (std::vector<juce::String> { "Orphan" }));

    // Id 2 is the next one free after Factory. Had the row kept its bank_id of 2, it would now be
    // listed in this bank.
    const auto bank = db.createBank ("New");
    EXPECT_TRUE (db.listPresetsInBank (bank).empty());
    db.close();
    clearTestHome();
}

TEST_F (PresetDatabaseRows, ListingsAreLimitedTo500ByNameAndBindTheKindAsText)
{
    const auto bank = db.createBank ("Big");
    // The 600 names P000 to P599 go in shuffled, so insertion order cannot pass for name order.
    // The fixed seed makes a failure repeatable.
    std::vector<int> order (600);
    for (int i = 0; i < 600; ++i)
        order[(size_t) i] = i;
    std::shuffle (order.begin(), order.end(), std::mt19937 (7));

    for (int i : order)
        ASSERT_TRUE (db.upsertPreset (row ("P" + juce::String (i).paddedLeft ('0', 3)), "p", bank));

    // Of the 600 rows the first 500 by name come back, P000 to P499. Zero padding to three digits
    // makes text order agree with number order.
    const auto inBank = db.listPresetsInBank (bank);
    ASSERT_EQ (inBank.size(), 500u);
    EXPECT_EQ (inBank.front().name, "P000");
    EXPECT_EQ (inBank.back().name, "P499");
    EXPECT_EQ (inBank.front().bankId, 0) << "bank listings carry no bank id";
    EXPECT_EQ (inBank.front().author, "Ann");
    EXPECT_EQ (inBank.front().plugin, "synthesizer");

    const auto forKind = db.listPresetsForPlugin ("synthesizer");
    ASSERT_EQ (forKind.size(), 500u);
    // Unlike a bank listing, a listing by kind does fill in the bank id.
    EXPECT_EQ (forKind.front().bankId, bank);

    // Kinds are compared as text, whatever they hold.
    const juce::String kinds[] = { "it's", "x' OR '1'='1", "a\"b;--" };
    for (const auto& kind : kinds)
        ASSERT_TRUE (db.upsertPreset (row ("K", kind), "p", 0));

    for (const auto& kind : kinds)
    {
        const auto listed = db.listPresetsForPlugin (kind);
        ASSERT_EQ (listed.size(), 1u) << kind;
        EXPECT_EQ (listed[0].plugin, kind);
    }

    // An empty kind means all kinds: 600 + 3 rows match, and the limit cuts them to 500.
    EXPECT_EQ (db.listPresetsForPlugin ("").size(), 500u);
    EXPECT_EQ (namesOf (db.listPresetsInBank (0)), (std::vector<juce::String> { "K", "K", "K" }));
    // A negative bank id is treated like 0 and gives the presets without a bank.
    EXPECT_EQ (db.listPresetsInBank (-3).size(), 3u);
}

// Lookups by id, path and name must query the table themselves. If they searched a listing, a
// preset sorted behind the 500th would seem not to exist.
TEST_F (PresetDatabaseRows, LookupsFindRowsBeyondTheFirst500)
{
    for (int i = 0; i < 520; ++i)
        ASSERT_TRUE (db.upsertPreset (row ("A" + juce::String (i).paddedLeft ('0', 3)), "p", 0));
    // "Zz Last" sorts after A000 to A519 and so is the 521st row by name.
    ASSERT_TRUE (db.upsertPreset (row ("Zz Last"), "p", 1));

    const auto id = db.findPresetIdByPath (row ("Zz Last").filePath);
    ASSERT_GT (id, 0);

    const auto byId = db.getPreset (id);
    EXPECT_EQ (byId.id, id);
    EXPECT_EQ (byId.name, "Zz Last");
    EXPECT_EQ (byId.bankId, 1);
    EXPECT_EQ (byId.filePath, row ("Zz Last").filePath);
    EXPECT_EQ (byId.category, "Keys");

    EXPECT_EQ (db.findPresetByName ("synthesizer", "Zz Last").id, id);
    // Name lookup is case-sensitive and also bound to the kind. A miss gives a PresetInfo with id
    // 0, whereas findPresetIdByPath reports a miss as -1.
    EXPECT_EQ (db.findPresetByName ("synthesizer", "zz last").id, 0);
    EXPECT_EQ (db.findPresetByName ("other", "Zz Last").id, 0);

    const auto missing = db.getPreset (999999);
    EXPECT_EQ (missing.id, 0);
    EXPECT_TRUE (missing.name.isEmpty() && missing.filePath.isEmpty());
    EXPECT_EQ (db.findPresetIdByPath (row ("Zz Last").filePath.toUpperCase()), -1);
}

// The path decides which row is meant. An upsert on a known path changes that row and keeps its
// id, kind and created time; author, hash and updated time follow the new values.
TEST_F (PresetDatabaseRows, UpsertUpdatesTheRowOfItsPathInPlace)
{
    const auto seven = db.createBank ("Seven");
    auto info = row ("Pad");
    ASSERT_TRUE (db.upsertPreset (info, "ab", seven));
    const auto id = db.findPresetIdByPath (info.filePath);
    // The SQL in this test needs no WHERE clause as long as the table holds this single row, so a
    // second preset is added only at the very end.
    const auto created = queryInt ("SELECT created FROM presets");
    EXPECT_EQ (queryText ("SELECT hash FROM presets"), "26a7");

    // The cases run in order on the same row, so each starts from the bank the one before left
    // behind: Seven, then still Seven, then Factory, and Factory again.
    const struct { int64_t bankGiven; int64_t bankAfter; } cases[] = {
        { 0, seven },      // no bank given: the row keeps its bank
        { 1, 1 },          // moves to the Factory bank
        { 424242, 1 },     // a bank that does not exist counts as none
    };

    for (const auto& c : cases)
    {
        // Without the pause two writes could fall on the same clock tick, and the check that the
        // updated time grew would fail by chance.
        std::this_thread::sleep_for (std::chrono::milliseconds (2));
        const auto before = queryInt ("SELECT updated FROM presets");
        info.author = "Bo " + juce::String (c.bankGiven);
        info.plugin = "other";
        ASSERT_TRUE (db.upsertPreset (info, "", c.bankGiven));

        const auto stored = db.getPreset (id);
        EXPECT_EQ (stored.bankId, c.bankAfter) << c.bankGiven;
        EXPECT_EQ (stored.author, info.author);
        EXPECT_EQ (stored.plugin, "synthesizer") << "the kind stays";
        EXPECT_EQ (queryInt ("SELECT COUNT(*) FROM presets"), 1);
        EXPECT_EQ (queryInt ("SELECT created FROM presets"), created);
        EXPECT_GT (queryInt ("SELECT updated FROM presets"), before);
        // The empty payload given in the loop hashes to "0", which shows that the hash is replaced
        // along with the other fields.
        EXPECT_EQ (queryText ("SELECT hash FROM presets"), "0");
    }

    // A new row given a bank that does not exist lists among the presets without bank.
    ASSERT_TRUE (db.upsertPreset (row ("Loose"), "p", 31337));
    EXPECT_EQ (namesOf (db.listPresetsInBank (0)), (std::vector<juce::String> { "Loose" }));
}

// The hash starts at 0 and for each code point is multiplied by 101 before the code point is
// added, then printed in hexadecimal. For "ab" that is 97 * 101 + 98 = 9895, which is 26a7. Stored
// hashes depend on this rule, so a change to it would make them differ for unchanged payloads.
TEST (PresetPayloadHash, FollowsTheCodePointsOfTheText)
{
    const struct { const char* text; const char* hash; } cases[] = {
        { "", "0" },
        { "a", "61" },
        { "ab", "26a7" },
        { "\xc3\xa9", "e9" },                                   // one code point, not two bytes
        { "zzzzzzzzzzzzzzzzzzzz", "e937544e5d02d538" },         // wraps modulo 2^64
        { "Lumivarex preset payload", "e3585bc010669b36" },
    };

    for (const auto& c : cases)
        EXPECT_EQ (presetPayloadHash (juce::String::fromUTF8 (c.text)), c.hash) << c.text;
}

//==============================================================================
TEST (PresetDatabaseFailures, WithoutAConnectionEveryOperationFails)
{
    clearTestHome();
    PresetDatabase db;
    auto rig = std::make_unique<ProcessorRig>();
    // The snapshot is taken after the processor is built, so files that building it may create do
    // not count as written by the database.
    const auto filesBefore = userFiles();

    EXPECT_FALSE (db.isOpen());
    EXPECT_TRUE (db.listBanks().empty());
    EXPECT_EQ (db.createBank ("B"), -1);
    EXPECT_FALSE (db.renameBank (1, "B"));
    EXPECT_FALSE (db.deleteBank (1));
    EXPECT_FALSE (db.ensureFactoryBank());
    EXPECT_TRUE (db.listPresetsInBank (0).empty());
    EXPECT_TRUE (db.listPresetsForPlugin ("").empty());
    EXPECT_EQ (db.getPreset (1).id, 0);
    EXPECT_EQ (db.findPresetIdByPath ("/x"), -1);
    EXPECT_FALSE (db.upsertPreset (row ("X"), "", 0));
    EXPECT_FALSE (db.savePreset (**rig, "X", "", "", {}, "synthesizer", 0));
    EXPECT_FALSE (db.overwritePreset (1, **rig));
    EXPECT_EQ (db.duplicatePreset (1, "Y"), -1);
    EXPECT_FALSE (db.renamePreset (1, "Y"));
    EXPECT_FALSE (db.deletePreset (1));
    EXPECT_EQ (db.installPresetFromJson ("{\"payload\": \"AAAA\"}", "I", 0, "synthesizer"), -1);
    EXPECT_EQ (db.readPresetFileText (1), "");

    EXPECT_EQ (userFiles(), filesBefore) << "nothing is written without a connection";
    // The processor goes before its home folder is emptied.
    rig.reset();
    clearTestHome();
}

// A failed open must neither repair, replace nor add anything: user data that merely looks wrong
// has to survive it. After the failure the object must also behave as unopened, which createBank
// shows with -1.
TEST (PresetDatabaseFailures, AFileThatCannotBeOpenedIsLeftAsItWas)
{
    const struct { const char* label; std::function<void()> prepare; } cases[] = {
        { "not a database", []
          {
              databasePath().getParentDirectory().createDirectory();
              databasePath().replaceWithText (juce::String::repeatedString ("not sqlite ", 1000));
          } },
        { "a folder in its place", [] { databasePath().createDirectory(); } },
        { "a file in the folder's place", []
          {
              databasePath().getParentDirectory().getParentDirectory().createDirectory();
              databasePath().getParentDirectory().replaceWithText ("x");
          } },
    };

    for (const auto& c : cases)
    {
        clearTestHome();
        c.prepare();
        // The file list and contents are recorded after the case is prepared and before the open,
        // so a new journal file or a changed byte would show up in the comparison.
        const auto before = allFilesBelow (getTestHome());
        juce::StringArray contents;
        for (const auto& f : before)
            contents.add (f.loadFileAsString());

        PresetDatabase db { shortBusyTimeoutMs };
        EXPECT_FALSE (db.open()) << c.label;
        EXPECT_FALSE (db.isOpen()) << c.label;
        EXPECT_EQ (db.createBank ("B"), -1) << c.label;

        const auto after = allFilesBelow (getTestHome());
        ASSERT_EQ (after.size(), before.size()) << c.label;
        for (int i = 0; i < after.size(); ++i)
            EXPECT_EQ (after[i].loadFileAsString(), contents[i]) << c.label;
    }

    // A folder that cannot be written to holds no database.
    clearTestHome();
    {
        // The read-only folder is the parent of the Lumivarex folder, so not even the folder for
        // the database can be made. Permissions return at the end of the block, before the home is
        // cleared.
        ScopedReadOnlyFolder readOnly (getTestHome().getChildFile (".config"));
        PresetDatabase db { shortBusyTimeoutMs };
        EXPECT_FALSE (db.open());
    }
    EXPECT_FALSE (databasePath().exists());
    clearTestHome();
}

// Two kinds of failure follow one another on a single open connection: first a lock held by
// another connection, then a full disk. Neither may lose rows or leave the connection unusable.
TEST_F (PresetDatabaseRows, ALockedOrFullDatabaseFailsAndKeepsItsRows)
{
    const auto bank = db.createBank ("Held");
    ASSERT_TRUE (db.upsertPreset (row ("Member"), "p", bank));

    {
        ScopedDatabaseLock locked (databasePath());
        ASSERT_TRUE (locked.isHeld());
        const auto start = std::chrono::steady_clock::now();

        EXPECT_EQ (db.createBank ("Other"), -1);
        EXPECT_FALSE (db.renameBank (bank, "Renamed"));
        EXPECT_FALSE (db.deleteBank (bank));
        EXPECT_FALSE (db.upsertPreset (row ("New"), "p", 0));
        EXPECT_FALSE (db.ensureFactoryBank());

        // Reading goes on while another connection writes.
        EXPECT_EQ (db.listBanks().size(), 2u);
        // Five writes have waited for the lock by now, so together their waits must stay below
        // four seconds. A longer busy timeout would be noticed here.
        EXPECT_LT (std::chrono::steady_clock::now() - start, std::chrono::seconds (4));

        PresetDatabase second { shortBusyTimeoutMs };
        EXPECT_FALSE (second.open()) << "opening writes, so it fails while another connection holds the lock";
    }

    {
        // The write-ahead log cannot grow: the disk is full.
        const auto limit = (uint64_t) std::max (databasePath().getSize(), juce::File (databasePath().getFullPathName() + "-wal").getSize()) + 1024;
        ScopedFileSizeLimit fullDisk (limit);
        EXPECT_FALSE (db.upsertPreset (row (juce::String::repeatedString ("x", 256 * 1024)), "p", 0));
    }

    EXPECT_EQ (db.listBanks().size(), 2u);
    EXPECT_EQ (namesOf (db.listPresetsInBank (bank)), (std::vector<juce::String> { "Member" }));
    // The same connection must be able to write again once lock and limit are gone.
    EXPECT_GT (db.createBank ("Afterwards"), 0);
}
} // namespace
} // namespace lumivarex::test
