#pragma once

// A voice manager with a compiled routing plan and shared chains, driven the way the processor
// drives it: parameters and the block context first, then the synthesiser's render call.

#include "dsp/ModShapes.h"
#include "engine/VoiceManager.h"
#include "graph/GraphModel.h"
#include "graph/GraphPlanCompiler.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>
#include <memory>
#include <vector>

namespace lumivarex::test
{
struct VoiceRig
{
    using Chains = std::array<NodeChain, numOscillators>;

    double rate = 48000.0;
    int block = 512;
    std::unique_ptr<VoiceManager> voices = std::make_unique<VoiceManager>();
    std::unique_ptr<Chains> chains = std::make_unique<Chains>();   // ~9.5 MB, off the stack
    std::unique_ptr<GraphPlanSet> planSet = std::make_unique<GraphPlanSet>();
    GraphModel model;
    VoiceParameterSnapshot params;
    juce::AudioBuffer<float> buffer;
    StepGrid grid { StepGrid::Spacing::voices };
    juce::MidiBuffer runMidi;   // the events of a run, when a block takes several

    explicit VoiceRig (double sampleRate = 48000.0, int blockSize = 512) : rate (sampleRate), block (blockSize)
    {
        getShapeMorphTables();
        buffer.setSize (2, block);
    }

    void edge (const juce::String& from, const juce::String& to)
    {
        GraphEdge e;
        e.fromId = from;
        e.toId = to;
        model.addEdge (e);
    }

    NodeRecord& addNode (int osc, int type)
    {
        auto& chain = (*chains)[(size_t) osc];
        const int index = chain.nodeCount;
        chain.setNodeCount (index + 1);
        chain.nodes[index] = NodeRecord();
        chain.nodes[index].type = type;
        return chain.nodes[index];
    }

    /** Compiles the plan, points the context at the chains and prepares every voice. */
    void start()
    {
        compileGraphPlan (model, *chains, *planSet);
        auto& ctx = voices->getBlockContext();
        ctx.planSet = planSet.get();
        for (int o = 0; o < numOscillators; ++o)
            ctx.chains[(size_t) o] = &(*chains)[(size_t) o];
        voices->prepare (rate, block);
        grid.prepare (rate);
        runMidi.ensureSize (4096);
        for (int o = 0; o < numOscillators; ++o)
        {
            voices->prepareChain (o, (*chains)[(size_t) o], rate, block);
            voices->chainChanged (o);
        }
    }

    /** The first n samples of the buffer, as the processor drives the voices: the parameters and
        the matrix taken where each step of the grid begins, in runs within its steps. */
    void run (const juce::MidiBuffer& midi, int n, const ModConnection* matrix = nullptr, int connections = 0)
    {
        auto& ctx = voices->getBlockContext();
        ctx.parameters = &params;
        ctx.modMatrix = matrix;
        ctx.modConnectionCount = connections;
        grid.walk (n, [&] (int offset, int length)
        {
            float* channels[2] { buffer.getWritePointer (0, offset), buffer.getWritePointer (1, offset) };
            juce::AudioBuffer<float> part (channels, 2, length);
            if (length == n)
                return voices->renderRun (part, midi, grid);
            runMidi.clear();
            for (const auto m : midi)
                if (m.samplePosition >= offset && m.samplePosition < offset + length)
                    runMidi.addEvent (m.data, m.numBytes, m.samplePosition - offset);
            voices->renderRun (part, runMidi, grid);
        });
    }

    /** One block; `out` (if given) receives the left channel. */
    void render (const juce::MidiBuffer& midi, std::vector<float>* out = nullptr, std::vector<float>* outRight = nullptr)
    {
        buffer.clear();
        run (midi, block);
        if (out != nullptr)
            out->insert (out->end(), buffer.getReadPointer (0), buffer.getReadPointer (0) + block);
        if (outRight != nullptr)
            outRight->insert (outRight->end(), buffer.getReadPointer (1), buffer.getReadPointer (1) + block);
    }

    void render (std::vector<float>* out = nullptr) { render (juce::MidiBuffer(), out); }

    void renderSeconds (double seconds, std::vector<float>* out = nullptr)
    {
        const int blocks = (int) std::ceil (seconds * rate / block);
        for (int i = 0; i < blocks; ++i)
            render (out);
    }

    static juce::MidiBuffer one (const juce::MidiMessage& m)
    {
        juce::MidiBuffer b;
        b.addEvent (m, 0);
        return b;
    }

    void noteOn (int note, int velocity = 127, int channel = 1) { render (one (juce::MidiMessage::noteOn (channel, note, (juce::uint8) velocity))); }
    void noteOff (int note, int channel = 1) { render (one (juce::MidiMessage::noteOff (channel, note))); }

    int activeCount() const
    {
        int n = 0;
        for (int i = 0; i < VoiceManager::numVoices; ++i)
            n += voices->getVoice (i)->isActive() ? 1 : 0;
        return n;
    }

    /** The active voice playing (channel, note) with its key down or sustained, or null. */
    SynthVoice* voiceFor (int note, int channel = 1) const
    {
        for (int i = 0; i < VoiceManager::numVoices; ++i)
        {
            auto* v = voices->getVoice (i);
            const auto n = v->getCurrentlyPlayingNote();
            if (v->isActive() && n.initialNote == note && n.midiChannel == channel && n.keyState != juce::MPENote::off)
                return v;
        }
        return nullptr;
    }
};
} // namespace lumivarex::test
