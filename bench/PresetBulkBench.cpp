// A preset file of about 140 MB, nearly all of it an attribute of 100 MB that no reader takes, as a
// library kept for long may hold: what loading it, duplicating it, renaming it and exporting it
// cost, in seconds per operation, with the process's peak resident memory afterwards
// ("peak_rss_mb"; run one operation per process, --benchmark_filter=BM_BulkyPreset/<n>, for its own
// peak). The same operations on the plain preset are the reference. 0 load, 1 duplicate, 2 rename,
// 3 export; the second argument 1 for the bulky file, 0 for the plain one.

#include "BenchEnvironment.h"

#include "engine/SynthProcessor.h"
#include "library/PresetDatabase.h"
#include "library/PresetFiles.h"
#include "library/PresetLibraryService.h"
#include "library/StateTree.h"
#include "samples/PresetSampleFolders.h"

#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <memory>

using namespace lumivarex;

namespace
{
constexpr int bulkChars = 100 << 20;

// The preset's file, its payload carrying the attribute when `bulky`.
void writePresetFile (const juce::File& file, const juce::String& plainText, bool bulky)
{
    auto parsed = juce::JSON::parse (plainText);
    if (bulky)
    {
        juce::MemoryOutputStream decoded;
        juce::Base64::convertFromBase64 (decoded, parsed.getProperty ("payload", {}).toString());
        auto state = parseStateBlock (decoded.getData(), (int) decoded.getDataSize());
        state.setProperty ("junk", juce::String::repeatedString ("x", bulkChars), nullptr);
        const auto block = makeStateBlock (state);
        parsed.getDynamicObject()->setProperty ("payload", juce::Base64::toBase64 (block.getData(), block.getSize()));
    }
    file.replaceWithText (juce::JSON::toString (parsed));
}

void BM_BulkyPreset (benchmark::State& state)
{
    bench::prepareProcessorEnvironment();
    const auto operation = state.range (0);
    const bool bulky = state.range (1) != 0;
    auto processor = std::make_unique<SynthProcessor>();
    auto& database = presetDatabaseOf (processor->getPresetLibrary());
    if (! database.savePreset (*processor, "Bench Preset", {}, {}, {}, synthesizerPresetKind, 0))
    {
        state.SkipWithError ("the preset could not be saved");
        return;
    }
    auto id = database.findPresetByName (synthesizerPresetKind, "Bench Preset").id;
    const auto plainText = juce::File (database.getPreset (id).filePath).loadFileAsString();
    int round = 0;
    for (auto _ : state)
    {
        state.PauseTiming();
        const juce::File file (database.getPreset (id).filePath);
        writePresetFile (file, plainText, bulky);
        state.ResumeTiming();
        switch (operation)
        {
            case 0: benchmark::DoNotOptimize (loadPresetWithSamples (*processor, file)); break;
            case 1:
            {
                const auto copy = duplicatePresetWithSamples (database, id, LibraryName::of ("Copy " + juce::String (++round)), 0);
                state.PauseTiming();
                database.deletePreset (copy);
                state.ResumeTiming();
                break;
            }
            case 2: benchmark::DoNotOptimize (renamePresetWithSamples (processor->model(), database, id,
                                                                       LibraryName::of ("Renamed " + juce::String (++round)))); break;
            default: benchmark::DoNotOptimize (exportPresetWithSamples (database, id).length()); break;
        }
    }
    rusage usage {};
    getrusage (RUSAGE_SELF, &usage);
    state.counters["peak_rss_mb"] = (double) usage.ru_maxrss / 1024.0;
    state.counters["file_mb"] = bulky ? (double) bulkChars * 4 / 3 / (1 << 20) : 0.0;
}
} // namespace

BENCHMARK (BM_BulkyPreset)->ArgsProduct ({ { 0, 1, 2, 3 }, { 0, 1 } })->Iterations (2)->Unit (benchmark::kSecond)->UseRealTime();
