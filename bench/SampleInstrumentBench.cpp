// The sample instrument engine: the cost of one sounding voice per output sample (a stretcher pass
// per block, pitched and at the sample's own pitch), and the voice memory of one loaded instrument.

#include "samples/SampleInstrumentEngine.h"

#include <benchmark/benchmark.h>

#include <cmath>

namespace
{
using namespace lumivarex;

constexpr double rate = 48000.0;
constexpr int block = 512;

juce::File writeSine (const juce::File& file)
{
    juce::AudioBuffer<float> sine (1, 10 * (int) rate);
    for (int i = 0; i < sine.getNumSamples(); ++i)
        sine.setSample (0, i, (float) (0.5 * std::sin (2.0 * juce::MathConstants<double>::pi * 440.0 * i / rate)));
    file.deleteFile();
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (new juce::FileOutputStream (file), rate, 1, 32, {}, 0));
    writer->writeFromAudioSampleBuffer (sine, 0, sine.getNumSamples());
    return file;
}

// state.range (0) voices held on one instrument; range (1) 1: an octave up, 0: the sample's pitch.
void BM_SampleInstrumentVoices (benchmark::State& state)
{
    const int voices = (int) state.range (0);
    const bool pitched = state.range (1) != 0;
    const auto file = writeSine (juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("lumivarex-bench-instrument.wav"));

    SampleInstrumentBank bank;
    bank.setSampleRate (rate);
    SampleInstrumentEngine engine;
    engine.prepare (rate, block);
    const int slot = bank.claimSlot (NodeUuid::generate());
    bank.loadSample (slot, file);
    SampleInstrumentSettings settings = bank.getInstrument (slot)->settings;
    settings.originalPitch = pitched ? 48 : 60;
    settings.noteMode = SampleInstrumentSettings::classicMode;
    bank.setSettings (slot, settings);
    engine.syncVoices (bank);
    engine.setRoutedInstrumentMask (uint64_t { 1 } << slot);

    juce::AudioBuffer<float> output (2, block);
    juce::MidiBuffer notes;
    for (int v = 0; v < voices; ++v)
        notes.addEvent (juce::MidiMessage::noteOn (1, 60 + v, (juce::uint8) 100), 0);
    const juce::MidiBuffer none;

    int blocks = 0;
    for (auto _ : state)
    {
        // Restart the notes well before the sample ends, so every voice always sounds.
        const bool restart = blocks++ % 400 == 0;
        if (restart)
            engine.resetVoices();
        output.clear();
        engine.render (bank, restart ? notes : none, output);
        benchmark::DoNotOptimize (output.getReadPointer (0));
    }
    state.counters["ns_per_voice_sample"] = benchmark::Counter (static_cast<double> (state.iterations()) * block * voices * 1e-9,
                                                                 benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["voice_memory_MB"] = (double) engine.voiceMemoryBytes() / (1024.0 * 1024.0);
    file.deleteFile();
}
BENCHMARK (BM_SampleInstrumentVoices)->Args ({ 1, 1 })->Args ({ 16, 1 })->Args ({ 16, 0 })->Unit (benchmark::kMicrosecond);
} // namespace
