#include "engine/SynthProcessor.h"
#include "library/PresetDatabase.h"
#include "library/PresetFiles.h"
#include "samples/SampleBrowserSettings.h"
#include "samples/SampleScanCache.h"
#include "samples/ScanTreeJson.h"
#include "support/DatabaseQueries.h"
#include "support/FileSystemFaults.h"
#include "support/PluginTestSupport.h"
#include "support/SampleFolders.h"
#include "support/ScanTrees.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <limits>
#include <memory>
#include <thread>
#include <utility>
#include <vector>

namespace lumivarex
{
namespace
{
// Waits for another connection's lock only briefly, so the locked-database cases stay quick.
constexpr int shortBusyTimeoutMs = 100;

juce::File sampleRoot (const juce::String& name = "samples")
{
    return test::getTestHome().getChildFile (name);
}

// What a scan's callbacks delivered. Shared with the callbacks, so a callback that arrives late
// finds it still there.
struct ScanLog
{
    std::vector<std::pair<int32_t, juce::String>> progress;
    std::vector<bool> finished;
    std::vector<juce::String> events;   // "progress" / "finished", in arrival order
    bool offMessageThread = false;
    int64_t rowsWhenFinished = -1;
    juce::String root;

    SampleScanCache::FinishedCallback onFinished()
    {
        return [this] (bool latest)
        {
            offMessageThread = offMessageThread || ! juce::MessageManager::getInstance()->isThisTheMessageThread();
            finished.push_back (latest);
            events.push_back ("finished");
            rowsWhenFinished = test::queryInt ("SELECT COUNT(*) FROM sample_browser_cache WHERE root_path = '" + root + "'");
        };
    }

    ScanProgressCallback onProgress()
    {
        return [this] (int32_t count, const juce::String& path)
        {
            offMessageThread = offMessageThread || ! juce::MessageManager::getInstance()->isThisTheMessageThread();
            progress.emplace_back (count, path);
            events.push_back ("progress");
        };
    }
};

void requestLogged (SampleScanCache& cache, const juce::String& root, const std::shared_ptr<ScanLog>& log)
{
    log->root = root;
    cache.requestScan (root, [log] (bool latest) { log->onFinished() (latest); },
                       [log] (int32_t count, const juce::String& path) { log->onProgress() (count, path); });
}

bool waitForFinish (const ScanLog& log, size_t count = 1)
{
    return test::pumpMessagesUntil ([&log, count] { return log.finished.size() >= count; }, 20000);
}

int64_t rowCount (const juce::String& root)
{
    return test::queryInt ("SELECT COUNT(*) FROM sample_browser_cache WHERE root_path = '" + root + "'");
}

juce::String storedJson (const juce::String& root)
{
    return test::queryText ("SELECT tree_json FROM sample_browser_cache WHERE root_path = '" + root + "'");
}

std::unique_ptr<SynthProcessor> makeBlankProcessor()
{
    test::ScopedEnvironment blank ("LUMIVAREX_BLANK_INIT", "1");
    return std::make_unique<SynthProcessor>();
}

class SampleScanCacheTest : public ::testing::Test
{
protected:
    void SetUp() override { test::clearTestHome(); }

