#pragma once

// The settings and decoded audio of the sample-playing nodes: a drum kit, a sample rack and a
// sample instrument. Each record lives on the heap in a slot of its bank and has a spin lock that
// guards its settings and buffer pointers; the audio thread takes it only for the short copies
// below, never for decoding, allocation or file work.

#include "graph/NodeUuid.h"
#include "samples/SampleMemoryBudget.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>

namespace lumivarex
{
// A decoded sample (1 or 2 channels) at its bank's rate, never modified once shared. A voice keeps
// its own reference while it plays, so replacing a slot's sample never pulls audio from under it.
// The bank that made the buffer holds a reference too and releases it on the message thread, so
// the audio thread never frees sample memory.
using SharedSampleBuffer = std::shared_ptr<const juce::AudioBuffer<float>>;

// One allocation for the counts and the buffer object; the budget charge, when given, is held
// until the buffer goes.
SharedSampleBuffer makeSharedSampleBuffer (juce::AudioBuffer<float>&& decoded);
SharedSampleBuffer makeSharedSampleBuffer (juce::AudioBuffer<float>&& decoded, SampleMemoryBudget::Charge&& charge);

// The length in ms of a buffer at the bank's rate; 0 when the rate is not positive.
double sampleLengthMs (int numSamples, double sampleRate) noexcept;

// What a voice needs of one sample slot, copied under the record's lock.
struct SamplePlayback
{
    SharedSampleBuffer buffer;
    double bufferRate = 0.0;
    float startMs = 0.0f;
    float endMs = -1.0f;
    float volumeDb = 0.0f;
    float fadeInMs = 0.0f;
    float fadeOutMs = 0.0f;
};

// The part of a buffer of numSamples samples that a voice plays, in samples at `rate`: from
// startMs (not before the buffer's start) to endMs when that is above 0, else to the buffer's end,
// and never shorter than one sample.
struct PlayRegion
{
    double start = 0.0;
    double end = 0.0;
};

PlayRegion playRegionOf (float startMs, float endMs, int numSamples, double rate) noexcept;

// The ranges a sample setting is kept in, wherever it comes from (a state, a preset, the page):
// times from 0 to the longest a voice can count in whole samples at any rate, volumes as the
// page's control sets them, notes as MIDI numbers. A value that is not finite takes `fallback`.
constexpr float longestSampleTimeMs = 2.0e6f;
constexpr float lowestSampleVolumeDb = -60.0f;
constexpr float highestSampleVolumeDb = 12.0f;

float limitSampleTimeMs (float ms, float fallback) noexcept;
// An end of 0 or less plays to the buffer's end; so does one that is not finite.
float limitSampleEndMs (float ms) noexcept;
float limitSampleVolumeDb (float db, float fallback) noexcept;

// The channel-mode controllers every sample engine obeys: All Sound Off silences what sounds on the
// channel within stopFadeSeconds; All Notes Off releases its notes, one-shots too, over their own
// fade-out (racks and drums over at least stopFadeSeconds, so nothing clicks).
constexpr int sustainPedalController = 64;
constexpr int allSoundOffController = 120;
constexpr int allNotesOffController = 123;
constexpr double stopFadeSeconds = 0.005;

// Buffer samples per output sample for a buffer decoded at bufferRate played at outputRate: 1 when
// the rates match or either is unknown.
double playbackStep (double bufferRate, double outputRate) noexcept;

//==============================================================================
struct DrumPiece
{
    static constexpr int numSampleSlots = 3;   // Hi-Hat: closed, open, pedal
    static constexpr int maxNotes = 6;

    std::array<juce::String, numSampleSlots> filePath;
    std::array<juce::String, numSampleSlots> displayName;
    std::array<float, numSampleSlots> startMs { 0.0f, 0.0f, 0.0f };
    std::array<float, numSampleSlots> endMs { -1.0f, -1.0f, -1.0f };
    std::array<float, numSampleSlots> fadeInMs { 0.0f, 0.0f, 0.0f };
    std::array<float, numSampleSlots> fadeOutMs { 0.0f, 0.0f, 0.0f };
    std::array<int32_t, maxNotes> notes { -1, -1, -1, -1, -1, -1 };
    std::array<int32_t, maxNotes> noteSlots { 0, 0, 0, 0, 0, 0 };
    int32_t noteCount = 0;
    int32_t footCc = 4;
    bool muted = false;
    bool soloed = false;
    bool sendToMix = true;

