/*
 * Reduces node chains, MIDI mappings and the sample banks to single integers that can be compared
 * with earlier ones. A different number means that something changed, but equal numbers are no
 * proof of equal state, since values are rounded and hashes can collide. The three bank hashes
 * share one walk over the used slots, which passes a running value through a visitor that locks
 * each record while reading it.
 */
#include "web/StateSignatures.h"

#include <algorithm>

namespace lumivarex
{
namespace
{
// The arithmetic wraps in two's complement: unsigned operations, read back as signed.
using U64 = uint64_t;
using U32 = uint32_t;

constexpr int numBankSlots = 16;

// A 32-bit value entering 64-bit arithmetic: sign-extended.
inline U64 widen (U32 x) noexcept
{
    // The sign fills the upper half: 0xffffffff becomes 0xffffffffffffffff, where a plain cast
    // would leave 0x00000000ffffffff and give another hash.
    return (U64) (int64_t) (int32_t) x;
}

inline U32 roundToU32 (float x) noexcept
{
    // Changes that round to the same whole number go unseen, such as 10.2 to 10.4.
    return (U32) juce::roundToInt (x);
}

inline U32 stringHash (const juce::String& s) noexcept
{
    return (U32) s.hashCode();
}

// Start, end, level and fades as they enter the rack and instrument hashes.
U32 regionSum (float startMs, float endMs, float volumeDb, float fadeInMs, float fadeOutMs) noexcept
{
    // The level is scaled by 100 first, so it counts in steps of 0.01. Different factors keep
    // swapped fields apart: start 1 and end 2 add 29, start 2 and end 1 add 25.
    return roundToU32 (startMs) * 7u + roundToU32 (endMs) * 11u + roundToU32 (volumeDb * 100.0f) * 13u
           + roundToU32 (fadeInMs) * 17u + roundToU32 (fadeOutMs) * 19u;
}

// The records the timer hashes: used slots in order, indices above 15 and empty slots skipped,
// though the list's length still starts the hash.
template <typename Bank, typename Record, typename Visit>
int64_t hashUsedSlots (const Bank& bank, Record* (Bank::*get) (int) const noexcept, Visit&& visit)
{
    const auto slots = bank.getUsedSlots();
    U64 h = (U64) slots.size();
    for (const int slot : slots)
        if (slot <= numBankSlots - 1)
            if (auto* record = (bank.*get) (slot))
                h = visit (h, slot, *record);
    return (int64_t) h;
}
} // namespace

int32_t chainSignature (const NodeChain& chain) noexcept
{
    // Three nodes with a first type of 5 give 305. The first node is read only when the count is
    // above 0.
    const int count = chain.usedNodeCount();
    return count * 100 + (count > 0 ? chain.nodes[0].type : 0);
}

int64_t prefixHash (const juce::String& text, int64_t seed) noexcept
{
    // With seed 2, "ab" gives 2 * 131 + 97 = 359, then 359 * 131 + 98 = 47127. An empty text
    // returns the seed.
    U64 h = (U64) seed;
    auto p = text.getCharPointer();
    for (int i = 0; i < 8 && ! p.isEmpty(); ++i)
        h = h * 131u + (U64) p.getAndAdvance();
    return (int64_t) h;
}

int64_t midiLearnHash (const MidiMappingManager& mappings)
{
    U64 h = 0;
    mappings.visitLearnState ([&h] (const juce::String& armedId, const std::vector<MidiMapping>& table)
    {
        // The length is the seed, so ids that share their first 8 characters but differ in length
        // still hash differently.
        const U64 a = (U64) prefixHash (armedId, armedId.length());
        h = (U64) table.size() + a * 1009u;
        for (const auto& m : table)
        {
            // One byte each for channel, note and controller, with the source above them: 1, 2, 60
            // and 7 give 0x01023c07. The masks keep a negative value inside its byte, so -1
            // becomes 0xff.
            const U32 k = ((U32) m.source << 24) + (((U32) m.ch & 0xffu) << 16) + (((U32) m.note & 0xffu) << 8) + ((U32) m.cc & 0xffu);
            const U64 p = (U64) prefixHash (m.param, (int64_t) widen (k));
            h ^= (((U64) m.currentIndex & 0xffffu) * 1234567u) ^ widen ((U32) m.sinkKind * 13u) ^ p;
        }
    });
    return (int64_t) h;
}

int64_t sampleRacksHash (const SampleRackBank& bank)
{
    return hashUsedSlots (bank, &SampleRackBank::getRack, [] (U64 h, int slot, SampleRack& rack)
    {
        // The factor makes the order of racks count, and slot + 1 lets slot 0 contribute. An armed
        // cell of -1 adds 0.
        h = (h * 1009u + (U64) (slot + 1)) ^ widen ((U32) rack.learningCell.load() + 1u);
        const juce::SpinLock::ScopedLockType lock (rack.lock);
        for (int c = 0; c < SampleRack::numCells; ++c)
        {
            const auto& cell = rack.cells[(size_t) c];
            U32 t = stringHash (cell.displayName) ^ regionSum (cell.startMs, cell.endMs, cell.volumeDb, cell.fadeInMs, cell.fadeOutMs);
            t ^= ((U32) cell.midiNote + 1u) * 131u + (rack.cellAudio[(size_t) c] != nullptr ? 1u : 0u);
            // Weighted by position, so the same contents in another cell change the hash.
            h ^= (U64) (c + 1) * widen (t);
        }
        return h;
    });
}

int64_t sampleInstrumentsHash (const SampleInstrumentBank& bank)
{
    return hashUsedSlots (bank, &SampleInstrumentBank::getInstrument, [] (U64 h, int slot, SampleInstrument& instrument)
    {
        const juce::SpinLock::ScopedLockType lock (instrument.lock);
        const auto& s = instrument.settings;
        const U32 sum = (U32) s.originalPitch * 23u + (U32) s.noteMode * 29u
                        + regionSum (s.startMs, s.endMs, s.volumeDb, s.fadeInMs, s.fadeOutMs);
        const U32 t = stringHash (s.displayName) ^ sum;
        // A loaded sample flips the lowest bit, so loading or unloading alone changes this step's
        // value.
        return widen (t) ^ (h * 1009u + (U64) (slot + 1)) ^ (instrument.sampleAudio != nullptr ? 1u : 0u);
    });
}

int64_t drumKitsHash (const DrumKitBank& bank)
{
    return hashUsedSlots (bank, &DrumKitBank::getKit, [] (U64 h, int slot, DrumKit& kit)
    {
        h = (h * 1009u + (U64) (slot + 1)) ^ widen (roundToU32 (kit.mixVolumeDb.load() * 100.0f));
        const juce::SpinLock::ScopedLockType lock (kit.lock);
        for (int p = 0; p < DrumKit::numPieces; ++p)
        {
            const auto& piece = kit.pieces[(size_t) p];
            const int n = std::clamp ((int) piece.noteCount, 0, DrumPiece::maxNotes);
            // The three flags alone give eight different sums: 0, 11, 13, 17, 24, 28, 30 and 41.
            U32 t = (piece.sendToMix ? 17u : 0u) + (piece.soloed ? 13u : 0u) + (piece.muted ? 11u : 0u)
                    + (U32) piece.footCc * 7u + (U32) n * 19u;
            // Mappings with a negative note enter too, though the page's JSON leaves them out.
            for (int j = 0; j < n; ++j)
                t ^= (((U32) piece.notes[(size_t) j] + 1u) * 23u + (U32) piece.noteSlots[(size_t) j] * 29u) * (U32) (j + 1);
            for (const auto& name : piece.displayName)
                t ^= stringHash (name);
            h ^= (U64) (p + 1) * widen (t);
        }
        return h;
    });
}
} // namespace lumivarex
