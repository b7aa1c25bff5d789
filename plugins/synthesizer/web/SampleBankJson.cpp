/*
 * Turns drum kits, sample racks and sample instruments into JSON values for the page. Each
 * single-record serialiser copies what it needs under that record's spin lock, lets the lock go,
 * and builds its objects from the copies, so allocation stays out of the locked stretch. The three
 * bank functions run such a serialiser over the occupied slots while holding the table's lock,
 * which means the table's lock is taken before a record's, and code that needs both has to keep
 * that order. The two position functions stand apart: they list what the rack player and the
 * instrument engine report and touch no record.
 */
#include "web/SampleBankJson.h"

#include "engine/SynthProcessor.h"
#include "web/JsonValues.h"

#include <algorithm>
#include <array>

namespace lumivarex
{
namespace
{
// What a serialiser reads of one sample buffer; taken under the record's lock.
struct BufferFacts
{
    bool loaded = false;
    int channels = 0;

    // Keeps two plain values and no reference to the buffer, so facts held past the lock do not
    // keep audio alive. The default argument describes an empty slot, not loaded with 0 channels,
    // and lets whole arrays of facts be declared before the lock is taken.
    explicit BufferFacts (const SharedSampleBuffer& buffer = {}) noexcept
        : loaded (buffer != nullptr), channels (buffer != nullptr ? buffer->getNumChannels() : 0)
    {
    }
};

// The slot indexes the piece's fixed arrays unchecked, so it must lie in 0 to
// DrumPiece::numSampleSlots - 1. The length comes as its own argument because the kit keeps it
// beside the pieces, not in them.
juce::var drumSampleJson (int slot, const DrumPiece& piece, const BufferFacts& buffer, double lengthMs)
{
    return JsonObjectWriter()
        .add ("slot", slot)
        .add ("filePath", piece.filePath[(size_t) slot])
        .add ("displayName", piece.displayName[(size_t) slot])
        .add ("loaded", buffer.loaded)
        .add ("durationMs", juce::var (lengthMs))
        .add ("startMs", piece.startMs[(size_t) slot])
        .add ("endMs", piece.endMs[(size_t) slot])
        .add ("fadeInMs", piece.fadeInMs[(size_t) slot])
        .add ("fadeOutMs", piece.fadeOutMs[(size_t) slot])
        .toVar();
}

juce::var drumNotesJson (const DrumPiece& piece)
{
    juce::Array<juce::var> notes;
    // The count bounds reads of fixed arrays, so it is clamped first: -1 reads nothing, and a
    // count above maxNotes reads exactly maxNotes entries.
    const int count = std::clamp (piece.noteCount, 0, DrumPiece::maxNotes);
    // Entries with a negative note are left out, so a position in the result is not the mapping's
    // index: notes 36, -1, 38 give two objects, and the second one is mapping 2.
    for (int j = 0; j < count; ++j)
        if (piece.notes[(size_t) j] >= 0)
            notes.add (makeJsonObject ({ { "note", piece.notes[(size_t) j] }, { "sampleSlot", piece.noteSlots[(size_t) j] } }));
    return juce::var (std::move (notes));
}

// A cell without a sample still gives a full object, with loaded false and 0 channels. The index
// is only reported here; the caller has already picked the matching cell, buffer facts, length and
// rate.
juce::var rackCellJson (int idx, const SampleRackCell& cell, const BufferFacts& buffer, double lengthMs, double rate)
{
    return JsonObjectWriter()
        .add ("idx", idx)
        .add ("filePath", cell.filePath)
        .add ("displayName", cell.displayName)
        .add ("midiNote", cell.midiNote)
        .add ("startMs", cell.startMs)
        .add ("endMs", cell.endMs)
        .add ("volumeDb", cell.volumeDb)
        .add ("fadeInMs", cell.fadeInMs)
        .add ("fadeOutMs", cell.fadeOutMs)
        .add ("loaded", buffer.loaded)
        .add ("durationMs", juce::var (lengthMs))
        .add ("sampleRate", juce::var (rate))
        .add ("channels", buffer.channels)
        .toVar();
}

// Every occupied slot of a bank in ascending order, under the bank's lock so that no restore
// replaces a record while it is read.
template <typename Bank, typename Serialise>
juce::var serializeBankSlots (const Bank& bank, Serialise&& serialise)
{
    juce::Array<juce::var> records;
    // Held over the whole loop, including each serialise call, which takes the record's own lock
    // inside. A slot whose record is null is passed over, so the array can be shorter than the
    // list of used slots.
    const juce::ScopedLock hold (bank.getTable().getLock());
    for (const int slot : bank.getUsedSlots())
        if (auto* record = bank.getTable().get (slot))
            records.add (serialise (slot, *record));
    return juce::var (std::move (records));
}
} // namespace

const char* drumPieceName (int piece) noexcept
{
    static const char* const names[] { "Kick", "Snare", "Snare Rim", "Hi-Hat", "Crash", "Ride", "Toms", "Tom Rim" };
    // The bound comes from the table itself and is tested before the read: 7 gives "Tom Rim",
    // while 8 and -1 give "?". The strings are static, so the pointer stays valid.
    return piece >= 0 && piece < (int) std::size (names) ? names[piece] : "?";
}

juce::var serializeDrumKit (int slot, DrumKit& kit)
{
    // The mix level and the armed values are loaded before the kit's lock is taken, so they may be
    // a moment older than the pieces copied below.
    JsonObjectWriter object;
    object.add ("slot", slot)
        .add ("id", kit.uuid.toDashedString())
        .add ("mixVolumeDb", kit.mixVolumeDb.load())
        .add ("armedLearnPiece", kit.noteLearnPiece.load())
        .add ("armedLearnSlot", kit.noteLearnSlot.load())
        .add ("armedCcPiece", kit.ccLearnPiece.load());

    // The audio thread waits on this lock: only copies under it (strings by reference count), the
    // objects are built after.
    std::array<DrumPiece, DrumKit::numPieces> pieces;
    // Pieces, buffer facts and lengths are filled under one hold of the lock, so the same piece
    // and slot index describes one sample at one moment in all three arrays.
    std::array<std::array<BufferFacts, DrumPiece::numSampleSlots>, DrumKit::numPieces> buffers;
    std::array<std::array<double, DrumPiece::numSampleSlots>, DrumKit::numPieces> lengths;
    {
        const juce::SpinLock::ScopedLockType hold (kit.lock);
        pieces = kit.pieces;
        lengths = kit.lengthMs;
        for (size_t p = 0; p < pieces.size(); ++p)
            for (size_t s = 0; s < DrumPiece::numSampleSlots; ++s)
                buffers[p][s] = BufferFacts (kit.slotAudio[p][s]);
    }

    // From here on only the local copies are read, so the kit may change without affecting the
    // objects being built.
    juce::Array<juce::var> pieceObjects;
    for (int p = 0; p < DrumKit::numPieces; ++p)
    {
        const auto& piece = pieces[(size_t) p];
        juce::Array<juce::var> samples;
        for (int s = 0; s < DrumPiece::numSampleSlots; ++s)
            samples.add (drumSampleJson (s, piece, buffers[(size_t) p][(size_t) s], lengths[(size_t) p][(size_t) s]));

        pieceObjects.add (JsonObjectWriter()
                              .add ("idx", p)
                              .add ("name", drumPieceName (p))
                              .add ("footCc", piece.footCc)
                              .add ("muted", piece.muted)
                              .add ("soloed", piece.soloed)
                              .add ("sendToMix", piece.sendToMix)
                              .add ("samples", std::move (samples))
                              .add ("notes", drumNotesJson (piece))
                              .toVar());
    }
    return object.add ("pieces", std::move (pieceObjects)).toVar();
}

// Works as for a kit: cells, rates, lengths and buffer facts are copied together under the rack's
// lock, then turned into objects by index.
juce::var serializeSampleRack (int slot, SampleRack& rack)
{
    JsonObjectWriter object;
    object.add ("slot", slot).add ("id", rack.uuid.toDashedString());

    std::array<SampleRackCell, SampleRack::numCells> cells;
    std::array<BufferFacts, SampleRack::numCells> buffers;
    std::array<double, SampleRack::numCells> rates, lengths;
    {
        const juce::SpinLock::ScopedLockType hold (rack.lock);
        cells = rack.cells;
        rates = rack.bufferRate;
        lengths = rack.lengthMs;
        for (size_t c = 0; c < cells.size(); ++c)
            buffers[c] = BufferFacts (rack.cellAudio[c]);
    }

    juce::Array<juce::var> cellObjects;
    for (int c = 0; c < SampleRack::numCells; ++c)
        cellObjects.add (rackCellJson (c, cells[(size_t) c], buffers[(size_t) c], lengths[(size_t) c], rates[(size_t) c]));

    // The armed cell is loaded last, after the lock has been released, so it may be newer than the
    // cells in the same object.
    return object.add ("cells", std::move (cellObjects)).add ("armedCellLearn", rack.learningCell.load()).toVar();
}

juce::var serializeSampleInstrument (int slot, SampleInstrument& instrument)
{
    SampleInstrumentSettings settings;
    BufferFacts buffer;
    double rate = 0.0, length = 0.0;
    {
        // Settings, buffer facts, rate and length are read under one hold, so the region times
        // always belong to the sample whose length is reported with them.
        const juce::SpinLock::ScopedLockType hold (instrument.lock);
        settings = instrument.settings;
        buffer = BufferFacts (instrument.sampleAudio);
        rate = instrument.bufferRate;
        length = instrument.lengthMs;
    }

    // The note mode has two spellings: oneShotMode becomes "one-shot", and any other stored value
    // is reported as "classic".
    return JsonObjectWriter()
        .add ("slot", slot)
        .add ("id", instrument.uuid.toDashedString())
        .add ("filePath", settings.filePath)
        .add ("displayName", settings.displayName)
        .add ("startMs", settings.startMs)
        .add ("endMs", settings.endMs)
        .add ("volumeDb", settings.volumeDb)
        .add ("fadeInMs", settings.fadeInMs)
        .add ("fadeOutMs", settings.fadeOutMs)
        .add ("originalPitch", settings.originalPitch)
        .add ("noteMode", settings.noteMode == SampleInstrumentSettings::oneShotMode ? "one-shot" : "classic")
        .add ("loaded", buffer.loaded)
        .add ("durationMs", juce::var (length))
        .add ("sampleRate", juce::var (rate))
        .add ("channels", buffer.channels)
        .toVar();
}

// The processor is const, yet the serialiser receives a mutable kit, because it has to take the
// kit's lock.
juce::var serializeDrumKits (const SynthProcessor& processor)
{
    return serializeBankSlots (processor.model().drumKitBank, serializeDrumKit);
}

juce::var serializeSampleRacks (const SynthProcessor& processor)
{
    return serializeBankSlots (processor.model().sampleRackBank, serializeSampleRack);
}

juce::var serializeSampleInstruments (const SynthProcessor& processor)
{
    return serializeBankSlots (processor.model().sampleInstrumentBank, serializeSampleInstrument);
}

// The entries keep the order in which the player lists its playheads; nothing is sorted here. With
// nothing sounding the result is an empty array, not a void value.
juce::var serializeSampleRackHeads (const SynthProcessor& processor)
{
    juce::Array<juce::var> heads;
    for (const auto& head : processor.model().sampleRackPlayer.getPlayheads())
        heads.add (JsonObjectWriter().add ("slot", head.rack).add ("cellIdx", head.cell).add ("positionMs", head.positionMs).toVar());
    return heads;
}

juce::var serializeSampleInstrumentVoices (const SynthProcessor& processor)
{
    juce::Array<juce::var> voices;
    for (const auto& voice : processor.model().sampleInstrumentEngine.getActiveVoices())
        voices.add (JsonObjectWriter().add ("slot", voice.instrument).add ("midiNote", voice.note).add ("positionMs", voice.positionMs).toVar());
    return voices;
}
} // namespace lumivarex
