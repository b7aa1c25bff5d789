#include <benchmark/benchmark.h>

#include "graph/GraphPlanCompiler.h"
#include "graph/Published.h"

#include <cstring>
#include <memory>

using namespace lumivarex;

namespace
{
using Chains = std::array<NodeChain, numOscillators>;

// 8 full chains of 64 nodes in series into master-out, with cross routes between chains,
// oscillator warp edges and a parameter edge per chain: the largest plan (521 steps).
struct FullGraph
{
    GraphModel model;
    std::unique_ptr<Chains> chains = std::make_unique<Chains>();

    FullGraph()
    {
        const auto edge = [this] (const juce::String& from, const juce::String& to, int toParam = -1, const juce::String& handle = {})
        {
            GraphEdge e;
            e.fromId = from;
            e.toId = to;
            e.toParamIdx = toParam;
            e.toHandle = handle;
            model.addEdge (e);
        };

        for (int o = 0; o < numOscillators; ++o)
        {
            (*chains)[static_cast<size_t> (o)].setNodeCount (maxChainNodes);
            edge (makeOscNodeId (o), makeChainNodeId (o, 0));
            for (int n = 1; n < maxChainNodes; ++n)
                edge (makeChainNodeId (o, n - 1), makeChainNodeId (o, n));
            edge (makeChainNodeId (o, maxChainNodes - 1), masterOutNodeId);
            if (o > 0)
            {
                edge (makeChainNodeId (o - 1, 10), makeChainNodeId (o, 20));
                edge (makeOscNodeId (o - 1), makeOscNodeId (o), -1, "warp1-src-in");
            }
            edge (makeChainNodeId (o, 5), makeChainNodeId (o, 30), 2);
        }
    }
};

void BM_CompileFullGraph (benchmark::State& state)
{
    FullGraph graph;
    auto set = std::make_unique<GraphPlanSet>();
    for (auto _ : state)
    {
        compileGraphPlan (graph.model, *graph.chains, *set);
        benchmark::DoNotOptimize (set->plan.stepCount);
    }
    state.counters["steps"] = set->plan.stepCount;
    state.counters["edges"] = static_cast<double> (graph.model.edges.size());
}
BENCHMARK (BM_CompileFullGraph)->Unit (benchmark::kMicrosecond);

// Reader side once per block when nothing was published since the last block.
void BM_PublishedReadUnchanged (benchmark::State& state)
{
    auto published = std::make_unique<Published<GraphPlanSet>>();
    for (auto _ : state)
        benchmark::DoNotOptimize (&published->read());
}
BENCHMARK (BM_PublishedReadUnchanged);

// A new set published before every block: the writer's index swap plus the reader's.
void BM_PublishedReadAfterEdit (benchmark::State& state)
{
    auto published = std::make_unique<Published<GraphPlanSet>>();
    for (auto _ : state)
    {
        published->publish();
        benchmark::DoNotOptimize (&published->read());
    }
}
BENCHMARK (BM_PublishedReadAfterEdit);

// What a block then does with it: take the set and copy it whole into one voice.
void BM_PublishedReadAndCopyIntoVoice (benchmark::State& state)
{
    FullGraph graph;
    auto published = std::make_unique<Published<GraphPlanSet>>();
    compileGraphPlan (graph.model, *graph.chains, published->writeBuffer());
    published->publish();
    auto voiceCopy = std::make_unique<GraphPlanSet>();
    for (auto _ : state)
    {
        std::memcpy (voiceCopy.get(), &published->read(), sizeof (GraphPlanSet));
        benchmark::ClobberMemory();
    }
    state.counters["bytes"] = sizeof (GraphPlanSet);
}
BENCHMARK (BM_PublishedReadAndCopyIntoVoice);
} // namespace
