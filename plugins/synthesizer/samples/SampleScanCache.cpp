#include "samples/SampleScanCache.h"

#include "library/PresetDatabase.h"
#include "library/PresetFiles.h"
#include "library/SqliteStatement.h"
#include "samples/ScanTreeJson.h"

#include <juce_events/juce_events.h>
#include <sqlite3.h>

#include <algorithm>
#include <mutex>

namespace lumivarex
{
namespace
{
constexpr const char* createTable =
    "CREATE TABLE IF NOT EXISTS sample_browser_cache ( root_path     TEXT PRIMARY KEY, tree_json     TEXT NOT NULL,"
    " scanned_at_ms INTEGER NOT NULL, hit_cap       INTEGER NOT NULL DEFAULT 0);";

constexpr const char* upsertRow =
    "INSERT INTO sample_browser_cache(root_path, tree_json, scanned_at_ms, hit_cap) VALUES(?,?,?,?)"
    " ON CONFLICT(root_path) DO UPDATE SET   tree_json=excluded.tree_json,   scanned_at_ms=excluded.scanned_at_ms,"
    "   hit_cap=excluded.hit_cap;";

constexpr const char* findRow = "SELECT rowid, scanned_at_ms, hit_cap FROM sample_browser_cache WHERE root_path = ?;";
constexpr const char* rowTree = "SELECT tree_json FROM sample_browser_cache WHERE rowid = ?;";
constexpr const char* rowsNewestFirst = "SELECT rowid FROM sample_browser_cache ORDER BY scanned_at_ms DESC, rowid DESC;";
constexpr const char* deleteRow = "DELETE FROM sample_browser_cache WHERE rowid = ?;";

// The length of a row's tree text, taken from the record's header without reading the text; -1
// when the row cannot be opened.
int64_t treeTextBytes (sqlite3* db, int64_t rowid)
{
    sqlite3_blob* blob = nullptr;
    const bool opened = sqlite3_blob_open (db, "main", "sample_browser_cache", "tree_json", rowid, 0, &blob) == SQLITE_OK;
    const int64_t bytes = opened ? (int64_t) sqlite3_blob_bytes (blob) : -1;
    sqlite3_blob_close (blob);
    return bytes;
}

juce::String mebibytes (int64_t bytes)
{
    return juce::String ((double) bytes / (1024.0 * 1024.0), 1) + " MiB";
}

int64_t textBytes (const juce::String& text)
{
    return (int64_t) text.getNumBytesAsUTF8();
}

juce::String tooLongTree (int64_t bytes)
{
    return "its tree is " + mebibytes (bytes) + " of text, more than the " + mebibytes (maxCachedTreeBytes) + " a stored scan may take";
}
} // namespace

// What a scan thread shares with its cache. A scan stuck in the file system may outlive the
// cache; it touches the cache only while holding the gate and seeing the cache still there.
struct SampleScanCache::ScanGate
{
    std::mutex mutex;
    bool cacheGone = false;   // guarded by mutex
};

// One request's scan. A newer request supersedes it: it stops at its next entry and ends
// unstored. The cache waits a bounded time for it before it goes; after that the thread object
// is left to the scan, which then touches nothing but itself and the gate.
class SampleScanCache::ScanThread final : public juce::Thread
{
public:
    ScanThread (SampleScanCache& c, ScanRequest r, std::shared_ptr<ScanGate> g, size_t stackBytes)
        : juce::Thread ("Sample folder scan", stackBytes), cache (c), request (std::move (r)), gate (std::move (g))
    {
    }

    void run() override
    {
        ScanProgressCallback progress;
        if (request.onProgress)
            progress = [this] (int32_t count, const juce::String& path)
            { post (request.alive, [report = request.onProgress, count, path] { report (count, path); }); };

        bool hitCap = false;
        auto tree = scanSampleRoot (request.rootPath, &hitCap, progress, [this] { return threadShouldExit() || isSuperseded(); });

        // The cache is going (it may be gone already): nothing of it is touched and nobody is told.
        const std::lock_guard<std::mutex> hold (gate->mutex);
        if (gate->cacheGone || threadShouldExit())
            return;
        cache.finishScan (request, std::move (tree), hitCap, isSuperseded());
    }

