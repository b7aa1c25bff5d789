// The one way files are written: on a full disk the old file stays byte for byte and no staged
// file is left, whatever the size of the new content against the stream buffer of the framework.

#include "platform/FileWriting.h"
#include "support/FileSystemFaults.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace lumivarex::test
{
namespace
{
class FileWriting : public ::testing::Test
{
protected:
    juce::File folder;

    void SetUp() override
    {
        clearTestHome();
        folder = getTestHome().getChildFile ("written");
        ASSERT_TRUE (folder.createDirectory().wasOk());
    }

    void TearDown() override { clearTestHome(); }

    juce::StringArray namesInFolder() const
    {
        juce::StringArray names;
        for (const auto& f : folder.findChildFiles (juce::File::findFilesAndDirectories, false, "*"))
            names.add (f.getFileName());
        names.sort (false);
        return names;
    }
};

juce::MemoryBlock bytesOf (const juce::File& file)
{
    juce::MemoryBlock bytes;
    file.loadFileAsData (bytes);
    return bytes;
}

juce::String contentOfSize (int bytes)
{
    return juce::String::repeatedString ("0123456789abcdef", bytes / 16);
}

// A disk with no room and one with 3,000 bytes, against content that fits the framework's 16 KB
// stream buffer (its failure showed only on the flush no one checked) and content that does not.
TEST_F (FileWriting, AFullDiskKeepsTheOldFileWhole)
{
    const auto target = folder.getChildFile ("groups.json");
    const auto old = contentOfSize (2000);

    for (const uint64_t room : { (uint64_t) 0, (uint64_t) 3000 })
    {
        for (const int size : { 10000, 100000 })
        {
            SCOPED_TRACE ("room " + juce::String ((juce::int64) room) + ", content " + juce::String (size));
            ASSERT_TRUE (platform::replaceFileContent (target, old).wasOk());
            {
                ScopedFileSizeLimit fullDisk (room);
                const auto written = platform::replaceFileContent (target, contentOfSize (size));
                EXPECT_TRUE (written.failed());
                EXPECT_TRUE (written.getErrorMessage().startsWith ("cannot write " + target.getFullPathName() + ": "))
                    << written.getErrorMessage();
            }
            EXPECT_EQ (target.loadFileAsString(), old);
            EXPECT_EQ (namesInFolder(), juce::StringArray ({ "groups.json" }));
        }
    }

    // With room again the same write succeeds.
    EXPECT_TRUE (platform::replaceFileContent (target, contentOfSize (100000)).wasOk());
    EXPECT_EQ (target.getSize(), 100000);
}

TEST_F (FileWriting, StagedContentReplacesTheTargetOnlyOnCommit)
{
    const auto target = folder.getChildFile ("settings.json");
    ASSERT_TRUE (platform::replaceFileContent (target, juce::String ("old")).wasOk());
    {
        platform::StagedFile staged (target);
        EXPECT_TRUE (staged.write (juce::String ("new ")));
        EXPECT_TRUE (staged.write (juce::String ("text")));
        EXPECT_EQ (target.loadFileAsString(), "old");
        EXPECT_EQ (namesInFolder().size(), 2) << "the staged file lies beside the target";
        EXPECT_TRUE (namesInFolder()[0].startsWithChar ('.')) << "hidden from folder scans";
        EXPECT_TRUE (staged.commit().wasOk());
    }
    EXPECT_EQ (target.loadFileAsString(), "new text");
    EXPECT_EQ (namesInFolder(), juce::StringArray ({ "settings.json" }));

    // Never committed: the target stays, the staged file goes.
    {
        platform::StagedFile staged (target);
        staged.write (juce::String ("lost"));
    }
    EXPECT_EQ (target.loadFileAsString(), "new text");
    EXPECT_EQ (namesInFolder(), juce::StringArray ({ "settings.json" }));

    // A folder in the target's place, a missing folder and an empty name are refused.
    const auto aFolder = folder.getChildFile ("sub");
    ASSERT_TRUE (aFolder.createDirectory().wasOk());
    EXPECT_TRUE (platform::replaceFileContent (aFolder, juce::String ("x")).failed());
    EXPECT_TRUE (aFolder.isDirectory());
    EXPECT_TRUE (platform::replaceFileContent (folder.getChildFile ("none/file.json"), juce::String ("x")).failed());
    EXPECT_TRUE (platform::replaceFileContent (juce::File(), juce::String ("x")).failed());

    // A target whose name is as long as names may be still gets its staged file.
    const auto longName = folder.getChildFile (juce::String::repeatedString ("n", 250) + ".json");
    EXPECT_TRUE (platform::replaceFileContent (longName, juce::String ("long")).wasOk());
    EXPECT_EQ (longName.loadFileAsString(), "long");
}

TEST_F (FileWriting, OwnerOnlyFilesAreNeverReadableByOthers)
{
    const auto key = folder.getChildFile ("key");
    const auto shared = folder.getChildFile ("shared");
    ASSERT_TRUE (platform::replacePrivateFile (key, "secret", 6));
    ASSERT_TRUE (platform::replaceFileContent (shared, juce::String ("open")).wasOk());
    // Read back by setting it (to what it was).
    const auto mask = ::umask (022);
    ::umask (mask);

    struct stat info {};
    ASSERT_EQ (::stat (key.getFullPathName().toRawUTF8(), &info), 0);
    EXPECT_EQ (info.st_mode & 0777, 0600u);
    ASSERT_EQ (::stat (shared.getFullPathName().toRawUTF8(), &info), 0);
    EXPECT_EQ (info.st_mode & 0777, 0666u & ~mask) << "the umask decides";

    // Created only where no file is: the existing one is left alone.
    EXPECT_FALSE (platform::createPrivateFile (key, "other", 5));
    EXPECT_EQ (key.loadFileAsString(), "secret");
    const auto fresh = folder.getChildFile ("fresh");
    EXPECT_TRUE (platform::createPrivateFile (fresh, "made", 4));
    EXPECT_EQ (fresh.loadFileAsString(), "made");
    EXPECT_EQ (namesInFolder(), juce::StringArray ({ "fresh", "key", "shared" }));
}

TEST_F (FileWriting, CopiesAreWholeOrNone)
{
    const auto source = getTestHome().getChildFile ("kick.wav");
    ASSERT_TRUE (source.replaceWithText (contentOfSize (200000)));
    const auto target = folder.getChildFile ("kick.wav");

    {
        ScopedFileSizeLimit fullDisk (3000);
        EXPECT_TRUE (platform::copyFileContent (source, target).failed());
    }
    EXPECT_FALSE (target.exists());
    EXPECT_TRUE (namesInFolder().isEmpty());

    EXPECT_TRUE (platform::copyFileContent (source, target).wasOk());
    EXPECT_EQ (bytesOf (target), bytesOf (source));
    EXPECT_TRUE (platform::copyFileContent (getTestHome().getChildFile ("missing.wav"), target).failed());
    EXPECT_EQ (bytesOf (target), bytesOf (source));

    // A folder: every file at its place, or a failure.
    const auto tree = getTestHome().getChildFile ("tree");
    ASSERT_TRUE (tree.getChildFile ("a/b").createDirectory().wasOk());
    ASSERT_TRUE (tree.getChildFile ("a/b/deep.wav").replaceWithText ("deep"));
    ASSERT_TRUE (tree.getChildFile (".hidden").replaceWithText ("hidden"));
    const auto copy = folder.getChildFile ("copy");
    EXPECT_TRUE (platform::copyFolderContent (tree, copy).wasOk());
    EXPECT_EQ (copy.getChildFile ("a/b/deep.wav").loadFileAsString(), "deep");
    EXPECT_EQ (copy.getChildFile (".hidden").loadFileAsString(), "hidden");

    ASSERT_TRUE (tree.getChildFile ("a/big.wav").replaceWithText (contentOfSize (100000)));
    {
        ScopedFileSizeLimit fullDisk (3000);
        EXPECT_TRUE (platform::copyFolderContent (tree, folder.getChildFile ("copy2")).failed());
    }
    EXPECT_FALSE (folder.getChildFile ("copy2/a/big.wav").exists());
}
} // namespace
} // namespace lumivarex::test
