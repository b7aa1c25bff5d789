/*
 * Builds a SynthProcessor for tests and feeds it blocks, on the calling thread or from a second
 * one. ProcessorRig's constructor creates the processor, routes it, compiles the graph plan and
 * prepares it, in that order. Its render overloads end in the one that takes a MidiBuffer, which
 * runs processBlock on the rig's own buffer and appends the result to the caller's vectors.
 * BackgroundAudio makes the same call in a loop on its own thread and buffer, so a test can work
 * on the processor meanwhile; it keeps only a reference, so the processor must outlive it.
 */
#pragma once

// A blank processor with oscillator 0 routed to "master-out", prepared and driven block by block
// the way a host drives it.

#include "engine/SynthProcessor.h"
#include "support/TestEnvironment.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <cmath>
#include <memory>
#include <thread>
#include <vector>

namespace lumivarex::test
{
struct ProcessorRig
{
    // renderSeconds counts blocks from these two, so a test that prepares the processor again at
    // another rate must store that rate here too.
    double rate = 48000.0;
    int block = 512;
    std::unique_ptr<SynthProcessor> processor;
    juce::AudioBuffer<float> buffer;

    explicit ProcessorRig (double sampleRate = 48000.0, int blockSize = 512, bool routeOsc0 = true)
        : rate (sampleRate), block (blockSize)
    {
        {
            ScopedEnvironment blank ("LUMIVAREX_BLANK_INIT", "1");
            processor = std::make_unique<SynthProcessor>();
        }
        if (routeOsc0)
            edge ("osc-0", "master-out");
        // edge() does not compile the plan itself, so the edge goes in first; an edge added later
        // needs its own compile.
        processor->model().compileGraphPlan();
        processor->prepareToPlay (rate, block);
        buffer.setSize (2, block);
    }

    SynthProcessor& operator*() const { return *processor; }
    SynthProcessor* operator->() const { return processor.get(); }

    void edge (const juce::String& from, const juce::String& to)
    {
        GraphEdge e;
        e.fromId = from;
        e.toId = to;
        processor->model().graphModel.addEdge (e);
    }

    void setParameter (const char* id, float plainValue)
    {
        auto* p = processor->parameters.getParameter (id);
        // The host-facing setter takes 0 to 1, hence the conversion from plain units.
        p->setValueNotifyingHost (p->convertTo0to1 (plainValue));
    }

    /** One host block of `length` samples (default: the prepared size); appends both channels. */
    void render (juce::MidiBuffer& midi, std::vector<float>* left = nullptr, std::vector<float>* right = nullptr, int length = -1)
    {
        const int n = length < 0 ? block : length;
        // A negative length means the prepared size, while 0 gives an empty block. The last
        // argument lets JUCE reuse the storage when the new length fits.
        if (buffer.getNumSamples() != n)
            buffer.setSize (2, n, false, false, true);
        // The buffer still holds the previous output, which the processor would otherwise get as
        // its input.
        buffer.clear();
        processor->processBlock (buffer, midi);
        if (left != nullptr)
            left->insert (left->end(), buffer.getReadPointer (0), buffer.getReadPointer (0) + n);
        if (right != nullptr)
            right->insert (right->end(), buffer.getReadPointer (1), buffer.getReadPointer (1) + n);
    }

    void render (std::vector<float>* left = nullptr)
    {
        juce::MidiBuffer none;
        render (none, left);
    }

    void render (const juce::MidiMessage& m, std::vector<float>* left = nullptr)
    {
        juce::MidiBuffer midi;
        midi.addEvent (m, 0);
        render (midi, left);
    }

    /** Whole blocks covering at least `seconds`. */
    std::vector<float> renderSeconds (double seconds)
    {
        std::vector<float> out;
        // Rounded up: one second at 48000 Hz and 512 samples is 93.75, so 94 blocks.
        const int blocks = (int) std::ceil (seconds * rate / block);
        for (int i = 0; i < blocks; ++i)
            render (&out);
        return out;
    }

    int activeVoices() const
    {
        int n = 0;
        for (int i = 0; i < VoiceManager::numVoices; ++i)
            n += processor->engine().voiceManager.getVoice (i)->isActive() ? 1 : 0;
        return n;
    }

    static double noteFrequency (double note) { return 440.0 * std::pow (2.0, (note - 69.0) / 12.0); }

    /** Peak of the default patch's held sine: osc level 0.7 × sine 0.81649655 × note gain
        (velocity 1 × amp level 0.8) × amp level 0.8 × sustain 0.7 × master volume 0.8. */
    static double defaultSustainAmplitude() { return 0.7 * 0.81649655 * 0.8 * 0.8 * 0.7 * 0.8; }
};

/** A host's audio thread: renders blocks with a new note each, from construction until stop(),
    counting the blocks and those with a non-finite sample. */
class BackgroundAudio
{
public:
    BackgroundAudio (SynthProcessor& processor, int blockSize)
        : thread ([this, &processor, blockSize]
          {
              juce::AudioBuffer<float> buffer (2, blockSize);
              int note = 48;
              while (! stopping.load())
              {
                  juce::MidiBuffer midi;
                  midi.addEvent (juce::MidiMessage::noteOn (1, note, 0.9f), 0);
                  // Notes climb from 48 to 72 and start over; no note-off is sent.
                  note = note >= 72 ? 48 : note + 1;
                  buffer.clear();
                  processor.processBlock (buffer, midi);
                  bool finite = true;
                  for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
                      for (int i = 0; i < buffer.getNumSamples(); ++i)
                          finite = finite && std::isfinite (buffer.getSample (ch, i));
                  if (! finite)
                      badBlocks.fetch_add (1);
                  blocks.fetch_add (1);
              }
          })
    {
    }

    // Destroying a std::thread that is still joinable would terminate the program.
    ~BackgroundAudio() { stop(); }

    void stop()
    {
        // The loop reads the flag between blocks, so the current block is finished first. After
        // the join both counters are final, and a second call does nothing.
        stopping.store (true);
        if (thread.joinable())
            thread.join();
    }

    std::atomic<int> blocks { 0 };
    std::atomic<int> badBlocks { 0 };

private:
    std::atomic<bool> stopping { false };
    // Declared last because the thread starts during its own initialisation and uses the atomics
    // above at once.
    std::thread thread;
};
} // namespace lumivarex::test