    void supersede() noexcept { superseded.store (true); }
    bool isSuperseded() const noexcept { return superseded.load(); }

private:
    SampleScanCache& cache;   // only under the gate, while the cache is there
    const ScanRequest request;
    const std::shared_ptr<ScanGate> gate;
    std::atomic<bool> superseded { false };
};

SampleScanCache::SampleScanCache (int timeoutMs, size_t stackBytes)
    : busyTimeoutMs (timeoutMs), scanThreadStackBytes (stackBytes), gate (std::make_shared<ScanGate>())
{
}

SampleScanCache::~SampleScanCache()
{
    // Messages already posted find the token gone and do nothing.
    aliveToken.reset();
    stopScans();
    closeDatabase();
}

void SampleScanCache::stopScans()
{
    for (auto& thread : threads)
        thread->signalThreadShouldExit();

    // A scan stops at its next entry; one stuck in the file system past the wait is let go.
    const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32) stopWaitMs;
    for (auto& thread : threads)
    {
        const auto now = juce::Time::getMillisecondCounter();
        thread->waitForThreadToExit ((int) (deadline > now ? deadline - now : 0));
    }

    // From here on no scan touches the cache; one storing its tree just now is waited for.
    {
        const std::lock_guard<std::mutex> hold (gate->mutex);
        gate->cacheGone = true;
    }
    for (auto& thread : threads)
        if (thread->isThreadRunning())
            thread.release();   // its scan still runs on it; it ends on its own
    threads.clear();
}

void SampleScanCache::post (const AliveToken& alive, std::function<void()> message)
{
    juce::MessageManager::callAsync ([alive, m = std::move (message)]
                                     {
                                         if (alive.lock() != nullptr)
                                             m();
                                     });
}

//==============================================================================
void SampleScanCache::requestScan (const juce::String& rootPath, FinishedCallback onFinished, ScanProgressCallback onProgress)
{
    // Threads of finished scans are let go here, so only running ones are kept; every running
    // one is superseded by this request, whatever its root, and stops.
    threads.erase (std::remove_if (threads.begin(), threads.end(), [] (const auto& t) { return ! t->isThreadRunning(); }),
                   threads.end());
    for (auto& running : threads)
        running->supersede();

    // Each scan gets its own copy of the token, taken here on the message thread, which is where
    // the cache lets go of it.
    ScanRequest request { rootPath, ++generation, std::move (onFinished), std::move (onProgress), aliveToken };
    ++scansInFlight;

    auto thread = std::make_unique<ScanThread> (*this, request, gate, scanThreadStackBytes);
    if (thread->startThread())
    {
        threads.push_back (std::move (thread));
        return;
    }

    // No scan will end this request, so it ends here: the count comes back down and the caller
    // hears that nothing was stored.
    --scansInFlight;
    if (request.onFinished)
        post (request.alive, [done = std::move (request.onFinished)] { done (false); });
}

void SampleScanCache::finishScan (const ScanRequest& request, ScannedTreeNode&& tree, bool hitCap, bool superseded)
{
    // Any request made since this one started supersedes it, whatever its root.
    const bool latest = ! superseded && generation.load() == request.generation;
    if (latest)
    {
        auto shared = std::make_shared<const ScannedTreeNode> (std::move (tree));
        const Row row { scanTreeToJsonText (*shared), currentTimeMillis(), hitCap };
        const auto bytes = textBytes (row.treeJson);
        // A tree too long for the table is shown this session; storeInDatabase says why it is not kept.
        const bool storable = bytes <= maxCachedTreeBytes;
        {
            const juce::SpinLock::ScopedLockType held (lock);
            entries[request.rootPath] = { shared, row.scannedAtMs, hitCap, bytes };
            evictEntries (request.rootPath);
            if (storable)
                unsaved[request.rootPath] = row;
        }

        post (request.alive, [this, root = request.rootPath, row]
              { storeInDatabase (root, row.treeJson, row.scannedAtMs, row.hitCap); });
    }

    --scansInFlight;

    if (request.onFinished)
        post (request.alive, [done = request.onFinished, latest] { done (latest); });
}

//==============================================================================
std::shared_ptr<const ScannedTreeNode> SampleScanCache::getTree (const juce::String& rootPath) const
{
    readRowOnce (rootPath);
    {
        const juce::SpinLock::ScopedLockType held (lock);
        const auto found = entries.find (rootPath);
        if (found != entries.end() && found->second.tree != nullptr)
            return found->second.tree;
    }

    auto empty = std::make_shared<ScannedTreeNode>();
    empty->isFolder = true;
    empty->path = rootPath;
    return empty;
}

