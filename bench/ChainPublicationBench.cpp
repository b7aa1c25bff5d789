#include <benchmark/benchmark.h>

#include "engine/SynthProcessor.h"
#include "graph/ChainEditing.h"

#include "BenchEnvironment.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

using namespace lumivarex;

namespace
{
constexpr int numVoices = 64;

// What a voice keeps of the shared graph: pointers into the published values.
struct VoiceView
{
    const NodeChain* chains[numOscillators] {};
    const GraphPlanSet* planSet = nullptr;
};

std::unique_ptr<SynthProcessor> makeProcessorWithFullGraph()
{
    setenv ("LUMIVAREX_BLANK_INIT", "1", 1);
    auto processor = std::make_unique<SynthProcessor>();

    auto& model = processor->graphModel;
    for (int o = 0; o < numOscillators; ++o)
    {
        const auto edge = [&model] (const juce::String& from, const juce::String& to)
        {
            GraphEdge e;
            e.fromId = from;
            e.toId = to;
            model.addEdge (e);
        };
        edge (makeOscNodeId (o), makeChainNodeId (o, 0));
        for (int n = 1; n < maxChainNodes; ++n)
            edge (makeChainNodeId (o, n - 1), makeChainNodeId (o, n));
        edge (makeChainNodeId (o, maxChainNodes - 1), masterOutNodeId);

        auto& chain = getChainForEdit (*processor, o);
        chain.nodeCount = maxChainNodes;
        commitChainEdit (*processor, o, chain);
    }
    return processor;
}

// audio thread: one block's hand-over of chains and plan to the voices
void handToVoices (SynthProcessor& processor, std::vector<VoiceView>& voices)
{
    const auto& frame = processor.acquireGraphForBlock();
    for (auto& voice : voices)
    {
        for (int o = 0; o < numOscillators; ++o)
            if (frame.chainChanged[o])
                voice.chains[o] = &frame.chains[o]->chain;
        if (frame.planChanged)
            voice.planSet = frame.planSet;
    }
    benchmark::DoNotOptimize (voices.data());
}

// Nothing was committed since the last block.
void BM_BlockHandOverUnchanged (benchmark::State& state)
{
    auto processor = makeProcessorWithFullGraph();
    std::vector<VoiceView> voices (numVoices);
    handToVoices (*processor, voices);
    for (auto _ : state)
        handToVoices (*processor, voices);
}
BENCHMARK (BM_BlockHandOverUnchanged);

// A chain and the plan were committed before the block; only the audio thread's part is timed.
void BM_BlockHandOverAfterEdit (benchmark::State& state)
{
    auto processor = makeProcessorWithFullGraph();
    std::vector<VoiceView> voices (numVoices);
    int osc = 0;
    for (auto _ : state)
    {
        commitChainEdit (*processor, osc, processor->chains[(size_t) osc]);
        osc = (osc + 1) % numOscillators;

        const auto start = std::chrono::steady_clock::now();
        handToVoices (*processor, voices);
        state.SetIterationTime (std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count());
    }
}
// Each iteration pays for a full commit outside the timed part, so the count is fixed.
BENCHMARK (BM_BlockHandOverAfterEdit)->UseManualTime()->Iterations (3000)->Unit (benchmark::kNanosecond);

// The message thread's side of an edit: commit of a 64-node chain with its plan recompiled.
void BM_CommitChainEdit (benchmark::State& state)
{
    auto processor = makeProcessorWithFullGraph();
    for (auto _ : state)
        commitChainEdit (*processor, 0, processor->chains[0]);
}
BENCHMARK (BM_CommitChainEdit)->Unit (benchmark::kMicrosecond);

// For comparison, the per-voice copy the sharing avoids: one changed chain and the plan set
// copied into each of 64 voices.
void BM_CopyIntoEveryVoiceAfterEdit (benchmark::State& state)
{
    auto processor = makeProcessorWithFullGraph();
    const auto& frame = processor->acquireGraphForBlock();
    std::vector<std::unique_ptr<NodeChain>> chainCopies;
    std::vector<std::unique_ptr<GraphPlanSet>> planCopies;
    for (int v = 0; v < numVoices; ++v)
    {
        chainCopies.push_back (std::make_unique<NodeChain>());
        planCopies.push_back (std::make_unique<GraphPlanSet>());
    }

    for (auto _ : state)
    {
        for (int v = 0; v < numVoices; ++v)
        {
            std::memcpy (chainCopies[(size_t) v].get(), &frame.chains[0]->chain, sizeof (NodeChain));
            std::memcpy (planCopies[(size_t) v].get(), frame.planSet, sizeof (GraphPlanSet));
        }
        benchmark::ClobberMemory();
    }
    state.counters["bytesPerVoice"] = sizeof (NodeChain) + sizeof (GraphPlanSet);
}
BENCHMARK (BM_CopyIntoEveryVoiceAfterEdit)->Unit (benchmark::kMicrosecond);

// What a commit costs the audio thread's next block: 64-sample blocks through the whole
// processBlock with eight 64-node chains, `held` notes sounding. Each round commits chain 0 on
// this thread (untimed), times the next block, then times one more block with nothing changed;
// the medians of both are compared.
void BM_BlockAfterCommitAgainstUnchanged (benchmark::State& state)
{
    bench::prepareProcessorEnvironment();
    const int held = (int) state.range (0);
    constexpr int block = 64;
    auto processor = makeProcessorWithFullGraph();
    processor->compileGraphPlan();
    processor->prepareToPlay (48000.0, block);

    juce::AudioBuffer<float> buffer (2, block);
    juce::MidiBuffer notes, none;
    for (int v = 0; v < held; ++v)
        notes.addEvent (juce::MidiMessage::noteOn (1, 48 + v, (juce::uint8) 100), 0);
    processor->processBlock (buffer, notes);
    for (int b = 0; b < 100; ++b)
        processor->processBlock (buffer, none);

    const auto timeBlock = [&]
    {
        const auto start = std::chrono::steady_clock::now();
        processor->processBlock (buffer, none);
        return std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
    };

    std::vector<double> afterCommit, unchanged;
    for (auto _ : state)
    {
        commitChainEdit (*processor, 0, processor->chains[0]);
        const double changed = timeBlock();
        afterCommit.push_back (changed);
        unchanged.push_back (timeBlock());
        state.SetIterationTime (changed);
    }
    const auto median = [] (std::vector<double> v)
    {
        std::nth_element (v.begin(), v.begin() + (long) v.size() / 2, v.end());
        return v[v.size() / 2];
    };
    const double a = median (afterCommit), u = median (unchanged);
    state.counters["after_commit_us"] = a * 1.0e6;
    state.counters["unchanged_us"] = u * 1.0e6;
    state.counters["ratio"] = u > 0.0 ? a / u : 0.0;
}
BENCHMARK (BM_BlockAfterCommitAgainstUnchanged)->Arg (0)->Arg (4)->UseManualTime()->Iterations (1000)->Unit (benchmark::kMicrosecond);
} // namespace
