// The engine's real-time factor on the patches of the speed goals, each next to the reference
// loop's on the same work (same voices, oscillators and filters; 48 kHz, 512-sample blocks, notes
// held, one thread), measured one after the other in the same run. The synthesiser is driven
// in-process through SynthProcessor::processBlock, as a host drives it, on the widest instruction
// set the processor has and on the plain x86-64 path, and through the built VST3 bundle loaded by
// JUCE's VST3 hosting (with no notes also called by a bare host of the SDK's interfaces). An
// instance with no notes is measured on its own (real-time factor only), and so is one with a
// delay or reverb of each type in its master rack, a minute after a note (nanoseconds per sample:
// what a tail costs once it is inaudible).

#include "BenchEnvironment.h"
#include "RealtimeRatio.h"

#include "dsp/blocks/SimdDispatch.h"
#include "engine/SynthProcessor.h"
#include "graph/NodeFactories.h"
#include "graph/NodeType.h"
#include "model/ChainEditing.h"
#include "platform/SystemText.h"

#ifdef LUMIVAREX_VST3_BUNDLE
#include "support/RawVst3Host.h"
#include "support/Vst3Host.h"
#endif

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <vector>

using namespace lumivarex;

namespace
{
constexpr double sampleRate = 48000.0;
constexpr int blockSize = 512;
constexpr double measureSeconds = 2.0;
constexpr int rounds = 3;

struct Patch
{
    int voices;                     // 0: no notes, against one plain saw voice of the reference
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

// Times `block` (the patch's held notes, already started) and reports its factor next to the
// reference loop's.
template <typename Block>
void measureBlocks (benchmark::State& state, const Patch& patch, Block&& block)
{
    // An idle block takes microseconds: more audio, so that each round lasts long enough to time.
    const double seconds = patch.voices > 0 ? measureSeconds : 50.0 * measureSeconds;
    for (auto _ : state)
    {
        // The machines are shared: each side's best of a few alternating rounds.
        const auto start = std::chrono::steady_clock::now();
        bench::RealtimeFactor synth, reference;
        for (int round = 0; round < rounds; ++round)
        {
            synth.keepBest (bench::measureRealtimeFactor (seconds, sampleRate, blockSize, block));
            reference.keepBest (bench::runReferenceLoop (std::max (1, patch.voices), patch.oscillators,
                                                         patch.filterNodesPerOscillator, seconds));
        }
        bench::reportRatio (state, synth, reference,
                            std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count());
    }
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

    measureBlocks (state, patch, [&] { processor.processBlock (buffer, none); });
    benchmark::DoNotOptimize (buffer.getReadPointer (0)[0]);
}

void patchRealtime (benchmark::State& state, Patch patch)
{
    auto processor = buildPatch (patch);
    measureHeldNotes (state, *processor, patch);
}

// The held notes while a host automates four parameters before every block (Master Volume, Osc 1
// Level, Filter 1 Cutoff, Amp Level), as automation lanes do: what the parameters' conversions
// and their listeners cost beside the block.
void patchRealtimeAutomated (benchmark::State& state, Patch patch)
{
    auto processor = buildPatch (patch);
    std::vector<juce::AudioProcessorParameter*> lanes;
    for (const char* id : { "master_volume", "osc_1_level", "flt_1_cutoff", "amp_level" })
        lanes.push_back (processor->parameters.getParameter (id));

    juce::AudioBuffer<float> buffer (2, blockSize);
    juce::MidiBuffer notes, none;
    for (int v = 0; v < patch.voices; ++v)
        notes.addEvent (juce::MidiMessage::noteOn (1, 30 + v, (juce::uint8) 100), 0);
    processor->processBlock (buffer, notes);
    for (int b = 0; b < 40; ++b)
        processor->processBlock (buffer, none);

    int step = 0;
    measureBlocks (state, patch, [&]
    {
        ++step;
        for (size_t lane = 0; lane < lanes.size(); ++lane)
            lanes[lane]->setValueNotifyingHost (0.3f + 0.4f * (float) ((step + (int) lane * 17) % 97) / 97.0f);
        processor->processBlock (buffer, none);
    });
    benchmark::DoNotOptimize (buffer.getReadPointer (0)[0]);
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

// A delay or reverb of each type in the master rack, a minute after a note: what an inaudible
// tail costs once it has died away. Reports nanoseconds per sample of the whole instance (wall
// clock and thread CPU time) and the real-time factor, the best of a few rounds; compare with
// no_master_effects.
NodeRecord tailNode (int type)
{
    switch (type)
    {
        case NodeType::Reverb:   return makeReverbNode ({ 0.5f, 2.0f, 1.0f, 20.0f, 0.5f, 0.2f, 2.0f, 1.0f });
        case NodeType::Delay:    return makeDelayNode ({ 300.0f, 0.4f, 0.5f });
        case NodeType::DelayK:   return makeDelayKNode ({ 0.3f, 0.0f, 6.0f, 0.4f, 0.0f, 0.0f, 0.0f, 0.5f });
        case NodeType::ReverbK:  return makeReverbKNode ({ 0.8f, 0.6f, 0.3f, 1.0f, 0.5f, 0.5f });
        case NodeType::TwinDelayG: return makeTwinDelayGNode();
        case NodeType::ZadizadShimmerG: return makeShimmerGNode();
        case NodeType::RovivividG: return makeNoiseTailReverbGNode();
        case NodeType::PsycheDelayG: return makePsycheDelayGNode();
        case NodeType::TapeEchoG: return makeTapeEchoGNode();
        case NodeType::ZadizadGrG: return makeCharacterDelayGNode();
        case NodeType::DuzoriraroveG: return makeModulatedFdnReverbGNode();
        default:
        {
            NodeRecord r;
            r.type = type;
            return r;
        }
    }
}

std::unique_ptr<SynthProcessor> tailPatch (int type)
{
    bench::prepareProcessorEnvironment();
    auto processor = std::make_unique<SynthProcessor>();
    auto& p = *processor;
    addEdge (p, makeOscNodeId (0), masterOutNodeId);
    auto& rack = getChainForEdit (p.model(), masterRackChainIndex);
    rack.setNodeCount (1);
    rack.nodes[0] = tailNode (type);
    commitChainEdit (p.model(), masterRackChainIndex, rack);
    p.model().compileGraphPlan();
    return processor;
}

void measureSilentTail (benchmark::State& state, juce::AudioProcessor& processor)
{
    juce::AudioBuffer<float> buffer (2, blockSize);
    juce::MidiBuffer note, none;
    note.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100), 0);
    note.addEvent (juce::MidiMessage::noteOff (1, 60), blockSize - 1);
    buffer.clear();
    processor.processBlock (buffer, note);
    for (int b = 0; b < (int) (60.0 * sampleRate / blockSize); ++b)   // a minute: every tail below -120 dBFS
    {
        buffer.clear();
        processor.processBlock (buffer, none);
    }

