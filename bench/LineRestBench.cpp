// How long a host's thread is held, and what the instance then holds resident, when a project
// with one line-heavy node in oscillator 0's chain (its engine in each of the 64 voices) is opened
// as hosts open it, with no note played: the state restored while inactive ("restoreMs"), the
// instance activated ("activateMs"), switched off and on ("offOnMs") and moved to another rate
// and back ("rateChangeMs"); medians. "residentMB" is what the instance holds beyond the inactive
// blank one after all of it (read after malloc_trim); "referenceSeconds" the audio the reference
// loop (8 voices x 1 oscillator) renders in the activation's time on the same machine.

#include "BenchEnvironment.h"
#include "RealtimeRatio.h"

#include "engine/SynthProcessor.h"
#include "graph/NodeType.h"
#include "model/ChainEditing.h"
#include "model/DefaultEffectNode.h"
#include "platform/SystemPages.h"

#include <benchmark/benchmark.h>

#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <vector>

using namespace lumivarex;

namespace
{
constexpr int blockSize = 512;

juce::MemoryBlock chainState (int type)
{
    auto p = std::make_unique<SynthProcessor>();
    NodeRecord node;
    makeDefaultEffectNode (type, node);
    auto& chain = getChainForEdit (p->model(), 0);
    chain.setNodeCount (1);
    chain.nodes[0] = node;
    chain.nodes[0].useMixPoint = false;
    for (const auto& [from, to] : { std::pair { makeOscNodeId (0), makeChainNodeId (0, 0) },
                                    std::pair { makeChainNodeId (0, 0), juce::String (masterOutNodeId) } })
    {
        GraphEdge e;
        e.fromId = from;
        e.toId = to;
        p->model().graphModel.addEdge (e);
    }
    p->model().compileGraphPlan();
    juce::MemoryBlock state;
    p->getStateInformation (state);
    return state;
}

double millisecondsOf (const std::function<void()>& work)
{
    const auto start = std::chrono::steady_clock::now();
    work();
    return 1000.0 * std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
}

double median (std::vector<double> v)
{
    std::sort (v.begin(), v.end());
    return v.empty() ? 0.0 : v[v.size() / 2];
}

double residentNow()
{
    malloc_trim (0);
    return (double) platform::residentBytes();
}

void lineNodeAtRest (benchmark::State& state, int type, double rate)
{
    bench::prepareProcessorEnvironment();
    const auto project = chainState (type);
    std::vector<double> restore, activate, offOn, rateChange;
    double resident = 0.0;
    for (auto _ : state)
    {
        auto p = std::make_unique<SynthProcessor>();
        p->prepareToPlay (rate, blockSize);
        p->releaseResources();
        const double base = residentNow();
        restore.push_back (millisecondsOf ([&] { p->setStateInformation (project.getData(), (int) project.getSize()); }));
        activate.push_back (millisecondsOf ([&] { p->prepareToPlay (rate, blockSize); }));
        offOn.push_back (millisecondsOf ([&] { p->releaseResources(); p->prepareToPlay (rate, blockSize); }));
        rateChange.push_back (millisecondsOf ([&] {
            p->releaseResources();
            p->prepareToPlay (rate == 48000.0 ? 96000.0 : 48000.0, blockSize);
            p->releaseResources();
            p->prepareToPlay (rate, blockSize);
        }));
        resident = residentNow() - base;
        state.SetIterationTime ((restore.back() + activate.back() + offOn.back() + rateChange.back()) / 1000.0);
    }
    const auto reference = bench::runReferenceLoop (8, 1, 0, 1.0);
    state.counters["restoreMs"] = median (restore);
    state.counters["activateMs"] = median (activate);
    state.counters["offOnMs"] = median (offOn);
    state.counters["rateChangeMs"] = median (rateChange);
    state.counters["residentMB"] = resident / 1.0e6;
    state.counters["referenceSeconds"] = median (activate) / 1000.0 * reference.cpu;
}
} // namespace

BENCHMARK_CAPTURE (lineNodeAtRest, DelayK_48k, NodeType::DelayK, 48000.0)->Iterations (5)->UseManualTime()->Unit (benchmark::kMillisecond);
BENCHMARK_CAPTURE (lineNodeAtRest, DelayK_192k, NodeType::DelayK, 192000.0)->Iterations (5)->UseManualTime()->Unit (benchmark::kMillisecond);
BENCHMARK_CAPTURE (lineNodeAtRest, Reverb_48k, NodeType::Reverb, 48000.0)->Iterations (5)->UseManualTime()->Unit (benchmark::kMillisecond);
BENCHMARK_CAPTURE (lineNodeAtRest, Reverb_192k, NodeType::Reverb, 192000.0)->Iterations (5)->UseManualTime()->Unit (benchmark::kMillisecond);
BENCHMARK_CAPTURE (lineNodeAtRest, HumanHarmony_48k, NodeType::HumanHarmony, 48000.0)->Iterations (5)->UseManualTime()->Unit (benchmark::kMillisecond);
BENCHMARK_CAPTURE (lineNodeAtRest, HumanHarmony_192k, NodeType::HumanHarmony, 192000.0)->Iterations (5)->UseManualTime()->Unit (benchmark::kMillisecond);