bool SampleScanCache::hasCache (const juce::String& rootPath) const
{
    readRowOnce (rootPath);
    const juce::SpinLock::ScopedLockType held (lock);
    return entries.count (rootPath) > 0;
}

bool SampleScanCache::hasHitCap (const juce::String& rootPath) const
{
    readRowOnce (rootPath);
    const juce::SpinLock::ScopedLockType held (lock);
    const auto found = entries.find (rootPath);
    return found != entries.end() && found->second.hitCap;
}

//==============================================================================
SampleScanCache::TableReads SampleScanCache::getTableReads() const
{
    const juce::SpinLock::ScopedLockType held (lock);
    return tableReads;
}

void SampleScanCache::evictEntries (const juce::String& kept) const
{
    for (;;)
    {
        int64_t bytes = 0;
        auto oldest = entries.end();
        for (auto e = entries.begin(); e != entries.end(); ++e)
        {
            bytes += e->second.jsonBytes;
            if (e->first != kept && (oldest == entries.end() || e->second.scannedAtMs < oldest->second.scannedAtMs))
                oldest = e;
        }
        if (oldest == entries.end() || ((int) entries.size() <= maxCachedRoots && bytes <= maxCachedBytes))
            return;
        // Asked for again, the root's row is looked for again.
        rowsRead.erase (oldest->first);
        entries.erase (oldest);
    }
}

void SampleScanCache::openDatabase() const
{
    if (db != nullptr)
        return;

    db = openSqliteFile (databasePath());
    if (db == nullptr)
        return;

    sqlite3_busy_timeout (db, busyTimeoutMs);
    if (foreignDatabaseProblem (db).isNotEmpty())
    {
        closeSqlite (db);
        return;
    }

    runSqliteScript (db, "PRAGMA journal_mode = WAL;");
    runSqliteScript (db, createTable);
    markOwnDatabase (db);
    // A write waits for another connection's lock instead of failing at once.
    sqlite3_busy_timeout (db, busyTimeoutMs);
}

void SampleScanCache::loadFromDatabase()
{
    const juce::SpinLock::ScopedLockType held (lock);
    entries.clear();
    rowsRead.clear();
}

void SampleScanCache::readRowOnce (const juce::String& rootPath) const
{
    {
        const juce::SpinLock::ScopedLockType held (lock);
        if (rootPath.isEmpty() || entries.count (rootPath) > 0 || rowsRead.count (rootPath) > 0)
            return;
    }

    // A table that cannot be read now is asked again with the next call.
    openDatabase();
    if (db == nullptr)
        return;
    // The row id found is read from before another instance can delete the row and reuse its id.
    const SqliteTransaction reading (db, false);
    int64_t rowid = 0, scannedAtMs = 0;
    bool hitCap = false;
    {
        SqliteStatement find (db, findRow);
        const int found = find.bind (rootPath).step();
        if (found != SQLITE_ROW)
        {
            if (found == SQLITE_DONE)
            {
                const juce::SpinLock::ScopedLockType held (lock);
                rowsRead.insert (rootPath);
            }
            return;
        }
        rowid = find.integer (0);
        scannedAtMs = find.integer (1);
        hitCap = find.integer (2) != 0;
    }

    // Its length is known before a byte of it is read: a row no scan of ours could have written
    // is not parsed (its parse would take a multiple of its size), and goes.
    const auto bytes = treeTextBytes (db, rowid);
    if (bytes < 0 || bytes > maxCachedTreeBytes)
    {
        if (bytes > maxCachedTreeBytes)
        {
            juce::Logger::writeToLog ("Lumivarex: the sample browser's stored scan of " + rootPath + " was not read ("
                                      + tooLongTree (bytes)
                                      + "); it is deleted, and the folder is scanned again when the browser is refreshed");
            SqliteStatement (db, deleteRow).bind (rowid).run();
        }
        const juce::SpinLock::ScopedLockType held (lock);
        rowsRead.insert (rootPath);
        return;
    }

    SqliteStatement text (db, rowTree);
    if (text.bind (rowid).step() != SQLITE_ROW)
        return;
    auto tree = std::make_shared<const ScannedTreeNode> (scanTreeFromJsonText (text.text (0)));
    // Every stored scan is a folder; what does not parse reads as one empty node.
    if (! tree->isFolder)
        juce::Logger::writeToLog ("Lumivarex: the sample browser's stored scan of " + rootPath
                                  + " was not read (it is not a scan's JSON text); the folder is listed again when the browser is refreshed");

    const juce::SpinLock::ScopedLockType held (lock);
    rowsRead.insert (rootPath);
    ++tableReads.rows;
    tableReads.treeBytes += bytes;
    // A scan stored meanwhile is newer than the row.
    if (entries.count (rootPath) == 0)
    {
        entries[rootPath] = { std::move (tree), scannedAtMs, hitCap, bytes };
        evictEntries (rootPath);
    }
}

