#pragma once

#include "samples/SampleFolderScan.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <vector>

struct sqlite3;

namespace lumivarex
{
// The scan cache keeps the trees of this many roots, the most recently scanned, in memory and in
// the table; older roots are evicted as newer ones are stored.
constexpr int maxCachedRoots = 8;
// A tree whose JSON text is longer than this is neither stored nor read from the table (a scan at
// the 50,000-entry cap takes some 15 MiB).
constexpr int64_t maxCachedTreeBytes = int64_t { 32 } << 20;
// The trees together, in memory and in the table, by their JSON text.
constexpr int64_t maxCachedBytes = int64_t { 96 } << 20;

// The latest stored scan of one root.
struct ScanCacheEntry
{
    std::shared_ptr<const ScannedTreeNode> tree;
    int64_t scannedAtMs = 0;   // milliseconds since 1970 when the tree was stored
    bool hitCap = false;       // the scan stopped at the entry cap
    int64_t jsonBytes = 0;     // the length of its JSON text
};

// The sample browser's folder scans: each request scans its root on a thread of its own, only the
// newest request's tree is kept (in memory and in the table "sample_browser_cache" of
// "lumivarex.db"), and progress and results come back to the message thread as posted messages.
// Everything but the scans runs on the message thread.
//
// Creating the cache reads nothing: a root's row is read from the table when that root is first
// asked for, so a host's scan and every new instance pay nothing for roots nobody looks at. The
// cache is bounded (maxCachedRoots, maxCachedBytes); a row too long to be a scan's tree is
// refused with a line on the error output and deleted, unparsed.
//
// A new request supersedes every scan still running: each stops at its next entry, stores
// nothing and ends with a finish message saying so, so at most one scan goes on at a time.
// Destroying the cache stops the scans still running, waits for them a bounded time, and drops
// every message they posted that has not yet arrived; a tree that was stored but not yet written
// is written then.
class SampleScanCache
{
public:
    // (true when the finished scan was the newest request, so its tree was stored)
    using FinishedCallback = std::function<void (bool)>;

    static constexpr int defaultBusyTimeoutMs = 5000;
    // How long destruction waits for the scans still running.
    static constexpr int stopWaitMs = 2000;

    // The busy timeout is how long a write waits for another connection's lock. A scan thread's
    // stack size of 0 is the system's default.
    explicit SampleScanCache (int busyTimeoutMs = defaultBusyTimeoutMs, size_t scanThreadStackBytes = 0);
    ~SampleScanCache();

    SampleScanCache (const SampleScanCache&) = delete;
    SampleScanCache& operator= (const SampleScanCache&) = delete;

    // Starts a scan of the root in the background. Every request ends with one onFinished message,
    // also when its thread cannot be started. Either callback may be empty.
    void requestScan (const juce::String& rootPath, FinishedCallback onFinished, ScanProgressCallback onProgress);

    // The stored tree of the root; a childless folder node with an empty name when none is stored.
    // These three read the root's row from the table the first time the root is asked for.
    std::shared_ptr<const ScannedTreeNode> getTree (const juce::String& rootPath) const;
    bool hasCache (const juce::String& rootPath) const;
    bool hasHitCap (const juce::String& rootPath) const;
    // Above 0 while any scan runs.
    int32_t getScansInFlight() const { return scansInFlight.load(); }

    // Opens the connection once; a failed open is tried again by the next call.
    void openDatabase() const;
    bool isDatabaseOpen() const { return db != nullptr; }
    // Forgets the trees read from the table, so each root's row is read again when next asked for.
    void loadFromDatabase();
    // Writes the root's row, then any row an earlier failed write left unwritten, then evicts the
    // rows past the bounds. False when the root's row could not be written; it is tried again
    // with the next write and when closing. A tree longer than maxCachedTreeBytes is not written.
    bool storeInDatabase (const juce::String& rootPath, const juce::String& treeJson, int64_t scannedAtMs, bool hitCap);

    // What the cache has read from the table since it was made: rows and the bytes of tree text
    // parsed.
    struct TableReads
    {
        int rows = 0;
        int64_t treeBytes = 0;
    };
    TableReads getTableReads() const;
    // Writes what is still unwritten, closes the connection and forgets every stored tree.
    void closeDatabase();

private:
    class ScanThread;
    using AliveToken = std::weak_ptr<const int>;

    struct ScanRequest
    {
        juce::String rootPath;
        int64_t generation = 0;
        FinishedCallback onFinished;
        ScanProgressCallback onProgress;
        AliveToken alive;
    };

    struct ScanGate;
    // Stores a finished scan's tree when it is the latest request's, and tells the requester. On
    // the scan's thread, holding the gate.
    void finishScan (const ScanRequest& request, ScannedTreeNode&& tree, bool hitCap, bool superseded);
    // Posts a message that runs only while the cache the token was taken from lives.
    static void post (const AliveToken& alive, std::function<void()> message);
    struct Row
    {
        juce::String treeJson;
        int64_t scannedAtMs = 0;
        bool hitCap = false;
    };

    bool writeRow (const juce::String& rootPath, const Row& row);
    bool writeUnsavedRows();
    void evictRows();
    // Reads the root's row the first time the root is asked for; message thread.
    void readRowOnce (const juce::String& rootPath) const;
    // Drops the oldest trees but `kept` past the bounds; holding the lock.
    void evictEntries (const juce::String& kept) const;
    void stopScans();

    mutable juce::SpinLock lock;   // guards entries, rowsRead, tableReads and unsaved
    // The trees stored by scans and read from the table; filled as roots are asked for.
    mutable std::map<juce::String, ScanCacheEntry> entries;
    // Roots whose row has been looked for in the table since it was last forgotten.
    mutable std::set<juce::String> rowsRead;
    mutable TableReads tableReads;
    // Rows of stored trees not yet written, by root.
    std::map<juce::String, Row> unsaved;
    mutable sqlite3* db = nullptr;
    std::atomic<int64_t> generation { 0 };
    std::atomic<int32_t> scansInFlight { 0 };

    const int busyTimeoutMs;
    const size_t scanThreadStackBytes;
    std::shared_ptr<const int> aliveToken = std::make_shared<const int> (0);
    std::shared_ptr<ScanGate> gate;
    std::vector<std::unique_ptr<ScanThread>> threads;   // message thread only
};

// The sample browser's refresh: "no root set" for an empty root, and nothing starts; otherwise a
// scan of the root starts and the answer is empty text.
juce::String refreshSampleBrowserTree (SampleScanCache& cache, const juce::String& rootPath,
                                       SampleScanCache::FinishedCallback onFinished, ScanProgressCallback onProgress);
} // namespace lumivarex
