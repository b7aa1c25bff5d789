#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

namespace lumivarex
{
class DrumKitBank;

/** What the master-rate renderer plays a Drums node through: the sample layer's drum voices,
    reached through this interface so the audio side does not depend on the sample banks. */
class DrumKitRenderer
{
public:
    // Kick, Snare, Snare Rim, Hi-Hat, Crash, Ride, Toms, Tom Rim: one output port each.
    static constexpr int numPieces = 8;

    /** Clears the 8 piece buffers over the block, then plays the kit of `kitSlot` into them. */
    virtual void render (const DrumKitBank& bank, int kitSlot, const juce::MidiBuffer& midi,
                         juce::AudioBuffer<float>* pieceBuffers, const float* pieceLevelsDb,
                         int numSamples) noexcept = 0;   // audio thread

protected:
    ~DrumKitRenderer() = default;
};
} // namespace lumivarex
