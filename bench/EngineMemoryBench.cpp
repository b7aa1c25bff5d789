// Heap memory of one prepared SynthProcessor at several host block sizes: the bytes the C heap
// holds after construction and prepareToPlay, less what it held before; and what heavy engines
// leave behind once they are gone.

#include "BenchEnvironment.h"

#include "dsp/HeapUse.h"
#include "engine/SynthProcessor.h"
#include "graph/NodeFactories.h"
#include "model/ChainEditing.h"
#include "platform/SystemPages.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <thread>
#include <vector>

using namespace lumivarex;

namespace
{
void addEdge (SynthProcessor& p, const juce::String& from, const juce::String& to)
{
    GraphEdge e;
    e.fromId = from;
    e.toId = to;
    p.model().graphModel.addEdge (e);
}

// Oscillator 0 to the master output.
void defaultGraph (SynthProcessor& p)
{
    addEdge (p, makeOscNodeId (0), masterOutNodeId);
    p.model().compileGraphPlan();
}

// Eight full chains of Gain nodes, each node a mix point: every chain step runs at master rate.
void fullMixPointGraph (SynthProcessor& p)
{
    for (int o = 0; o < numOscillators; ++o)
    {
        auto& chain = getChainForEdit (p.model(), o);
        chain.setNodeCount (maxChainNodes);
        juce::String previous = makeOscNodeId (o);
        for (int n = 0; n < maxChainNodes; ++n)
        {
            chain.nodes[n] = makeGainNode ({ 0.9f });
            chain.nodes[n].useMixPoint = true;
            addEdge (p, previous, makeChainNodeId (o, n));
            previous = makeChainNodeId (o, n);
        }
        addEdge (p, previous, masterOutNodeId);
        commitChainEdit (p.model(), o, chain);
    }
    p.model().compileGraphPlan();
}

void preparedInstanceMemory (benchmark::State& state, void (*buildGraph) (SynthProcessor&))
{
    bench::prepareProcessorEnvironment();
    const int hostBlockSize = (int) state.range (0);

    // Process-wide tables and library state come with the first instance and stay.
    std::make_unique<SynthProcessor>()->prepareToPlay (48000.0, hostBlockSize);

    for (auto _ : state)
    {
        const double before = (double) heapBytesInUse();
        auto processor = std::make_unique<SynthProcessor>();
        buildGraph (*processor);
        processor->prepareToPlay (48000.0, hostBlockSize);
        state.counters["MB"] = ((double) heapBytesInUse() - before) / 1.0e6;
    }
}
// Another thread (a host saving or restoring a state, the bridge's timer) taking the edit lock over
// and over while it lives, keeping the longest it had to wait for it.
class EditLockWaits
{
public:
    explicit EditLockWaits (SynthModel& model)
        : thread ([this, &model]
          {
              while (probing.load())
              {
                  const auto start = std::chrono::steady_clock::now();
                  {
                      const juce::ScopedLock lock (model.getEditLock());
                      waiting.store (true);
                  }
                  longest = std::max (longest, std::chrono::duration<double, std::milli> (std::chrono::steady_clock::now() - start).count());
                  std::this_thread::sleep_for (std::chrono::microseconds (200));
              }
          })
    {
        while (! waiting.load())
            std::this_thread::yield();
    }

    ~EditLockWaits() { longestMs(); }

