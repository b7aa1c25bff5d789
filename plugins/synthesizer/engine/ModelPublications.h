#pragma once

#include "dsp/StepGrid.h"
#include "engine/ModulationMatrix.h"
#include "graph/ChainPublication.h"
#include "graph/OscillatorGraphData.h"
#include "graph/Published.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>
#include <atomic>
#include <cstdint>

namespace lumivarex
{
class DrumKitBank;
class DrumKitRenderer;
class PluginPool;
class PluginRouting;

/** What the block plays of the sample layer (the sample racks, the sample instruments, the
    browser's preview), reached through this interface so the audio side does not depend on the
    sample banks. */
class SampleBlockRenderer
{
public:
    /** A note was played: the preview stops. */
    virtual void stopPreview() noexcept = 0;   // any thread
    /** Adds the racks, then the instruments, then the preview to the block; the instruments'
        chains step on the voices' grid, which stands where the block begins and holds it whole. */
    virtual void render (const juce::MidiBuffer& midi, juce::AudioBuffer<float>& buffer, const StepGrid& grid) noexcept = 0;   // audio thread

protected:
    ~SampleBlockRenderer() = default;
};

/** What the editing side hands the audio side, by reference: the engine reads the editable state
    only through these publications and the objects they feed, never the model itself. */
struct ModelPublications
{
    // The chains, the plan set and the master rack, taken as one frame per block.
    ChainPublication& publication;
    // Oscillator modulations and custom shapes, with the revisions that say something changed.
    OscillatorGraphData& oscData;
    const std::array<std::atomic<bool>, numOscillators>& oscEnabled;
    Published<ModMatrixList>& modMatrixFeed;
    // The harmony nodes' MIDI source masks of the last MIDI routing compile.
    Published<std::array<std::array<int32_t, maxChainNodes>, numOscillators>>& chainNodeMidiMasks;
    PluginRouting& pluginRouting;
    PluginPool& pluginPool;
    DrumKitBank& drumKits;
    DrumKitRenderer& drumEngine;
    SampleBlockRenderer& samples;
};
} // namespace lumivarex