    // Keeps the mappings whose sample slot is not `sampleSlot`, in order, then appends `note` for
    // it when there is room (a note below 0 appends nothing). Entries behind the count are cleared.
    void remapSampleSlot (int sampleSlot, int note) noexcept;
};

struct DrumNoteMappings
{
    std::array<int32_t, DrumPiece::maxNotes> notes {};
    std::array<int32_t, DrumPiece::maxNotes> sampleSlots {};
    int32_t count = 0;
};

class DrumKit
{
public:
    static constexpr int numPieces = 8;   // Kick, Snare, Snare Rim, Hi-Hat, Crash, Ride, Toms, Tom Rim
    static constexpr int hiHatPiece = 3;

    NodeUuid uuid = NodeUuid::generate();
    std::array<DrumPiece, numPieces> pieces;
    std::array<std::array<SharedSampleBuffer, DrumPiece::numSampleSlots>, numPieces> slotAudio;
    std::array<std::array<double, DrumPiece::numSampleSlots>, numPieces> lengthMs {};
    // The bank's rate when each buffer was decoded: a kit restored before the host's rate was
    // known still plays at its own pitch.
    std::array<std::array<double, DrumPiece::numSampleSlots>, numPieces> bufferRate {};
    std::atomic<float> mixVolumeDb { 0.0f };
    std::atomic<int32_t> noteLearnPiece { -1 };
    std::atomic<int32_t> noteLearnSlot { 0 };
    std::atomic<int32_t> ccLearnPiece { -1 };
    juce::SpinLock lock;

    // The reads of the drum voices, each under the kit's lock. Out-of-range indices give empty
    // results.
    SamplePlayback copySlotForVoice (int piece, int sampleSlot) const noexcept;            // audio thread
    DrumNoteMappings copyNoteMappings (int piece) const noexcept;                          // audio thread
    void copyPieceFlags (std::array<bool, numPieces>& muted, std::array<bool, numPieces>& soloed,
                         int32_t& hiHatFootCc) const noexcept;                              // audio thread
    // The learned foot controller of a piece 0..7, limited to 0..127.
    void storeLearnedFootCc (int piece, int controller) noexcept;                          // audio thread
    // A learned note: the sample slot of the piece ends with exactly this note.
    void storeLearnedNote (int piece, int sampleSlot, int note) noexcept;                  // audio thread

    // The gain of each piece in the kit's mix: the mix volume for a piece sent to the mix, 0 for
    // one that is not.
    std::array<float, numPieces> copyMixGains() const noexcept;                            // audio thread
};

//==============================================================================
struct SampleRackCell
{
    juce::String filePath;
    juce::String displayName;
    int32_t midiNote = -1;
    float startMs = 0.0f;
    float endMs = -1.0f;
    float volumeDb = 0.0f;
    float fadeInMs = 0.0f;
    float fadeOutMs = 0.0f;

    // Nothing worth saving: no file, no note, untouched times, level and fades.
    bool isEmpty() const noexcept;
};

class SampleRack
{
public:
    static constexpr int numCells = 16;

    NodeUuid uuid = NodeUuid::generate();
    std::array<SampleRackCell, numCells> cells;
    std::array<SharedSampleBuffer, numCells> cellAudio;
    std::array<double, numCells> bufferRate {};
    std::array<double, numCells> lengthMs {};
    std::atomic<int32_t> learningCell { -1 };
    juce::SpinLock lock;

    SamplePlayback copyCellForVoice (int cell) const noexcept;   // audio thread
    int32_t cellNote (int cell) const noexcept;                 // audio thread; -1 outside
    void setCellNote (int cell, int note) noexcept;             // audio thread (note learn)
};

//==============================================================================
struct SampleInstrumentSettings
{
    static constexpr int classicMode = 0;
    static constexpr int oneShotMode = 1;

    juce::String filePath;
    juce::String displayName;
    float startMs = 0.0f;
    float endMs = -1.0f;
    float volumeDb = 0.0f;
    float fadeInMs = 1.0f;
    float fadeOutMs = 10.0f;
    int32_t originalPitch = 60;
    int32_t noteMode = classicMode;
};

struct InstrumentPlayback
{
    SamplePlayback sample;
    int32_t originalPitch = 60;
    int32_t noteMode = SampleInstrumentSettings::classicMode;
};

class SampleInstrument
{
public:
    NodeUuid uuid = NodeUuid::generate();
    SampleInstrumentSettings settings;
    SharedSampleBuffer sampleAudio;
    double bufferRate = 0.0;
    double lengthMs = 0.0;
    juce::SpinLock lock;

    InstrumentPlayback copyForVoice() const noexcept;   // audio thread
};
} // namespace lumivarex
