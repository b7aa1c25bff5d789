// Every function of the page that writes a settings or library file, on a disk with no room or
// with less room than the new content: it answers an error, and the old file stays byte for byte
// with nothing beside it.

#include "library/GroupLibrary.h"
#include "library/SessionFiles.h"
#include "platform/UserFolders.h"
#include "samples/SampleBrowserSettings.h"
#include "support/FileSystemFaults.h"
#include "support/JsonInspection.h"
#include "support/LibraryPage.h"
#include "web/JsonValues.h"
#include "web/functions/CommunityAuthFunctions.h"

#include <gtest/gtest.h>

#include <functional>

namespace lumivarex::test
{
namespace
{
juce::MemoryBlock bytesOf (const juce::File& file)
{
    juce::MemoryBlock bytes;
    file.loadFileAsData (bytes);
    return bytes;
}

juce::String rootArgs (const juce::File& folder)
{
    return oneLineJson (makeJsonObject ({ { "rootPath", folder.getFullPathName() } }));
}

struct WriterCase
{
    const char* name;
    std::function<juce::File()> file;
    // Brings the file to its old content through the function itself.
    std::function<void (LibraryPage&)> writeOld;
    // The call that must be refused while the disk is full; what it answers.
    std::function<juce::var (LibraryPage&)> writeNew;
};

juce::String groupsFile (LibraryPage& page)
{
    return page.processor->model().groupLibrary.getFile().getFullPathName();
}

const char* const duoGroup = R"({"name": "Duo", "boundsW": 300, "boundsH": 120, "members": [
    {"kind": "osc", "localId": "o", "nodeId": "osc-0", "dx": 10, "dy": 20}]})";

juce::String firstGroupId (LibraryPage& page)
{
    return page.processor->model().groupLibrary.getDefinitions().front().id;
}

TEST (FullDiskFunctions, EveryWriterKeepsTheOldFileAndAnswersAnError)
{
    const WriterCase cases[] {
        { "groupSave", [] { return GroupLibrary::groupLibraryPath(); },
          [] (LibraryPage& p) { p.data ("groupSave", duoGroup); },
          [] (LibraryPage& p) { return p.call ("groupSave", juce::String (duoGroup).replace ("Duo", "Trio")); } },
        { "groupDelete", [] { return GroupLibrary::groupLibraryPath(); },
          [] (LibraryPage& p) { p.data ("groupSave", duoGroup); },
          [] (LibraryPage& p) { return p.call ("groupDelete", "{\"groupId\": \"" + firstGroupId (p) + "\"}"); } },
        { "graphSetViewport", canvasSessionPath,
          [] (LibraryPage& p) { p.data ("graphSetViewport", R"({"zoom": 1.5, "panX": 10, "panY": 20})"); },
          [] (LibraryPage& p) { return p.call ("graphSetViewport", R"({"zoom": 2.5, "panX": 30, "panY": 40})"); } },
        { "graphSetWindowSize", canvasSessionPath,
          [] (LibraryPage& p) { p.data ("graphSetWindowSize", R"({"w": 900, "h": 700})"); },
          [] (LibraryPage& p) { return p.call ("graphSetWindowSize", R"({"w": 1200, "h": 800})"); } },
        { "sampleBrowserSetRoot", sampleBrowserSettingsPath,
          [] (LibraryPage& p)
          {
              const auto folder = platform::getDocumentsFolder().getChildFile ("Kits");
              folder.createDirectory();
              p.data ("sampleBrowserSetRoot", rootArgs (folder));
          },
          [] (LibraryPage& p)
          {
              const auto folder = platform::getDocumentsFolder().getChildFile ("Loops");
              folder.createDirectory();
              return p.call ("sampleBrowserSetRoot", rootArgs (folder));
          } },
        { "authTokenSet", communityAuthFile,
          [] (LibraryPage& p) { p.data ("authTokenSet", R"({"token": "tok-old", "user": "ada"})"); },
          [] (LibraryPage& p) { return p.call ("authTokenSet", R"({"token": "tok-new", "user": "grace"})"); } },
    };

    // No room at all; then room for a part of the new text only.
    for (const uint64_t room : { (uint64_t) 0, (uint64_t) 20 })
    {
        for (const auto& c : cases)
        {
            SCOPED_TRACE (juce::String (c.name) + ", room " + juce::String ((juce::int64) room));
            LibraryPage page;
            c.writeOld (page);
            const auto file = c.file();
            ASSERT_TRUE (file.existsAsFile());
            const auto before = bytesOf (file);
            ASSERT_GT (before.getSize(), room);

            juce::var reply;
            {
                ScopedFileSizeLimit fullDisk (room);
                reply = c.writeNew (page);
            }

            EXPECT_FALSE (isOkReply (reply)) << oneLineJson (reply);
            EXPECT_EQ (bytesOf (file), before);
            EXPECT_EQ (file.getParentDirectory().getNumberOfChildFiles (juce::File::findFiles, ".*"), 0) << "no staged file left";
        }
    }
}

// The group functions say why, naming the file; the change holds for the session and goes into the
// file with the next write that succeeds.
TEST (FullDiskFunctions, AGroupSaveSaysWhyAndTheNextWriteKeepsTheGroup)
{
    LibraryPage page;
    {
        ScopedFileSizeLimit fullDisk (0);
        const auto refused = replyError (page.call ("groupSave", duoGroup));
        EXPECT_EQ (refused, "the group is kept only until the synthesizer closes: cannot write " + groupsFile (page) + ": File too large");
    }
    EXPECT_EQ (page.processor->model().groupLibrary.size(), 1u);
    EXPECT_FALSE (GroupLibrary::groupLibraryPath().exists());

    page.data ("groupSave", juce::String (duoGroup).replace ("Duo", "Trio"));
    GroupLibrary reread;
    reread.loadGroupLibrary();
    EXPECT_EQ (reread.size(), 2u);

    {
        ScopedFileSizeLimit fullDisk (0);
        const auto refused = replyError (page.call ("groupDelete", "{\"groupId\": \"" + firstGroupId (page) + "\"}"));
        EXPECT_TRUE (refused.startsWith ("the group is deleted only until the synthesizer closes: cannot write ")) << refused;
    }
    reread.loadGroupLibrary();
    EXPECT_EQ (reread.size(), 2u);
    EXPECT_EQ (page.processor->model().groupLibrary.size(), 1u);
}

// The session files' writers report a failure to their callers and keep the old file.
TEST (FullDiskFunctions, SessionFileWritersReportAndKeepTheOldFile)
{
    FreshHome home;
    ASSERT_TRUE (writeLastSession (42).wasOk());
    ASSERT_TRUE (writeCanvasSession ({}).wasOk());
    const auto lastBefore = bytesOf (lastSessionPath());
    const auto canvasBefore = bytesOf (canvasSessionPath());

    for (const uint64_t room : { (uint64_t) 0, (uint64_t) 20 })
    {
        ScopedFileSizeLimit fullDisk (room);
        EXPECT_TRUE (writeLastSession (7).failed());
        EXPECT_TRUE (writeCanvasSession ({ 3.0f, 1.0f, 2.0f, 800, 600 }).failed());
    }
    EXPECT_EQ (bytesOf (lastSessionPath()), lastBefore);
    EXPECT_EQ (bytesOf (canvasSessionPath()), canvasBefore);
}
} // namespace
} // namespace lumivarex::test
