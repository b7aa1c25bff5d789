#pragma once

#include "engine/MidiNodeSequencer.h"
#include "graph/MidiNodeRecord.h"
#include "graph/MidiSourceMasks.h"
#include "graph/Published.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>
#include <cstdint>
#include <memory>

namespace lumivarex
{
/** The notes a chord player has started, one entry per sounding input note. */
struct SoundingChordList
{
    static constexpr int maxEntries = 128;
    static constexpr int maxNotes = 9;

    struct Entry
    {
        int16_t sourceNote = -1;
        uint8_t noteCount = 0;
        uint8_t notes[maxNotes] {};
    };

    Entry entries[maxEntries] {};
    int count = 0;

    void clear() noexcept { count = 0; }
};

/** The audio-thread side of the MIDI nodes: once per block it rewrites the block's MIDI, adding
    the notes each running node in the 15 pool slots makes on its own channel (slot k on
    channel k + 2). Everything it needs is allocated at construction. */
class MidiNodeEngine
{
public:
    static constexpr int numSlots = 15;
    static constexpr int maxInputNotes = 2048;
    // Notes all slots together may start in one block; each slot run at most
    // MidiNodeEventList::defaultNoteOnLimit.
    static constexpr int maxNoteOnsPerBlock = 4096;
    // Room the block's MIDI buffer needs for the host's events and every slot's output.
    static constexpr size_t midiBufferBytes = 128 * 1024;

    MidiNodeEngine();

    //==============================================================================
    // Message thread

    /** Stores the rate and block size and forgets every slot's runtime state (no note-offs:
        the voices are reset with it). Audio stopped. */
    void prepare (double sampleRate, int blockSize);

    /** Gives slot `slot` a copy of `record` (the slot is used), or with null frees the slot.
        A slot outside 0..14 is ignored. The audio thread takes it whole at its next block. */
    void setSlotConfig (int slot, const MidiNodeRecord* record);

    /** Copies the compiled MIDI routing; the audio thread takes it whole at its next block. */
    void setRoutingMasks (const MidiSourceMasks& masks);

    //==============================================================================
    // Audio thread

    /** Rewrites `midi` with the nodes' output. `midi`'s storage is swapped with the engine's
        own, so the caller's buffer should keep at least midiBufferBytes reserved. */
    void process (juce::MidiBuffer& midi, int numSamples, double sampleRate, double hostTempo) noexcept;   // audio thread

    /** The routing as of the last process(). */
    const MidiSourceMasks& getRoutingMasks() const noexcept { return masks; }   // audio thread

    /** MIDI source of each channel 1..16 for the notes of the last process(): all host while no
        node runs (channels keep their own numbers then), else channel c is source c - 1. */
    const uint8_t* getChannelSources() const noexcept { return channelSources.data(); }   // audio thread

    /** Whether process() would leave a block without events as it is and change nothing: no
        slot ran in the last one, at this rate and length, and no setting came since. */
    bool isResting (int numSamples, double rate) const noexcept   // audio thread
    {
        return resting && numSamples == blockSize && rate == sampleRate
               && settingsHandedOver.load (std::memory_order_acquire) == settingsTaken;
    }

    /** Whether slot `slot` ran in the last process(). */
    bool isSlotRunning (int slot) const noexcept;   // audio thread

    double getSampleRate() const noexcept { return sampleRate; }
    int getBlockSize() const noexcept { return blockSize; }

    //==============================================================================
    /** The note `degree` scale steps above the root's degree 0, clamped to 0..127. */
    static int scaleDegreeToNote (int scaleId, int root, int degree) noexcept;
    /** The degree of the highest scale note not above `note` (notes between degrees map down). */
    static int noteToScaleDegree (int scaleId, int root, int note) noexcept;

private:
    struct SlotConfig
    {
        bool used = false;
        uint32_t releaseCount = 0;   // moves with every release, so a release is never missed
        MidiNodeRecord record;
    };

    struct SlotRuntime
    {
        MidiNodeSlotState sequencer;
        SoundingChordList chords;
        std::array<bool, 128> sounding {};   // notes this slot has on at its channel
        int soundingCount = 0;
        int channel = 0;                      // channel of those notes
        bool running = false;
        uint8_t engineKind = 0;               // the activeTab it ran with
        NodeUuid nodeId;                      // the node it ran for
        uint32_t releaseCount = 0;            // the config's count it has seen
    };

    double sampleRate = 44100.0;
    int blockSize = 512;

    std::array<std::unique_ptr<Published<SlotConfig>>, numSlots> pendingConfigs;
    std::array<uint32_t, numSlots> releaseCounts {};   // message thread
    Published<MidiSourceMasks> pendingMasks;
    MidiSourceMasks publishedMasks;   // message thread's copy of the last masks handed over
    MidiSourceMasks masks;   // audio thread's copy

    // Counts the settings handed over, so that a resting engine sees one without looking at each slot.
    std::atomic<uint32_t> settingsHandedOver { 0 };
    uint32_t settingsTaken = 0;
    bool resting = false;

    std::array<SlotRuntime, numSlots> runtime;
    MidiNodeEventList events;
    std::unique_ptr<MidiNodeInputEvent[]> input;
    int inputCount = 0;
    juce::MidiBuffer output;
    int noteOnsLeft = 0;

    // For each input channel and note, the channel its note-on went out on (0: none), so the
    // note-off follows it even when the channel rule changed in between.
    std::array<std::array<uint8_t, 128>, 16> hostNoteChannel {};
    std::array<uint8_t, 16> channelSources {};

    bool isRouted (int slotIndex) const noexcept;
    void flushSlot (SlotRuntime& slot) noexcept;   // audio thread
    void copyHostEvents (const juce::MidiBuffer& midi, bool toChannelOne) noexcept;   // audio thread
    void runPassThrough() noexcept;   // audio thread
    void runChordPlayer (SlotRuntime& slot, const MidiNodeRecord& record) noexcept;   // audio thread
    void releaseChord (SoundingChordList& list, int position, int note) noexcept;   // audio thread
    void emitSlotEvents (SlotRuntime& slot) noexcept;   // audio thread
};
} // namespace lumivarex
