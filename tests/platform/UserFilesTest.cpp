// Per-user files that cannot be read are said once, with what becomes of each -- and that is what
// becomes of it: a session file or the browser's settings are replaced by the next change, the
// group library is set aside whole first. Two instances changing different values of one file
// both find theirs in it.

#include "engine/ProcessorTestRig.h"
#include "library/GroupLibrary.h"
#include "library/SessionFiles.h"
#include "platform/UserFolders.h"
#include "samples/SampleBrowserSettings.h"
#include "support/FileSystemFaults.h"
#include "support/PluginTestSupport.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace lumivarex
{
namespace
{
enum class Fate { replaced, setAside };

struct DamagedFile
{
    const char* name;
    std::function<juce::File()> path;
    std::function<void()> read;
    std::function<void()> change;
    std::function<bool()> changed;   // the change is in the file
    Fate fate;
};

std::vector<DamagedFile> damagedFiles()
{
    const auto browserFolder = [] { return platform::getDocumentsFolder().getChildFile ("Kits"); };
    return {
        { "canvas session", canvasSessionPath, [] { CanvasView v; readCanvasSession (v); },
          [] { writeCanvasSession ({ 2.5f, 1.0f, 2.0f, 1300, 700 }); },
          [] { CanvasView v; readCanvasSession (v); return v.zoom == 2.5f && v.winW == 1300; }, Fate::replaced },
        { "last session", lastSessionPath, [] { int64_t b = 0, p = 0; readLastSession (b, p); },
          [] { writeLastSession (7); },
          [] { int64_t b = 0, p = 0; readLastSession (b, p); return p == 7; }, Fate::replaced },
        { "sample browser settings", sampleBrowserSettingsPath, [] { juce::String r; readSampleBrowserSettings (r); },
          [browserFolder] { browserFolder().createDirectory(); writeSampleBrowserSettings (browserFolder().getFullPathName()); },
          [browserFolder] { juce::String r; readSampleBrowserSettings (r); return r == browserFolder().getFullPathName(); },
          Fate::replaced },
        { "group library", GroupLibrary::groupLibraryPath, [] { GroupLibrary (GroupLibrary::groupLibraryPath()).loadGroupLibrary(); },
          [] { GroupLibrary library; library.loadGroupLibrary(); library.createGroupDefinition ("New", 1.0f, 1.0f, {}, {}); },
          [] { GroupLibrary library; library.loadGroupLibrary(); return library.size() == 1; }, Fate::setAside },
    };
}

const char* const garbage = "\x01\x02 not what this file holds {<";

// Each file is said once per process: each test's lines are its own, from a process of its own.
void checkDamagedFiles (bool unreadable)
{
    for (const auto& f : damagedFiles())
    {
        SCOPED_TRACE (juce::String (f.name) + (unreadable ? ", mode 000" : ", damaged"));
        test::clearTestHome();
        const auto file = f.path();
        ASSERT_TRUE (file.getParentDirectory().createDirectory().wasOk());
        ASSERT_TRUE (file.replaceWithText (garbage));
        const juce::MemoryBlock before (garbage, std::strlen (garbage));

        test::CapturedErrorOutput said;
        {
            const auto mode = unreadable ? std::make_unique<test::ScopedUnreadableFile> (file) : nullptr;
            f.read();
            f.change();
        }
        const auto lines = said.text();
        // Said once when read, with what becomes of it; the change then does just that.
        EXPECT_EQ (lines.indexOf (file.getFullPathName() + " was not read ("),
                   lines.lastIndexOf (file.getFullPathName() + " was not read (")) << lines;
        EXPECT_TRUE (lines.contains (file.getFullPathName() + " was not read (")) << lines;
        EXPECT_FALSE (lines.contains ("the file is left as it is")) << lines;
        if (f.fate == Fate::replaced)
            EXPECT_TRUE (lines.contains ("replaces it")) << lines;
        else
            EXPECT_TRUE (lines.contains ("set aside as " + file.getFileNameWithoutExtension() + "-unreadable" + file.getFileExtension()))
                << lines;
        EXPECT_TRUE (f.changed()) << "the change is not in the file";
        if (f.fate == Fate::setAside)
        {
            juce::MemoryBlock aside;
            file.getSiblingFile (file.getFileNameWithoutExtension() + "-unreadable" + file.getFileExtension()).loadFileAsData (aside);
            EXPECT_TRUE (aside == before) << "the damaged file was not kept whole";
        }
    }
    test::clearTestHome();
}

TEST (UserFiles, ADamagedFileIsSaidWithWhatBecomesOfItAndThatIsWhatHappens)
{
    if (test::inAFreshProcess())
        checkDamagedFiles (false);
}

TEST (UserFiles, AnUnreadableFileIsSaidWithWhatBecomesOfItAndThatIsWhatHappens)
{
    if (test::inAFreshProcess())
        checkDamagedFiles (true);
}

// A per-user file kept as a symbolic link (into a synced folder, say): each change is written
// through to the file it names, the link stays. A folder in a file's place is said as what it is,
// and every change says it is not kept, never that "the next change replaces it".
void checkLinksAndFolders()
{
    for (const auto& f : damagedFiles())
    {
        SCOPED_TRACE (f.name);
        test::clearTestHome();
        const auto file = f.path();
        const auto synced = test::getTestHome().getChildFile ("Synced").getChildFile (file.getFileName());
        ASSERT_TRUE (synced.getParentDirectory().createDirectory().wasOk());
        ASSERT_TRUE (file.getParentDirectory().createDirectory().wasOk());
        ASSERT_TRUE (synced.createSymbolicLink (file, true));
        f.change();
        EXPECT_TRUE (file.isSymbolicLink()) << "the link was replaced by a plain file";
        EXPECT_TRUE (synced.existsAsFile()) << "the change did not reach the linked file";
        EXPECT_TRUE (f.changed());

        test::clearTestHome();
        ASSERT_TRUE (file.createDirectory().wasOk());
        ASSERT_TRUE (file.getChildFile ("kept.txt").replaceWithText ("mine"));
        test::CapturedErrorOutput said;
        f.read();
        f.change();
        const auto lines = said.text();
        EXPECT_TRUE (lines.contains ("no change is kept until the folder is moved away")) << lines;
        EXPECT_FALSE (lines.contains ("replaces it")) << lines;
        EXPECT_TRUE (file.isDirectory());
        EXPECT_EQ (file.getChildFile ("kept.txt").loadFileAsString(), "mine");
    }

    // A link to a folder that is not there (a disk not mounted) is left as it is, said why.
    test::clearTestHome();
    const auto file = lastSessionPath();
    ASSERT_TRUE (file.getParentDirectory().createDirectory().wasOk());
    const auto away = juce::File ("/nonexistent-lumivarex-disk/last_session.json");
    ASSERT_TRUE (away.createSymbolicLink (file, true));
    EXPECT_TRUE (writeLastSession (3).failed());
    EXPECT_TRUE (file.isSymbolicLink());
    EXPECT_EQ (file.getLinkedTarget(), away);
    test::clearTestHome();
}

TEST (UserFiles, ALinkedFileIsWrittenThroughAndAFolderInItsPlaceIsSaidAsOne)
{
    if (test::inAFreshProcess())
        checkLinksAndFolders();
}

// Two instances open at once, each changing its own values of the canvas session: the file holds
// both, whichever wrote last.
TEST (UserFiles, TwoInstancesSettingDifferentSessionValuesBothKeepTheirs)
{
    test::clearTestHome();
    test::ScopedEnvironment blank ("LUMIVAREX_BLANK_INIT", "1");
    test::ProcessorRig a, b;
    a->model().setCanvasView (2.5f, 10.0f, 20.0f);
    b->model().setCanvasWindowSize (1300, 700);
    CanvasView view;
    readCanvasSession (view);
    EXPECT_EQ (view.zoom, 2.5f);
    EXPECT_EQ (view.panX, 10.0f);
    EXPECT_EQ (view.winW, 1300);
    EXPECT_EQ (view.winH, 700);

    b->model().setCanvasView (0.5f, 1.0f, 2.0f);
    a->model().setCanvasWindowSize (900, 600);
    readCanvasSession (view);
    EXPECT_EQ (view.zoom, 0.5f);
    EXPECT_EQ (view.panY, 2.0f);
    EXPECT_EQ (view.winW, 900);
    EXPECT_EQ (view.winH, 600);
    test::clearTestHome();
}
} // namespace
} // namespace lumivarex
