// The engine's real-time factor on the patches of the speed goals, each next to the reference
// loop's on the same work (same voices, oscillators and filters; 48 kHz, 512-sample blocks, notes
// held, one thread), measured one after the other in the same run. The synthesiser is driven
// in-process through SynthProcessor::processBlock, as a host drives it, on the widest instruction
// set the processor has and on the plain x86-64 path, and through the built VST3 bundle loaded by
// JUCE's VST3 hosting. An instance with no notes is measured on its own (real-time factor only).

#include "BenchEnvironment.h"
#include "RealtimeRatio.h"

#include "dsp/blocks/SimdDispatch.h"
#include "engine/SynthProcessor.h"
#include "graph/NodeFactories.h"
#include "model/ChainEditing.h"

#ifdef LUMIVAREX_VST3_BUNDLE
#include "support/Vst3Host.h"
#endif

#include <algorithm>
#include <cstdlib>
#include <memory>

using namespace lumivarex;

namespace
{
constexpr double sampleRate = 48000.0;
constexpr int blockSize = 512;
constexpr double measureSeconds = 2.0;
constexpr int rounds = 3;

struct Patch
{
    int voices;
    int oscillators;
    int filterNodesPerOscillator;   // classic "Filter" low-passes in each oscillator's chain
    bool saw;                       // false: the default sine
};

void setParameter (SynthProcessor& p, const juce::String& id, float plainValue)
{
    auto* parameter = p.parameters.getParameter (id);
    parameter->setValueNotifyingHost (parameter->convertTo0to1 (plainValue));
}

void addEdge (SynthProcessor& p, const juce::String& from, const juce::String& to)
{
    GraphEdge e;
    e.fromId = from;
    e.toId = to;
    p.model().graphModel.addEdge (e);
}

std::unique_ptr<SynthProcessor> buildPatch (const Patch& patch)
{
    bench::prepareProcessorEnvironment();
    auto processor = std::make_unique<SynthProcessor>();
    auto& p = *processor;
    for (int o = 0; o < patch.oscillators; ++o)
    {
        const juce::String prefix = "osc_" + juce::String (o + 1) + "_";
        setParameter (p, prefix + "level", 0.5f);
        if (patch.saw)
            setParameter (p, prefix + "shapeTab", 3.0f);   // the blend path that starts at the saw

        juce::String previous = makeOscNodeId (o);
        if (patch.filterNodesPerOscillator > 0)
        {
            auto& chain = getChainForEdit (p.model(), o);
            chain.setNodeCount (patch.filterNodesPerOscillator);
            for (int n = 0; n < patch.filterNodesPerOscillator; ++n)
            {
                chain.nodes[n] = makeFilterNode ({ 2000.0f });   // low-pass at 2 kHz, as the reference's
                addEdge (p, previous, makeChainNodeId (o, n));
                previous = makeChainNodeId (o, n);
            }
            commitChainEdit (p.model(), o, chain);
        }
        addEdge (p, previous, masterOutNodeId);
    }
    setParameter (p, "env_1_release", 8.0f);
    p.model().compileGraphPlan();
    p.prepareToPlay (sampleRate, blockSize);
    return processor;
}

// Plays the patch's held notes on `processor` and reports its factor next to the reference loop's.
void measureHeldNotes (benchmark::State& state, juce::AudioProcessor& processor, const Patch& patch)
{
    juce::AudioBuffer<float> buffer (2, blockSize);
    juce::MidiBuffer notes, none;
    for (int v = 0; v < patch.voices; ++v)
        notes.addEvent (juce::MidiMessage::noteOn (1, 30 + v, (juce::uint8) 100), 0);
    processor.processBlock (buffer, notes);
    for (int b = 0; b < 40; ++b)   // past the attack, every voice in its sustain
        processor.processBlock (buffer, none);

    for (auto _ : state)
    {
        // The machines are shared: each side's best of a few alternating rounds.
        const auto start = std::chrono::steady_clock::now();
        bench::RealtimeFactor synth, reference;
        for (int round = 0; round < rounds; ++round)
        {
            synth.keepBest (bench::measureRealtimeFactor (measureSeconds, sampleRate, blockSize,
                                                          [&] { processor.processBlock (buffer, none); }));
            benchmark::DoNotOptimize (buffer.getReadPointer (0)[0]);
            reference.keepBest (bench::runReferenceLoop (patch.voices, patch.oscillators,
                                                         patch.filterNodesPerOscillator, measureSeconds));
        }
        bench::reportRatio (state, synth, reference,
                            std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count());
    }
}
void patchRealtime (benchmark::State& state, Patch patch)
{
    auto processor = buildPatch (patch);
    measureHeldNotes (state, *processor, patch);
}

// An instance with no notes, as a host runs it between takes: the default graph, and either no
// master effects or a Reverb - K and a Duzorirarove - G in the master rack, long after their last
// input. Reports the real-time factor (audio seconds per second), the best of a few rounds.
void silentInstanceRealtime (benchmark::State& state, bool masterReverbs)
{
    bench::prepareProcessorEnvironment();
    auto processor = std::make_unique<SynthProcessor>();
    auto& p = *processor;
    addEdge (p, makeOscNodeId (0), masterOutNodeId);
    if (masterReverbs)
    {
        auto& rack = getChainForEdit (p.model(), masterRackChainIndex);
        rack.setNodeCount (2);
        rack.nodes[0] = makeReverbKNode();
        rack.nodes[1] = makeModulatedFdnReverbGNode();
        commitChainEdit (p.model(), masterRackChainIndex, rack);
    }
    p.model().compileGraphPlan();
    p.prepareToPlay (sampleRate, blockSize);

    juce::AudioBuffer<float> buffer (2, blockSize);
    juce::MidiBuffer none;
    for (int b = 0; b < (int) (5.0 * sampleRate / blockSize); ++b)   // past every tail
        p.processBlock (buffer, none);

    for (auto _ : state)
    {
        const auto start = std::chrono::steady_clock::now();
        bench::RealtimeFactor best;
        for (int round = 0; round < rounds; ++round)
            best.keepBest (bench::measureRealtimeFactor (10.0 * measureSeconds, sampleRate, blockSize,
                                                         [&] { p.processBlock (buffer, none); }));
        benchmark::DoNotOptimize (buffer.getReadPointer (0)[0]);
        state.SetIterationTime (std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count());
        state.counters["x_realtime"] = best.wall;
        state.counters["x_realtime_cpu"] = best.cpu;
    }
}

// The same on the plain x86-64 path, as on a processor without AVX.
void patchRealtimePlainX86 (benchmark::State& state, Patch patch)
{
    const simd::ScopedLimit plain (simd::Level::baseline);
    patchRealtime (state, patch);
}

#ifdef LUMIVAREX_VST3_BUNDLE
// The same patch built in-process, handed to the bundle as a host's saved state.
void patchRealtimeThroughVst3 (benchmark::State& state, Patch patch)
{
    juce::MemoryBlock pluginState;
    buildPatch (patch)->getStateInformation (pluginState);
    const auto hosted = test::asHostedState (pluginState);

    test::Vst3Host host;
    // Another build's bundle (to compare two versions in one run) may be named in the environment.
    const char* otherBundle = std::getenv ("LUMIVAREX_BENCH_VST3_BUNDLE");
    auto instance = host.load (otherBundle != nullptr ? otherBundle : LUMIVAREX_VST3_BUNDLE, sampleRate, blockSize);
    if (instance == nullptr)
    {
        state.SkipWithError (host.error.toRawUTF8());
        return;
    }
    instance->setStateInformation (hosted.getData(), (int) hosted.getSize());
    instance->prepareToPlay (sampleRate, blockSize);
    measureHeldNotes (state, *instance, patch);
    instance->releaseResources();
}
#endif
} // namespace

