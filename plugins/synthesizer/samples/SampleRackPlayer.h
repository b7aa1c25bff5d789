#pragma once

#include "samples/SampleRackBank.h"
#include "samples/SampleTriggerQueue.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>
#include <atomic>
#include <vector>

namespace lumivarex
{
struct SampleRackTriggerEvent
{
    int32_t rack = 0;
    int32_t cell = 0;
    int32_t velocity = 1;
    bool preview = true;
};

// One sounding cell: it plays its region once with a linear fade-in and fade-out; note-offs do
// not stop it.
struct SampleRackVoice
{
    bool active = false;
    bool preview = false;            // an audition: plays even when its rack is not routed
    int32_t rack = -1;
    int32_t cell = -1;
    double position = 0.0;           // in buffer samples
    double start = 0.0;
    double end = 0.0;
    double step = 1.0;               // buffer samples per output sample
    float velocityGain = 1.0f;
    float levelGain = 1.0f;
    float attackLength = 0.0f;
    float releaseLength = 0.0f;
    double elapsed = 0.0;
    bool releasing = false;
    SharedSampleBuffer buffer;       // the cell's audio as it was when the voice started
    float playheadMs = 0.0f;
};

struct SampleRackPlayhead
{
    int32_t rack = -1;
    int32_t cell = -1;
    float positionMs = 0.0f;
};

// Plays the cells of the sample racks on 16 voices, added into the plug-in's output after the
// master effect chain. A cell sounds when a note-on with its trigger note reaches a routed rack
// whose MIDI source mask takes the note's channel, or when the editor auditions it. Note-ons act
// at the start of their block. An armed rack learns its cell's note from the next note-on. A cell
// decoded at another rate than the player's (a rack restored before the host's rate was known) is
// read at the ratio of the rates, so it keeps its pitch and length.
class SampleRackPlayer
{
public:
    static constexpr int numVoices = 16;
    static constexpr int maxQueuedTriggers = 64;

    // A positive rate becomes the player's; every voice is silenced. The host's preparation
    // thread, never while a block renders.
    void prepare (double sampleRate, int blockSize);

    // The 32 per-rack-slot MIDI source masks the audio thread reads (bit c - 1: MIDI channel c);
    // null takes every note. Set with the preparation.
    void setSourceMasks (const uint32_t* rackMasks) noexcept { sourceMasks = rackMasks; }

    // Bit s: rack slot s belongs to an enabled Sample Rack node that reaches the master output.
    void setRoutedRackMask (uint64_t mask) noexcept { routedRackMask.store (mask, std::memory_order_release); }
    uint64_t getRoutedRackMask() const noexcept { return routedRackMask.load (std::memory_order_acquire); }

    // An audition of a cell at the next block with a stereo output; the velocity is limited to
    // 1..127. The newest 64 wait.
    void queueTrigger (int rack, int cell, int velocity);   // message thread

    void process (const SampleRackBank& bank, const juce::MidiBuffer& midi, juce::AudioBuffer<float>& output) noexcept;   // audio thread

    // One entry per sounding voice, in voice order. Values of two consecutive blocks may mix.
    std::vector<SampleRackPlayhead> getPlayheads() const;   // message thread

    double getSampleRate() const noexcept { return sampleRate; }
    int getNumQueuedTriggers() const noexcept { return triggers.size(); }
    const SampleRackVoice& getVoice (int index) const noexcept { return voices[(size_t) index]; }   // audio thread

private:
    using TriggerQueue = SampleTriggerQueue<SampleRackTriggerEvent, maxQueuedTriggers>;

    struct ReportedVoice
    {
        std::atomic<bool> active { false };
        std::atomic<int32_t> rack { -1 };
        std::atomic<int32_t> cell { -1 };
        std::atomic<float> playheadMs { 0.0f };
    };

    // All Sound Off (fast) or All Notes Off (over each cell's fade-out) for the routed racks that
    // take the channel.
    void stopVoices (uint64_t routed, int channelBits, bool soundOff) noexcept;   // audio thread
    SampleRackVoice* startVoice (const SampleRackBank& bank, int rack, int cell, int velocity) noexcept;   // audio thread
    SampleRackVoice* findVoice() noexcept;                                                              // audio thread
    void renderVoice (SampleRackVoice& voice, juce::AudioBuffer<float>& output) noexcept;                // audio thread
    bool takesChannel (int rack, int channelBits) const noexcept;                                       // audio thread

    double sampleRate = 44100.0;
    bool prepared = false;
    std::array<SampleRackVoice, numVoices> voices;
    std::array<ReportedVoice, numVoices> reported;
    // audio thread only (and prepare): the voice was inactive at its last report, and an inactive
    // voice changes nothing until a note starts it, so its report stands as it is.
    std::array<bool, numVoices> reportedAtRest {};
    TriggerQueue triggers;
    TriggerQueue::Batch takenTriggers;   // audio thread; made once, not every block
    std::atomic<uint64_t> routedRackMask { 0 };
    const uint32_t* sourceMasks = nullptr;
};
} // namespace lumivarex
