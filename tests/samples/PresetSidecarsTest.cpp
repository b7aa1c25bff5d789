/*
 * Builds real folders and files under the test home and checks how a preset's sidecar folders are
 * located, copied and filled with the samples its records use. The fixture empties the test home
 * before and after each of its tests, so a test writes what it needs through writeFile. FakeBank
 * stands in for a sample bank: the collector reads its paths through visitSamplePaths and rewrites
 * them in place, and the test then compares the strings with the files on disk. The last test
 * needs no files and checks the text rule for rebasing a path.
 */
#include "samples/PresetSidecars.h"
#include "samples/SamplePathRewriter.h"

#include "library/PresetFiles.h"
#include "support/FileSystemFaults.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <map>
#include <vector>

namespace lumivarex::test
{
namespace
{
juce::File presets() { return getTestHome().getChildFile ("Documents/Lumivarex/Presets"); }
juce::File synth() { return presets().getChildFile ("synthesizer"); }

juce::File writeFile (const juce::File& f, const juce::String& text)
{
    f.getParentDirectory().createDirectory();
    f.replaceWithText (text);
    return f;
}

bool isDashedLowerUuid (const juce::String& s)
{
    // The length test comes first, so the four index reads stay inside the string. The indexes
    // follow from groups of 8, 4, 4, 4 and 12 digits: 8, then 8 + 1 + 4 = 13, 18 and 23, with 32
    // digits and 4 dashes making 36. Upper-case digits fail.
    return s.length() == 36 && s.containsOnly ("0123456789abcdef-") && s[8] == '-' && s[13] == '-' && s[18] == '-' && s[23] == '-';
}

// A bank of records, each with a uuid and its sample paths, as a sample bank shows itself.
struct FakeBank final : SidecarSampleBank
{
    struct Record
    {
        juce::String uuid;
        std::vector<juce::String> paths;
    };

    std::vector<Record> records;
    juce::File unsaved = unsavedSampleRacksFolder();
    juce::File importRoot { "/not/set" };

    juce::File unsavedFolder() const override { return unsaved; }
    void setImportRoot (const juce::File& f) override { importRoot = f; }