BENCHMARK_CAPTURE (patchRealtime, default_sine_60_voices, Patch { 60, 1, 0, false })
    ->Iterations (1)->UseManualTime()->Unit (benchmark::kSecond);
BENCHMARK_CAPTURE (patchRealtime, osc8_60_voices, Patch { 60, 8, 0, true })
    ->Iterations (1)->UseManualTime()->Unit (benchmark::kSecond);
BENCHMARK_CAPTURE (patchRealtime, osc8_16_voices, Patch { 16, 8, 0, true })
    ->Iterations (1)->UseManualTime()->Unit (benchmark::kSecond);
BENCHMARK_CAPTURE (patchRealtime, osc2_filter4_60_voices, Patch { 60, 2, 4, true })
    ->Iterations (1)->UseManualTime()->Unit (benchmark::kSecond);
BENCHMARK_CAPTURE (patchRealtimePlainX86, default_sine_60_voices, Patch { 60, 1, 0, false })
    ->Iterations (1)->UseManualTime()->Unit (benchmark::kSecond);
BENCHMARK_CAPTURE (patchRealtimePlainX86, osc8_60_voices, Patch { 60, 8, 0, true })
    ->Iterations (1)->UseManualTime()->Unit (benchmark::kSecond);
BENCHMARK_CAPTURE (patchRealtimePlainX86, osc2_filter4_60_voices, Patch { 60, 2, 4, true })
    ->Iterations (1)->UseManualTime()->Unit (benchmark::kSecond);
BENCHMARK_CAPTURE (silentInstanceRealtime, no_master_effects, false)
    ->Iterations (1)->UseManualTime()->Unit (benchmark::kSecond);
BENCHMARK_CAPTURE (silentInstanceRealtime, reverb_k_and_duzorirarove_g, true)
    ->Iterations (1)->UseManualTime()->Unit (benchmark::kSecond);
#ifdef LUMIVAREX_VST3_BUNDLE
BENCHMARK_CAPTURE (patchRealtimeThroughVst3, default_sine_60_voices, Patch { 60, 1, 0, false })
    ->Iterations (1)->UseManualTime()->Unit (benchmark::kSecond);
BENCHMARK_CAPTURE (patchRealtimeThroughVst3, osc8_60_voices, Patch { 60, 8, 0, true })
    ->Iterations (1)->UseManualTime()->Unit (benchmark::kSecond);
BENCHMARK_CAPTURE (patchRealtimeThroughVst3, osc2_filter4_60_voices, Patch { 60, 2, 4, true })
    ->Iterations (1)->UseManualTime()->Unit (benchmark::kSecond);
#endif
