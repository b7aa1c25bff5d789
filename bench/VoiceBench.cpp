/*
 * Measures how fast the voice engine renders held saw notes, offline and without a plug-in around
 * it. Each benchmark builds a graph of oscillators wired straight to the output, compiles it into
 * a plan and hands that plan to the voice manager through its block context. Every iteration then
 * restarts the notes off the clock and times the remaining blocks. The cases at the end vary only
 * the note, oscillator and unison counts.
 */
#include <benchmark/benchmark.h>

#include "dsp/ModShapes.h"
#include "engine/VoiceManager.h"
#include "graph/GraphModel.h"
#include "graph/GraphPlanCompiler.h"

#include <array>
#include <memory>

using namespace lumivarex;

namespace
{
constexpr double sampleRate = 48000.0;
constexpr int blockSize = 512;
constexpr double renderSeconds = 10.0;

// Renders 10 s at 48 kHz with `voiceCount` held notes; oscillators 0..oscCount-1 are routed to
// the master output as saws at the given unison. Reports the real-time factor (audio seconds
// per second of processing).
void voices (benchmark::State& state, int voiceCount, int oscCount, int unison)
{
    getShapeMorphTables();
    auto vm = std::make_unique<VoiceManager>();
    auto chains = std::make_unique<std::array<NodeChain, numOscillators>>();
    auto planSet = std::make_unique<GraphPlanSet>();
    GraphModel model;
    for (int o = 0; o < oscCount; ++o)
    {
        GraphEdge e;
        e.fromId = "osc-" + juce::String (o);
        e.toId = "master-out";
        model.addEdge (e);
    }
    compileGraphPlan (model, *chains, *planSet);

    // The context keeps raw pointers, so planSet and chains must stay alive while blocks are
    // rendered.
    auto& ctx = vm->getBlockContext();
    ctx.planSet = planSet.get();
    for (int o = 0; o < numOscillators; ++o)
        ctx.chains[(size_t) o] = &(*chains)[(size_t) o];
    vm->prepare (sampleRate, blockSize);

    VoiceParameterSnapshot params;
    params.release = 60.0f;
    for (int o = 0; o < oscCount; ++o)
    {
        params.osc[o].level = 0.5f;
        params.osc[o].shapeTab = 3;   // the path that starts at the saw
        params.osc[o].shapePos = 0.0f;
        params.osc[o].unison = unison;
    }

    juce::AudioBuffer<float> buffer (2, blockSize);
    juce::MidiBuffer notes, none;
    // Each note gets its own pitch, and channels wrap after 16: v = 17 gives channel 2, note 53.
    // With 64 voices the top note is 99, within MIDI's 127.
    for (int v = 0; v < voiceCount; ++v)
        notes.addEvent (juce::MidiMessage::noteOn (1 + v % 16, 36 + v, (juce::uint8) 100), 0);

    // 480000 / 512 = 937.5, truncated to 937 blocks.
    const int blocks = (int) (renderSeconds * sampleRate / blockSize);
    for (auto _ : state)
    {
        // Block 0 carries the note-ons and is rendered with the clock stopped, so the timed loop
        // starts at 1.
        state.PauseTiming();
        vm->turnOffAllVoices (false);
        buffer.clear();
        vm->applyParameters (params);
        vm->renderNextBlock (buffer, notes, 0, blockSize);
        state.ResumeTiming();
        for (int b = 1; b < blocks; ++b)
        {
            buffer.clear();
            vm->applyParameters (params);
            vm->renderNextBlock (buffer, none, 0, blockSize);
        }
        benchmark::DoNotOptimize (buffer.getReadPointer (0)[0]);
    }
    // kIsRate divides by the measured time, so a value above 1 is faster than real time.
    state.counters["realtime_x"] = benchmark::Counter (renderSeconds * static_cast<double> (state.iterations()),
                                                       benchmark::Counter::kIsRate);
}
} // namespace

BENCHMARK_CAPTURE (voices, saw_1_voice, 1, 1, 1)->Unit (benchmark::kMillisecond);
BENCHMARK_CAPTURE (voices, saw_16_voices, 16, 1, 1)->Unit (benchmark::kMillisecond);
BENCHMARK_CAPTURE (voices, saw_64_voices, 64, 1, 1)->Unit (benchmark::kMillisecond);
BENCHMARK_CAPTURE (voices, osc8_unison8_1_voice, 1, 8, 8)->Unit (benchmark::kMillisecond);
BENCHMARK_CAPTURE (voices, osc8_unison8_16_voices, 16, 8, 8)->Unit (benchmark::kMillisecond);
BENCHMARK_CAPTURE (voices, osc8_unison8_64_voices, 64, 8, 8)->Unit (benchmark::kMillisecond);
