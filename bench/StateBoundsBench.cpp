// How long a host's thread is held by restoring the widest states the table of bounds names: the
// rich state with each repeatable element copied far beyond its bound, or each text 50 MB long
// (tests/library/RichState.h), and three the hosts met (a hosted plug-in's state of 258 MB, past
// its bound; 100,000 bare sample instruments; GroupDef elements copied as 16 MB of text holds).
// Each is timed against a restore of what the bounds keep of it, in the same run: "restoreMs" and
// "keptMs" are the median times of setStateInformation, "over_kept" their ratio (near 1 when a
// restore's time follows what it keeps), "sentMB" the size of the block the host hands over.

#include "BenchEnvironment.h"

#include "engine/SynthProcessor.h"
#include "graph/StateBounds.h"
#include "library/RichState.h"
#include "library/StateTree.h"
#include "support/BoundedTrees.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

using namespace lumivarex;

namespace
{
double median (std::vector<double> v)
{
    std::sort (v.begin(), v.end());
    return v.empty() ? 0.0 : v[v.size() / 2];
}

double secondsToRestore (SynthProcessor& p, const juce::MemoryBlock& block)
{
    const auto start = std::chrono::steady_clock::now();
    p.setStateInformation (block.getData(), (int) block.getSize());
    return std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
}

void widestStateRestore (benchmark::State& state, const std::function<juce::ValueTree (const juce::ValueTree&)>& widen)
{
    bench::prepareProcessorEnvironment();
    static const auto rich = test::richerState();
    const auto widened = widen (rich);
    if (! widened.isValid())
    {
        state.SkipWithError ("the rich state holds no such element");
        return;
    }
    const auto plain = makeStateBlock (rich);
    const auto sent = makeStateBlock (widened);
    const auto kept = makeStateBlock (test::keptWithinBounds (widened, stateBounds::all));

    auto p = std::make_unique<SynthProcessor>();
    p->prepareToPlay (48000.0, 512);
    std::vector<double> sentTimes, keptTimes;
    for (auto _ : state)
    {
        secondsToRestore (*p, plain);
        keptTimes.push_back (secondsToRestore (*p, kept));
        secondsToRestore (*p, plain);
        sentTimes.push_back (secondsToRestore (*p, sent));
        state.SetIterationTime (sentTimes.back());
    }
    state.counters["restoreMs"] = 1000.0 * median (sentTimes);
    state.counters["keptMs"] = 1000.0 * median (keptTimes);
    state.counters["over_kept"] = median (sentTimes) / std::max (1e-9, median (keptTimes));
    state.counters["sentMB"] = (double) sent.getSize() / (1 << 20);
}

juce::ValueTree withBareInstruments (const juce::ValueTree& rich, int count)
{
    auto widened = rich.createCopy();
    auto bank = widened.getChildWithName ("sampleInstruments");
    for (int i = 0; i < count; ++i)
        bank.appendChild (juce::ValueTree ("instrument"), nullptr);
    return widened;
}

void add (const std::string& name, std::function<juce::ValueTree (const juce::ValueTree&)> widen)
{
    benchmark::RegisterBenchmark (("widestStateRestore/" + name).c_str(),
                                  [widen] (benchmark::State& state) { widestStateRestore (state, widen); })
        ->Iterations (3)
        ->UseManualTime()
        ->Unit (benchmark::kMillisecond);
}

[[maybe_unused]] const bool registered = []
{
    for (const auto* bound : stateBounds::children)
        if (std::string (bound->parent) != "Groups")
            add (std::string (bound->parent) + ">" + bound->child,
                 [bound] (const juce::ValueTree& rich) { return test::widenedByChild (rich, *bound); });
    for (const auto* bound : stateBounds::texts)
        add (std::string (bound->element) + "@" + bound->attribute + "_50MB", [bound] (const juce::ValueTree& rich)
             { return test::widenedByText (rich, *bound, juce::String::repeatedString ("x", 50 << 20)); });
    add ("OscChainNode@pluginStateB64_258MB", [] (const juce::ValueTree& rich)
         { return test::widenedByText (rich, stateBounds::pluginState, juce::String::repeatedString ("x", 258 << 20)); });
    add ("sampleInstruments>instrument_bare_100000", [] (const juce::ValueTree& rich) { return withBareInstruments (rich, 100000); });
    return true;
}();
} // namespace
