#pragma once

#include "dsp/NodeProcessor.h"
#include "dsp/StepGrid.h"
#include "dsp/creative/TimeStretcher.h"
#include "graph/NodeRecord.h"
#include "samples/SampleInstrumentBank.h"
#include "samples/SampleTriggerQueue.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>
#include <atomic>
#include <memory>
#include <vector>

namespace lumivarex
{
struct InstrumentNoteEvent
{
    int32_t instrument = 0;
    int32_t note = -1;   // -1: a preview at the sample's own pitch
    int32_t velocity = 1;
    bool preview = false;
};

struct ActiveInstrumentVoice
{
    int32_t instrument = -1;
    int32_t note = -1;
    float positionMs = 0.0f;
};

// One note of a sample instrument: the region of its sample fed through a time-stretcher that
// shifts the pitch and keeps the length.
struct SampleInstrumentVoice
{
    bool active = false;
    bool preview = false;
    int32_t instrument = -1;
    int32_t note = -1;
    float velocityGain = 1.0f;
    float levelGain = 1.0f;
    int32_t noteMode = SampleInstrumentSettings::classicMode;
    double readPosition = 0.0;    // the next buffer sample the stretcher takes
    double startPosition = 0.0;   // in buffer samples
    double step = 1.0;            // buffer samples per output sample
    double inputStep = 1.0;       // buffer samples per stretcher input sample (below 1: read slower, a lower pitch)
    double inputCarry = 0.0;      // the part of a stretcher input sample owed to the next block
    int32_t division = 1;         // the stretcher runs at the engine's rate / division (see lowestResolvedHz)
    int64_t clock = 0;            // with a division: output samples given, and stretcher samples made
    int64_t stretched = 0;
    int32_t remaining = 0;        // output samples left in the region
    float fadeInSamples = 0.0f;
    float fadeOutSamples = 0.0f;  // the release, and the fade before the region's end
    double age = 0.0;             // output samples rendered since the start
    int32_t channel = -1;         // the note-on's MIDI channel, 0..15; -1 for a preview
    bool held = true;
    bool sustained = false;       // its key is up and its channel's sustain pedal holds it
    bool releasing = false;
    double releaseCount = 0.0;
    SharedSampleBuffer buffer;
    TimeStretcher stretcher;
    std::vector<float> inLeft, inRight, outLeft, outRight;   // sized when the voice set is made
    // With a division: the stretcher's output, its last `slowHistory` samples of the block before first.
    static constexpr int slowHistory = 4;
    std::vector<float> slowLeft, slowRight;
    float positionMs = 0.0f;

    void clearNote() noexcept;
};

// Plays the 16 instruments of the sample instrument bank: 16 voices each, every voice pitched by
// its own time-stretcher, each instrument through the chain of nodes that follows its node. Added
// into the output after the sample racks and before the preview.
//
// A sample decoded at another rate than the engine's (an instrument restored before the host's rate
// was known) is read at the ratio of the rates and transposed by it, so it keeps its pitch and
// length.
//
// Stretchers are large, so only instruments that are claimed and hold a sample get voices; the
// message thread makes and drops them (syncVoices) and hands them over under a spin lock that the
// audio thread only tries once per block. The audio thread never allocates or frees.
class SampleInstrumentEngine
{
public:
    static constexpr int numInstruments = SampleInstrumentBank::numSlots;
    static constexpr int voicesPerInstrument = 16;
    static constexpr int silentBlocksToSleep = 600;
    static constexpr float silencePeak = 5.0e-5f;
    static constexpr int maxQueuedNotes = 64;
    static constexpr int maxStep = 4;   // the largest ratio of a sample's rate to the engine's that is followed
    // Notes below the original pitch read the sample slower, which sets their pitch exactly, and
    // the stretcher shortens that back to the note's length; down to this factor (four octaves),
    // below which the stretcher's frequency map moves the rest.
    static constexpr int maxSlowdown = 16;
    // The stretcher's window holds too few periods of partials that lie closer than this to keep
    // them apart once it changes the slowed or quickened sample's length (a 27.5 Hz note two
    // octaves down had its second partial 30 cents flat; 55 Hz down 7 semitones, 40 cents). A
    // shifted note whose fundamental lies lower runs its stretcher at a half, quarter, ... of the
    // rate, up to this pitch, so the window spans proportionally more time; its input is read
    // through the low-pass at the lower rate's limit where it reads the sample faster than its own
    // rate, and the output is interpolated back to the rate. Notes at or above it, and notes at
    // the root, take the plain path.
    static constexpr double lowestResolvedHz = 70.0;
    // Notes of an instrument whose sample is cleared fade out over this long, then its voices go.
    static constexpr double clearFadeSeconds = 0.005;
    // The stretcher's first frames of a note it moves up overshoot for a millisecond or two (up to
    // 5.8 dB three octaves up, from a sample at full level at its start): such a note fades in over
    // at least this long, whatever shorter fade-in its instrument has.
    static constexpr double raisedNoteFadeInSeconds = 0.002;

    SampleInstrumentEngine();
    ~SampleInstrumentEngine();

    // A positive rate and block size are stored; every voice set and chain is remade for them.
    // The host's preparation thread, never while a block renders.
    void prepare (double sampleRate, int blockSize);

    // The per-instrument MIDI source masks (bit c - 1: MIDI channel c); null takes every note.
    void setSourceMasks (const uint32_t* instrumentMasks) noexcept { sourceMasks = instrumentMasks; }

    // Bit i: instrument slot i belongs to an enabled Sample Instrument node that reaches the output.
    void setRoutedInstrumentMask (uint64_t mask) noexcept { routedInstrumentMask.store (mask, std::memory_order_release); }