    /** Stops the probing; the longest wait in ms. */
    double longestMs()
    {
        probing.store (false);
        if (thread.joinable())
            thread.join();
        return longest;
    }

private:
    std::atomic<bool> probing { true };
    std::atomic<bool> waiting { false };
    double longest = 0.0;
    std::thread thread;
};

double millisecondsSince (std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double, std::milli> (std::chrono::steady_clock::now() - start).count();
}

// The commit that puts two Duzorirarove - G nodes into a branch of an FX Split in oscillator 0's
// chain (130 engines at 48 kHz: every voice and the master-rate block), against the longest time
// another thread waited for the edit lock meanwhile (a host thread saving or restoring a state).
void branchCommitLockHold (benchmark::State& state)
{
    bench::prepareProcessorEnvironment();
    for (auto _ : state)
    {
        auto p = std::make_unique<SynthProcessor>();
        p->model().setMemoryBudget (size_t { 8 } << 30);
        p->prepareToPlay (48000.0, 512);
        auto& chain = getChainForEdit (p->model(), 0);
        chain.setNodeCount (1);
        chain.nodes[0] = makeFxSplitNode();
        commitChainEdit (p->model(), 0, chain);
        const int branchIndex = makeSplitBranchIndex (0, 0, 0);
        auto branch = std::make_unique<NodeChain> (getChainForEdit (p->model(), branchIndex));
        branch->setNodeCount (2);
        branch->nodes[0] = makeModulatedFdnReverbGNode();
        branch->nodes[1] = makeModulatedFdnReverbGNode();

        EditLockWaits host (p->model());
        const auto start = std::chrono::steady_clock::now();
        commitChainEdit (p->model(), branchIndex, *branch);
        const double commitMs = millisecondsSince (start);
        const double longestWaitMs = host.longestMs();
        state.SetIterationTime (commitMs / 1000.0);
        state.counters["commitMs"] = commitMs;
        state.counters["longestLockWaitMs"] = longestWaitMs;
        state.counters["engineMB"] = (double) NodeProcessor::engineBytes (NodeType::DuzoriraroveG, 48000.0) * 130.0 / 1.0e6;
    }
}

// The first restore of a state with two Duzorirarove - G nodes in oscillator 0's chain at 48 kHz
// (130 engines), then the host's preparation at 96 kHz (all of them anew, at twice the size),
// against the longest time another thread waited for the edit lock during each.
void heavyRestoreAndPrepareLockHold (benchmark::State& state)
{
    bench::prepareProcessorEnvironment();
    juce::MemoryBlock twoReverbs;
    {
        // The maker's chain is written as it stands: it makes no engines.
        auto maker = std::make_unique<SynthProcessor>();
        auto& chain = getChainForEdit (maker->model(), 0);
        chain.setNodeCount (2);
        chain.nodes[0] = makeModulatedFdnReverbGNode();
        chain.nodes[1] = makeModulatedFdnReverbGNode();
        maker->getStateInformation (twoReverbs);
    }
    for (auto _ : state)
    {
        auto p = std::make_unique<SynthProcessor>();
        p->model().setMemoryBudget (size_t { 8 } << 30);
        p->prepareToPlay (48000.0, 512);

        EditLockWaits restoring (p->model());
        auto start = std::chrono::steady_clock::now();
        p->setStateInformation (twoReverbs.getData(), (int) twoReverbs.getSize());
        const double restoreMs = millisecondsSince (start);
        const double restoreWaitMs = restoring.longestMs();

        EditLockWaits preparing (p->model());
        start = std::chrono::steady_clock::now();
        p->prepareToPlay (96000.0, 512);
        const double prepareMs = millisecondsSince (start);
        const double prepareWaitMs = preparing.longestMs();

        state.SetIterationTime ((restoreMs + prepareMs) / 1000.0);
        state.counters["restoreMs"] = restoreMs;
        state.counters["restoreLongestLockWaitMs"] = restoreWaitMs;
        state.counters["prepare96kMs"] = prepareMs;
        state.counters["prepare96kLongestLockWaitMs"] = prepareWaitMs;
    }
}

// Four copies of a Gain put in front of a Duzorirarove - G and taken out again (oscillator 0 at
// 48 kHz, every edit heard by a block): the heap with the reverb alone, after the copies and after
// their removal, and the longest removal commit.
void gainCopiesAroundAReverb (benchmark::State& state)
{
    bench::prepareProcessorEnvironment();
    const auto render = [] (SynthProcessor& p)
    {
        juce::AudioBuffer<float> buffer (2, 512);
        juce::MidiBuffer midi;
        p.processBlock (buffer, midi);
    };
    for (auto _ : state)
    {
        const double before = (double) heapBytesInUse();
        auto p = std::make_unique<SynthProcessor>();
        defaultGraph (*p);
        p->prepareToPlay (48000.0, 512);
        auto chain = std::make_unique<NodeChain> (getChainForEdit (p->model(), 0));
        chain->setNodeCount (2);
        chain->nodes[0] = makeGainNode ({ 0.9f });
        chain->nodes[1] = makeModulatedFdnReverbGNode();
        commitChainEdit (p->model(), 0, *chain);
        render (*p);
        const double oneReverb = (double) heapBytesInUse() - before;

        for (int i = 0; i < 4; ++i)
        {
            const int n = chain->usedNodeCount();
            for (int k = n; k > 0; --k)
                chain->nodes[k] = chain->nodes[k - 1];
            chain->setNodeCount (n + 1);
            commitChainEdit (p->model(), 0, *chain);
            render (*p);
        }
        const double copied = (double) heapBytesInUse() - before;

        double longestRemoveMs = 0.0;
        for (int i = 0; i < 4; ++i)
        {
            const int n = chain->usedNodeCount();
            for (int k = 0; k + 1 < n; ++k)
                chain->nodes[k] = chain->nodes[k + 1];
            chain->setNodeCount (n - 1);
            const auto start = std::chrono::steady_clock::now();
            commitChainEdit (p->model(), 0, *chain);
            longestRemoveMs = std::max (longestRemoveMs, std::chrono::duration<double, std::milli> (std::chrono::steady_clock::now() - start).count());
            render (*p);
        }
        state.SetIterationTime (longestRemoveMs / 1000.0);
        state.counters["reverbMB"] = oneReverb / 1.0e6;
        state.counters["afterCopiesMB"] = copied / 1.0e6;
        state.counters["afterRemovalsMB"] = ((double) heapBytesInUse() - before) / 1.0e6;
        state.counters["longestRemoveMs"] = longestRemoveMs;
    }
}

// Heavy engines tried in oscillator 0's chain and taken out again, as a session goes (48 kHz, every
// voice and the master-rate block holding their own): four rounds of a Duzorirarove - G, a Twin
// Delay with a Shimmer, a Tape Echo, then an empty chain. The heap and the resident memory once
// they have all gone, against the instance before any came, and the highest resident memory.
void heavyEngineChurn (benchmark::State& state)
{
    bench::prepareProcessorEnvironment();
    const auto render = [] (SynthProcessor& p)
    {
        juce::AudioBuffer<float> buffer (2, 512);
        juce::MidiBuffer midi;
        midi.addEvent (juce::MidiMessage::noteOn (1, 60, 0.8f), 0);
        p.processBlock (buffer, midi);
    };
    for (auto _ : state)
    {
        auto p = std::make_unique<SynthProcessor>();
        defaultGraph (*p);
        p->prepareToPlay (48000.0, 512);
        render (*p);
        const double heap0 = (double) heapBytesInUse(), resident0 = (double) platform::residentBytes();
        double peak = resident0;

        auto chain = std::make_unique<NodeChain>();
        const std::vector<std::vector<NodeRecord>> rounds {
            { makeModulatedFdnReverbGNode() }, { makeTwinDelayGNode(), makeShimmerGNode() }, { makeTapeEchoGNode() }, {},
        };
        const auto start = std::chrono::steady_clock::now();
        for (int round = 0; round < 4; ++round)
            for (const auto& nodes : rounds)
            {
                *chain = getChainForEdit (p->model(), 0);
                chain->setNodeCount ((int) nodes.size());
                for (size_t i = 0; i < nodes.size(); ++i)
                    chain->nodes[i] = nodes[i];
                commitChainEdit (p->model(), 0, *chain);
                render (*p);
                releaseUnusedEngines (p->model());
                peak = std::max (peak, (double) platform::residentBytes());
            }
        state.SetIterationTime (std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count());
        state.counters["heapAfterMB"] = ((double) heapBytesInUse() - heap0) / 1.0e6;
        state.counters["residentAfterMB"] = ((double) platform::residentBytes() - resident0) / 1.0e6;
        state.counters["residentPeakMB"] = (peak - resident0) / 1.0e6;
    }
}
} // namespace

BENCHMARK_CAPTURE (preparedInstanceMemory, default_graph, &defaultGraph)
    ->Arg (512)->Arg (2048)->Arg (8192)->Iterations (1)->Unit (benchmark::kMillisecond);
BENCHMARK_CAPTURE (preparedInstanceMemory, every_chain_node_a_mix_point, &fullMixPointGraph)
    ->Arg (512)->Arg (2048)->Arg (8192)->Iterations (1)->Unit (benchmark::kMillisecond);
BENCHMARK (branchCommitLockHold)->Iterations (1)->UseManualTime()->Unit (benchmark::kMillisecond);
BENCHMARK (heavyRestoreAndPrepareLockHold)->Iterations (1)->UseManualTime()->Unit (benchmark::kMillisecond);
BENCHMARK (gainCopiesAroundAReverb)->Iterations (1)->UseManualTime()->Unit (benchmark::kMillisecond);
BENCHMARK (heavyEngineChurn)->Iterations (1)->UseManualTime()->Unit (benchmark::kMillisecond);
