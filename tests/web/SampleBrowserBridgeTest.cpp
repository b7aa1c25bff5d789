// The sample browser's root dialog and background refresh through the page: the replies that come
// at once, the progress and tree events that follow, and what a closed editor still gets done.

#include "samples/SampleBrowserSettings.h"
#include "support/FunctionPage.h"
#include "support/JsonInspection.h"
#include "support/PluginTestSupport.h"
#include "support/SampleFolders.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <memory>

namespace lumivarex
{
namespace
{
using test::oneLineJson;

class SampleBrowserBridge : public test::FunctionPageTest
{
protected:
    juce::File root;

    void SetUp() override
    {
        // No root from an earlier test's settings file.
        test::clearTestHome();
        rig.processor->model().sampleBrowserRoot = {};
        root = test::getTestHome().getChildFile ("Samples");
    }

    void TearDown() override
    {
        // Every scan has ended before the next test starts.
        ASSERT_TRUE (test::pumpMessagesUntil ([this] { return rig.processor->model().scanCache.getScansInFlight() == 0; }));
        test::pumpMessagesFor (20);
    }

    bool waitForTreeEvents (size_t count)
    {
        return test::pumpMessagesUntil ([this, count] { return rig.page.events ("state/sampleBrowserTree").size() >= count; });
    }
};

TEST_F (SampleBrowserBridge, RefreshWithoutARootAnswersAnErrorAndStartsNothing)
{
    rig.page.clear();
    EXPECT_EQ (oneLineJson (rig.page.callAndWait ("sampleBrowserRefreshTree")), "{\"ok\": false, \"error\": \"no root set\"}");
    EXPECT_EQ (rig.processor->model().scanCache.getScansInFlight(), 0);
    test::pumpMessagesFor (50);
    EXPECT_EQ (rig.page.sequence(), juce::StringArray ({ "reply sampleBrowserRefreshTree" }));
}

TEST_F (SampleBrowserBridge, RefreshRepliesAtOnceThenReportsProgressAndOneTree)
{
    test::makeSampleFiles (root.getChildFile ("Kicks"), 300);
    rig.processor->model().sampleBrowserRoot = root.getFullPathName();

    rig.page.clear();
    const int id = rig.page.call ("sampleBrowserRefreshTree");
    // The reply does not wait for the scan.
    ASSERT_EQ (rig.page.replies().size(), 1u);
    EXPECT_EQ (rig.page.replies()[0].callId, id);
    EXPECT_EQ (oneLineJson (rig.page.replies()[0].payload), "{\"ok\": true, \"scanning\": true}");

    ASSERT_TRUE (waitForTreeEvents (1));
    test::pumpMessagesFor (50);
    const auto progress = rig.page.events ("state/sampleBrowserScanProgress");
    ASSERT_GE (progress.size(), 2u);
    EXPECT_EQ (test::keysOf (progress[0].payload), juce::StringArray ({ "entriesScanned", "currentPath" }));
    EXPECT_EQ ((int) progress[0].payload["entriesScanned"], 250);
    EXPECT_EQ ((int) progress.back().payload["entriesScanned"], 301);

    const auto trees = rig.page.events ("state/sampleBrowserTree");
    ASSERT_EQ (trees.size(), 1u);
    EXPECT_EQ (trees[0].json(), oneLineJson (juce::JSON::parse ("{\"rootPath\": " + juce::JSON::toString (root.getFullPathName())
                                                                 + ", \"hasCache\": true, \"hitEntryCap\": false, \"scanning\": false}")));
    // The tree event comes last.
    EXPECT_EQ (rig.page.sequence()[rig.page.sequence().size() - 1], "event state/sampleBrowserTree");
}

TEST_F (SampleBrowserBridge, TwoQuickRefreshesEndWithOneTree)
{
    constexpr int fileCount = 2000;
    test::makeSampleFiles (root, fileCount);
    rig.processor->model().sampleBrowserRoot = root.getFullPathName();

    // The first refresh is superseded only while its scan runs. A loaded machine can hold the
    // message thread back between the two calls until that scan has ended, and then each refresh
    // rightly ends with a tree of its own: such a pair does not show the case and is made again.
    bool overlapped = false;
    for (int pair = 0; pair < 20 && ! overlapped; ++pair)
    {
        rig.page.clear();
        rig.page.call ("sampleBrowserRefreshTree");
        rig.page.call ("sampleBrowserRefreshTree");
        // Messages run in the order they were posted, and a scan reports its last entry before it
        // looks for a newer request: when no last entry was reported before this mark, the second
        // request came while both scans still ran.
        auto markedAt = std::make_shared<size_t> (std::numeric_limits<size_t>::max());
        juce::MessageManager::callAsync ([markedAt, &page = rig.page] { *markedAt = page.messages().size(); });

        ASSERT_TRUE (waitForTreeEvents (1));
        ASSERT_TRUE (test::pumpMessagesUntil ([this] { return rig.processor->model().scanCache.getScansInFlight() == 0; }));
        test::pumpMessagesFor (100);
        ASSERT_LE (*markedAt, rig.page.messages().size());

        const auto& messages = rig.page.messages();
        overlapped = std::none_of (messages.begin(), messages.begin() + (std::ptrdiff_t) *markedAt,
                                   [] (const test::PageMessage& m)
                                   {
                                       return m.name == "state/sampleBrowserScanProgress"
                                              && (int) m.payload["entriesScanned"] == fileCount;
                                   });
    }

    ASSERT_TRUE (overlapped);
    EXPECT_EQ (rig.page.events ("state/sampleBrowserTree").size(), 1u);
    EXPECT_TRUE ((bool) rig.page.events ("state/sampleBrowserTree")[0].payload["hasCache"]);
}

TEST_F (SampleBrowserBridge, AScanThatOutlivesTheEditorStillFillsTheCache)
{
    test::makeSampleFiles (root, 3000);
    rig.processor->model().sampleBrowserRoot = root.getFullPathName();
    rig.page.call ("sampleBrowserRefreshTree");
    rig.close();
    rig.page.clear();

    ASSERT_TRUE (test::pumpMessagesUntil ([this] { return rig.processor->model().scanCache.getScansInFlight() == 0; }));
    test::pumpMessagesFor (50);
    EXPECT_TRUE (rig.page.messages().empty());
    EXPECT_TRUE (rig.processor->model().scanCache.hasCache (root.getFullPathName()));
}

TEST_F (SampleBrowserBridge, ChoosingARootRepliesAtOnceAndAnnouncesTheFolderWhenChosen)
{
    rig.page.clear();
    EXPECT_EQ (oneLineJson (rig.page.callAndWait ("sampleBrowserChooseRoot")), "{\"ok\": true}");
    ASSERT_EQ (rig.page.folderDialogsOpened(), 1);
    EXPECT_EQ (rig.page.lastFolderDialogStart(), juce::File());

    // Cancelling, or a folder that is not there, changes nothing.
    for (const auto& answer : { juce::File(), root.getChildFile ("missing") })
    {
        rig.page.clear();
        ASSERT_TRUE (rig.page.answerFolderDialog (answer));
        EXPECT_TRUE (rig.page.messages().empty());
        EXPECT_TRUE (rig.processor->model().sampleBrowserRoot.isEmpty());
        rig.page.callAndWait ("sampleBrowserChooseRoot");
    }

    ASSERT_TRUE (root.createDirectory());
    rig.page.clear();
    ASSERT_TRUE (rig.page.answerFolderDialog (root));
    EXPECT_EQ (rig.page.sequence(), juce::StringArray ({ "event state/sampleBrowserRoot" }));
    EXPECT_EQ (rig.page.events ("state/sampleBrowserRoot")[0].payload["rootPath"].toString(), root.getFullPathName());
    EXPECT_EQ (rig.processor->model().sampleBrowserRoot, root.getFullPathName());
    juce::String saved;
    readSampleBrowserSettings (saved);
    EXPECT_EQ (saved, root.getFullPathName());
    // A root is chosen, not scanned.
    EXPECT_EQ (rig.processor->model().scanCache.getScansInFlight(), 0);

    // The next dialog starts in the root.
    rig.page.callAndWait ("sampleBrowserChooseRoot");
    EXPECT_EQ (rig.page.lastFolderDialogStart(), root);
}

TEST_F (SampleBrowserBridge, AFolderChosenAfterTheEditorClosedStillBecomesTheRoot)
{
    rig.page.callAndWait ("sampleBrowserChooseRoot");
    rig.close();
    rig.page.clear();
    ASSERT_TRUE (root.createDirectory());
    ASSERT_TRUE (rig.page.answerFolderDialog (root));
    EXPECT_TRUE (rig.page.messages().empty());
    EXPECT_EQ (rig.processor->model().sampleBrowserRoot, root.getFullPathName());
    juce::String saved;
    readSampleBrowserSettings (saved);
    EXPECT_EQ (saved, root.getFullPathName());
}
} // namespace
} // namespace lumivarex
