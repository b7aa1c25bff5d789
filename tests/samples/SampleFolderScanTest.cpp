#include "samples/SampleDecoding.h"
#include "samples/SampleFolderScan.h"
#include "support/SampleFolders.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <utility>
#include <vector>

namespace lumivarex
{
namespace
{
juce::File sampleRoot()
{
    return test::getTestHome().getChildFile ("samples");
}

class SampleFolderScan : public ::testing::Test
{
protected:
    void SetUp() override { test::clearTestHome(); }
    void TearDown() override { test::clearTestHome(); }
};

std::vector<juce::String> namesOf (const ScannedTreeNode& node)
{
    std::vector<juce::String> names;
    for (const auto& child : node.children)
        names.push_back ((child.isFolder ? "folder " : "") + child.name);
    return names;
}

const ScannedTreeNode* childNamed (const ScannedTreeNode& node, const juce::String& name)
{
    for (const auto& child : node.children)
        if (child.name == name)
            return &child;
    return nullptr;
}

int countEntries (const ScannedTreeNode& node)
{
    int n = (int) node.children.size();
    for (const auto& child : node.children)
        n += countEntries (child);
    return n;
}

using Reports = std::vector<std::pair<int32_t, juce::String>>;

ScanProgressCallback recordInto (Reports& reports)
{
    return [&reports] (int32_t count, const juce::String& path) { reports.emplace_back (count, path); };
}

TEST_F (SampleFolderScan, ListsFoldersFirstThenFilesEachByNameWithoutRegardToCase)
{
    const auto root = sampleRoot();
    for (const char* name : { "b.wav", "A.wav", "c.WAV", "a10.wav", "a9.wav", "_x.wav", "\xc3\x84.wav" })
        test::makeSampleFile (root.getChildFile (juce::CharPointer_UTF8 (name)), 3);
    test::makeSampleFile (root.getChildFile ("Drums/snare.wav"), 1234);
    ASSERT_TRUE (root.getChildFile ("bass").createDirectory().wasOk());

    bool hitCap = true;
    const auto tree = scanSampleRoot (root.getFullPathName(), &hitCap);
    EXPECT_FALSE (hitCap);

    EXPECT_TRUE (tree.isFolder);
    EXPECT_EQ (tree.path, root.getFullPathName());
    EXPECT_EQ (tree.name, "samples");
    EXPECT_EQ (tree.sizeBytes, 0);

    // Upper case decides: "_" (0x5F) comes after the letters, "A." before "A1", "A1" before "A9",
    // and "Ä" after every ASCII letter.
    const std::vector<juce::String> expected { "folder bass", "folder Drums", "A.wav", "a10.wav", "a9.wav",
                                               "b.wav", "c.WAV", "_x.wav", juce::CharPointer_UTF8 ("\xc3\x84.wav") };
    EXPECT_EQ (namesOf (tree), expected);

    const auto* drums = childNamed (tree, "Drums");
    ASSERT_NE (drums, nullptr);
    EXPECT_EQ (drums->path, root.getChildFile ("Drums").getFullPathName());
    EXPECT_EQ (drums->sizeBytes, 0);
    ASSERT_EQ (drums->children.size(), 1u);
    const auto& snare = drums->children[0];
    EXPECT_FALSE (snare.isFolder);
    EXPECT_EQ (snare.path, root.getChildFile ("Drums/snare.wav").getFullPathName());
    EXPECT_EQ (snare.name, "snare.wav");
    EXPECT_EQ (snare.sizeBytes, 1234);
    EXPECT_TRUE (snare.children.empty());

    // The root keeps the text it was given; its name is what follows the last separator.
    const auto withSlash = scanSampleRoot (root.getFullPathName() + "/");
    EXPECT_EQ (withSlash.path, root.getFullPathName() + "/");
    EXPECT_TRUE (withSlash.name.isEmpty());
    EXPECT_EQ (namesOf (withSlash), expected);
}

// The browser lists exactly the files the loader takes: up to 256 MiB. (It hid files over 100 MiB
// that the loader took.)
TEST_F (SampleFolderScan, ListsOnlyVisibleAudioFilesTheLoaderTakes)
{
    struct Case
    {
        const char* name;
        int64_t size;
        bool listed;
    };

    const Case cases[] = {
        { "Kick.WAV", 10, true },     { "snare.Wav", 11, true },     { "loop.mp3", 12, true },
        { "pad.aif", 13, true },      { "pad2.AIFF", 14, true },     { "hit.flac", 15, true },
        { "vox.Ogg", 16, true },      { "notes.txt", 17, false },    { "loop.wave", 18, false },
        { ".hidden.wav", 19, false }, { "wav", 20, false },          { "take.wav.txt", 21, false },
        { "old.flac", 104857600, true }, { "between.flac", 104857601, true },
        { "exact.flac", maxSampleFileBytes, true }, { "over.flac", maxSampleFileBytes + 1, false },
    };

    const auto root = sampleRoot();
    for (const auto& c : cases)
        test::makeSampleFile (root.getChildFile (c.name), c.size);
    test::makeSampleFile (root.getChildFile (".cache/inside.wav"));
    test::makeSampleFile (root.getChildFile ("folder.wav/inside.wav"));

    const auto tree = scanSampleRoot (root.getFullPathName());

    for (const auto& c : cases)
    {
        const auto* node = childNamed (tree, c.name);
        EXPECT_EQ (node != nullptr, c.listed) << c.name;
        if (isSampleFileName (sampleFileExtension (c.name)) && ! juce::String (c.name).startsWithChar ('.'))
            EXPECT_EQ (sampleFileProblem (root.getChildFile (c.name)).isEmpty(), c.listed) << c.name << ": the loader agrees";
        if (node != nullptr)
        {
            EXPECT_FALSE (node->isFolder) << c.name;
            EXPECT_EQ (node->sizeBytes, c.size) << c.name;
        }
    }

    // A hidden folder is left out; a folder is a folder whatever its name ends in.
    EXPECT_EQ (childNamed (tree, ".cache"), nullptr);
    const auto* folder = childNamed (tree, "folder.wav");
    ASSERT_NE (folder, nullptr);
    EXPECT_TRUE (folder->isFolder);
    EXPECT_EQ (folder->children.size(), 1u);
    EXPECT_EQ (tree.children.size(), 11u);
}

TEST (SampleFileNames, ExtensionsAndOrder)
{
    struct ExtensionCase
    {
        const char* path;
        const char* extension;
        bool audio;
    };

    const ExtensionCase extensions[] = {
        { "/a/kick.WAV", ".WAV", true }, { "/a/x.tar.ogg", ".ogg", true }, { "/a.b/noext", "", false },
        { "/a/trail.", ".", false },     { "plain.aiff", ".aiff", true },  { "/a/.mp3", ".mp3", true },
        { "/a/x.wave", ".wave", false }, { "/a/x.fla", ".fla", false },
    };

    for (const auto& c : extensions)
    {
        EXPECT_EQ (sampleFileExtension (c.path), c.extension) << c.path;
        EXPECT_EQ (isSampleFileName (sampleFileExtension (c.path)), c.audio) << c.path;
    }

    struct OrderCase
    {
        const char* a;
        const char* b;
        bool before;
    };

    // Only the names count, compared in upper case; a proper prefix comes first.
    const OrderCase order[] = {
        { "/x/b.wav", "/y/A.wav", false }, { "/y/A.wav", "/x/b.wav", true }, { "/z/a.wav", "/a/b.wav", true },
        { "/x/a", "/x/ab", true },         { "/x/ab", "/x/a", false },      { "/x/Kick", "/y/kick", false },
        { "/y/kick", "/x/Kick", false },   { "name", "/x/NAMES", true },    { "/x/_", "/x/a", false },
    };

    for (const auto& c : order)
        EXPECT_EQ (compareSampleFileNames (c.a, c.b), c.before) << c.a << " < " << c.b;
}

TEST_F (SampleFolderScan, ListsSixLevelsBelowTheRootAndTheSeventhLevelEmpty)
{
    auto folder = sampleRoot();
    for (int level = 1; level <= 8; ++level)
    {
        folder = folder.getChildFile ("L" + juce::String (level));
        test::makeSampleFile (folder.getChildFile ("take.wav"));
    }

    const auto tree = scanSampleRoot (sampleRoot().getFullPathName());

    const ScannedTreeNode* node = &tree;
    for (int level = 1; level <= 7; ++level)
    {
        node = childNamed (*node, "L" + juce::String (level));
        ASSERT_NE (node, nullptr) << "level " << level;
        if (level < 7)
        {
            const std::vector<juce::String> expected { "folder L" + juce::String (level + 1), "take.wav" };
            EXPECT_EQ (namesOf (*node), expected) << "level " << level;
        }
    }

    // Level 7 is counted and listed but not opened: neither L8 nor its take.wav.
    EXPECT_TRUE (node->isFolder);
    EXPECT_TRUE (node->children.empty());
    EXPECT_EQ (countEntries (tree), 7 + 6);
}

TEST_F (SampleFolderScan, ReportsEveryTwoHundredFiftiethEntryAndOnceMoreAtTheEnd)
{
    const auto root = sampleRoot();
    test::makeSampleFiles (root, 600);

    Reports reports;
    const auto tree = scanSampleRoot (root.getFullPathName(), nullptr, recordInto (reports));
    ASSERT_EQ (tree.children.size(), 600u);

    const Reports expected { { 250, root.getChildFile ("s00249.wav").getFullPathName() },
                             { 500, root.getChildFile ("s00499.wav").getFullPathName() },
                             { 600, root.getFullPathName() } };
    EXPECT_EQ (reports, expected);

    // The count runs across folders: 100 files beside, then the folder and its 199 files make 300
    // entries, one report at the 250th and the final one.
    test::clearTestHome();
    test::makeSampleFiles (root.getChildFile ("a"), 199, "in");
    test::makeSampleFiles (root, 100, "z");
    reports.clear();
    scanSampleRoot (root.getFullPathName(), nullptr, recordInto (reports));
    const Reports acrossFolders { { 250, root.getChildFile ("a/in00148.wav").getFullPathName() },
                                  { 300, root.getFullPathName() } };
    EXPECT_EQ (reports, acrossFolders);
}

TEST_F (SampleFolderScan, ARootThatIsNoFolderOrIsEmptyGivesAChildlessRootAndNoReport)
{
    const auto root = sampleRoot();
    test::makeSampleFile (test::getTestHome().getChildFile ("file.wav"));
    ASSERT_TRUE (root.getChildFile ("empty").createDirectory().wasOk());

    for (const auto& path : { root.getChildFile ("empty").getFullPathName(), root.getChildFile ("missing").getFullPathName(),
                              test::getTestHome().getChildFile ("file.wav").getFullPathName(), juce::String ("relative/samples"),
                              juce::String() })
    {
        Reports reports;
        bool hitCap = true;
        const auto tree = scanSampleRoot (path, &hitCap, recordInto (reports));
        EXPECT_TRUE (tree.isFolder) << path;
        EXPECT_EQ (tree.path, path);
        EXPECT_TRUE (tree.children.empty()) << path;
        EXPECT_FALSE (hitCap) << path;
        EXPECT_TRUE (reports.empty()) << path;
    }
}

TEST_F (SampleFolderScan, AStopEndsTheScanWithoutAFinalReport)
{
    const auto root = sampleRoot();
    test::makeSampleFiles (root, 600);

    Reports reports;
    bool hitCap = true;
    const auto tree = scanSampleRoot (root.getFullPathName(), &hitCap, recordInto (reports),
                                      [&reports] { return ! reports.empty(); });

    EXPECT_EQ (tree.children.size(), 250u);
    EXPECT_FALSE (hitCap);
    ASSERT_EQ (reports.size(), 1u);
    EXPECT_EQ (reports[0].first, 250);
}

// 50000 entries fit; the flag says that an entry was left out or a folder was entered at the cap,
// and the tree keeps what it had when the cap came.
TEST_F (SampleFolderScan, TheEntryCapFlagIsRaisedWhenSomethingIsLeftOutOrAFolderIsEnteredAtTheCap)
{
    const auto root = sampleRoot();
    const auto big = root.getChildFile ("Big");
    test::makeSampleFiles (big, 49998);
    ASSERT_TRUE (root.getChildFile ("Later").createDirectory().wasOk());

    // Big, its 49998 files and Later: exactly the cap. Later, the last entry, is entered at the
    // cap, so whatever it holds is not listed: the flag is raised.
    bool hitCap = false;
    auto tree = scanSampleRoot (root.getFullPathName(), &hitCap);
    EXPECT_TRUE (hitCap);
    EXPECT_EQ (countEntries (tree), 50000);
    EXPECT_NE (childNamed (tree, "Later"), nullptr);

    // One file beside them: a folder's own files come before what lies below it, so x.wav is
    // listed and Later, reached at the cap, is left out.
    test::makeSampleFile (root.getChildFile ("x.wav"));
    tree = scanSampleRoot (root.getFullPathName(), &hitCap);
    EXPECT_TRUE (hitCap);
    EXPECT_EQ (countEntries (tree), 50000);
    const std::vector<juce::String> bigAndX { "folder Big", "x.wav" };
    EXPECT_EQ (namesOf (tree), bigAndX);

    // The cap comes inside Big: Big stays with the first files by name, x.wav with it.
    test::makeSampleFiles (big, 2, "s", ".wav", 49998);
    tree = scanSampleRoot (root.getFullPathName(), &hitCap);
    EXPECT_TRUE (hitCap);
    EXPECT_EQ (namesOf (tree), bigAndX);
    const auto& bigNode = tree.children[0];
    ASSERT_EQ (bigNode.children.size(), 49998u);
    EXPECT_EQ (bigNode.children.back().name, "s49997.wav");
}

// Links and names the listing meets: a folder is listed once, a link into the tree or to a folder
// holding it is shown but not followed, so copies never take the place of the real files under
// the cap; names that are not UTF-8 text are counted for the page. (Three links to the root filled
// the cap with copies and hid the root's files; a Latin-1 name was left out without a word.)
TEST_F (SampleFolderScan, LinksAreFollowedOnceAndNamesThatAreNotTextAreCounted)
{
    const auto root = sampleRoot();
    const auto outside = test::getTestHome().getChildFile ("elsewhere");
    test::makeSampleFiles (root, 100, "r");
    test::makeSampleFile (root.getChildFile ("Drums/kick.wav"));
    test::makeSampleFile (outside.getChildFile ("far.wav"));
    const auto link = [] (const juce::File& target, const juce::File& at) { ASSERT_TRUE (target.createSymbolicLink (at, true)); };
    for (const char* name : { "Again1", "Again2", "Again3" })
        link (root, root.getChildFile (name));                              // the root itself
    link (root.getParentDirectory(), root.getChildFile ("Drums/Up"));       // a folder holding the root
    link (root.getChildFile ("Drums"), root.getChildFile ("AliasDrums"));   // a folder inside the tree
    link (outside, root.getChildFile ("Far1"));                             // outside, twice
    link (outside, root.getChildFile ("Far2"));
    link (root.getChildFile ("Drums/Up"), root.getChildFile ("Drums/UpAgain"));

    // Latin-1 names, written as bytes: an audio file and a folder count, a text file and a
    // hidden file do not.
    for (const char* name : { "caf\xe9.wav", "Caf\xe9s", "notes\xe9.txt", ".caf\xe9.wav" })
    {
        const auto path = root.getFullPathName() + "/";
        const std::string bytes = path.toStdString() + name;
        if (std::string (name) == "Caf\xe9s")
            ASSERT_EQ (::mkdir (bytes.c_str(), 0755), 0) << name;
        else
            ASSERT_EQ (::close (::open (bytes.c_str(), O_CREAT | O_WRONLY, 0644)), 0) << name;
    }

    bool hitCap = true;
    const auto tree = scanSampleRoot (root.getFullPathName(), &hitCap);
    EXPECT_FALSE (hitCap);
    EXPECT_EQ (tree.namesNotListed, 2);

    int rootFiles = 0;
    for (const auto& child : tree.children)
        rootFiles += child.isFolder ? 0 : 1;
    EXPECT_EQ (rootFiles, 100) << "every real file of the root, once";

    const struct
    {
        const char* path;
        int children;
    } folders[] = { { "Again1", 0 }, { "Again3", 0 }, { "AliasDrums", 0 }, { "Drums", 3 }, { "Drums/Up", 0 },
                    { "Drums/UpAgain", 0 }, { "Far1", 1 }, { "Far2", 0 } };
    for (const auto& f : folders)
    {
        const ScannedTreeNode* node = &tree;
        for (const auto& step : juce::StringArray::fromTokens (f.path, "/", ""))
            node = node != nullptr ? childNamed (*node, step) : nullptr;
        ASSERT_NE (node, nullptr) << f.path;
        EXPECT_TRUE (node->isFolder) << f.path;
        EXPECT_EQ ((int) node->children.size(), f.children) << f.path;
    }
    EXPECT_EQ (countEntries (tree), 100 + 7 + 3 + 1);
}
} // namespace
} // namespace lumivarex
