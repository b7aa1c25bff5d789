// The sample instrument engine: the cost of one sounding voice per output sample (a stretcher pass
// per block, pitched and at the sample's own pitch), the voice memory of one loaded instrument, and
// the heap a whole prepared plug-in instance holds with no instrument and with one loaded.

#include "engine/SynthProcessor.h"
#include "model/ChainEditing.h"
#include "samples/SampleInstrumentEngine.h"

#include <benchmark/benchmark.h>
#include <juce_events/juce_events.h>

#include <cmath>
#include <cstdlib>
#include <malloc.h>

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

// state.range (0) voices held on one instrument; range (1) 1: an octave up, 0: the sample's pitch,
// 2: a 55 Hz root 7 semitones down and up from there (fundamentals under 55 Hz, a divided stretcher).
void BM_SampleInstrumentVoices (benchmark::State& state)
{
    const int voices = (int) state.range (0);
    const int mode = (int) state.range (1);
    const auto file = writeSine (juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("lumivarex-bench-instrument.wav"));

    SampleInstrumentBank bank;
    bank.setSampleRate (rate);
    SampleInstrumentEngine engine;
    engine.prepare (rate, block);
    const int slot = bank.claimSlot (NodeUuid::generate());
    bank.loadSample (slot, file);
    SampleInstrumentSettings settings = bank.getInstrument (slot)->settings;
    settings.originalPitch = mode == 1 ? 48 : mode == 2 ? 33 : 60;
    settings.noteMode = SampleInstrumentSettings::classicMode;
    bank.setSettings (slot, settings);
    engine.syncVoices (bank);
    engine.setRoutedInstrumentMask (uint64_t { 1 } << slot);

    juce::AudioBuffer<float> output (2, block);
    juce::MidiBuffer notes;
    for (int v = 0; v < voices; ++v)
        notes.addEvent (juce::MidiMessage::noteOn (1, mode == 2 ? 26 + v % 8 : 60 + v, (juce::uint8) 100), 0);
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
BENCHMARK (BM_SampleInstrumentVoices)->Args ({ 1, 1 })->Args ({ 16, 1 })->Args ({ 16, 0 })->Args ({ 1, 2 })->Args ({ 8, 2 })->Unit (benchmark::kMicrosecond);

// Heap bytes in use, large blocks (mapped of their own) included.
size_t heapInUse()
{
    const auto info = mallinfo2();
    return info.uordblks + info.hblkhd;
}

// The heap bytes in use after a blank instance is constructed and prepared at 48 kHz, 512 samples,
// with state.range (0) loaded sample instruments (a 10 s sine each).
void BM_InstanceHeapWithInstruments (benchmark::State& state)
{
    static juce::ScopedJuceInitialiser_GUI juceInit;
    ::setenv ("LUMIVAREX_BLANK_INIT", "1", 1);
    const auto file = writeSine (juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("lumivarex-bench-instance.wav"));
    double megabytes = 0.0;
    for (auto _ : state)
    {
        const auto before = heapInUse();
        {
            auto processor = std::make_unique<SynthProcessor>();
            processor->prepareToPlay (rate, block);
            for (int i = 0; i < (int) state.range (0); ++i)
            {
                const int slot = processor->model().sampleInstrumentBank.claimSlot (NodeUuid::generate());
                processor->model().sampleInstrumentBank.loadSample (slot, file);
            }
            updateUsedSampleSlots (processor->model());
            megabytes = ((double) heapInUse() - (double) before) / (1024.0 * 1024.0);
        }
    }
    state.counters["instance_heap_MB"] = megabytes;
    file.deleteFile();
}
BENCHMARK (BM_InstanceHeapWithInstruments)->Arg (0)->Arg (1)->Iterations (1)->Unit (benchmark::kMillisecond);
} // namespace
