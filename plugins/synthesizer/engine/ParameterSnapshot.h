#pragma once

#include "engine/SynthVoice.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <atomic>

namespace lumivarex
{
/** The host parameters the voices and the block read, bound once to the parameter tree's atomic
    values so that a block reads them without looking anything up by id. */
class ParameterSnapshotSource : private juce::AudioProcessorValueTreeState::Listener
{
public:
    ParameterSnapshotSource() = default;
    ~ParameterSnapshotSource() override;

    /** Message thread, once after the parameter tree is built. Unknown ids read as defaults. */
    void bind (juce::AudioProcessorValueTreeState& parameters);

    /** Moves on after every change of a value read() takes, on whichever thread made it (the
        host's changes arrive on the audio thread before its block): while it stands still, a
        read gives what the last one gave, but for the oscillators' switches. */
    uint32_t changeCount() const noexcept { return changes.load (std::memory_order_acquire); }   // audio thread

    /** Fills the voice snapshot from the current plain values; a switched-off oscillator gets
        level 0 while its parameter keeps its value. */
    void read (VoiceParameterSnapshot& snapshot,
               const std::array<std::atomic<bool>, numOscillators>& oscEnabled) const noexcept;   // audio thread

    /** "master_volume" as it is now. */
    float masterVolume() const noexcept;   // audio thread

    /** Stepped values round to the nearest integer, halves to even. */
    static int32_t roundStepped (float value) noexcept;

private:
    void parameterChanged (const juce::String&, float) override { changes.fetch_add (1, std::memory_order_release); }
    void unbind();

    juce::AudioProcessorValueTreeState* tree = nullptr;
    juce::StringArray listenedIds;
    std::atomic<uint32_t> changes { 0 };

    struct OscValues
    {
        const std::atomic<float>* level = nullptr;
        const std::atomic<float>* pitch = nullptr;
        const std::atomic<float>* fine = nullptr;
        const std::atomic<float>* unison = nullptr;
        const std::atomic<float>* shapeTab = nullptr;
        const std::atomic<float>* shapePos = nullptr;
        const std::atomic<float>* phaseRand = nullptr;
        const std::atomic<float>* warpMode[2] {};
        const std::atomic<float>* warpAmount[2] {};
        const std::atomic<float>* warpVar[2] {};
        const std::atomic<float>* warpSpread[2] {};
        const std::atomic<float>* warpFmScaling[2] {};
        const std::atomic<float>* crossRange = nullptr;
    };

    const std::atomic<float>* ampLevel = nullptr;
    const std::atomic<float>* ampPan = nullptr;
    const std::atomic<float>* attack = nullptr;
    const std::atomic<float>* decay = nullptr;
    const std::atomic<float>* sustain = nullptr;
    const std::atomic<float>* release = nullptr;
    const std::atomic<float>* cutoff = nullptr;
    const std::atomic<float>* resonance = nullptr;
    const std::atomic<float>* volume = nullptr;
    std::array<OscValues, numOscillators> osc {};
};
} // namespace lumivarex
