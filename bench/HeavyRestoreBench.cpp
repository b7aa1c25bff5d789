// How long a host's thread is held by a restore that brings one heavy node, at 192 kHz in blocks
// of 512: the node in oscillator 0's chain (its engine in each of the 64 voices) or in the master
// rack, restored over a state without it, as a host opens a project or a preset (and, "_away", the
// state without it restored over the one with it, after a note rang through it). "restoreMs" is the
// median time of setStateInformation; "referenceSeconds" the audio the reference loop (8 voices x
// 1 oscillator) renders in that time on the same machine in the same run, the figure to compare
// across runs.

#include "BenchEnvironment.h"
#include "RealtimeRatio.h"

#include "engine/SynthProcessor.h"
#include "graph/NodeFactories.h"
#include "model/ChainEditing.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <vector>

using namespace lumivarex;

namespace
{
constexpr double sampleRate = 192000.0;
constexpr int blockSize = 512;

std::unique_ptr<SynthProcessor> makeProcessor()
{
    auto p = std::make_unique<SynthProcessor>();
    // 64 voices' lines at 192 kHz pass the default budget for some of these nodes.
    p->model().setMemoryBudget (size_t { 16 } << 30);
    p->prepareToPlay (sampleRate, blockSize);
    return p;
}

void edge (SynthProcessor& p, const juce::String& from, const juce::String& to)
{
    GraphEdge e;
    e.fromId = from;
    e.toId = to;
    p.model().graphModel.addEdge (e);
}

// Oscillator 0 to "master-out", through the node in its chain or in the master rack (none: neither).
juce::MemoryBlock stateWith (const NodeRecord* node, bool inMasterRack)
{
    auto p = std::make_unique<SynthProcessor>();
    p->model().setMemoryBudget (size_t { 16 } << 30);
    if (node != nullptr && ! inMasterRack)
    {
        auto& chain = getChainForEdit (p->model(), 0);
        chain.setNodeCount (1);
        chain.nodes[0] = *node;
        chain.nodes[0].useMixPoint = false;
        edge (*p, makeOscNodeId (0), makeChainNodeId (0, 0));
        edge (*p, makeChainNodeId (0, 0), masterOutNodeId);
    }
    else
    {
        edge (*p, makeOscNodeId (0), masterOutNodeId);
    }
    if (node != nullptr && inMasterRack)
    {
        NodeRecord slots[numMasterFxSlots];
        slots[0] = *node;
        setMasterFxSlots (p->model(), 1, slots);
    }
    p->model().compileGraphPlan();
    juce::MemoryBlock state;
    p->getStateInformation (state);
    return state;
}

double median (std::vector<double> v)
{
    std::sort (v.begin(), v.end());
    return v.empty() ? 0.0 : v[v.size() / 2];
}

void heavyNodeRestore (benchmark::State& state, std::function<NodeRecord()> makeNode, bool inMasterRack, bool away = false)
{
    bench::prepareProcessorEnvironment();
    const auto node = makeNode();
    const auto light = stateWith (nullptr, false);
    const auto heavy = stateWith (&node, inMasterRack);
    auto p = makeProcessor();

    const auto& before = away ? heavy : light;
    const auto& after = away ? light : heavy;
    juce::AudioBuffer<float> buffer (2, blockSize);
    std::vector<double> times;
    for (auto _ : state)
    {
        p->setStateInformation (before.getData(), (int) before.getSize());
        for (int b = 0; away && b < 40; ++b)
        {
            juce::MidiBuffer midi;
            if (b == 0)
                midi.addEvent (juce::MidiMessage::noteOn (1, 60, 0.9f), 0);
            buffer.clear();
            p->processBlock (buffer, midi);
        }
        const auto start = std::chrono::steady_clock::now();
        p->setStateInformation (after.getData(), (int) after.getSize());
        const auto seconds = std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
        times.push_back (seconds);
        state.SetIterationTime (seconds);
    }
    const auto reference = bench::runReferenceLoop (8, 1, 0, 1.0);
    state.counters["restoreMs"] = 1000.0 * median (times);
    state.counters["referenceSeconds"] = median (times) * reference.cpu;
}
} // namespace

BENCHMARK_CAPTURE (heavyNodeRestore, DuzoriraroveG_chain, makeModulatedFdnReverbGNode, false)
    ->Iterations (5)->UseManualTime()->Unit (benchmark::kMillisecond);
BENCHMARK_CAPTURE (heavyNodeRestore, PsycheDelayG_chain, makePsycheDelayGNode, false)
    ->Iterations (5)->UseManualTime()->Unit (benchmark::kMillisecond);
BENCHMARK_CAPTURE (heavyNodeRestore, TwinDelayG_chain, makeTwinDelayGNode, false)
    ->Iterations (5)->UseManualTime()->Unit (benchmark::kMillisecond);
BENCHMARK_CAPTURE (heavyNodeRestore, ReverbK_chain, [] { return makeReverbKNode(); }, false)
    ->Iterations (5)->UseManualTime()->Unit (benchmark::kMillisecond);
BENCHMARK_CAPTURE (heavyNodeRestore, ReverbK_masterRack, [] { return makeReverbKNode(); }, true)
    ->Iterations (5)->UseManualTime()->Unit (benchmark::kMillisecond);
BENCHMARK_CAPTURE (heavyNodeRestore, ReverbK_masterRack_away, [] { return makeReverbKNode(); }, true, true)
    ->Iterations (5)->UseManualTime()->Unit (benchmark::kMillisecond);
BENCHMARK_CAPTURE (heavyNodeRestore, DuzoriraroveG_chain_away, makeModulatedFdnReverbGNode, false, true)
    ->Iterations (5)->UseManualTime()->Unit (benchmark::kMillisecond);