    void TearDown() override
    {
        // Messages of this test's scans must not reach the next one.
        test::pumpMessagesFor (20);
        test::clearTestHome();
    }
};

TEST_F (SampleScanCacheTest, ARootNeverScannedGivesAOneNodeFolderTree)
{
    SampleScanCache cache;
    const auto tree = cache.getTree ("/never/scanned");
    ASSERT_NE (tree, nullptr);
    EXPECT_TRUE (tree->isFolder);
    EXPECT_EQ (tree->path, "/never/scanned");
    EXPECT_TRUE (tree->name.isEmpty());
    EXPECT_TRUE (tree->children.empty());
    EXPECT_FALSE (cache.hasCache ("/never/scanned"));
    EXPECT_FALSE (cache.hasHitCap ("/never/scanned"));
    EXPECT_EQ (cache.getScansInFlight(), 0);
}

TEST_F (SampleScanCacheTest, AScanStoresItsTreeAndRowThenReportsOnTheMessageThread)
{
    const auto root = sampleRoot();
    test::makeSampleFiles (root.getChildFile ("Kicks"), 100, "k");
    test::makeSampleFiles (root, 200);

    SampleScanCache cache;
    auto log = std::make_shared<ScanLog>();
    const auto before = currentTimeMillis();
    requestLogged (cache, root.getFullPathName(), log);
    ASSERT_TRUE (waitForFinish (*log));
    const auto after = currentTimeMillis();

    EXPECT_FALSE (log->offMessageThread);
    const std::vector<bool> latest { true };
    EXPECT_EQ (log->finished, latest);
    const std::vector<std::pair<int32_t, juce::String>> progress {
        { 250, root.getChildFile ("Kicks/k00048.wav").getFullPathName() }, { 301, root.getFullPathName() } };
    EXPECT_EQ (log->progress, progress);
    const std::vector<juce::String> order { "progress", "progress", "finished" };
    EXPECT_EQ (log->events, order);
    // The row was written before the finish arrived.
    EXPECT_EQ (log->rowsWhenFinished, 1);
    EXPECT_EQ (cache.getScansInFlight(), 0);

    const auto tree = cache.getTree (root.getFullPathName());
    const auto expectedJson = scanTreeToJsonText (scanSampleRoot (root.getFullPathName()));
    EXPECT_EQ (scanTreeToJsonText (*tree), expectedJson);
    EXPECT_TRUE (cache.hasCache (root.getFullPathName()));
    EXPECT_FALSE (cache.hasHitCap (root.getFullPathName()));

    EXPECT_EQ (storedJson (root.getFullPathName()), expectedJson);
    EXPECT_EQ (test::queryInt ("SELECT hit_cap FROM sample_browser_cache"), 0);
    const auto scannedAt = test::queryInt ("SELECT scanned_at_ms FROM sample_browser_cache");
    EXPECT_GE (scannedAt, before);
    EXPECT_LE (scannedAt, after);

    // A root that is gone is cached as a childless folder.
    auto gone = std::make_shared<ScanLog>();
    requestLogged (cache, sampleRoot ("gone").getFullPathName(), gone);
    ASSERT_TRUE (waitForFinish (*gone));
    EXPECT_TRUE (gone->progress.empty());
    EXPECT_TRUE (cache.hasCache (sampleRoot ("gone").getFullPathName()));
    EXPECT_TRUE (cache.getTree (sampleRoot ("gone").getFullPathName())->children.empty());
}

TEST_F (SampleScanCacheTest, OnlyTheNewestRequestIsStored)
{
    // The first scan lists thousands of entries, so the second request comes while it runs.
    const auto slow = sampleRoot ("slow");
    for (int f = 0; f < 10; ++f)
        test::makeSampleFiles (slow.getChildFile ("f" + juce::String (f)), 1000);
    const auto quick = sampleRoot ("quick");
    test::makeSampleFiles (quick, 3);

    SampleScanCache cache;
    struct Case
    {
        const char* label;
        juce::File secondRoot;
    };

    // A request for another root supersedes the running scan as much as one for the same root.
    for (const auto& c : { Case { "another root", quick }, Case { "the same root", slow } })
    {
        SCOPED_TRACE (c.label);
        auto first = std::make_shared<ScanLog>();
        auto second = std::make_shared<ScanLog>();
        requestLogged (cache, slow.getFullPathName(), first);
        requestLogged (cache, c.secondRoot.getFullPathName(), second);
        ASSERT_TRUE (waitForFinish (*first));
        ASSERT_TRUE (waitForFinish (*second));

        EXPECT_EQ (first->finished, std::vector<bool> { false });
        EXPECT_EQ (second->finished, std::vector<bool> { true });
        // The superseded scan stopped early: it never reported its final count.
        EXPECT_TRUE (first->progress.empty() || first->progress.back().second != slow.getFullPathName());
        EXPECT_EQ (cache.hasCache (slow.getFullPathName()), c.secondRoot == slow);
        EXPECT_EQ (rowCount (slow.getFullPathName()), c.secondRoot == slow ? 1 : 0);
        EXPECT_EQ (rowCount (c.secondRoot.getFullPathName()), 1);
        EXPECT_EQ (scanTreeToJsonText (*cache.getTree (c.secondRoot.getFullPathName())),
                   scanTreeToJsonText (scanSampleRoot (c.secondRoot.getFullPathName())));
        EXPECT_EQ (cache.getScansInFlight(), 0);
    }
}

// Twenty refreshes in a row: each supersedes the scan before it, which stops at its next entry,
// so the superseded scans report next to nothing and only the last one runs to its end.
TEST_F (SampleScanCacheTest, ANewRequestStopsTheScansItSupersedes)
{
    const auto slow = sampleRoot ("slow");
    for (int f = 0; f < 10; ++f)
        test::makeSampleFiles (slow.getChildFile ("f" + juce::String (f)), 1000);

    SampleScanCache cache;
    std::vector<std::shared_ptr<ScanLog>> logs;
    for (int i = 0; i < 20; ++i)
    {
        logs.push_back (std::make_shared<ScanLog>());
        requestLogged (cache, slow.getFullPathName(), logs.back());
    }
    for (const auto& log : logs)
        ASSERT_TRUE (waitForFinish (*log));

    size_t supersededReports = 0;
    for (size_t i = 0; i + 1 < logs.size(); ++i)
    {
        EXPECT_EQ (logs[i]->finished, std::vector<bool> { false });
        supersededReports += logs[i]->progress.size();
    }
    // Run to their ends, the nineteen would have sent 41 reports each.
    EXPECT_LT (supersededReports, 19u * 41u / 4u);
    EXPECT_EQ (logs.back()->finished, std::vector<bool> { true });
    ASSERT_FALSE (logs.back()->progress.empty());
    EXPECT_EQ (logs.back()->progress.back(), std::make_pair ((int32_t) 10010, slow.getFullPathName()));
    EXPECT_EQ (cache.getScansInFlight(), 0);
}

TEST_F (SampleScanCacheTest, DestroyingTheProcessorMidScanStopsTheScanAndDropsItsMessages)
{
    const auto root = sampleRoot();
    for (int f = 0; f < 20; ++f)
        test::makeSampleFiles (root.getChildFile ("f" + juce::String (f).paddedLeft ('0', 2)), 1000);

    auto processor = makeBlankProcessor();
    auto log = std::make_shared<ScanLog>();
    requestLogged (processor->model().scanCache, root.getFullPathName(), log);

    ASSERT_TRUE (test::pumpMessagesUntil ([&log] { return ! log->progress.empty(); }, 20000));
    ASSERT_GT (processor->model().scanCache.getScansInFlight(), 0) << "the scan ended before the processor went";

    processor.reset();
    const auto reportsAtDestruction = log->progress.size();
    test::pumpMessagesFor (300);

    // Nothing that was posted arrives, no finish comes, and the stopped scan stored nothing.
    EXPECT_EQ (log->progress.size(), reportsAtDestruction);
    EXPECT_TRUE (log->finished.empty());
    EXPECT_EQ (rowCount (root.getFullPathName()), 0);
}

TEST_F (SampleScanCacheTest, ARequestWhoseThreadCannotStartEndsAtOnce)
{
    // No system grants a thread a stack of half the address space.
    SampleScanCache cache (SampleScanCache::defaultBusyTimeoutMs, std::numeric_limits<size_t>::max() / 2);
    test::makeSampleFiles (sampleRoot(), 3);

    auto log = std::make_shared<ScanLog>();
    requestLogged (cache, sampleRoot().getFullPathName(), log);
    EXPECT_EQ (cache.getScansInFlight(), 0);

    ASSERT_TRUE (waitForFinish (*log));
    EXPECT_EQ (log->finished, std::vector<bool> { false });
    EXPECT_TRUE (log->progress.empty());
    EXPECT_FALSE (cache.hasCache (sampleRoot().getFullPathName()));
}

TEST_F (SampleScanCacheTest, AWriteThatMeetsALockWaitsForItAndIsNotLostWhenItTimesOut)
{
    const auto json = scanTreeToJsonText (scanSampleRoot ("/r"));

    // A lock let go within the busy timeout: the write waits for it and succeeds.
    {
        SampleScanCache cache;
        cache.openDatabase();
        ASSERT_TRUE (cache.isDatabaseOpen());

        std::atomic<int> held { -1 };
        std::thread other ([&held]
                           {
                               test::ScopedDatabaseLock lock (databasePath());
                               held = lock.isHeld() ? 1 : 0;
                               std::this_thread::sleep_for (std::chrono::milliseconds (200));
                           });
        while (held < 0)
            std::this_thread::yield();
        ASSERT_EQ (held, 1);

        EXPECT_TRUE (cache.storeInDatabase ("/waited", json, 1, false));
        other.join();
        EXPECT_EQ (rowCount ("/waited"), 1);
    }

    // A lock held past the timeout: reported, kept and written with the next write.
    SampleScanCache cache (shortBusyTimeoutMs);
    {
        test::ScopedDatabaseLock lock (databasePath());
        ASSERT_TRUE (lock.isHeld());
        EXPECT_FALSE (cache.storeInDatabase ("/kept", json, 2, true));
        EXPECT_EQ (rowCount ("/kept"), 0);
    }
    EXPECT_TRUE (cache.storeInDatabase ("/next", json, 3, false));
    EXPECT_EQ (rowCount ("/kept"), 1);
    EXPECT_EQ (test::queryInt ("SELECT hit_cap FROM sample_browser_cache WHERE root_path = '/kept'"), 1);
    EXPECT_EQ (rowCount ("/next"), 1);

    // A scan stored while the database is locked is written when the cache closes.
    const auto root = sampleRoot();
    test::makeSampleFiles (root, 2);
    {
        SampleScanCache scans (shortBusyTimeoutMs);
        auto log = std::make_shared<ScanLog>();
        {
            test::ScopedDatabaseLock lock (databasePath());
            requestLogged (scans, root.getFullPathName(), log);
            ASSERT_TRUE (waitForFinish (*log));
        }
        EXPECT_EQ (log->rowsWhenFinished, 0);
    }
    EXPECT_EQ (storedJson (root.getFullPathName()), scanTreeToJsonText (scanSampleRoot (root.getFullPathName())));
}

TEST_F (SampleScanCacheTest, TheRootAndTheTreesComeBackAfterARestart)
{
    const auto root = sampleRoot();
    test::makeSampleFiles (root.getChildFile ("Snares"), 4);
    test::makeSampleFiles (root, 5);

    juce::String storedTree;
    {
        auto processor = makeBlankProcessor();
        EXPECT_TRUE (processor->model().sampleBrowserRoot.isEmpty());
        // Before a root is chosen a refresh starts nothing.
        auto none = std::make_shared<ScanLog>();
        EXPECT_EQ (refreshSampleBrowserTree (processor->model().scanCache, processor->model().sampleBrowserRoot, none->onFinished(), none->onProgress()),
                   "no root set");
        EXPECT_EQ (processor->model().scanCache.getScansInFlight(), 0);

        processor->model().sampleBrowserRoot = root.getFullPathName();
        writeSampleBrowserSettings (processor->model().sampleBrowserRoot);
        auto log = std::make_shared<ScanLog>();
        log->root = root.getFullPathName();
        EXPECT_EQ (refreshSampleBrowserTree (processor->model().scanCache, processor->model().sampleBrowserRoot,
                                             [log] (bool latest) { log->onFinished() (latest); }, {}),
                   "");
        ASSERT_TRUE (waitForFinish (*log));
        storedTree = scanTreeToJsonText (*processor->model().scanCache.getTree (root.getFullPathName()));
        test::pumpMessagesFor (20);
        EXPECT_TRUE (none->finished.empty());
    }

    // The folder is gone: what comes back is what was stored, not a new scan.
    ASSERT_TRUE (root.deleteRecursively());

    auto processor = makeBlankProcessor();
    EXPECT_EQ (processor->model().sampleBrowserRoot, root.getFullPathName());
    EXPECT_TRUE (processor->model().scanCache.hasCache (root.getFullPathName()));
    EXPECT_EQ (scanTreeToJsonText (*processor->model().scanCache.getTree (root.getFullPathName())), storedTree);
    EXPECT_EQ (processor->model().scanCache.getTree (root.getFullPathName())->children.size(), 6u);
    EXPECT_EQ (processor->model().scanCache.getScansInFlight(), 0);
}

TEST_F (SampleScanCacheTest, LoadingSkipsRowsWithoutARootAndReadsUnparsableTreesAsOneEmptyNode)
{
    SampleScanCache writer;
    ASSERT_TRUE (writer.storeInDatabase ("/capped", scanTreeToJsonText (scanSampleRoot ("/capped")), 5, true));
    ASSERT_TRUE (test::executeSql ("INSERT INTO sample_browser_cache VALUES ('', '{\"isFolder\": true}', 1, 0);"
                                   "INSERT INTO sample_browser_cache VALUES ('/broken', 'not json', 2, 0);"));
    EXPECT_EQ (test::queryInt ("SELECT hit_cap FROM sample_browser_cache WHERE root_path = '/capped'"), 1);

    SampleScanCache cache;
    cache.loadFromDatabase();
    EXPECT_FALSE (cache.hasCache (""));
    EXPECT_TRUE (cache.hasCache ("/capped"));
    EXPECT_TRUE (cache.hasHitCap ("/capped"));
    EXPECT_TRUE (cache.getTree ("/capped")->isFolder);
    EXPECT_EQ (cache.getTree ("/capped")->path, "/capped");

    ASSERT_TRUE (cache.hasCache ("/broken"));
    EXPECT_FALSE (cache.hasHitCap ("/broken"));
    const auto broken = cache.getTree ("/broken");
    EXPECT_FALSE (broken->isFolder);
    EXPECT_TRUE (broken->path.isEmpty());
    EXPECT_TRUE (broken->name.isEmpty());
    EXPECT_TRUE (broken->children.empty());

    // Loading replaces what the cache held.
    ASSERT_TRUE (test::executeSql ("DELETE FROM sample_browser_cache WHERE root_path = '/capped';"));
    cache.loadFromDatabase();
    EXPECT_FALSE (cache.hasCache ("/capped"));
    EXPECT_TRUE (cache.hasCache ("/broken"));
}

struct LoggedLines final : juce::Logger
{
    LoggedLines() { juce::Logger::setCurrentLogger (this); }
    ~LoggedLines() override { juce::Logger::setCurrentLogger (nullptr); }
    void logMessage (const juce::String& message) override { lines.add (message); }
    juce::StringArray lines;
};

int64_t cachedRows()
{
    return test::queryInt ("SELECT COUNT(*) FROM sample_browser_cache");
}

// A table left by many sessions: 20 roots at the entry cap and one damaged 60 MB row. Making an
// instance reads none of it; the browser's root is read when the browser asks for it, and only it;
// the damaged row is refused unparsed with a line; a store evicts the table down to its bounds.
TEST_F (SampleScanCacheTest, AnInstanceReadsOnlyItsRootsRowWhenAskedAndTheTableStaysBounded)
{
    const auto current = sampleRoot ("roots/r03");
    ASSERT_TRUE (current.createDirectory());
    const auto json = scanTreeToJsonText (test::treeAtTheEntryCap ("/library"));
    {
        SampleScanCache creator;
        creator.openDatabase();
        ASSERT_TRUE (creator.isDatabaseOpen());
    }
    const auto rootOf = [&current] (int i) { return current.getSiblingFile ("r" + juce::String (i).paddedLeft ('0', 2)).getFullPathName(); };
    ASSERT_TRUE (test::executeSql ("INSERT INTO sample_browser_cache VALUES ('" + rootOf (0) + "', '" + json + "', 1000, 1);"
                                   "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 19)"
                                   " INSERT INTO sample_browser_cache SELECT '" + rootOf (0).dropLastCharacters (2)
                                   + "' || printf('%02d', i), tree_json, 1000 + i, 1 FROM sample_browser_cache, n;"
                                   // A cut-off array of 2 million nodes: 64 MB that no scan wrote.
                                   "INSERT INTO sample_browser_cache VALUES ('/damaged', '[' || replace(hex(zeroblob(2097152)),"
                                   " '00', '{\"isFolder\": true, \"name\": \"x\"},'), 2000, 0);"));
    ASSERT_EQ (cachedRows(), 21);
    ASSERT_GT (test::queryInt ("SELECT length(tree_json) FROM sample_browser_cache WHERE root_path = '/damaged'"), 60 << 20);
    writeSampleBrowserSettings (current.getFullPathName());

    {
        auto processor = makeBlankProcessor();
        auto& cache = processor->model().scanCache;
        EXPECT_EQ (processor->model().sampleBrowserRoot, current.getFullPathName());
        EXPECT_EQ (cache.getTableReads().rows, 0);
        EXPECT_EQ (cache.getTableReads().treeBytes, 0);

        // What the table holds when the browser first asks is what it lists.
        ASSERT_TRUE (test::executeSql ("UPDATE sample_browser_cache SET hit_cap = 0, tree_json = '"
                                       + scanTreeToJsonText (scanSampleRoot ("/library")) + "' WHERE root_path = '" + rootOf (5) + "';"));
        EXPECT_TRUE (cache.getTree (rootOf (5))->children.empty());
        EXPECT_FALSE (cache.hasHitCap (rootOf (5)));

        const auto tree = cache.getTree (current.getFullPathName());
        ASSERT_EQ (tree->children.size(), 50u);
        EXPECT_EQ (tree->children[49].children.size(), 999u);
        EXPECT_EQ (tree->children[49].children[998].name, "one-shot 998.wav");
        EXPECT_TRUE (cache.hasHitCap (current.getFullPathName()));
        EXPECT_EQ (cache.getTableReads().rows, 2);
        // Asked again, it is not read again.
        EXPECT_EQ (cache.getTree (current.getFullPathName()), tree);
        EXPECT_EQ (cache.getTableReads().rows, 2);
    }
    EXPECT_EQ (cachedRows(), 21);

    // The damaged row as the browser's root: refused, said and deleted, never parsed.
    {
        LoggedLines log;
        SampleScanCache cache;
        EXPECT_FALSE (cache.hasCache ("/damaged"));
        EXPECT_TRUE (cache.getTree ("/damaged")->children.empty());
        EXPECT_EQ (cache.getTableReads().rows, 0);
        ASSERT_EQ (log.lines.size(), 1);
        EXPECT_TRUE (log.lines[0].startsWith ("Lumivarex: the sample browser's stored scan of /damaged was not read (its tree is 64.0 MiB"))
            << log.lines[0];
        EXPECT_EQ (rowCount ("/damaged"), 0);
    }

    // Trees kept in memory are bounded too: the oldest goes first and is read again when asked for.
    ASSERT_TRUE (test::executeSql ("UPDATE sample_browser_cache SET tree_json = '" + scanTreeToJsonText (scanSampleRoot ("/small"))
                                   + "' WHERE scanned_at_ms >= 1010;"));
    {
        SampleScanCache cache;
        for (int i = 10; i < 20; ++i)
            ASSERT_TRUE (cache.hasCache (rootOf (i)));
        EXPECT_EQ (cache.getTableReads().rows, 10);
        EXPECT_TRUE (cache.hasCache (rootOf (19)));
        EXPECT_EQ (cache.getTableReads().rows, 10);
        EXPECT_TRUE (cache.hasCache (rootOf (10)));
        EXPECT_EQ (cache.getTableReads().rows, 11);
    }

    // Storing a scan keeps the newest roots within the bounds: three of 31 MiB and one of 10 MiB
    // are more bytes than the cache keeps, so that one goes and smaller, older ones stay, up to the
    // count of roots.
    ASSERT_TRUE (test::executeSql ("UPDATE sample_browser_cache SET tree_json = hex(zeroblob(16252928)) WHERE scanned_at_ms >= 1017;"
                                   "UPDATE sample_browser_cache SET tree_json = hex(zeroblob(5242880)) WHERE scanned_at_ms = 1016;"));
    SampleScanCache cache;
    ASSERT_TRUE (cache.storeInDatabase ("/newest", scanTreeToJsonText (scanSampleRoot ("/newest")), 5000, false));
    EXPECT_EQ (rowCount ("/newest"), 1);
    for (int i = 0; i < 20; ++i)
        EXPECT_EQ (rowCount (rootOf (i)), i >= 17 || (i >= 12 && i < 16) ? 1 : 0) << i;
    EXPECT_EQ (cachedRows(), maxCachedRoots);
    EXPECT_LE (test::queryInt ("SELECT SUM(length(tree_json)) FROM sample_browser_cache"), maxCachedBytes);

    // A tree too long to store is refused with a line, and nothing else changes.
    LoggedLines log;
    const juce::String longPath = juce::String::repeatedString ("x", 40 << 20);
    EXPECT_FALSE (cache.storeInDatabase ("/long", "{\"path\": \"" + longPath + "\"}", 6000, false));
    EXPECT_EQ (rowCount ("/long"), 0);
    EXPECT_EQ (rowCount ("/newest"), 1);
    ASSERT_EQ (log.lines.size(), 1);
    EXPECT_TRUE (log.lines[0].contains ("is shown but not stored")) << log.lines[0];
}
} // namespace
} // namespace lumivarex
