// Creating an instance (as a host's scan does) over the sample browser's scan cache as many
// sessions leave it, against the same over an empty one: 20 roots at the browser's 50,000-entry
// cap and a damaged 64 MiB row beside the browser's own root. Each creation runs in a HOME of its
// own, the two in turn; the counters give each one's median in milliseconds and their ratio, which
// should stay near 1 (nothing of the table is read until the browser asks for its root).

#include "BenchEnvironment.h"

#include "engine/SynthProcessor.h"
#include "library/PresetDatabase.h"
#include "samples/SampleBrowserSettings.h"
#include "samples/SampleFolderScan.h"
#include "samples/SampleScanCache.h"
#include "samples/ScanTreeJson.h"
#include "support/ScanTrees.h"

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <vector>

using namespace lumivarex;

namespace
{
// The HOME's library folder holding roots r00 to r19.
juce::File libraryOf (const juce::File& home)
{
    return home.getChildFile ("Music/library");
}

void useHome (const juce::File& home)
{
    home.createDirectory();
    ::setenv ("HOME", home.getFullPathName().toRawUTF8(), 1);
}

// The browser's root is r03 of the HOME's library.
void chooseBrowserRoot (const juce::File& home)
{
    const auto root = libraryOf (home).getChildFile ("r03");
    root.createDirectory();
    writeSampleBrowserSettings (root.getFullPathName());
}

// Fills the table of the current HOME's database: 20 capped roots and one damaged row.
bool fillScanCache (const juce::File& home)
{
    {
        SampleScanCache creator;
        creator.openDatabase();
        if (! creator.isDatabaseOpen())
            return false;
    }
    sqlite3* db = nullptr;
    bool ok = sqlite3_open_v2 (databasePath().getFullPathName().toRawUTF8(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK;
    sqlite3_stmt* insert = nullptr;
    ok = ok && sqlite3_prepare_v2 (db, "INSERT INTO sample_browser_cache VALUES (?, ?, ?, 1)", -1, &insert, nullptr) == SQLITE_OK;
    for (int i = 0; ok && i < 20; ++i)
    {
        const auto root = libraryOf (home).getChildFile ("r" + juce::String (i).paddedLeft ('0', 2)).getFullPathName();
        const auto json = scanTreeToJsonText (test::treeAtTheEntryCap (root));
        sqlite3_reset (insert);
        sqlite3_bind_text (insert, 1, root.toRawUTF8(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text (insert, 2, json.toRawUTF8(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_int64 (insert, 3, 1000 + i);
        ok = sqlite3_step (insert) == SQLITE_DONE;
    }
    sqlite3_finalize (insert);
    ok = ok && sqlite3_exec (db, "INSERT INTO sample_browser_cache VALUES ('/damaged', '[' || replace(hex(zeroblob(2097152)),"
                                 " '00', '{\"isFolder\": true, \"name\": \"x\"},'), 2000, 0);", nullptr, nullptr, nullptr) == SQLITE_OK;
    sqlite3_close_v2 (db);
    return ok;
}

double createInstanceMs()
{
    const auto start = std::chrono::steady_clock::now();
    {
        // On the heap: the processor is too large for the stack.
        auto processor = std::make_unique<SynthProcessor>();
        benchmark::DoNotOptimize (processor.get());
    }
    return std::chrono::duration<double, std::milli> (std::chrono::steady_clock::now() - start).count();
}

double median (std::vector<double> values)
{
    std::sort (values.begin(), values.end());
    return values[values.size() / 2];
}

void instanceCreationOverAFullScanCache (benchmark::State& state)
{
    bench::prepareProcessorEnvironment();
    const auto top = juce::File::getSpecialLocation (juce::File::userHomeDirectory);
    const auto emptyHome = top.getChildFile ("scan-cache-empty"), fullHome = top.getChildFile ("scan-cache-full");
    useHome (emptyHome);
    chooseBrowserRoot (emptyHome);
    useHome (fullHome);
    chooseBrowserRoot (fullHome);
    if (! fillScanCache (fullHome))
    {
        state.SkipWithError ("the scan cache's table could not be filled");
        return;
    }

    std::vector<double> empty, full;
    for (auto _ : state)
    {
        for (int round = 0; round < 5; ++round)
        {
            useHome (emptyHome);
            empty.push_back (createInstanceMs());
            useHome (fullHome);
            full.push_back (createInstanceMs());
        }
        state.SetIterationTime ((median (empty) + median (full)) / 1000.0);
    }
    useHome (top);
    state.counters["emptyMs"] = median (empty);
    state.counters["fullMs"] = median (full);
    state.counters["ratio"] = median (full) / median (empty);
}
} // namespace

BENCHMARK (instanceCreationOverAFullScanCache)->Iterations (1)->UseManualTime()->Unit (benchmark::kMillisecond);
