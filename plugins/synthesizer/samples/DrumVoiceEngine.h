#pragma once

#include "engine/DrumKitRenderer.h"
#include "samples/DrumKitBank.h"
#include "samples/SampleTriggerQueue.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>
#include <atomic>

namespace lumivarex
{
struct DrumTriggerEvent
{
    int32_t kit = 0;
    int32_t piece = 0;
    int32_t sampleSlot = 0;
    int32_t velocity = 1;
};

// One sounding drum sample. Drum voices are one-shots: they end at the end of their region, at the
// end of a choke or when stolen, never at a note-off.
struct DrumVoice
{
    bool active = false;
    int32_t kit = -1;
    int32_t piece = -1;
    int32_t sampleSlot = 0;
    bool openHiHat = false;
    double position = 0.0;           // in buffer samples
    double end = 0.0;
    double step = 1.0;               // buffer samples per output sample
    double elapsed = 0.0;            // samples rendered; the voice's age when one is stolen
    float gain = 1.0f;               // velocity gain
    float fadeInSamples = 0.0f;
    float fadeOutSamples = 0.0f;
    float chokeRemaining = -1.0f;    // below 0: not choked
    float chokeLength = 1.0f;
    SharedSampleBuffer buffer;
};

// Plays the drum kits: one pool of 48 voices for all 16 kit slots. The master-rate renderer calls
// render once per block for each enabled Drums node with a kit; each call handles that node's kit:
// its queued auditions, note learn, the hi-hat foot controller, the note mappings, and its voices
// mixed into one buffer per piece. A sample decoded at the engine's rate plays one buffer sample
// per output sample; one decoded at another rate (a kit restored before the host's rate was
// known) is read at the ratio of the rates, so it keeps its pitch and length.
class DrumVoiceEngine final : public DrumKitRenderer
{
public:
    static_assert (DrumKit::numPieces == DrumKitRenderer::numPieces);
    static constexpr int numVoices = 48;
    static constexpr int numKits = DrumKitBank::numSlots;
    static constexpr int triggersPerKit = 16;
    static constexpr int pedalClosedFrom = 64;   // pedal values from here on close the hi-hat
    static constexpr float chokeSeconds = 0.008f;

    // Stores a positive rate and block size, silences every voice and closes every hi-hat pedal.
    // The host's preparation thread, never while a block renders.
    void prepare (double sampleRate, int blockSize);

    // Clears the 8 piece buffers over the block, then plays the kit of `kitSlot` into them: buffer
    // p gets piece p at 10^(dB/20) of its level (silent at -120 dB and below; full level when
    // `pieceLevelsDb` is null). Every MIDI message acts at the block's start, on every channel.
    void render (const DrumKitBank& bank, int kitSlot, const juce::MidiBuffer& midi, juce::AudioBuffer<float>* pieceBuffers,
                 const float* pieceLevelsDb, int numSamples) noexcept override;   // audio thread

    // An audition of one sample slot, started at the next render of its kit. Each kit keeps its
    // newest 16; those of a kit that never renders wait there, bounded.
    void queueTrigger (int kitSlot, int piece, int sampleSlot, int velocity);   // message thread

    // The voices of kits no longer in the bank stop: no render of theirs comes to end them, and the
    // audio they hold waits for them. Once a block, whatever nodes render.
    void stopVoicesOfFreedKits (const DrumKitBank& bank) noexcept;   // audio thread

    // Every voice silent and every pedal closed before the next sound; any thread (a state
    // restore). The audio thread carries it out at the start of its next render.
    void resetVoices() noexcept;

    bool isPrepared() const noexcept { return prepared; }
    double getSampleRate() const noexcept { return sampleRate; }
    int getBlockSize() const noexcept { return blockSize; }
    int getNumQueuedTriggers (int kitSlot) const noexcept;
    const DrumVoice& getVoice (int index) const noexcept { return voices[(size_t) index]; }   // audio thread
    int getPedal (int kitSlot) const noexcept;                                                  // audio thread

private:
    using TriggerQueue = SampleTriggerQueue<DrumTriggerEvent, triggersPerKit>;

    void resetNow() noexcept;                                                                     // audio thread
    void handleMidi (DrumKit& kit, int kitSlot, const juce::MidiBuffer& midi, int32_t footCc) noexcept;   // audio thread
    // All Sound Off (fast) or All Notes Off (over each sample's fade-out) for the kit's voices.
    void stopKit (int kitSlot, bool soundOff) noexcept;   // audio thread
    void playNote (const DrumKit& kit, int kitSlot, int note, int velocity) noexcept;                     // audio thread
    void startVoice (const DrumKit& kit, int kitSlot, int piece, int sampleSlot, int velocity) noexcept;  // audio thread
    DrumVoice* findVoice() noexcept;                                                              // audio thread
    void chokeOpenHiHat (int kitSlot) noexcept;                                                   // audio thread
    void renderVoice (DrumVoice& voice, juce::AudioBuffer<float>& out, float level, bool silent, int numSamples) noexcept;   // audio thread

    double sampleRate = 44100.0;
    int blockSize = 512;
    bool prepared = false;
    std::array<DrumVoice, numVoices> voices;
    std::array<int32_t, numKits> pedal {};
    std::array<TriggerQueue, numKits> triggers;
    std::atomic<bool> resetRequested { false };
};
} // namespace lumivarex
