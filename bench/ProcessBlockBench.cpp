#include <benchmark/benchmark.h>

#include "engine/SynthProcessor.h"

#include <juce_events/juce_events.h>

#include <cstdlib>
#include <memory>

using namespace lumivarex;

namespace
{
constexpr double sampleRate = 48000.0;
constexpr int blockSize = 512;
constexpr double renderSeconds = 10.0;

void setParameter (SynthProcessor& p, const juce::String& id, float plainValue)
{
    auto* parameter = p.parameters.getParameter (id);
    parameter->setValueNotifyingHost (parameter->convertTo0to1 (plainValue));
}

// The whole processBlock for 10 s at 48 kHz with `voiceCount` held notes; oscillators
// 0..oscCount-1 routed to the master output as saws at the given unison. Reports the real-time
// factor (audio seconds per second of processing). voiceCount 0 measures the fixed per-block cost
// (parameter snapshot, chain and plan hand-over, meters, master chain, scope).
void processBlockRealtime (benchmark::State& state, int voiceCount, int oscCount, int unison)
{
    static juce::ScopedJuceInitialiser_GUI juceInit;
    ::setenv ("LUMIVAREX_BLANK_INIT", "1", 1);
    auto processor = std::make_unique<SynthProcessor>();
    for (int o = 0; o < oscCount; ++o)
    {
        GraphEdge e;
        e.fromId = "osc-" + juce::String (o);
        e.toId = "master-out";
        processor->model().graphModel.addEdge (e);
        const juce::String prefix = "osc_" + juce::String (o + 1) + "_";
        setParameter (*processor, prefix + "level", 0.5f);
        setParameter (*processor, prefix + "shapeTab", 3.0f);   // the path that starts at the saw
        setParameter (*processor, prefix + "unison", (float) unison);
    }
    setParameter (*processor, "env_1_release", 8.0f);
    processor->model().compileGraphPlan();
    processor->prepareToPlay (sampleRate, blockSize);

    juce::AudioBuffer<float> buffer (2, blockSize);
    juce::MidiBuffer notes, offs, none;
    for (int v = 0; v < voiceCount; ++v)
    {
        notes.addEvent (juce::MidiMessage::noteOn (1 + v % 16, 36 + v, (juce::uint8) 100), 0);
        offs.addEvent (juce::MidiMessage::noteOff (1 + v % 16, 36 + v), 0);
    }

    const int blocks = (int) (renderSeconds * sampleRate / blockSize);
    for (auto _ : state)
    {
        state.PauseTiming();
        processor->engine().voiceManager.turnOffAllVoices (false);
        buffer.clear();
        processor->processBlock (buffer, notes);
        state.ResumeTiming();
        for (int b = 1; b < blocks; ++b)
            processor->processBlock (buffer, none);
        benchmark::DoNotOptimize (buffer.getReadPointer (0)[0]);
        state.PauseTiming();
        processor->processBlock (buffer, offs);
        state.ResumeTiming();
    }
    state.counters["realtime_x"] = benchmark::Counter (renderSeconds * static_cast<double> (state.iterations()),
                                                       benchmark::Counter::kIsRate);
}
// One change of a parameter as a host's automation makes it on the audio thread: the normalised
// value set, then the parameter's listeners told (the parameter tree's, the undo history's, the
// MIDI learn's). A skewed range (Filter 1 Cutoff) and a linear one (Master Volume).
void hostParameterChange (benchmark::State& state, const char* id)
{
    static juce::ScopedJuceInitialiser_GUI juceInit;
    ::setenv ("LUMIVAREX_BLANK_INIT", "1", 1);
    auto processor = std::make_unique<SynthProcessor>();
    auto* parameter = processor->parameters.getParameter (id);
    int step = 0;
    for (auto _ : state)
    {
        const float value = 0.2f + 0.6f * (float) (++step % 1009) / 1009.0f;
        parameter->setValue (value);
        parameter->sendValueChangedMessageToListeners (value);
        benchmark::DoNotOptimize (processor->parameters.getRawParameterValue (id)->load());
    }
}
} // namespace

BENCHMARK_CAPTURE (hostParameterChange, skewed_cutoff, "flt_1_cutoff")->Unit (benchmark::kNanosecond);
BENCHMARK_CAPTURE (hostParameterChange, linear_volume, "master_volume")->Unit (benchmark::kNanosecond);
BENCHMARK_CAPTURE (processBlockRealtime, no_voices, 0, 1, 1)->Unit (benchmark::kMillisecond);
BENCHMARK_CAPTURE (processBlockRealtime, saw_1_voice, 1, 1, 1)->Unit (benchmark::kMillisecond);
BENCHMARK_CAPTURE (processBlockRealtime, saw_16_voices, 16, 1, 1)->Unit (benchmark::kMillisecond);
BENCHMARK_CAPTURE (processBlockRealtime, saw_64_voices, 64, 1, 1)->Unit (benchmark::kMillisecond);
BENCHMARK_CAPTURE (processBlockRealtime, osc8_unison8_1_voice, 1, 8, 8)->Unit (benchmark::kMillisecond);
BENCHMARK_CAPTURE (processBlockRealtime, osc8_unison8_16_voices, 16, 8, 8)->Unit (benchmark::kMillisecond);
BENCHMARK_CAPTURE (processBlockRealtime, osc8_unison8_64_voices, 64, 8, 8)->Unit (benchmark::kMillisecond);
