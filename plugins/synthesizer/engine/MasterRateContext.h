#pragma once

#include "dsp/NodeProcessor.h"
#include "engine/DrumKitRenderer.h"
#include "engine/SynthVoice.h"
#include "graph/GraphPlan.h"
#include "graph/MasterRatePorts.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>
#include <cstdint>
#include <memory>

namespace lumivarex
{
class DrumKitBank;

/** State of the renderer of the routing plan's master-rate steps, run once for all voices on
    each run of a block: the port buffers of the current plan (which the voices sum into and the
    renderer reads and writes), a block of 8 x 64 node processors, the notes held where the step
    of the voices' grid began, and which processors have begun that step. The port buffers belong
    to the plan they were sized for (MasterRatePorts); the audio thread only clears and fills them. */
struct MasterRateContext
{
    static constexpr int numProcessors = numOscillators * maxChainNodes;
    static constexpr int numSteps = GraphPlan::maxSteps;          // 521
    static constexpr int numPorts = GraphPlan::numPorts;          // 9
    static constexpr int maxHeldNotes = 16;
    static constexpr int numMidiSources = 16;

    double sampleRate = 48000.0;
    double tempo = 120.0;                                  // host tempo, set by processBlock each block
    const juce::AudioBuffer<float>* sidechain = nullptr;   // input of "Audio In" nodes
    DrumKitBank* drumKits = nullptr;
    DrumKitRenderer* drumEngine = nullptr;
    const juce::MidiBuffer* midi = nullptr;                // set by processBlock each block
    PluginInputs* pluginInputs = nullptr;                  // input buffers of the hosted plug-ins
    int32_t firstHeldNote = -1;
    bool hasHeldNotes = false;
    int32_t heldNoteList[maxHeldNotes] {};
    int32_t heldNoteCount = 0;
    bool heldBySource[numMidiSources][128] {};             // source s = MIDI channel - 1
    int32_t nodeSourceMasks[numOscillators][maxChainNodes] {};   // bit 0 host, bit s + 1 node slot s

    // The port buffers of the block's plan; set by processBlock each block, null = none.
    MasterRatePorts* ports = nullptr;

    // One heap block, made once at construction: the audio thread never allocates processors.
    std::unique_ptr<NodeProcessor[]> processors { new NodeProcessor[numProcessors] };

    // The voices' step grid where the run begins (set by processBlock each run), and the step each
    // processor last began: one that has not begun the current step takes the rest of it.
    const StepGrid* grid = nullptr;
    std::array<uint64_t, numProcessors> begunStep {};
    /** The processors of oscillator osc's chain begin again for the rest of the step (a chain
        that changed within it). */
    void beginChainAgain (int osc) noexcept
    {
        if (osc >= 0 && osc < numOscillators)
            std::fill_n (begunStep.begin() + osc * maxChainNodes, maxChainNodes, uint64_t { 0 });
    }

    /** A step's port buffer, null when the block's plan has none there. */
    juce::AudioBuffer<float>* input (int step, int port) noexcept { return ports != nullptr ? ports->input (step, port) : nullptr; }
    juce::AudioBuffer<float>* output (int step, int port) noexcept { return ports != nullptr ? ports->output (step, port) : nullptr; }
    NodeProcessor* processorFor (int osc, int node) noexcept
    {
        return processors != nullptr ? &processors[(size_t) (osc * maxChainNodes + node)] : nullptr;
    }
};
} // namespace lumivarex