    // The path goes out as a mutable reference into the record, so an assignment by the visitor is
    // the whole repointing and no result has to be carried back. Empty paths are passed over, so a
    // visitor need not handle a slot without a sample.
    void visitSamplePaths (const std::function<void (const juce::String&, juce::String&)>& visit) override
    {
        for (auto& r : records)
            for (auto& p : r.paths)
                if (p.isNotEmpty())
                    visit (r.uuid, p);
    }
};

class PresetSidecars : public ::testing::Test
{
protected:
    void SetUp() override { clearTestHome(); }
    void TearDown() override { clearTestHome(); }
};

TEST_F (PresetSidecars, PathsLieBesideThePresetFile)
{
    // The name loses its last extension and no more, so My.Pad.lpreset gives My.Pad.sample-racks
    // and not My.sample-racks. An empty File maps to the two _unsaved folders directly under the
    // presets folder. In the refused rows, ../../Pad.lpreset climbs from synthesizer past Presets
    // to the folder above it, and Pad.txt lies in the right place but has the wrong extension.
    const struct { juce::File preset; juce::File racks; juce::File instruments; } cases[] = {
        { synth().getChildFile ("Pad.lpreset"), synth().getChildFile ("Pad.sample-racks"), synth().getChildFile ("Pad.sample-instruments") },
        { synth().getChildFile ("My.Pad.lpreset"), synth().getChildFile ("My.Pad.sample-racks"), synth().getChildFile ("My.Pad.sample-instruments") },
        { juce::File(), presets().getChildFile ("_unsaved.sample-racks"), presets().getChildFile ("_unsaved.sample-instruments") },
        // Outside the presets folder a preset has no sidecar.
        { getTestHome().getChildFile ("Pad.lpreset"), juce::File(), juce::File() },
        { synth().getChildFile ("../../Pad.lpreset"), juce::File(), juce::File() },
        { synth().getChildFile ("Pad.txt"), juce::File(), juce::File() },
    };

    for (const auto& c : cases)
    {
        EXPECT_EQ (sampleRackSidecarPath (c.preset), c.racks) << c.preset.getFullPathName();
        EXPECT_EQ (sampleInstrumentSidecarPath (c.preset), c.instruments) << c.preset.getFullPathName();
    }

    EXPECT_EQ (unsavedSampleRacksFolder(), presets().getChildFile ("_unsaved.sample-racks"));
    EXPECT_EQ (unsavedSampleInstrumentsFolder(), presets().getChildFile ("_unsaved.sample-instruments"));
}

TEST_F (PresetSidecars, CopyGivesEveryRecordFolderANewUuid)
{
    const auto source = synth().getChildFile ("Pad.sample-racks");
    writeFile (source.getChildFile ("rec-a/imported-sounds/kick.wav"), "kick");
    // A hidden file in a nested folder and, below, a hidden record folder: a directory walk that
    // leaves out dot names would lose both without failing.
    writeFile (source.getChildFile ("rec-a/imported-sounds/deep/.hidden"), "hidden");
    writeFile (source.getChildFile (".rec-b/imported-sounds/snare.wav"), "snare");
    writeFile (source.getChildFile ("loose.txt"), "loose");

    const auto target = synth().getChildFile ("Pad 2.sample-racks");
    std::map<juce::String, juce::String> renamed;
    // Fills the map with old folder name to new uuid. Failure ends the test here, since what
    // follows finds the copied folders through the map.
    ASSERT_TRUE (copySampleRackSidecar (source, target, renamed));

    ASSERT_EQ (renamed.size(), 2u);
    EXPECT_NE (renamed["rec-a"], renamed[".rec-b"]);
    for (const auto& [from, to] : renamed)
        EXPECT_TRUE (isDashedLowerUuid (to)) << to;

    EXPECT_EQ (target.getChildFile (renamed["rec-a"]).getChildFile ("imported-sounds/kick.wav").loadFileAsString(), "kick");
    EXPECT_EQ (target.getChildFile (renamed["rec-a"]).getChildFile ("imported-sounds/deep/.hidden").loadFileAsString(), "hidden");
    EXPECT_EQ (target.getChildFile (renamed[".rec-b"]).getChildFile ("imported-sounds/snare.wav").loadFileAsString(), "snare");
    EXPECT_FALSE (target.getChildFile ("loose.txt").exists());
    EXPECT_TRUE (source.getChildFile ("rec-a/imported-sounds/kick.wav").existsAsFile()) << "the source stays";

    // A missing source, or a target outside the presets folder, creates nothing.
    std::map<juce::String, juce::String> none;
    const auto missingTarget = synth().getChildFile ("X.sample-instruments");
    EXPECT_FALSE (copySampleInstrumentSidecar (synth().getChildFile ("None.sample-instruments"), missingTarget, none));
    EXPECT_FALSE (missingTarget.exists());
    const auto outside = getTestHome().getChildFile ("escape");
    EXPECT_FALSE (copySampleRackSidecar (source, outside, none));
    EXPECT_FALSE (copySampleRackSidecar (source, synth().getChildFile ("../../../escape"), none));
    EXPECT_FALSE (outside.exists());
    EXPECT_TRUE (none.empty());
}

TEST_F (PresetSidecars, CollectCopiesOutsideSamplesInAndRepointsThem)
{
    const auto library = getTestHome().getChildFile ("Samples");
    const auto kickA = writeFile (library.getChildFile ("a/kick.wav"), "kick A");
    const auto kickB = writeFile (library.getChildFile ("b/kick.wav"), "kick B");
    const auto sidecar = synth().getChildFile ("Drums.sample-racks");
    const auto inside = writeFile (sidecar.getChildFile ("r1/imported-sounds/own.wav"), "own");

    FakeBank bank;
    // The first record holds one case per position: two different files of the same name, a file
    // already in the sidecar, a file that does not exist and an empty path. The second record's
    // name would resolve to an escape folder beside the sidecar.
    bank.records = { { "r1", { kickA.getFullPathName(), kickB.getFullPathName(), inside.getFullPathName(),
                               library.getChildFile ("missing.wav").getFullPathName(), "" } },
                     { "../escape", { kickA.getFullPathName() } } };

    ASSERT_TRUE (collectImportedSounds (bank, sidecar));

    const auto importFolder = sidecar.getChildFile ("r1/imported-sounds");
    const auto& paths = bank.records[0].paths;
    EXPECT_EQ (paths[0], importFolder.getChildFile ("kick.wav").getFullPathName());
    EXPECT_EQ (paths[1], importFolder.getChildFile ("kick2.wav").getFullPathName());
    EXPECT_EQ (juce::File (paths[0]).loadFileAsString(), "kick A");
    EXPECT_EQ (juce::File (paths[1]).loadFileAsString(), "kick B");
    EXPECT_EQ (paths[2], inside.getFullPathName());
    EXPECT_EQ (paths[3], library.getChildFile ("missing.wav").getFullPathName());
    EXPECT_EQ (bank.records[1].paths[0], kickA.getFullPathName()) << "a record name that leaves the sidecar is skipped";
    EXPECT_FALSE (synth().getChildFile ("escape").exists());
    EXPECT_TRUE (kickA.existsAsFile()) << "the originals stay";

    // Everything is inside now: nothing more to do.
    const auto before = bank.records[0].paths;
    // The missing file's path still points outside, so false says that this run changed nothing,
    // not that each path lies inside.
    EXPECT_FALSE (collectImportedSounds (bank, sidecar));
    EXPECT_EQ (bank.records[0].paths, before);

    // A file of the same content at the target is reused, not copied beside it.
    FakeBank again;
    again.records = { { "r1", { kickA.getFullPathName() } } };
    // True although no file is written: the path moved from the library to the existing kick.wav,
    // and a changed path is what counts.
    EXPECT_TRUE (collectImportedSounds (again, sidecar));
    EXPECT_EQ (again.records[0].paths[0], importFolder.getChildFile ("kick.wav").getFullPathName());
    EXPECT_EQ (importFolder.getNumberOfChildFiles (juce::File::findFiles), 3);

    EXPECT_FALSE (collectImportedSounds (again, juce::File()));
    EXPECT_FALSE (collectImportedSounds (again, getTestHome().getChildFile ("elsewhere")));
    EXPECT_FALSE (getTestHome().getChildFile ("elsewhere").exists());
}

TEST_F (PresetSidecars, NextFreeNamesFollowTheFrameworkRule)
{
    const auto folder = synth().getChildFile ("P.sample-racks/r/imported-sounds");
    // A plain name gets 2 appended. After a digit an underscore comes first, since kick1 and 2
    // would otherwise read as kick12, and a number already in brackets is counted up, 3 to 4.
    const struct { const char* name; const char* second; } cases[] = {
        { "kick.wav", "kick2.wav" },
        { "kick1.wav", "kick1_2.wav" },
        { "kick (3).wav", "kick (4).wav" },
        { "noext", "noext2" },
    };

    for (const auto& c : cases)
    {
        writeFile (folder.getChildFile (c.name), "first");
        // The contents must differ, because a file of equal content would be reused under its own
        // name and no second name would be formed.
        const auto other = writeFile (getTestHome().getChildFile ("lib").getChildFile (c.name), "second");
        EXPECT_EQ (collectSampleInto (other, folder), folder.getChildFile (c.second)) << c.name;
        EXPECT_EQ (folder.getChildFile (c.name).loadFileAsString(), "first");
    }
}

// On a full disk no sample is collected or copied cut short: the copy fails and leaves nothing.
TEST_F (PresetSidecars, AFullDiskLeavesNoCutCopy)
{
    const auto folder = synth().getChildFile ("P.sample-racks/r/imported-sounds");
    ASSERT_TRUE (folder.createDirectory().wasOk());
    // At 10000 bytes both files are larger than either limit below, so a copy under the 3000 limit
    // can begin and break off part way, while under 0 not one byte fits.
    const auto sample = writeFile (getTestHome().getChildFile ("lib/kick.wav"), juce::String::repeatedString ("k", 10000));
    const auto source = synth().getChildFile ("Pad.sample-racks");
    writeFile (source.getChildFile ("rec-a/imported-sounds/snare.wav"), juce::String::repeatedString ("s", 10000));

    for (const uint64_t room : { (uint64_t) 0, (uint64_t) 3000 })
    {
        SCOPED_TRACE ((juce::int64) room);
        std::map<juce::String, juce::String> renamed;
        const auto target = synth().getChildFile ("Pad 2.sample-racks");
        {
            ScopedFileSizeLimit fullDisk (room);
            EXPECT_EQ (collectSampleInto (sample, folder), juce::File());
            EXPECT_FALSE (copySampleRackSidecar (source, target, renamed));
        }
        EXPECT_EQ (folder.getNumberOfChildFiles (juce::File::findFiles, "*"), 0);
        // Looks for files only, so empty folders may remain in the target. They are deleted next
        // so that the second round does not begin with an existing target.
        EXPECT_TRUE (target.findChildFiles (juce::File::findFiles, true, "*").isEmpty());
        target.deleteRecursively();
    }

    // With room again the sample takes its plain name. A leftover from the failed rounds would
    // have occupied it and pushed this copy to kick2.wav.
    EXPECT_EQ (collectSampleInto (sample, folder), folder.getChildFile ("kick.wav"));
    EXPECT_EQ (folder.getChildFile ("kick.wav").getSize(), 10000);
}

// Names that begin with "~" (a preset's, a sample's, a record folder's) stay names inside their folder.
TEST_F (PresetSidecars, NamesBeginningWithATildeStayInside)
{
    // Joined as text because JUCE takes a name that begins with a tilde as an absolute path on
    // macOS and Linux, so getChildFile would leave the folder. Behind a slash the tilde is an
    // ordinary character.
    const auto inSynth = [] (const juce::String& relative) { return juce::File (synth().getFullPathName() + "/" + relative); };
    EXPECT_EQ (sampleRackSidecarPath (inSynth ("~lvxBass.lpreset")), inSynth ("~lvxBass.sample-racks"));
    EXPECT_EQ (sampleInstrumentSidecarPath (inSynth ("~lvxBass.lpreset")), inSynth ("~lvxBass.sample-instruments"));

    const auto sidecar = inSynth ("~lvxBass.sample-racks");
    const auto kickA = writeFile (getTestHome().getChildFile ("lib/a/~lvxKick.wav"), "kick A");
    const auto kickB = writeFile (getTestHome().getChildFile ("lib/b/~lvxKick.wav"), "kick B");
    FakeBank bank;
    bank.records = { { "r1", { kickA.getFullPathName(), kickB.getFullPathName() } } };
    ASSERT_TRUE (collectImportedSounds (bank, sidecar));
    EXPECT_EQ (bank.records[0].paths[0], inSynth ("~lvxBass.sample-racks/r1/imported-sounds/~lvxKick.wav").getFullPathName());
    EXPECT_EQ (bank.records[0].paths[1], inSynth ("~lvxBass.sample-racks/r1/imported-sounds/~lvxKick2.wav").getFullPathName());
    EXPECT_EQ (juce::File (bank.records[0].paths[1]).loadFileAsString(), "kick B");

    // Sweeps the whole home rather than the expected places, so a copy that landed elsewhere is
    // found by the lvx in its name.
    for (const auto& f : allFilesBelow (getTestHome()))
    {
        if (f.getFileName().contains ("lvx"))
        {
            EXPECT_TRUE (f.isAChildOf (presets()) || f.isAChildOf (getTestHome().getChildFile ("lib"))) << f.getFullPathName();
        }
    }
    EXPECT_FALSE (juce::File::getCurrentWorkingDirectory().getChildFile ("./~lvxKick.wav").exists());
}

TEST (SamplePathRebase, MatchesWholeFolderSteps)
{
    // The old root must match from the start of the path and end at a slash or at the path's end.
    // So /u/abc itself moves, /u/abcd does not although it begins with the same letters, and
    // /x/u/abc does not because the match lies further in.
    const struct { const char* path; const char* result; } cases[] = {
        { "/u/abc/imported-sounds/a.wav", "/s/abc/imported-sounds/a.wav" },
        { "/u/abc", "/s/abc" },
        { "/u/abcd/imported-sounds/a.wav", "/u/abcd/imported-sounds/a.wav" },
        { "/x/u/abc/a.wav", "/x/u/abc/a.wav" },
        { "", "" },
    };

    for (const auto& c : cases)
        EXPECT_EQ (rebaseSamplePath (c.path, "/u/abc", "/s/abc"), c.result) << c.path;
}

} // namespace
} // namespace lumivarex::test
