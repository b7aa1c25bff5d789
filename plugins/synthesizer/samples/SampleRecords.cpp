/*
 * Turns sample settings into numbers a voice can play, and hands the audio thread short,
 * consistent copies of the drum kit, rack and instrument records. The free functions limit
 * incoming times and volumes, convert a start and end in milliseconds to a sample range, and give
 * the read step between two rates. The record methods check their indices first, then take the
 * record's spin lock for a few plain copies. A buffer pointer is copied together with its rate and
 * times under one lock, so a voice never pairs a new sample with old settings.
 */
#include "samples/SampleRecords.h"

#include <algorithm>
#include <cmath>

namespace lumivarex
{
namespace
{
bool isPiece (int piece) noexcept { return piece >= 0 && piece < DrumKit::numPieces; }
bool isDrumSlot (int slot) noexcept { return slot >= 0 && slot < DrumPiece::numSampleSlots; }
bool isCell (int cell) noexcept { return cell >= 0 && cell < SampleRack::numCells; }
} // namespace

SharedSampleBuffer makeSharedSampleBuffer (juce::AudioBuffer<float>&& decoded)
{
    return std::make_shared<const juce::AudioBuffer<float>> (std::move (decoded));
}

SharedSampleBuffer makeSharedSampleBuffer (juce::AudioBuffer<float>&& decoded, SampleMemoryBudget::Charge&& charge)
{
    struct Charged
    {
        juce::AudioBuffer<float> buffer;
        SampleMemoryBudget::Charge charge;
    };
    // The returned pointer shares ownership of the whole holder but points at its buffer member,
    // so callers see a plain buffer while the charge lives as long as the last reference.
    auto held = std::make_shared<Charged> (Charged { std::move (decoded), std::move (charge) });
    return SharedSampleBuffer (held, &held->buffer);
}

double sampleLengthMs (int numSamples, double sampleRate) noexcept
{
    return sampleRate > 0.0 ? (double) numSamples / sampleRate * 1000.0 : 0.0;
}

// With 96000 samples at 48000 Hz, a start of 500 ms and an end of 250 ms give 24000 and 12000; the
// end lies before the start, so the region becomes 24000 to 24001. An empty buffer still yields 0
// to 1, so a region does not show that there is audio to read.
PlayRegion playRegionOf (float startMs, float endMs, int numSamples, double rate) noexcept
{
    const double length = (double) numSamples;
    PlayRegion region;
    region.start = startMs > 0.0f ? (double) startMs * 0.001 * rate : 0.0;   // NaN too
    // A start beyond the buffer plays its last sample: positions stay within what a voice counts.
    region.start = std::min (region.start, std::max (0.0, length - 1.0));
    const double limit = endMs > 0.0f ? (double) endMs * 0.001 * rate : length;
    region.end = region.start + 1.0 > limit ? region.start + 1.0 : std::min (length, limit);
    return region;
}

float limitSampleTimeMs (float ms, float fallback) noexcept
{
    // The finite test has to come first, because a clamp lets NaN through. The fallback is
    // returned as given, without being limited.
    return std::isfinite (ms) ? std::clamp (ms, 0.0f, longestSampleTimeMs) : fallback;
}

float limitSampleEndMs (float ms) noexcept
{
    return std::isfinite (ms) ? std::clamp (ms, -1.0f, longestSampleTimeMs) : -1.0f;
}

float limitSampleVolumeDb (float db, float fallback) noexcept
{
    return std::isfinite (db) ? std::clamp (db, lowestSampleVolumeDb, highestSampleVolumeDb) : fallback;
}

double playbackStep (double bufferRate, double outputRate) noexcept
{
    // A buffer at 44100 Hz played at 48000 Hz advances 0.91875 samples per output sample.
    return bufferRate > 0.0 && outputRate > 0.0 ? bufferRate / outputRate : 1.0;
}

// Notes 42, 46, 44 on slots 0, 1, 2 become 42, 44, 50 on slots 0, 2, 1 when slot 1 is mapped to
// 50. The new note is dropped only when all six entries belong to other slots. The caller holds
// the kit's lock.
void DrumPiece::remapSampleSlot (int sampleSlot, int note) noexcept
{
    std::array<int32_t, maxNotes> keptNotes { -1, -1, -1, -1, -1, -1 };
    std::array<int32_t, maxNotes> keptSlots {};
    int kept = 0;
    for (int i = 0; i < std::min (noteCount, maxNotes); ++i)
    {
        if (noteSlots[(size_t) i] == sampleSlot)
            continue;
        keptNotes[(size_t) kept] = notes[(size_t) i];
        keptSlots[(size_t) kept] = noteSlots[(size_t) i];
        ++kept;
    }
    if (note >= 0 && kept < maxNotes)
    {
        keptNotes[(size_t) kept] = note;
        keptSlots[(size_t) kept] = sampleSlot;
        ++kept;
    }
    notes = keptNotes;
    noteSlots = keptSlots;
    noteCount = kept;
}

// The volume stays at its default of 0 dB, since a drum slot has no level of its own.
SamplePlayback DrumKit::copySlotForVoice (int piece, int sampleSlot) const noexcept
{
    SamplePlayback out;
    if (! isPiece (piece) || ! isDrumSlot (sampleSlot))
        return out;
    const juce::SpinLock::ScopedLockType hold (lock);
    const auto& p = pieces[(size_t) piece];
    const auto s = (size_t) sampleSlot;
    out.buffer = slotAudio[(size_t) piece][s];
    out.bufferRate = bufferRate[(size_t) piece][s];
    out.startMs = p.startMs[s];
    out.endMs = p.endMs[s];
    out.fadeInMs = p.fadeInMs[s];
    out.fadeOutMs = p.fadeOutMs[s];
    return out;
}

DrumNoteMappings DrumKit::copyNoteMappings (int piece) const noexcept
{
    DrumNoteMappings out;
    if (! isPiece (piece))
        return out;
    const juce::SpinLock::ScopedLockType hold (lock);
    const auto& p = pieces[(size_t) piece];
    out.notes = p.notes;
    out.sampleSlots = p.noteSlots;
    // Readers can use the count as a loop bound over both arrays, whatever the record holds.
    out.count = std::clamp (p.noteCount, 0, DrumPiece::maxNotes);
    return out;
}

void DrumKit::copyPieceFlags (std::array<bool, numPieces>& muted, std::array<bool, numPieces>& soloed,
                              int32_t& hiHatFootCc) const noexcept
{
    // One lock spans all pieces, so mutes and solos come from the same moment.
    const juce::SpinLock::ScopedLockType hold (lock);
    for (size_t p = 0; p < (size_t) numPieces; ++p)
    {
        muted[p] = pieces[p].muted;
        soloed[p] = pieces[p].soloed;
    }
    hiHatFootCc = pieces[(size_t) hiHatPiece].footCc;
}

void DrumKit::storeLearnedFootCc (int piece, int controller) noexcept
{
    if (! isPiece (piece))
        return;
    const juce::SpinLock::ScopedLockType hold (lock);
    pieces[(size_t) piece].footCc = std::clamp (controller, 0, 127);
}

void DrumKit::storeLearnedNote (int piece, int sampleSlot, int note) noexcept
{
    // A note outside the MIDI range is ignored, not limited: a negative one passed on would remove
    // the slot's mappings and add none.
    if (! isPiece (piece) || note < 0 || note > 127)
        return;
    const juce::SpinLock::ScopedLockType hold (lock);
    pieces[(size_t) piece].remapSampleSlot (sampleSlot, note);
}

std::array<float, DrumKit::numPieces> DrumKit::copyMixGains() const noexcept
{
    // Worked out before the lock to keep the locked part short. A volume of -60 dB or less gives a
    // gain of exactly 0.
    const float mix = juce::Decibels::decibelsToGain (mixVolumeDb.load (std::memory_order_relaxed), -60.0f);
    std::array<float, numPieces> gains {};
    const juce::SpinLock::ScopedLockType hold (lock);
    for (size_t p = 0; p < (size_t) numPieces; ++p)
        gains[p] = pieces[p].sendToMix ? mix : 0.0f;
    return gains;
}

//==============================================================================
bool SampleRackCell::isEmpty() const noexcept
{
    // Any end of 0 or less means the buffer's end, so it counts as untouched. The display name is
    // not looked at.
    return filePath.isEmpty() && midiNote < 0 && startMs == 0.0f && endMs <= 0.0f && volumeDb == 0.0f
           && fadeInMs == 0.0f && fadeOutMs == 0.0f;
}

SamplePlayback SampleRack::copyCellForVoice (int cell) const noexcept
{
    SamplePlayback out;
    if (! isCell (cell))
        return out;
    const juce::SpinLock::ScopedLockType hold (lock);
    const auto c = (size_t) cell;
    const auto& settings = cells[c];
    out.buffer = cellAudio[c];
    out.bufferRate = bufferRate[c];
    out.startMs = settings.startMs;
    out.endMs = settings.endMs;
    out.volumeDb = settings.volumeDb;
    out.fadeInMs = settings.fadeInMs;
    out.fadeOutMs = settings.fadeOutMs;
    return out;
}

int32_t SampleRack::cellNote (int cell) const noexcept
{
    // The same -1 stands for a cell without a note, so callers need only one test.
    if (! isCell (cell))
        return -1;
    const juce::SpinLock::ScopedLockType hold (lock);
    return cells[(size_t) cell].midiNote;
}

void SampleRack::setCellNote (int cell, int note) noexcept
{
    if (! isCell (cell))
        return;
    const juce::SpinLock::ScopedLockType hold (lock);
    cells[(size_t) cell].midiNote = note;
}

// Only numbers and the buffer pointer are copied; the path and name strings stay in the record.
InstrumentPlayback SampleInstrument::copyForVoice() const noexcept
{
    InstrumentPlayback out;
    const juce::SpinLock::ScopedLockType hold (lock);
    out.sample.buffer = sampleAudio;
    out.sample.bufferRate = bufferRate;
    out.sample.startMs = settings.startMs;
    out.sample.endMs = settings.endMs;
    out.sample.volumeDb = settings.volumeDb;
    out.sample.fadeInMs = settings.fadeInMs;
    out.sample.fadeOutMs = settings.fadeOutMs;
    out.originalPitch = settings.originalPitch;
    out.noteMode = settings.noteMode;
    return out;
}
} // namespace lumivarex