bool SampleScanCache::writeRow (const juce::String& rootPath, const Row& row)
{
    openDatabase();
    if (db == nullptr)
        return false;

    SqliteStatement s (db, upsertRow);
    if (! s.bind (rootPath).bind (row.treeJson).bind (row.scannedAtMs).bind ((int64_t) (row.hitCap ? 1 : 0)).run())
        return false;

    // Settled, unless a newer tree of the root is waiting.
    const juce::SpinLock::ScopedLockType held (lock);
    const auto found = unsaved.find (rootPath);
    if (found != unsaved.end() && found->second.scannedAtMs <= row.scannedAtMs)
        unsaved.erase (found);
    return true;
}

bool SampleScanCache::writeUnsavedRows()
{
    for (;;)
    {
        std::pair<juce::String, Row> next;
        {
            const juce::SpinLock::ScopedLockType held (lock);
            if (unsaved.empty())
                return true;
            next = *unsaved.begin();
        }

        if (! writeRow (next.first, next.second))
            return false;
    }
}

void SampleScanCache::evictRows()
{
    // The newest rows are kept up to the bounds; the rest, and any row too long, go, found and
    // deleted under one write lock so that no row id found names another instance's row by then.
    const SqliteTransaction evicting (db, true);
    std::vector<int64_t> evicted;
    {
        SqliteStatement rows (db, rowsNewestFirst);
        int kept = 0;
        int64_t keptBytes = 0;
        while (rows.step() == SQLITE_ROW)
        {
            const auto rowid = rows.integer (0);
            const auto bytes = treeTextBytes (db, rowid);
            if (bytes >= 0 && bytes <= maxCachedTreeBytes && kept < maxCachedRoots && bytes <= maxCachedBytes - keptBytes)
            {
                ++kept;
                keptBytes += bytes;
            }
            else
            {
                evicted.push_back (rowid);
            }
        }
    }
    for (const auto rowid : evicted)
        SqliteStatement (db, deleteRow).bind (rowid).run();
}

bool SampleScanCache::storeInDatabase (const juce::String& rootPath, const juce::String& treeJson, int64_t scannedAtMs, bool hitCap)
{
    if (const auto bytes = textBytes (treeJson); bytes > maxCachedTreeBytes)
    {
        juce::Logger::writeToLog ("Lumivarex: the sample browser's scan of " + rootPath + " is shown but not stored ("
                                  + tooLongTree (bytes) + ")");
        return false;
    }

    const Row row { treeJson, scannedAtMs, hitCap };
    if (! writeRow (rootPath, row))
    {
        // Kept for the next write, unless a newer tree of the root is already waiting.
        const juce::SpinLock::ScopedLockType held (lock);
        auto& pending = unsaved[rootPath];
        if (pending.scannedAtMs <= scannedAtMs)
            pending = row;
        return false;
    }

    writeUnsavedRows();
    evictRows();
    return true;
}

void SampleScanCache::closeDatabase()
{
    writeUnsavedRows();

    closeSqlite (db);

    const juce::SpinLock::ScopedLockType held (lock);
    entries.clear();
    rowsRead.clear();
    unsaved.clear();
}

//==============================================================================
juce::String refreshSampleBrowserTree (SampleScanCache& cache, const juce::String& rootPath,
                                       SampleScanCache::FinishedCallback onFinished, ScanProgressCallback onProgress)
{
    if (rootPath.isEmpty())
        return "no root set";

    cache.requestScan (rootPath, std::move (onFinished), std::move (onProgress));
    return {};
}
} // namespace lumivarex