    for (auto _ : state)
    {
        const auto start = std::chrono::steady_clock::now();
        bench::RealtimeFactor best;
        for (int round = 0; round < rounds; ++round)
            best.keepBest (bench::measureRealtimeFactor (measureSeconds, sampleRate, blockSize, [&] {
                buffer.clear();
                processor.processBlock (buffer, none);
            }));
        benchmark::DoNotOptimize (buffer.getReadPointer (0)[0]);
        state.SetIterationTime (std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count());
        state.counters["x_realtime"] = best.wall;
        state.counters["ns_per_sample"] = best.wall > 0.0 ? 1.0e9 / (best.wall * sampleRate) : 0.0;
        state.counters["cpu_ns_per_sample"] = best.cpu > 0.0 ? 1.0e9 / (best.cpu * sampleRate) : 0.0;
    }
}

void silentTail (benchmark::State& state, int type)
{
    auto processor = tailPatch (type);
    processor->prepareToPlay (sampleRate, blockSize);
    measureSilentTail (state, *processor);
}

// The same on the plain x86-64 path, as on a processor without AVX.
void patchRealtimePlainX86 (benchmark::State& state, Patch patch)
{
    const simd::ScopedLimit plain (simd::Level::baseline);
    patchRealtime (state, patch);
}

#ifdef LUMIVAREX_VST3_BUNDLE
// A patch built in-process, handed to the bundle as a host's saved state and measured there.
template <typename Measure>
void measureThroughVst3 (benchmark::State& state, SynthProcessor& built, Measure&& measure)
{
    juce::MemoryBlock pluginState;
    built.getStateInformation (pluginState);
    const auto hosted = test::asHostedState (pluginState);

    test::Vst3Host host;
    // Another build's bundle (to compare two versions in one run) may be named in the environment.
    const char* otherBundle = std::getenv ("LUMIVAREX_BENCH_VST3_BUNDLE");
    auto instance = host.load (otherBundle != nullptr ? platform::textFromSystem (otherBundle) : juce::String (LUMIVAREX_VST3_BUNDLE), sampleRate, blockSize);
    if (instance == nullptr)
    {
        state.SkipWithError (host.error.toRawUTF8());
        return;
    }
    instance->setStateInformation (hosted.getData(), (int) hosted.getSize());
    instance->prepareToPlay (sampleRate, blockSize);
    measure (*instance);
    instance->releaseResources();
}

void patchRealtimeThroughVst3 (benchmark::State& state, Patch patch)
{
    measureThroughVst3 (state, *buildPatch (patch), [&] (juce::AudioProcessor& instance) { measureHeldNotes (state, instance, patch); });
}

void silentTailThroughVst3 (benchmark::State& state, int type)
{
    measureThroughVst3 (state, *tailPatch (type), [&] (juce::AudioProcessor& instance) { measureSilentTail (state, instance); });
}

// The same through the bundle's own VST3 interfaces, called as a host calls them, without JUCE's
// hosting: JUCE's host goes through every parameter of the plug-in each block to find those its
// user moved, which costs more than an idle block of the plug-in itself. This row is what the
// plug-in's side costs in a host that keeps its parameter changes in lists, as the SDK's do.
void patchRealtimeThroughRawVst3 (benchmark::State& state, Patch patch)
{
    using namespace Steinberg;
    juce::MemoryBlock pluginState;
    buildPatch (patch)->getStateInformation (pluginState);

    const char* otherBundle = std::getenv ("LUMIVAREX_BENCH_VST3_BUNDLE");
    test::RawVst3Plugin plugin (juce::File (otherBundle != nullptr ? platform::textFromSystem (otherBundle) : juce::String (LUMIVAREX_VST3_BUNDLE)));
    MemoryStream stream (pluginState.getData(), (TSize) pluginState.getSize());
    if (plugin.error.isEmpty() && plugin.component->setState (&stream) != kResultOk)
        plugin.error = "the component refused the state";
    if (plugin.error.isNotEmpty())
    {
        state.SkipWithError (plugin.error.toRawUTF8());
        return;
    }
    test::RawVst3Processing host (plugin, sampleRate, blockSize);
    if (host.error.isNotEmpty())
    {
        state.SkipWithError (host.error.toRawUTF8());
        return;
    }
    for (int v = 0; v < patch.voices; ++v)
    {
        Vst::Event e {};
        e.type = Vst::Event::kNoteOnEvent;
        e.noteOn = { 0, (int16) (30 + v), 0.0f, 100.0f / 127.0f, 0, -1 };
        host.events.addEvent (e);
    }
    for (int b = 0; b < 41; ++b)   // past the attack, every voice in its sustain
        host.process();

    measureBlocks (state, patch, [&] { host.process(); });
    benchmark::DoNotOptimize (host.output (0)[0]);
}
#endif
} // namespace

