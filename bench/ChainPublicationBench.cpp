#include <benchmark/benchmark.h>

#include "engine/SynthProcessor.h"
#include "model/ChainEditing.h"

#include "BenchEnvironment.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include <pthread.h>
#include <sched.h>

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

    auto& model = processor->model().graphModel;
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

        auto& chain = getChainForEdit (processor->model(), o);
        chain.nodeCount = maxChainNodes;
        commitChainEdit (processor->model(), o, chain);
    }
    return processor;
}

// audio thread: one block's hand-over of chains and plan to the voices
void handToVoices (SynthProcessor& processor, std::vector<VoiceView>& voices)
{
    const auto& frame = processor.engine().acquireGraphForBlock();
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
        commitChainEdit (processor->model(), osc, processor->model().chains[(size_t) osc]);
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
        commitChainEdit (processor->model(), 0, processor->model().chains[0]);
}
BENCHMARK (BM_CommitChainEdit)->Unit (benchmark::kMicrosecond);

// For comparison, the per-voice copy the sharing avoids: one changed chain and the plan set
// copied into each of 64 voices.
void BM_CopyIntoEveryVoiceAfterEdit (benchmark::State& state)
{
    auto processor = makeProcessorWithFullGraph();
    const auto& frame = processor->engine().acquireGraphForBlock();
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
// processBlock with eight 64-node chains, `held` notes sounding. Each round has chain 0 committed
// and times the block after it, then waits as long again without a commit and times the next
// block; the medians are compared. The commit runs on a thread of its own pinned to another core,
// as the message thread is, or (second argument 0) on the audio thread itself, whose caches it
// then floods.
void BM_BlockAfterCommitAgainstUnchanged (benchmark::State& state)
{
    bench::prepareProcessorEnvironment();
    const int held = (int) state.range (0);
    const bool separateThread = state.range (1) != 0;
    constexpr int block = 64;
    auto processor = makeProcessorWithFullGraph();
    processor->model().compileGraphPlan();
    processor->prepareToPlay (48000.0, block);

    const auto pin = [] (int cpu)
    {
        cpu_set_t set;
        CPU_ZERO (&set);
        CPU_SET ((size_t) (cpu % std::max (1, (int) std::thread::hardware_concurrency())), &set);
        ::pthread_setaffinity_np (::pthread_self(), sizeof (set), &set);
    };
    cpu_set_t before;
    ::pthread_getaffinity_np (::pthread_self(), sizeof (before), &before);
    pin (0);

    std::atomic<int> requested { 0 }, committed { 0 };
    std::atomic<bool> stop { false };
    std::thread messageThread;
    if (separateThread)
        messageThread = std::thread ([&]
        {
            pin (1);
            while (! stop.load())
            {
                const int wanted = requested.load();
                if (wanted == committed.load())
                {
                    std::this_thread::yield();
                    continue;
                }
                commitChainEdit (processor->model(), 0, processor->model().chains[0]);
                committed.store (wanted);
            }
        });
    // Returns how long the audio thread waited for the commit, spinning as an audio thread would
    // rather than giving its core away.
    const auto commit = [&]
    {
        const auto start = std::chrono::steady_clock::now();
        if (! separateThread)
        {
            commitChainEdit (processor->model(), 0, processor->model().chains[0]);
        }
        else
        {
            const int wanted = requested.load() + 1;
            requested.store (wanted);
            while (committed.load() != wanted)
            {
            }
        }
        return std::chrono::steady_clock::now() - start;
    };
    const auto spinFor = [] (std::chrono::steady_clock::duration d)
    {
        const auto until = std::chrono::steady_clock::now() + d;
        while (std::chrono::steady_clock::now() < until)
        {
        }
    };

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
        const auto waited = commit();
        const double changed = timeBlock();
        afterCommit.push_back (changed);
        spinFor (waited);
        unchanged.push_back (timeBlock());
        state.SetIterationTime (changed);
    }
    stop.store (true);
    if (messageThread.joinable())
        messageThread.join();
    ::pthread_setaffinity_np (::pthread_self(), sizeof (before), &before);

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
BENCHMARK (BM_BlockAfterCommitAgainstUnchanged)
    ->ArgsProduct ({ { 0, 4 }, { 1, 0 } })->ArgNames ({ "held", "separateThread" })
    ->UseManualTime()->Iterations (1000)->Unit (benchmark::kMicrosecond);
} // namespace
