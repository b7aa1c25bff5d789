// Heap memory of one prepared SynthProcessor at several host block sizes: the bytes the C heap
// holds after construction and prepareToPlay, less what it held before.

#include "BenchEnvironment.h"

#include "engine/SynthProcessor.h"
#include "graph/ChainEditing.h"
#include "graph/NodeFactories.h"

#include <benchmark/benchmark.h>

#include <malloc.h>

#include <cstdlib>
#include <memory>

using namespace lumivarex;

namespace
{
double heapBytesInUse()
{
    const auto info = ::mallinfo2();
    return static_cast<double> (info.uordblks + info.hblkhd);
}

void addEdge (SynthProcessor& p, const juce::String& from, const juce::String& to)
{
    GraphEdge e;
    e.fromId = from;
    e.toId = to;
    p.graphModel.addEdge (e);
}

// Oscillator 0 to the master output.
void defaultGraph (SynthProcessor& p)
{
    addEdge (p, makeOscNodeId (0), masterOutNodeId);
    p.compileGraphPlan();
}

// Eight full chains of Gain nodes, each node a mix point: every chain step runs at master rate.
void fullMixPointGraph (SynthProcessor& p)
{
    for (int o = 0; o < numOscillators; ++o)
    {
        auto& chain = getChainForEdit (p, o);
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
        commitChainEdit (p, o, chain);
    }
    p.compileGraphPlan();
}

void preparedInstanceMemory (benchmark::State& state, void (*buildGraph) (SynthProcessor&))
{
    bench::prepareProcessorEnvironment();
    const int hostBlockSize = (int) state.range (0);

    // Process-wide tables and library state come with the first instance and stay.
    std::make_unique<SynthProcessor>()->prepareToPlay (48000.0, hostBlockSize);

    for (auto _ : state)
    {
        const double before = heapBytesInUse();
        auto processor = std::make_unique<SynthProcessor>();
        buildGraph (*processor);
        processor->prepareToPlay (48000.0, hostBlockSize);
        state.counters["MB"] = (heapBytesInUse() - before) / 1.0e6;
    }
}
} // namespace

BENCHMARK_CAPTURE (preparedInstanceMemory, default_graph, &defaultGraph)
    ->Arg (512)->Arg (2048)->Arg (8192)->Iterations (1)->Unit (benchmark::kMillisecond);
BENCHMARK_CAPTURE (preparedInstanceMemory, every_chain_node_a_mix_point, &fullMixPointGraph)
    ->Arg (512)->Arg (2048)->Arg (8192)->Iterations (1)->Unit (benchmark::kMillisecond);