BENCHMARK_CAPTURE (patchRealtime, default_sine_60_voices, Patch { 60, 1, 0, false })
    ->Iterations (1)->UseManualTime()->Unit (benchmark::kSecond);
BENCHMARK_CAPTURE (patchRealtime, default_sine_8_voices, Patch { 8, 1, 0, false })
    ->Iterations (1)->UseManualTime()->Unit (benchmark::kSecond);
BENCHMARK_CAPTURE (patchRealtime, no_notes, Patch { 0, 1, 0, false })
    ->Iterations (1)->UseManualTime()->Unit (benchmark::kSecond);
BENCHMARK_CAPTURE (patchRealtimeAutomated, default_sine_8_voices, Patch { 8, 1, 0, false })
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

// Every delay and reverb type, measured in-process and through the bundle.
#define LUMIVAREX_TAIL_TYPES(X) \
    X(reverb, NodeType::Reverb) \
    X(delay, NodeType::Delay) \
    X(delay_k, NodeType::DelayK) \
    X(reverb_k, NodeType::ReverbK) \
    X(twin_delay_g, NodeType::TwinDelayG) \
    X(zadizad_shimmer_g, NodeType::ZadizadShimmerG) \
    X(rovivivid_g, NodeType::RovivividG) \
    X(ruvorir_reverb_g, NodeType::RuvorirReverbG) \
    X(psyche_delay_g, NodeType::PsycheDelayG) \
    X(tape_echo_g, NodeType::TapeEchoG) \
    X(zadizad_gr_g, NodeType::ZadizadGrG) \
    X(duzorirarove_g, NodeType::DuzoriraroveG)
