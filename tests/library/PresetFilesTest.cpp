/*
 * Checks how presets become .lpreset files and how those files are read back: the file-name rule,
 * the exact JSON text, the result codes of loading, and what a failed write leaves behind. Saving
 * takes the processor's state as Base64, writes it with the metadata to a file and stores a row;
 * loading reads the payload and gives it back to the processor. The tests compare state text or
 * master volume before and after to see whether the sound changed. Read-only folders, file size
 * limits and database locks stand in for real faults, and each lasts for the block that declares
 * it.
 */
#include "library/PresetTestSupport.h"
#include "library/SqliteStatement.h"
#include "support/FileSystemFaults.h"

#include <sqlite3.h>

#include <functional>
#include <thread>

namespace lumivarex::test
{
namespace
{
// Gives the text a preset's payload must equal while the processor's sound is unchanged, so tests
// can compare payloads without loading them.
juce::String stateAsBase64 (SynthProcessor& p)
{
    juce::MemoryBlock block;
    p.getStateInformation (block);
    return juce::Base64::toBase64 (block.getData(), block.getSize());
}

// Cuts out the digits between "created": and the next comma. The save picks this time itself, so
// the expected text cannot know it beforehand and has to take it from the file.
juce::String createdText (const juce::String& fileText)
{
    return fileText.fromFirstOccurrenceOf ("\"created\": ", false, false).upToFirstOccurrenceOf (",", false, false);
}

// The nine characters a file name may not hold, control characters (which no name the rule accepts
// holds, but a row from before may) and a leading dot, which would hide the file.
TEST (PresetFileNames, ReplaceOnlyTheNineForbiddenCharactersControlsAndALeadingDot)
{
    // Only a dot in first place is replaced; later dots stay. In "../../etc/passwd" the first dot
    // and the four slashes' places give "_._.._etc_passwd", which is a single file name without a
    // path step. Spaces at the ends are kept, as trimming is not part of this rule.
    const struct { const char* name; const char* file; } cases[] = {
        { "Bass: Deep/Wide?", "Bass_ Deep_Wide_.lpreset" },
        { "a\\b*c\"d<e>f|g", "a_b_c_d_e_f_g.lpreset" },
        { "  Lead  ", "  Lead  .lpreset" },
        { "../../etc/passwd", "_._.._etc_passwd.lpreset" },
        { ".", "_.lpreset" },
        { "..", "_..lpreset" },
        { "a.b.", "a.b..lpreset" },
        { "tab\there\nand\x01 \xc2\x85", "tab_here_and_ _.lpreset" },
        { "Case Kept", "Case Kept.lpreset" },
        { "", ".lpreset" },
    };

    for (const auto& c : cases)
        EXPECT_EQ (presetFileName (juce::String::fromUTF8 (c.name)), juce::String::fromUTF8 (c.file)) << c.name;

    // Letters outside ASCII pass through unchanged; the name is handled as characters, not as
    // bytes.
    EXPECT_EQ (presetFileName (juce::String::fromUTF8 ("Ch\xc3\xb6r")), juce::String::fromUTF8 ("Ch\xc3\xb6r.lpreset"));
}

// The kind ends up as part of a path, so it is matched exactly, including case. Anything else
// gives an empty juce::File, which callers must treat as a refusal.
TEST (PresetFileNames, OnlyTheSynthesizerKindNamesAFolder)
{
    EXPECT_EQ (presetKindFolder ("synthesizer"), synthFolder());
    EXPECT_EQ (presetsFolder(), synthFolder().getParentDirectory());

    for (const char* kind : { "", "Synthesizer", "../synthesizer", "synthesizer/..", "/tmp", "synthesizer/x", "effect" })
    {
        EXPECT_EQ (presetKindFolder (kind), juce::File()) << kind;
        EXPECT_EQ (presetFileFor (kind, "Pad"), juce::File()) << kind;
    }

    // A file counts as inside when its resolved path lies in the folder and it has the .lpreset
    // extension. The first path begins in the folder but leaves it through "..", so it must fail.
    EXPECT_FALSE (isInPresetKindFolder (synthFolder().getChildFile ("../x.lpreset")));
    EXPECT_FALSE (isInPresetKindFolder (getTestHome().getChildFile ("x.lpreset")));
    EXPECT_FALSE (isInPresetKindFolder (synthFolder().getChildFile ("x.txt")));
    EXPECT_TRUE (isInPresetKindFolder (synthFolder().getChildFile ("x.lpreset")));
}

using PresetFileText = PresetLibraryFixture;

// Pins the file down to the byte: key order, indentation, CRLF line ends and no line end after the
// closing brace. Tags are joined with a space, and no tags give an empty string instead of a
// missing key.
TEST_F (PresetFileText, IsTheExactJsonWithCrlfLineEnds)
{
    const struct { juce::StringArray tags; const char* tagText; } cases[] = {
        { { "warm", "pad" }, "warm pad" },
        { {}, "" },
    };

    for (const auto& c : cases)
    {
        // The created time must lie between these two clock readings, which proves it is taken
        // during the save and counted in milliseconds.
        const auto before = juce::Time::currentTimeMillis();
        ASSERT_TRUE (db.savePreset (processor(), "Bass: Deep/Wide?", "Ann", "Bass", c.tags, "synthesizer", 0));
        const auto after = juce::Time::currentTimeMillis();

        const auto file = synthFolder().getChildFile ("Bass_ Deep_Wide_.lpreset");
        ASSERT_TRUE (file.existsAsFile());

        // The file is read as raw bytes, because loading it as a string would interpret a
        // byte-order mark instead of showing it.
        juce::MemoryBlock bytes;
        file.loadFileAsData (bytes);
        const auto text = juce::String::fromUTF8 ((const char*) bytes.getData(), (int) bytes.getSize());

        const auto created = createdText (text);
        EXPECT_GE (created.getLargeIntValue(), before);
        EXPECT_LE (created.getLargeIntValue(), after);

        const juce::String expected = juce::String ("{\r\n")
            + "  \"format\": \"lpreset\",\r\n"
            + "  \"version\": 3,\r\n"
            + "  \"minCompatibleVersion\": 1,\r\n"
            + "  \"metadata\": {\r\n"
            + "    \"name\": \"Bass: Deep/Wide?\",\r\n"
            + "    \"author\": \"Ann\",\r\n"
            + "    \"category\": \"Bass\",\r\n"
            + "    \"tags\": \"" + c.tagText + "\",\r\n"
            + "    \"created\": " + created + ",\r\n"
            + "    \"pluginVersion\": \"2026.6.0\"\r\n"
            + "  },\r\n"
            + "  \"payload\": \"" + stateAsBase64 (processor()) + "\"\r\n"
            + "}";
        EXPECT_EQ (text, expected);
        // 0xef is the first byte of the UTF-8 byte-order mark.
        EXPECT_NE ((uint8_t) bytes[0], 0xef) << "no byte-order mark";
    }

    // One file and one row for the one name.
    EXPECT_EQ (synthFolder().getNumberOfChildFiles (juce::File::findFilesAndDirectories), 1);
    EXPECT_EQ (queryInt ("SELECT COUNT(*) FROM presets"), 1);
}

// The two created times mean different things: the row's tells when the preset first entered the
// database, the file's when this file was written. A second save therefore keeps one and renews
// the other.
TEST_F (PresetFileText, SavingTwiceKeepsTheRowsCreatedTimeAndRenewsTheFiles)
{
    ASSERT_GT (save ("Pad"), 0);
    const auto rowCreated = queryInt ("SELECT created FROM presets");
    const auto file = synthFolder().getChildFile ("Pad.lpreset");
    const auto firstFileCreated = (juce::int64) metadataOf (file, "created");

    // The pause lets the millisecond clock move on, so that "later" can be tested with a strict
    // comparison.
    std::this_thread::sleep_for (std::chrono::milliseconds (5));
    ASSERT_GT (save ("Pad"), 0);

    EXPECT_EQ (queryInt ("SELECT COUNT(*) FROM presets"), 1);
    EXPECT_EQ (queryInt ("SELECT created FROM presets"), rowCreated);
    EXPECT_GT (queryInt ("SELECT updated FROM presets"), rowCreated);
    EXPECT_GT ((juce::int64) metadataOf (file, "created"), firstFileCreated);
}

//==============================================================================
using PresetLoading = PresetLibraryFixture;

// The codes are 0 for loaded, 1 for no such file, 2 for content that holds no usable state and 3
// for a file that needs a newer format. Any code but 0 must leave the sound untouched.
TEST_F (PresetLoading, ResultCodesAndWhetherTheSoundChanged)
{
    rig->setParameter ("master_volume", 0.3f);
    // The payload is recorded with volume A, then the processor is moved to B. A successful load
    // is heard as A, a refused one as B, and the two must differ for the test to mean anything.
    const auto payload = stateAsBase64 (processor());
    const auto soundA = masterVolume (processor());
    rig->setParameter ("master_volume", 1.5f);
    const auto soundB = masterVolume (processor());
    ASSERT_NE (soundA, soundB);

    const auto withPayload = [&] (const juce::String& head) { return "{" + head + "\"payload\": \"" + payload + "\"}"; };

    // The decision rests on minCompatibleVersion alone: 3 loads, 4 and 9.5 do not, and a missing
    // value counts as compatible. The format and version fields do not stop a load, as the case
    // with "other" and 9 shows.
    const struct { const char* label; juce::String text; int code; bool changes; } cases[] = {
        { "min version 3", withPayload ("\"minCompatibleVersion\": 3, "), 0, true },
        { "min version 4", withPayload ("\"minCompatibleVersion\": 4, "), 3, false },
        { "min version 9.5", withPayload ("\"minCompatibleVersion\": 9.5, "), 3, false },
        { "no min version", withPayload (""), 0, true },
        { "other format, version 9", withPayload ("\"format\": \"other\", \"version\": 9, "), 0, true },
        { "empty payload", "{\"minCompatibleVersion\": 1, \"payload\": \"\"}", 2, false },
        { "no payload", "{\"minCompatibleVersion\": 1}", 2, false },
        { "array", "[1, 2, 3]", 2, false },
        { "empty file", "", 2, false },
        { "not json", "lpreset", 2, false },
        { "payload outside the alphabet", "{\"payload\": \"@@@@\"}", 2, false },
        { "payload of no state", "{\"payload\": \"aGVsbG8=\"}", 2, false },
    };

    for (const auto& c : cases)
    {
        const auto file = synthFolder().getChildFile ("case.lpreset");
        ASSERT_TRUE (file.getParentDirectory().createDirectory().wasOk());
        ASSERT_TRUE (file.replaceWithText (c.text));

        EXPECT_EQ (loadPresetFile (processor(), file.getFullPathName()), c.code) << c.label;
        EXPECT_FLOAT_EQ (masterVolume (processor()), c.changes ? soundA : soundB) << c.label;
        // Back to B, so that a successful case does not pass its sound on to the next.
        rig->setParameter ("master_volume", 1.5f);
    }

    // A relative path is answered like a missing file. A folder does exist, so it gets code 2 for
    // content that cannot be read.
    const struct { const char* label; juce::String path; int code; } paths[] = {
        { "nothing there", synthFolder().getChildFile ("missing.lpreset").getFullPathName(), 1 },
        { "empty path", "", 1 },
        { "relative path", "Presets/case.lpreset", 1 },
        { "a folder", synthFolder().getFullPathName(), 2 },
    };

    for (const auto& c : paths)
    {
        EXPECT_EQ (loadPresetFile (processor(), c.path), c.code) << c.label;
        EXPECT_FLOAT_EQ (masterVolume (processor()), soundB) << c.label;
    }
}

TEST_F (PresetLoading, ReadsThePayloadOfASavedPresetBack)
{
    rig->setParameter ("master_volume", 0.25f);
    const auto expected = masterVolume (processor());
    ASSERT_GT (save ("Quiet"), 0);
    const auto file = synthFolder().getChildFile ("Quiet.lpreset");

    // The processor has not been touched since the save, so its present state must equal the
    // stored payload. A missing file gives empty text.
    EXPECT_EQ (readLpresetPayload (file), stateAsBase64 (processor()));
    EXPECT_EQ (readLpresetPayload (synthFolder().getChildFile ("none.lpreset")), "");

    // The volume is moved away first; otherwise a load that did nothing would pass too.
    rig->setParameter ("master_volume", 1.9f);
    EXPECT_EQ (loadPresetFile (processor(), file.getFullPathName()), 0);
    EXPECT_FLOAT_EQ (masterVolume (processor()), expected);
}

//==============================================================================
using PresetFileWriting = PresetLibraryFixture;

// A write must be all or nothing: the old file stays until the new text is complete, and a failed
// attempt cleans up after itself.
TEST_F (PresetFileWriting, AFailedWriteLeavesTheOldFileAndNoTemporaryFile)
{
    const auto target = synthFolder().getChildFile ("Old.lpreset");
    ASSERT_TRUE (synthFolder().createDirectory().wasOk());
    ASSERT_TRUE (target.replaceWithText ("old text"));

    PresetInfo info;
    info.name = "Old";
    const auto bigPayload = juce::String::repeatedString ("A", 64 * 1024);

    {
        ScopedReadOnlyFolder readOnly (synthFolder());
        EXPECT_FALSE (writeLpresetFile (target, info, "AAAA", "2026.6.0"));
    }
    {
        // The payload is 65536 characters against a limit of 4096 bytes, so this write begins and
        // then fails partway, unlike the read-only case, where no new file can be created.
        ScopedFileSizeLimit fullDisk (4096);
        EXPECT_FALSE (writeLpresetFile (target, info, bigPayload, "2026.6.0"));
    }

    EXPECT_EQ (target.loadFileAsString(), "old text");
    // A single entry in the folder means that no temporary file was left by either failure.
    EXPECT_EQ (synthFolder().getNumberOfChildFiles (juce::File::findFilesAndDirectories), 1);

    // A folder in the target's place is never replaced.
    const auto folderTarget = synthFolder().getChildFile ("Folder.lpreset");
    ASSERT_TRUE (folderTarget.createDirectory().wasOk());
    EXPECT_FALSE (writeLpresetFile (folderTarget, info, "AAAA", "2026.6.0"));
    EXPECT_TRUE (folderTarget.isDirectory());

    // The same arguments that failed under the limit work without it, so it was the limit that
    // stopped them.
    EXPECT_TRUE (writeLpresetFile (target, info, bigPayload, "2026.6.0"));
    EXPECT_EQ (readLpresetPayload (target), bigPayload);
}

// Two instances saving into a folder neither has made yet (a first run, a new preset folder) each
// write their file: the folder the other one made meanwhile is no reason to refuse.
TEST_F (PresetFileWriting, FilesWrittenAtOnceIntoAFolderNotYetMadeAreEachWritten)
{
    // Pairs a label with one way of creating a file. The function gets the folder, which does not
    // exist yet, and the thread's number, and returns whether its file was written.
    struct Writer
    {
        const char* name;
        std::function<bool (const juce::File& folder, int thread)> write;
    };
    // Each thread writes a file named after its own number, so the threads compete for nothing but
    // the making of the folder.
    const Writer writers[] = {
        { "a file replaced", [] (const juce::File& folder, int t)
          { return replaceFileWithText (folder.getChildFile ("f" + juce::String (t) + ".lpreset"), "text").wasOk(); } },
        { "a staged file", [] (const juce::File& folder, int t)
          {
              StagedFile file (folder.getChildFile ("s" + juce::String (t) + ".lpreset"));
              return file.write ("text") && file.commit();
          } },
        { "a database", [] (const juce::File& folder, int t)
          {
              juce::String whyNot;
              auto* connection = openSqliteFile (folder.getChildFile ("d" + juce::String (t) + ".db"), &whyNot);
              // sqlite3_close accepts a null pointer and does nothing, so a failed open needs no
              // separate branch.
              sqlite3_close (connection);
              return connection != nullptr;
          } },
    };
    // The clash happens only when two threads meet between looking for the folder and making it.
    // Eight threads over fifty rounds, 400 writes for each way, give it many chances.
    constexpr int threads = 8, rounds = 50;
    for (const auto& writer : writers)
        EXPECT_EQ (failuresOfMakersAtOnce (threads, rounds, writer.write), 0) << writer.name << ": of " << threads * rounds << " writes";
}

TEST_F (PresetFileWriting, SaveFailuresChangeNeitherFilesNorRows)
{
    ASSERT_GT (save ("Keep"), 0);
    const auto keptFiles = userFiles();
    const auto keptHash = queryText ("SELECT hash FROM presets");
    // The sound is changed after the snapshot. A save that wrongly got through would thus alter
    // the file's payload and the stored hash, instead of writing the same bytes unnoticed.
    rig->setParameter ("master_volume", 0.1f);

    for (const char* kind : { "", "Synthesizer", "../synthesizer", "synthesizer/../..", "/tmp" })
        EXPECT_FALSE (db.savePreset (processor(), "New", "", "", {}, kind, 0)) << kind;

    // The refused names are an empty one, one of blanks alone and one that is too long at 300
    // characters.
    for (const auto& name : { juce::String(), juce::String ("   "), juce::String::repeatedString ("n", 300) })
        EXPECT_FALSE (db.savePreset (processor(), LibraryName::of (name), "", "", {}, "synthesizer", 0)) << name.length();

    {
        ScopedReadOnlyFolder readOnly (synthFolder());
        // Both saves are tried under the fault because they take different paths: "Keep" replaces
        // an existing file and row, "New" would add both.
        EXPECT_FALSE (db.savePreset (processor(), "Keep", "", "", {}, "synthesizer", 0));
        EXPECT_FALSE (db.savePreset (processor(), "New", "", "", {}, "synthesizer", 0));
    }
    {
        ScopedFileSizeLimit fullDisk (1024);
        EXPECT_FALSE (db.savePreset (processor(), "Keep", "", "", {}, "synthesizer", 0));
    }
    {
        // Here the folder is writable and only the row cannot be stored. The save must then undo
        // its file work, so that the old "Keep" file is back and no "New" file remains.
        ScopedDatabaseLock locked (databasePath());
        ASSERT_TRUE (locked.isHeld());
        EXPECT_FALSE (db.savePreset (processor(), "Keep", "", "", {}, "synthesizer", 0));
        EXPECT_FALSE (db.savePreset (processor(), "New", "", "", {}, "synthesizer", 0));
    }

    EXPECT_EQ (userFiles(), keptFiles);
    EXPECT_EQ (queryInt ("SELECT COUNT(*) FROM presets"), 1);
    EXPECT_EQ (queryText ("SELECT hash FROM presets"), keptHash);

    // Once the faults are gone the same saves succeed.
    EXPECT_TRUE (db.savePreset (processor(), "New", "", "", {}, "synthesizer", 0));
}
} // namespace
} // namespace lumivarex::test