    // Gives voices to the claimed instruments that hold a sample and takes them from the others.
    // Message thread, a state restore or the sample loader (one at a time); waits at most one
    // block for the audio thread.
    void syncVoices (const SampleInstrumentBank& bank);

    // The nodes an instrument runs after its voices. Message thread.
    void setChain (int instrument, const std::vector<NodeRecord>& records);

    // A preview note at the sample's own pitch at the next block; velocity limited to 1..127.
    void queueNote (int instrument, int velocity);   // message thread

    // The instruments' chains step on `grid` (the voices' grid, standing where the block begins,
    // which the whole block lies within); without one, on a grid of the engine's own.
    void render (const SampleInstrumentBank& bank, const juce::MidiBuffer& midi, juce::AudioBuffer<float>& output,
                 const StepGrid* grid = nullptr) noexcept;   // audio thread

    // Every voice silent. Any thread but the audio thread; waits at most one block for it.
    void resetVoices() noexcept;

    // Instrument by instrument, voice by voice. Values of two consecutive blocks may mix.
    std::vector<ActiveInstrumentVoice> getActiveVoices() const;   // message thread

    double getSampleRate() const noexcept { return sampleRate; }
    int getBlockSize() const noexcept { return blockSize; }
    bool hasVoices (int instrument) const noexcept;
    // Heap bytes of the voice sets (stretchers and their arrays).
    size_t voiceMemoryBytes() const;
    int getSilentBlocks (int instrument) const noexcept;   // audio thread's value
    const SampleInstrumentVoice* getVoice (int instrument, int voice) const noexcept;   // audio thread

private:
    struct VoiceSet
    {
        std::array<SampleInstrumentVoice, voicesPerInstrument> voices;
    };

    struct InstrumentChain
    {
        std::vector<NodeRecord> records;
        std::vector<std::unique_ptr<NodeProcessor>> processors;
        juce::AudioBuffer<float> work;
        int silentBlocks = 0;
        uint64_t begunStep = 0;   // the grid step its nodes last began
    };

    struct ReportedVoice
    {
        std::atomic<bool> active { false };
        std::atomic<int32_t> note { -1 };
        std::atomic<float> positionMs { 0.0f };
    };

    std::unique_ptr<VoiceSet> makeVoiceSet() const;
    void prepareChain (InstrumentChain& chain);

    void startNote (const SampleInstrumentBank& bank, int instrument, int note, int velocity, bool preview,
                    int channel = -1) noexcept;   // audio thread
    SampleInstrumentVoice* findVoice (int instrument) noexcept;                                                       // audio thread
    void renderVoice (SampleInstrumentVoice& voice, juce::AudioBuffer<float>& target, int numSamples) noexcept;        // audio thread
    void fadeOutAll (VoiceSet& set) noexcept;   // audio thread
    // The stretcher's next `count` input samples, read from the voice's position at its pace.
    void readInput (SampleInstrumentVoice& voice, int count) noexcept;   // audio thread
    // The voice's next `count` output samples at the engine's rate into outLeft and outRight.
    void stretchInto (SampleInstrumentVoice& voice, int count) noexcept;        // audio thread
    void stretchDivided (SampleInstrumentVoice& voice, int count) noexcept;     // audio thread
    void processChain (InstrumentChain& chain, juce::AudioBuffer<float>& output, int numSamples, const StepGrid& grid) noexcept;   // audio thread
    void renderOn (const SampleInstrumentBank& bank, const juce::MidiBuffer& midi, juce::AudioBuffer<float>& output,
                   const StepGrid& grid) noexcept;   // audio thread
    StepGrid ownGrid { StepGrid::Spacing::voices };
    void handleMidi (const SampleInstrumentBank& bank, const juce::MidiBuffer& midi, uint64_t routed, uint32_t used) noexcept;   // audio thread
    // A key let go or the pedal raised on a channel, as the synth's voices take them (CC 64).
    void releaseKey (int note, uint32_t used) noexcept;               // audio thread
    void raisePedal (int channel, uint32_t used) noexcept;            // audio thread
    void report() noexcept;                                                                                             // audio thread

    double sampleRate = 44100.0;
    int blockSize = 512;
    std::atomic<uint64_t> routedInstrumentMask { 0 };
    const uint32_t* sourceMasks = nullptr;

    juce::SpinLock voiceLock;   // guards voiceSets; the audio thread only tries it
    juce::CriticalSection syncLock;   // one syncVoices or prepare at a time
    std::array<std::unique_ptr<VoiceSet>, numInstruments> voiceSets;

    juce::SpinLock chainLock;   // guards chains; the audio thread only tries it
    std::array<InstrumentChain, numInstruments> chains;

    SampleTriggerQueue<InstrumentNoteEvent, maxQueuedNotes> notes;
    SampleTriggerQueue<InstrumentNoteEvent, maxQueuedNotes>::Batch takenNotes;   // audio thread; made once, not every block
    std::array<std::array<ReportedVoice, voicesPerInstrument>, numInstruments> reported;
    // audio thread only: whether the last report showed a voice of the instrument active. Other
    // threads only ever report voices inactive, so without one there is nothing to store again.
    std::array<bool, numInstruments> reportedAnyActive {};
    // Set by syncVoices for an instrument that lost its sample while notes sound; the audio thread
    // fades them out, and a later syncVoices drops the voices once they are silent.
    std::array<std::atomic<bool>, numInstruments> fadeOutRequested {};
    // audio thread only: the sustain pedal of each MIDI channel, down at 64 and above.
    std::array<bool, 16> pedalDown {};
};
} // namespace lumivarex