#define LUMIVAREX_SILENT_TAIL(name, type)                                                       \
    BENCHMARK_CAPTURE (silentTail, name, type)->Iterations (1)->UseManualTime()->Unit (benchmark::kSecond);
LUMIVAREX_TAIL_TYPES (LUMIVAREX_SILENT_TAIL)
#undef LUMIVAREX_SILENT_TAIL
#ifdef LUMIVAREX_VST3_BUNDLE
BENCHMARK_CAPTURE (patchRealtimeThroughVst3, default_sine_60_voices, Patch { 60, 1, 0, false })
    ->Iterations (1)->UseManualTime()->Unit (benchmark::kSecond);
BENCHMARK_CAPTURE (patchRealtimeThroughVst3, default_sine_8_voices, Patch { 8, 1, 0, false })
    ->Iterations (1)->UseManualTime()->Unit (benchmark::kSecond);
BENCHMARK_CAPTURE (patchRealtimeThroughVst3, no_notes, Patch { 0, 1, 0, false })
    ->Iterations (1)->UseManualTime()->Unit (benchmark::kSecond);
BENCHMARK_CAPTURE (patchRealtimeThroughRawVst3, no_notes, Patch { 0, 1, 0, false })
    ->Iterations (1)->UseManualTime()->Unit (benchmark::kSecond);
BENCHMARK_CAPTURE (patchRealtimeThroughVst3, osc8_60_voices, Patch { 60, 8, 0, true })
    ->Iterations (1)->UseManualTime()->Unit (benchmark::kSecond);
BENCHMARK_CAPTURE (patchRealtimeThroughVst3, osc2_filter4_60_voices, Patch { 60, 2, 4, true })
    ->Iterations (1)->UseManualTime()->Unit (benchmark::kSecond);
#define LUMIVAREX_SILENT_TAIL_VST3(name, type)                                                  \
    BENCHMARK_CAPTURE (silentTailThroughVst3, name, type)->Iterations (1)->UseManualTime()->Unit (benchmark::kSecond);
LUMIVAREX_TAIL_TYPES (LUMIVAREX_SILENT_TAIL_VST3)
#undef LUMIVAREX_SILENT_TAIL_VST3
#endif
#undef LUMIVAREX_TAIL_TYPES
