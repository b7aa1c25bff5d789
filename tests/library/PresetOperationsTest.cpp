/*
 * Checks the operations that act on a stored preset's row and file together: rename, delete,
 * install, duplicate, overwrite and export. Most tests make a preset with save(), run one
 * operation by the returned id, then compare the row from getPreset with the file at
 * presetFile(name). The rule behind them is that row and file change together or not at all, even
 * when the database is locked, the folder is read-only or the disk is full. Names, kinds and
 * stored paths that try to lead elsewhere must never make a file appear or vanish outside the
 * synthesizer folder.
 */
#include "library/PresetTestSupport.h"

#include <set>
#include <thread>

namespace lumivarex::test
{
namespace
{
// Every file below the home folder lies in the synthesizer folder or is the database.
void expectNothingOutsideThePresetsFolder (const char* label)
{
    for (const auto& f : allFilesBelow (getTestHome()))
    {
        // The name test also covers the files SQLite keeps beside the database, whose names begin
        // the same way. What remains must lie directly in the synthesizer folder; a subfolder of
        // it would fail as well.
        if (! f.getFileName().startsWith ("lumivarex.db") && ! f.isAChildOf (getTestHome().getChildFile (".config")))
        {
            EXPECT_EQ (f.getParentDirectory(), synthFolder()) << label << ": " << f.getFullPathName();
        }
    }
}

// The metadata text must be empty or end with a comma, because the payload follows it directly.
// With "" the result ends in "minCompatibleVersion": 1, "payload": "...", which is still valid
// JSON.
juce::String lpresetText (const juce::String& metadataJson, const juce::String& payload)
{
    return "{\"format\": \"lpreset\", \"version\": 3, \"minCompatibleVersion\": 1, " + metadataJson
           + "\"payload\": \"" + payload + "\"}";
}

using PresetRename = PresetLibraryFixture;

// The name lives in three places: the row, the file name and the metadata in the file. A rename
// must change all three, while tags and payload stay as they were.
TEST_F (PresetRename, MovesTheFileAndStoresTheTrimmedNameInRowAndMetadata)
{
    const auto id = save ("Lead", 0, { "bright" });
    ASSERT_GT (id, 0);
    const auto payload = readLpresetPayload (presetFile ("Lead"));

    ASSERT_TRUE (db.renamePreset (id, "  Lead 2  "));

    EXPECT_FALSE (presetFile ("Lead").exists());
    const auto moved = presetFile ("Lead 2");
    ASSERT_TRUE (moved.existsAsFile());
    EXPECT_EQ (metadataOf (moved, "name").toString(), "Lead 2");
    EXPECT_EQ (metadataOf (moved, "tags").toString(), "bright");
    EXPECT_EQ (readLpresetPayload (moved), payload);
    // The renamed file keeps the layout a save writes, with CRLF line ends and two-space
    // indentation, so the new metadata is written in the normal format.
    EXPECT_TRUE (moved.loadFileAsString().contains ("\r\n  \"metadata\": {\r\n"));

    const auto stored = db.getPreset (id);
    EXPECT_EQ (stored.name, "Lead 2");
    EXPECT_EQ (stored.filePath, moved.getFullPathName());
}

// A name is taken when its file exists, but the preset's own file must not count. Otherwise
// neither renaming to the same name nor changing "A:B" to "A?B" could succeed.
TEST_F (PresetRename, NamesWithTheSameFileRenameInPlace)
{
    const struct { const char* from; const char* to; } cases[] = {
        { "Lead", "Lead" },
        { "A:B", "A?B" },   // both give A_B.lpreset
    };

    for (const auto& c : cases)
    {
        const auto id = save (c.from);
        ASSERT_GT (id, 0);
        ASSERT_TRUE (db.renamePreset (id, LibraryName::of (c.to))) << c.to;
        EXPECT_EQ (db.getPreset (id).name, c.to);
        // The file is still found under the old name's path, now holding the new name in its
        // metadata.
        EXPECT_EQ (metadataOf (presetFile (c.from), "name").toString(), c.to);
        EXPECT_EQ (synthFolder().getNumberOfChildFiles (juce::File::findFilesAndDirectories), 1) << c.to;
        // The preset is removed so that the next case again starts with an empty folder and its
        // count of one file holds.
        ASSERT_TRUE (db.deletePreset (id));
    }
}

// Covers each reason for a refusal: a name held by another preset, a file without a row, names the
// rule rejects, an unknown id, a locked database and a read-only folder.
TEST_F (PresetRename, RefusalsChangeNothing)
{
    const auto lead = save ("Lead");
    ASSERT_GT (save ("Pad"), 0);
    // This file has no row in the database, so the rename has to look at the disk too before it
    // claims a name.
    ASSERT_TRUE (presetFile ("Taken").replaceWithText ("someone else's file"));
    const auto files = userFiles();

    const juce::String refused[] = { "Pad", "Taken", "", "   ", juce::String::repeatedString ("n", 300) };
    for (const auto& name : refused)
        EXPECT_FALSE (db.renamePreset (lead, LibraryName::of (name))) << name.length();

    EXPECT_FALSE (db.renamePreset (4242, "Anything"));

    {
        // The row cannot be updated while the lock is held, so the file must end up under its old
        // name with its old content.
        ScopedDatabaseLock locked (databasePath());
        EXPECT_FALSE (db.renamePreset (lead, "Free"));
    }
    {
        ScopedReadOnlyFolder readOnly (synthFolder());
        EXPECT_FALSE (db.renamePreset (lead, "Free"));
    }

    // One comparison after all the refusals is enough, since userFiles holds paths together with
    // contents and any change would remain visible.
    EXPECT_EQ (userFiles(), files);
    EXPECT_EQ (db.getPreset (lead).name, "Lead");
    EXPECT_EQ (db.getPreset (lead).filePath, presetFile ("Lead").getFullPathName());
}

// The displayed name is stored exactly as given; only the file name is made harmless. "../../evil"
// stays the name in the row, while its file is "_._.._evil.lpreset".
TEST_F (PresetRename, HostileNamesStayInsideTheFolder)
{
    const auto id = save ("Lead");
    const char* names[] = { "../../evil", "a/b", "/etc/passwd", "x\\..\\..\\y" };

    // Dots alone name no preset (the name rule refuses them).
    EXPECT_FALSE (db.renamePreset (id, ".."));
    // The same preset is renamed again and again, so each step also moves a file whose name came
    // from the previous hostile one.
    for (const char* name : names)
    {
        ASSERT_TRUE (db.renamePreset (id, LibraryName::of (name))) << name;
        EXPECT_EQ (db.getPreset (id).name, name);
        EXPECT_TRUE (juce::File (db.getPreset (id).filePath).existsAsFile()) << name;
        expectNothingOutsideThePresetsFolder (name);
    }
}

// A preset whose file was removed by hand is only its row: renaming it is refused, and the row
// keeps naming the file that is gone, so the list shows it missing.
TEST_F (PresetRename, APresetWithoutFileIsNotRenamed)
{
    const auto id = save ("Lost");
    ASSERT_TRUE (presetFile ("Lost").deleteFile());

    EXPECT_FALSE (db.renamePreset (id, "Found"));
    EXPECT_EQ (db.getPreset (id).name, "Lost");
    EXPECT_EQ (db.getPreset (id).filePath, presetFile ("Lost").getFullPathName());
    EXPECT_TRUE (db.getPreset (id).fileMissing);
    EXPECT_FALSE (presetFile ("Found").exists());
}

//==============================================================================
using PresetDelete = PresetLibraryFixture;

// Deleting is judged by the result: when neither row nor file is left, it succeeded. A file
// already removed by hand or an id that never existed is therefore no failure.
TEST_F (PresetDelete, RemovesRowAndFileAndToleratesWhatIsAlreadyGone)
{
    const auto a = save ("A");
    const auto b = save ("B");
    ASSERT_TRUE (presetFile ("B").deleteFile());

    EXPECT_TRUE (db.deletePreset (a));
    EXPECT_FALSE (presetFile ("A").exists());
    EXPECT_EQ (db.getPreset (a).id, 0);

    EXPECT_TRUE (db.deletePreset (b));
    EXPECT_EQ (db.getPreset (b).id, 0);

    EXPECT_TRUE (db.deletePreset (987654));
    EXPECT_EQ (synthFolder().getNumberOfChildFiles (juce::File::findFilesAndDirectories), 0) << "no file set aside is left";
}

// upsertPreset accepts any path, so a row can point outside the presets folder. Operations that
// would write to such a file refuse; deleting succeeds but removes just the row.
TEST_F (PresetDelete, NeverDeletesAFileOutsideThePresetsFolder)
{
    const auto outside = getTestHome().getChildFile ("Precious.lpreset");
    ASSERT_TRUE (outside.replaceWithText ("keep me"));

    PresetInfo info;
    info.name = "Precious";
    info.plugin = "synthesizer";
    info.filePath = outside.getFullPathName();
    ASSERT_TRUE (db.upsertPreset (info, "", 0));
    const auto id = db.findPresetIdByPath (info.filePath);

    EXPECT_FALSE (db.overwritePreset (id, processor()));
    EXPECT_FALSE (db.renamePreset (id, "Moved"));
    // The delete comes last because it takes away the row the two refusals before it need.
    EXPECT_TRUE (db.deletePreset (id));
    EXPECT_EQ (outside.loadFileAsString(), "keep me");
    EXPECT_EQ (db.getPreset (id).id, 0);
}

// The two faults hit different halves of the work: the lock stops the row from being deleted, the
// read-only folder stops the file from being removed. Either way both halves must survive.
TEST_F (PresetDelete, AFailedDeleteKeepsRowAndFile)
{
    const auto id = save ("Keep");
    const auto text = presetFile ("Keep").loadFileAsString();

    {
        ScopedDatabaseLock locked (databasePath());
        EXPECT_FALSE (db.deletePreset (id));
    }
    {
        ScopedReadOnlyFolder readOnly (synthFolder());
        EXPECT_FALSE (db.deletePreset (id));
    }

    EXPECT_EQ (db.getPreset (id).name, "Keep");
    EXPECT_EQ (presetFile ("Keep").loadFileAsString(), text);
    EXPECT_EQ (synthFolder().getNumberOfChildFiles (juce::File::findFilesAndDirectories), 1);
}

//==============================================================================
using PresetInstall = PresetLibraryFixture;

// The same text is installed three times. The first takes "Pad" and the next ones count up from 2,
// each with its own row, file and metadata name.
TEST_F (PresetInstall, TakenNamesGetTheNextFreeSuffix)
{
    const auto text = lpresetText ("\"metadata\": {\"name\": \"Pad\", \"author\": \"Cy\", \"category\": \"Pads\", \"tags\": \"a  b\"}, ", "AAAA");
    const char* expected[] = { "Pad", "Pad 2", "Pad 3" };

    std::set<int64_t> ids;
    for (const char* name : expected)
    {
        const auto id = db.installPresetFromJson (text, "", 0, "synthesizer");
        ASSERT_GT (id, 0) << name;
        ids.insert (id);

        const auto info = db.getPreset (id);
        EXPECT_EQ (info.name, name);
        EXPECT_EQ (info.filePath, presetFile (name).getFullPathName());
        EXPECT_EQ (info.author, "Cy");
        EXPECT_EQ (info.bankId, 0);
        EXPECT_EQ (metadataOf (presetFile (name), "name").toString(), name);
        EXPECT_EQ (metadataOf (presetFile (name), "tags").toString(), "a b") << "an empty tag is none";
        EXPECT_EQ (readLpresetPayload (presetFile (name)), "AAAA");
    }
    // A set drops duplicates, so three entries mean that no install reused the row of an earlier
    // one.
    EXPECT_EQ (ids.size(), 3u);

    // A folder or a row without file holds a name as well as a file does.
    ASSERT_TRUE (presetFile ("Strings").createDirectory().wasOk());
    // This row's file does not exist on disk. If only files were checked, the install would take
    // the same path and overwrite the row.
    PresetInfo ghost;
    ghost.name = "Keys";
    ghost.plugin = "synthesizer";
    ghost.filePath = presetFile ("Keys").getFullPathName();
    ASSERT_TRUE (db.upsertPreset (ghost, "", 0));

    EXPECT_EQ (db.getPreset (db.installPresetFromJson (text, "Strings", 0, "synthesizer")).name, "Strings 2");
    EXPECT_EQ (db.getPreset (db.installPresetFromJson (text, "Keys", 0, "synthesizer")).name, "Keys 2");
    // The ghost row still has its name, so the install went into a row of its own.
    EXPECT_EQ (db.getPreset (db.findPresetIdByPath (ghost.filePath)).name, "Keys");
}

// A given name comes before the metadata name, and "Imported" is used when there is neither. A
// bank id below zero is stored as no bank.
TEST_F (PresetInstall, NamesFieldsAndBankFromTheText)
{
    const struct
    {
        const char* label;
        juce::String text;
        juce::String givenName;
        int64_t bank;
        const char* name;
        int64_t bankAfter;
    } cases[] = {
        { "no metadata, no name", "{\"payload\": \"AAAA\"}", "", 0, "Imported", 0 },
        { "empty metadata name", lpresetText ("\"metadata\": {\"name\": \"\"}, ", "AAAA"), "", -5, "Imported 2", 0 },
        { "given name wins, trimmed", lpresetText ("\"metadata\": {\"name\": \"Old\"}, ", "AAAA"), "  Given  ", 1, "Given", 1 },
        { "no payload", "{\"metadata\": {\"name\": \"Empty\"}}", "", 0, "Empty", 0 },
    };

    for (const auto& c : cases)
    {
        const auto id = db.installPresetFromJson (c.text, LibraryName::of (c.givenName), c.bank, "synthesizer");
        ASSERT_GT (id, 0) << c.label;
        const auto info = db.getPreset (id);
        EXPECT_EQ (info.name, c.name) << c.label;
        EXPECT_EQ (info.bankId, c.bankAfter) << c.label;

        const auto file = presetFile (c.name);
        // The installed file is written anew in the current format, so it has version 3 and a
        // plugin version even when the incoming text had neither.
        EXPECT_EQ ((int) readJson (file).getProperty ("version", {}), 3) << c.label;
        EXPECT_EQ (metadataOf (file, "pluginVersion").toString(), "2026.6.0") << c.label;
    }

    EXPECT_EQ (db.getPreset (db.findPresetIdByPath (presetFile ("Imported").getFullPathName())).author, "");
    // A text without payload can be installed, but loading the result gives code 2, as there is no
    // state to apply.
    EXPECT_EQ (loadPresetFile (processor(), presetFile ("Empty").getFullPathName()), 2);

    // The text must parse to a JSON object. An array, a bare string and broken or empty text are
    // refused, even with a good name given.
    for (const char* bad : { "", "[]", "\"text\"", "{broken" })
        EXPECT_EQ (db.installPresetFromJson (bad, "X", 0, "synthesizer"), -1) << bad;
}

// Incoming text may come from anywhere, so its name and kind are treated as hostile. An unknown
// kind refuses the install; a bad name is made harmless or replaced by "Imported".
TEST_F (PresetInstall, HostileNamesAndKindsNeverWriteOutsideTheFolder)
{
    const auto before = userFiles();
    for (const char* kind : { "", "../..", "synthesizer/../../..", "/tmp", "Synthesizer" })
        EXPECT_EQ (db.installPresetFromJson ("{\"payload\": \"AAAA\"}", "Pad", 0, kind), -1) << kind;
    EXPECT_EQ (userFiles(), before);

    const struct { const char* label; juce::String metadataName; bool installs; } names[] = {
        { "parent steps", "../../../evil", true },
        { "slashes", "a/b\\c", true },
        { "escaped nul (the parser refuses it)", "x\\u0000/../../y", false },
        { "dots (installed as \"Imported\")", "..", true },
        { "absolute", "/etc/cron.d/x", true },
        { "300 characters (installed as \"Imported\")", juce::String::repeatedString ("n", 300), true },
    };

    for (const auto& c : names)
    {
        const auto text = lpresetText ("\"metadata\": {\"name\": \"" + c.metadataName + "\"}, ", "AAAA");
        const auto id = db.installPresetFromJson (text, "", 0, "synthesizer");
        EXPECT_EQ (id > 0, c.installs) << c.label;
        // The refused case has no row to look up, but the check below still runs for it, as a
        // failed install must not leave a file either.
        if (id > 0)
        {
            EXPECT_TRUE (isInPresetKindFolder (juce::File (db.getPreset (id).filePath))) << c.label;
        }
        expectNothingOutsideThePresetsFolder (c.label);
    }

    // A NUL inside a given name ends it.
    const auto withNul = db.installPresetFromJson ("{\"payload\": \"AAAA\"}", LibraryName::of (juce::String (std::string ("nul\0/../../y", 12))), 0, "synthesizer");
    ASSERT_GT (withNul, 0);
    EXPECT_EQ (db.getPreset (withNul).filePath, presetFile ("nul").getFullPathName());
    expectNothingOutsideThePresetsFolder ("nul");

    // Looks at all rows stored so far: the 300-character name must not have reached the table in
    // any form.
    EXPECT_EQ (queryInt ("SELECT COUNT(*) FROM presets WHERE length(name) > 250"), 0);
}

//==============================================================================
// A name that begins with "~" is a file name like any other: never the home folder of a user.
using PresetTildeNames = PresetLibraryFixture;

// JUCE treats a path that begins with "~" as absolute and resolves it against a home folder.
// Joining such a file name to the preset folder in the ordinary way would therefore leave the
// folder.
TEST_F (PresetTildeNames, SaveInstallRenameAndDuplicateKeepTheFileInTheFolder)
{
    // Where "~name" would lead if read as a path: beside the home folder, or in the working folder.
    const auto escapes = [] (const juce::String& name)
    {
        // Dropping the first character removes the "~". For "~lvxBass" the places to check are
        // "lvxBass.lpreset" beside the home folder and "~lvxBass.lpreset" in the working folder.
        // The "./" in front keeps getChildFile from reading the tilde as a home folder here.
        const auto file = presetFileName (name).substring (1);
        return std::vector<juce::File> { getTestHome().getParentDirectory().getChildFile ("./" + file),
                                         juce::File::getCurrentWorkingDirectory().getChildFile ("./~" + file) };
    };
    const auto expectInTheFolder = [&] (int64_t id, const juce::String& name)
    {
        // ASSERT leaves only this lambda, not the whole test, so the remaining names are still
        // tried after a failure.
        ASSERT_GT (id, 0) << name;
        const auto info = db.getPreset (id);
        EXPECT_EQ (info.name, name);
        EXPECT_EQ (info.filePath, presetFile (name).getFullPathName()) << name;
        EXPECT_TRUE (presetFile (name).existsAsFile()) << name;
        EXPECT_EQ (metadataOf (presetFile (name), "name").toString(), name);
        for (const auto& escaped : escapes (name))
            EXPECT_FALSE (escaped.exists()) << escaped.getFullPathName();
    };

    // The names include a lone "~", one followed by a slash, a doubled one and "~root", which
    // names a user found on Unix-like systems.
    for (const char* name : { "~lvxBass", "~", "~/lvxSlash", "~~lvxTwice", "~root" })
        expectInTheFolder (save (name), name);

    expectInTheFolder (db.installPresetFromJson (lpresetText ("", "AAAA"), "~lvxInstalled", 0, "synthesizer"), "~lvxInstalled");
    // The suffix for a taken name is added at the end, so the result still begins with a tilde and
    // needs the same care.
    expectInTheFolder (db.installPresetFromJson (lpresetText ("", "AAAA"), "~lvxInstalled", 0, "synthesizer"), "~lvxInstalled 2");

    const auto plain = save ("Plain");
    ASSERT_TRUE (db.renamePreset (plain, "~lvxRenamed"));
    expectInTheFolder (plain, "~lvxRenamed");
    EXPECT_FALSE (presetFile ("Plain").exists());

    expectInTheFolder (db.duplicatePreset (plain, "~lvxCopy"), "~lvxCopy");
    expectNothingOutsideThePresetsFolder ("tilde names");
}

//==============================================================================
using PresetDuplicate = PresetLibraryFixture;

// A duplicate is a new preset with its own id and file that takes over payload, tags, author and
// bank. The source file must stay identical to the byte.
TEST_F (PresetDuplicate, CopiesThePayloadAndTagsIntoTheSameBank)
{
    const auto bank = db.createBank ("Leads");
    const auto id = save ("Lead", bank, { "warm" });
    const auto source = presetFile ("Lead");
    const auto sourceText = source.loadFileAsString();

    const auto copy = db.duplicatePreset (id, "Lead Copy");
    ASSERT_GT (copy, 0);
    EXPECT_NE (copy, id);

    const auto info = db.getPreset (copy);
    EXPECT_EQ (info.name, "Lead Copy");
    EXPECT_EQ (info.bankId, bank);
    EXPECT_EQ (info.author, "Ann");
    EXPECT_EQ (readLpresetPayload (presetFile ("Lead Copy")), readLpresetPayload (source));
    EXPECT_EQ (metadataOf (presetFile ("Lead Copy"), "tags").toString(), "warm");
    EXPECT_EQ (info.tags, juce::StringArray ("warm"));
    // The expected version differs from the "2026.6.0" that a direct save or an install writes.
    EXPECT_EQ (metadataOf (presetFile ("Lead Copy"), "pluginVersion").toString(), "1.0.0");
    EXPECT_EQ (source.loadFileAsString(), sourceText);
}

// Duplicating must find a free name even when asked for a taken one, following the same suffix
// rule as an install.
TEST_F (PresetDuplicate, NeverOverwritesAnotherPresetsFile)
{
    const auto lead = save ("Lead");
    // "Pad" and "A:B" get another sound than "Lead", so a copy made from the wrong source would
    // show in the payload comparison.
    rig->setParameter ("master_volume", 0.2f);
    const auto pad = save ("Pad");
    const auto colon = save ("A:B");
    const auto files = userFiles();

    // No preset is called "A?B", yet its file name A_B.lpreset belongs to "A:B". The check for a
    // free name must therefore go by the file, not just by the displayed name.
    const struct { const char* newName; const char* expected; } cases[] = {
        { "Lead", "Lead 2" },   // its own file
        { "Pad", "Pad 2" },     // another preset's file
        { "Pad", "Pad 3" },
        { "A?B", "A?B 2" },     // another preset's file by the file-name rule
    };

    for (const auto& c : cases)
    {
        const auto copy = db.duplicatePreset (lead, LibraryName::of (c.newName));
        ASSERT_GT (copy, 0) << c.expected;
        EXPECT_EQ (db.getPreset (copy).name, c.expected);
        EXPECT_EQ (db.getPreset (copy).filePath, presetFile (c.expected).getFullPathName());
        EXPECT_EQ (readLpresetPayload (presetFile (c.expected)), readLpresetPayload (presetFile ("Lead")));
    }

    // Compares the files from before the copies one by one; new files are expected and so are not
    // counted.
    for (const auto& [path, content] : files)
        EXPECT_EQ (juce::File (path).loadFileAsString(), content) << path;
    EXPECT_EQ (db.getPreset (lead).name, "Lead");
    EXPECT_EQ (db.getPreset (pad).name, "Pad");
    EXPECT_EQ (db.getPreset (colon).name, "A:B");
}

// Without the source file there is no payload to copy, so the row alone is not enough. The call
// returns -1 and adds neither file nor row.
TEST_F (PresetDuplicate, FailsWithoutWritingWhenTheSourceIsMissing)
{
    const auto id = save ("Gone");
    ASSERT_TRUE (presetFile ("Gone").deleteFile());

    EXPECT_EQ (db.duplicatePreset (id, "Copy"), -1);
    EXPECT_EQ (db.duplicatePreset (4242, "Copy"), -1);
    EXPECT_EQ (db.duplicatePreset (id, "   "), -1);
    EXPECT_EQ (synthFolder().getNumberOfChildFiles (juce::File::findFilesAndDirectories), 0);
    // The one row left is that of "Gone", which a failed duplicate must not remove.
    EXPECT_EQ (queryInt ("SELECT COUNT(*) FROM presets"), 1);
}

//==============================================================================
using PresetOverwrite = PresetLibraryFixture;

// Overwriting replaces the sound under an existing id. Name, tags and bank stay, while the file's
// payload and created time are new.
TEST_F (PresetOverwrite, RewritesTheFileWithTheCurrentSoundAndKeepsItsTags)
{
    const auto bank = db.createBank ("B");
    const auto id = save ("Lead", bank, { "warm", "pad" });
    const auto created = (juce::int64) metadataOf (presetFile ("Lead"), "created");

    rig->setParameter ("master_volume", 0.4f);
    const auto expected = masterVolume (processor());
    std::this_thread::sleep_for (std::chrono::milliseconds (3));
    ASSERT_TRUE (db.overwritePreset (id, processor()));

    const auto file = presetFile ("Lead");
    EXPECT_EQ (metadataOf (file, "tags").toString(), "warm pad");
    EXPECT_EQ (db.getPreset (id).tags, juce::StringArray ("warm", "pad"));
    EXPECT_GT ((juce::int64) metadataOf (file, "created"), created);
    EXPECT_EQ (db.getPreset (id).bankId, bank);
    EXPECT_EQ (queryInt ("SELECT COUNT(*) FROM presets"), 1);

    // The volume is moved away from the stored value, so that only a real load of the overwritten
    // file can bring 0.4 back.
    rig->setParameter ("master_volume", 1.7f);
    ASSERT_EQ (loadPresetFile (processor(), file.getFullPathName()), 0);
    EXPECT_FLOAT_EQ (masterVolume (processor()), expected);

    EXPECT_FALSE (db.overwritePreset (4242, processor()));
}

// The old sound must survive each fault. The volume is changed beforehand so that a write that
// slipped through would alter both file and hash.
TEST_F (PresetOverwrite, AFailedOverwriteLeavesTheOldFile)
{
    const auto id = save ("Lead");
    const auto text = presetFile ("Lead").loadFileAsString();
    const auto hash = queryText ("SELECT hash FROM presets");
    rig->setParameter ("master_volume", 0.4f);

    {
        ScopedFileSizeLimit fullDisk (1024);
        EXPECT_FALSE (db.overwritePreset (id, processor()));
    }
    {
        // With the lock held the file could be written but the row could not, so the old file text
        // has to be in place again afterwards.
        ScopedDatabaseLock locked (databasePath());
        EXPECT_FALSE (db.overwritePreset (id, processor()));
    }
    {
        ScopedReadOnlyFolder readOnly (synthFolder());
        EXPECT_FALSE (db.overwritePreset (id, processor()));
    }

    EXPECT_EQ (presetFile ("Lead").loadFileAsString(), text);
    EXPECT_EQ (queryText ("SELECT hash FROM presets"), hash);
    EXPECT_EQ (synthFolder().getNumberOfChildFiles (juce::File::findFilesAndDirectories), 1);
}

//==============================================================================
using PresetExport = PresetLibraryFixture;

// Export hands out the file's text unchanged. An unknown id and a preset whose file is gone both
// give empty text, so a caller cannot tell the two apart.
TEST_F (PresetExport, ReadsTheWholeFileOfAnId)
{
    const auto id = save ("Lead");
    EXPECT_EQ (db.readPresetFileText (id), presetFile ("Lead").loadFileAsString());
    EXPECT_EQ (db.readPresetFileText (4242), "");

    ASSERT_TRUE (presetFile ("Lead").deleteFile());
    EXPECT_EQ (db.readPresetFileText (id), "");
}
} // namespace
} // namespace lumivarex::test
