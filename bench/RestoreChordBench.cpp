// The block that holds the first chord after a state restore, against the same chord's block after
// the notes were simply ended: a 16-note chord on oscillator 0 through 4 Duzorirarove - G nodes at
// 48 kHz, 512 samples. The two are measured in turn in one run; the counters give each one's median
// and their ratio, which should stay near 1 (the restore clears the previous state's reverb lines
// on its own thread, not in the first chord's block).
//
// Without a restore the chord's voices find their lines in the cache, where the previous chord
// left them; after one they do not (clearing 2.2 GB of lines passed through it). "sweptRatio" takes
// that apart: both chords measured again after a pass over memory larger than the cache.

#include "BenchEnvironment.h"

#include "engine/SynthProcessor.h"
#include "graph/NodeFactories.h"
#include "model/ChainEditing.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <vector>

using namespace lumivarex;

namespace
{
constexpr double sampleRate = 48000.0;
constexpr int blockSize = 512;
constexpr int reverbs = 4;
constexpr int chordNotes = 16;

std::unique_ptr<SynthProcessor> makeReverbPatch()
{
    auto p = std::make_unique<SynthProcessor>();
    // Four reverbs in 64 voices take more than the default budget.
    p->model().setMemoryBudget (size_t { 8 } << 30);
    auto& chain = getChainForEdit (p->model(), 0);
    chain.setNodeCount (reverbs);
    juce::String previous = makeOscNodeId (0);
    for (int i = 0; i < reverbs; ++i)
    {
        chain.nodes[i] = makeModulatedFdnReverbGNode();
        GraphEdge e;
        e.fromId = previous;
        e.toId = makeChainNodeId (0, i);
        p->model().graphModel.addEdge (e);
        previous = e.toId;
    }
    GraphEdge out;
    out.fromId = previous;
    out.toId = masterOutNodeId;
    p->model().graphModel.addEdge (out);
    commitChainEdit (p->model(), 0, chain);
    p->model().compileGraphPlan();
    p->prepareToPlay (sampleRate, blockSize);
    return p;
}

double renderChord (SynthProcessor& p, juce::AudioBuffer<float>& buffer, bool noteOn)
{
    juce::MidiBuffer midi;
    for (int i = 0; i < chordNotes; ++i)
        midi.addEvent (noteOn ? juce::MidiMessage::noteOn (1, 48 + i * 2, 0.8f) : juce::MidiMessage::noteOff (1, 48 + i * 2), 0);
    buffer.clear();
    const auto start = std::chrono::steady_clock::now();
    p.processBlock (buffer, midi);
    return std::chrono::duration<double, std::milli> (std::chrono::steady_clock::now() - start).count();
}

// Pushes the chord's working set out of the processor's caches.
void sweepCaches()
{
    static std::vector<char> sweep (size_t { 256 } << 20);
    static char value = 0;
    std::memset (sweep.data(), ++value, sweep.size());
    benchmark::DoNotOptimize (sweep.data());
}

double median (std::vector<double> v)
{
    std::sort (v.begin(), v.end());
    return v.empty() ? 0.0 : v[v.size() / 2];
}

void firstChordAfterRestore (benchmark::State& state)
{
    bench::prepareProcessorEnvironment();
    auto p = makeReverbPatch();
    juce::MemoryBlock saved;
    p->getStateInformation (saved);
    juce::AudioBuffer<float> buffer (2, blockSize);

    // Every voice that takes the chord has sounded its reverbs before, as in a session.
    const auto soundTheChord = [&]
    {
        renderChord (*p, buffer, true);
        for (int b = 0; b < 8; ++b)
            renderChord (*p, buffer, false);
    };

    const auto firstChord = [&] (bool restore, bool swept)
    {
        soundTheChord();
        if (restore)
            p->setStateInformation (saved.getData(), (int) saved.getSize());
        else
            p->engine().requestEndAllNotes();
        if (swept)
            sweepCaches();
        return renderChord (*p, buffer, true);
    };

    std::vector<double> afterRestore, withoutRestore, sweptAfterRestore, sweptWithoutRestore;
    for (auto _ : state)
    {
        afterRestore.push_back (firstChord (true, false));
        withoutRestore.push_back (firstChord (false, false));
        sweptAfterRestore.push_back (firstChord (true, true));
        sweptWithoutRestore.push_back (firstChord (false, true));
        state.SetIterationTime ((afterRestore.back() + withoutRestore.back()) / 1000.0);
    }
    const auto ratio = [] (const std::vector<double>& a, const std::vector<double>& b)
    {
        return median (b) > 0.0 ? median (a) / median (b) : 0.0;
    };
    state.counters["afterRestoreMs"] = median (afterRestore);
    state.counters["withoutRestoreMs"] = median (withoutRestore);
    state.counters["ratio"] = ratio (afterRestore, withoutRestore);
    state.counters["sweptAfterRestoreMs"] = median (sweptAfterRestore);
    state.counters["sweptWithoutRestoreMs"] = median (sweptWithoutRestore);
    state.counters["sweptRatio"] = ratio (sweptAfterRestore, sweptWithoutRestore);
}
} // namespace

BENCHMARK (firstChordAfterRestore)->Iterations (15)->UseManualTime()->Unit (benchmark::kMillisecond);
