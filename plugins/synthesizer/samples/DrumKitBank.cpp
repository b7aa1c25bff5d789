/*
 * Holds drum kits in numbered slots, fills their sample places with decoded audio, and writes and
 * restores them as a state tree. Threads meet in the table: a caller takes the table's lock first
 * and the kit's spin lock second, and decoding starts with neither held. A load takes a ticket for
 * its place, decodes, and installs the audio only if the ticket is still current when the kit is
 * locked again. It then decodes once more if the sample rate has moved on. Clearing a sample or
 * reading a state makes older tickets stale, so a late load cannot bring old audio back.
 */
#include "samples/DrumKitBank.h"

#include "library/StateNumbers.h"

#include "samples/SamplePaths.h"

#include <cmath>

namespace lumivarex
{
namespace
{
// These names are the saved format: writeState and readState share them, so a changed name makes
// states saved before it unreadable.
const juce::Identifier drumsType ("drums");
const juce::Identifier kitType ("kit");
const juce::Identifier pieceType ("piece");
const juce::Identifier sampleType ("sample");
const juce::Identifier noteType ("note");

// The limits used when reading a state are tied to the array sizes here. readState appends notes
// at noteCount with no check of its own, so it relies on the pieceNote limit matching maxNotes.
static_assert (stateBounds::drumPiece.most == DrumKit::numPieces);
static_assert (stateBounds::pieceSample.most == DrumPiece::numSampleSlots);
static_assert (stateBounds::pieceNote.most == DrumPiece::maxNotes);

// Callers test with these before casting to size_t, where a negative index would turn into a huge
// one.
bool isPiece (int piece) { return piece >= 0 && piece < DrumKit::numPieces; }
bool isSampleSlot (int slot) { return slot >= 0 && slot < DrumPiece::numSampleSlots; }

float positiveOrZero (float v) { return v > 0.0f ? v : 0.0f; }   // NaN too

// Numbers the places kit by kit, then piece by piece, for the tickets. Kit 1, piece 2, sample slot
// 1 gives (1 * numPieces + 2) * numSampleSlots + 1. Two places share a number only if piece or
// sampleSlot is out of range, so both must be checked first.
size_t placeOf (int slot, int piece, int sampleSlot)
{
    return (size_t) ((slot * DrumKit::numPieces + piece) * DrumPiece::numSampleSlots + sampleSlot);
}

// One note of the starting mapping and the sample slot of its piece that it plays.
struct DefaultNote
{
    int note;
    int sampleSlot;
};

// Indexed by piece, in the order of pieceNames. The fourth row gives each of its three notes a
// sample slot of its own, while the seventh sends 48, 45 and 43 all to slot 0. The table is built
// once, at the first call.
const std::array<std::vector<DefaultNote>, DrumKit::numPieces>& defaultNotes()
{
    static const std::array<std::vector<DefaultNote>, DrumKit::numPieces> table {
        std::vector<DefaultNote> { { 36, 0 } },
        std::vector<DefaultNote> { { 38, 0 } },
        std::vector<DefaultNote> { { 40, 0 } },
        std::vector<DefaultNote> { { 42, 0 }, { 46, 1 }, { 44, 2 } },
        std::vector<DefaultNote> { { 49, 0 }, { 55, 0 } },
        std::vector<DefaultNote> { { 51, 0 }, { 53, 0 }, { 59, 0 } },
        std::vector<DefaultNote> { { 48, 0 }, { 45, 0 }, { 43, 0 } },
        std::vector<DefaultNote> { { 47, 0 }, { 58, 0 } },
    };
    return table;
}
} // namespace

// The position is the piece number used throughout, also as "idx" in saved states, so reordering
// the names would relabel the pieces of existing kits.
const std::array<const char*, DrumKit::numPieces> DrumKitBank::pieceNames {
    "Kick", "Snare", "Snare Rim", "Hi-Hat", "Crash", "Ride", "Toms", "Tom Rim"
};

// Zero, negative and NaN rates fail the comparison and leave the earlier rate in place. Audio
// already loaded stays at its old rate until the jobs from makeRateJobs have run.
void DrumKitBank::setSampleRate (double rate) noexcept
{
    if (rate > 0.0)
        sampleRate.store (rate);
}

// Shares the table's lock because readState copies the folder under it, perhaps while another
// thread sets it.
void DrumKitBank::setLibraryFolder (const juce::File& folder)
{
    const juce::ScopedLock hold (table.getLock());
    libraryFolder = folder;
}

// Resets every piece whole, so sample paths and times go as well, but leaves the kit's audio,
// lengths and rates alone. It takes no lock: the callers here use it on a kit that is not in the
// table yet.
void DrumKitBank::setDefaultMapping (DrumKit& kit)
{
    for (int p = 0; p < DrumKit::numPieces; ++p)
    {
        auto& piece = kit.pieces[(size_t) p];
        piece = DrumPiece();
        for (const auto& entry : defaultNotes()[(size_t) p])
        {
            piece.notes[(size_t) piece.noteCount] = entry.note;
            piece.noteSlots[(size_t) piece.noteCount] = entry.sampleSlot;
            ++piece.noteCount;
        }
    }
    // Has to follow the loop, which replaces each piece whole and would wipe this value.
    kit.pieces[(size_t) DrumKit::hiHatPiece].footCc = 4;
}

// The kit is complete before the table gets it, so no other thread can find one without its
// mapping.
int DrumKitBank::claimSlot (const NodeUuid& uuid)
{
    auto kit = std::make_unique<DrumKit>();
    kit->uuid = uuid;
    setDefaultMapping (*kit);
    return table.claim (std::move (kit));
}

// Copies pieces, audio, lengths, rates and mix volume under a new uuid, but no note or controller
// learning that is under way. When the source slot is empty, the new kit simply keeps the default
// mapping set beforehand.
int DrumKitBank::claimCopyOf (int source, const NodeUuid& uuid)
{
    auto kit = std::make_unique<DrumKit>();
    kit->uuid = uuid;
    setDefaultMapping (*kit);
    {
        const juce::ScopedLock hold (table.getLock());
        if (auto* from = table.get (source))
        {
            // Only the source needs its spin lock; the new kit is still known to this thread
            // alone.
            const juce::SpinLock::ScopedLockType kitHold (from->lock);
            kit->pieces = from->pieces;
            // The copy takes the source's buffers as they are, so no file is decoded again.
            for (size_t piece = 0; piece < kit->slotAudio.size(); ++piece)
                for (size_t s = 0; s < kit->slotAudio[piece].size(); ++s)
                    table.putBuffer (kit->slotAudio[piece][s], from->slotAudio[piece][s]);
            // Length and rate travel with the audio, or makeRateJobs would misjudge which of the
            // copy's buffers need decoding again.
            kit->lengthMs = from->lengthMs;
            kit->bufferRate = from->bufferRate;
            kit->mixVolumeDb.store (from->mixVolumeDb.load());
        }
    }
    return table.claim (std::move (kit));
}

// Runs a change under the table's lock and the kit's spin lock. The change should be short, and
// must not call withKit for the same kit, since the spin lock is not re-entrant. False means there
// was no kit and the change did not run; true says only that it ran, so callers that can back out
// inside it keep a flag of their own.
template <typename Change>
bool DrumKitBank::withKit (int slot, Change&& change)
{
    const juce::ScopedLock hold (table.getLock());
    auto* kit = table.get (slot);
    if (kit == nullptr)
        return false;
    {
        // The inner scope ends the spin lock before unused audio is released, so whoever waits for
        // the kit does not wait for memory to be freed.
        const juce::SpinLock::ScopedLockType kitHold (kit->lock);
        change (*kit);
    }
    // The audio the change let go of goes now, unless a voice still plays it.
    table.releaseUnused();
    return true;
}

// The learn fields are stored one by one without the kit's spin lock; the table's lock is there to
// keep the kit from going away meanwhile.
void DrumKitBank::setNoteLearn (int slot, int piece, int sampleSlot)
{
    const juce::ScopedLock hold (table.getLock());
    if (auto* kit = table.get (slot))
    {
        // The slot first: the audio thread acts as soon as it sees the piece.
        kit->noteLearnSlot.store (std::clamp (sampleSlot, 0, DrumPiece::numSampleSlots - 1));
        kit->noteLearnPiece.store (piece);
    }
}

void DrumKitBank::setCcLearnPiece (int slot, int piece)
{
    const juce::ScopedLock hold (table.getLock());
    if (auto* kit = table.get (slot))
        kit->ccLearnPiece.store (piece);
}

// NaN becomes 0 dB, because a clamp compares and would let it through. Other values are held to
// -60..12, so 20 becomes 12.
void DrumKitBank::setMixVolume (int slot, float db)
{
    const juce::ScopedLock hold (table.getLock());
    if (auto* kit = table.get (slot))
        kit->mixVolumeDb.store (std::isnan (db) ? 0.0f : std::clamp (db, -60.0f, 12.0f));
}

// All four options change under one lock, so a reader that takes the kit's lock sees the old set
// or the new one, not a mix.
void DrumKitBank::setPieceOptions (int slot, int piece, int footCc, bool muted, bool soloed, bool sendToMix)
{
    if (! isPiece (piece))
        return;
    withKit (slot, [&] (DrumKit& kit)
    {
        auto& p = kit.pieces[(size_t) piece];
        p.footCc = std::clamp (footCc, 0, 127);
        p.muted = muted;
        p.soloed = soloed;
        p.sendToMix = sendToMix;
    });
}

// A negative note is turned away here because -1 is what clearNote passes to unmap a slot.
void DrumKitBank::setNote (int slot, int piece, int sampleSlot, int note)
{
    if (! isPiece (piece) || note < 0 || note > 127)
        return;
    withKit (slot, [&] (DrumKit& kit) { kit.pieces[(size_t) piece].remapSampleSlot (sampleSlot, note); });
}

// Uses the same remapping as setNote with -1 as the note; writeState leaves out notes below zero.
void DrumKitBank::clearNote (int slot, int piece, int sampleSlot)
{
    if (isPiece (piece))
        withKit (slot, [&] (DrumKit& kit) { kit.pieces[(size_t) piece].remapSampleSlot (sampleSlot, -1); });
}

void DrumKitBank::clearSample (int slot, int piece, int sampleSlot)
{
    if (! isPiece (piece) || ! isSampleSlot (sampleSlot))
        return;
    // The ticket comes before the emptying. The other way round, a load still decoding could
    // install itself between the two steps and the cleared sample would be back.
    tickets.take (placeOf (slot, piece, sampleSlot));
    withKit (slot, [&] (DrumKit& kit)
    {
        auto& p = kit.pieces[(size_t) piece];
        // An empty path marks the place as unused: writeState and makeRateJobs both skip it. The
        // start, end and fade times stay until a new load or setSampleConfig replaces them.
        p.filePath[(size_t) sampleSlot] = {};
        p.displayName[(size_t) sampleSlot] = {};
        table.putBuffer (kit.slotAudio[(size_t) piece][(size_t) sampleSlot], {});
        kit.lengthMs[(size_t) piece][(size_t) sampleSlot] = 0.0;
        kit.bufferRate[(size_t) piece][(size_t) sampleSlot] = 0.0;
    });
}

// Start and fades that are negative or NaN become 0, so a start of -5 is stored as 0. The end is
// stored as given, negative values included; readState itself begins from -1 when an entry has no
// end.
void DrumKitBank::setSampleConfig (int slot, int piece, int sampleSlot, float startMs, float endMs, float fadeInMs, float fadeOutMs)
{
    if (! isPiece (piece) || ! isSampleSlot (sampleSlot))
        return;
    withKit (slot, [&] (DrumKit& kit)
    {
        auto& p = kit.pieces[(size_t) piece];
        const auto s = (size_t) sampleSlot;
        p.startMs[s] = positiveOrZero (startMs);
        p.endMs[s] = endMs;
        p.fadeInMs[s] = positiveOrZero (fadeInMs);
        p.fadeOutMs[s] = positiveOrZero (fadeOutMs);
    });
}

// Decodes on the calling thread without touching a kit. A missing file and a failed decode both
// come back as an empty buffer, with no reason given.
SharedSampleBuffer DrumKitBank::decodeFile (const juce::File& file)
{
    if (file == juce::File() || ! file.existsAsFile())
        return {};
    SampleDecodeOptions options;
    options.budget = budget.load();
    return decodeSampleFile (file, getSampleRate(), options).buffer;
}

// Gives texts such as "kit 0 piece 3 slot 1", the same wording makeRateJobs uses for its targets.
juce::String DrumKitBank::describePlace (int slot, int piece, int sampleSlot)
{
    return "kit " + juce::String (slot) + " piece " + juce::String (piece) + " slot " + juce::String (sampleSlot);
}

// Loads on the calling thread and returns when the audio is in place. True means the file was
// installed, even if the second decode for a changed rate came to nothing.
bool DrumKitBank::loadSample (int slot, int piece, int sampleSlot, const juce::File& file)
{
    if (! isPiece (piece) || ! isSampleSlot (sampleSlot))
        return false;
    {
        // An empty slot is turned away before its number goes into a ticket index.
        const juce::ScopedLock hold (table.getLock());
        if (table.get (slot) == nullptr)
            return false;
    }
    const auto place = placeOf (slot, piece, sampleSlot);
    // From here on, older loads for this place are stale; a later load or clear makes this one
    // stale in turn.
    const auto ticket = tickets.take (place);
    const auto current = [this, place, ticket] { return tickets.isCurrent (place, ticket); };
    const auto outcome = install (slot, piece, sampleSlot, file, {}, current, [&] (const DrumKit&) { return current(); }, false);
    if (outcome.error.isNotEmpty() || outcome.superseded)
        return false;
    // decodeAgain identifies the kit by uuid, since the slot number alone could by then belong to
    // another kit.
    NodeUuid uuid;
    {
        const juce::ScopedLock hold (table.getLock());
        if (const auto* kit = table.get (slot))
            uuid = kit->uuid;
    }
    decodeAgain (slot, piece, sampleSlot, uuid, {}, current);
    return true;
}

// Makes one job for each place whose audio was decoded at a rate other than the present one;
// nothing is decoded here. After a change from 44100 to 48000, a buffer marked 44100 gets a job
// and one already marked 48000 does not. The jobs keep a pointer to this bank, which must outlive
// them.
std::vector<SampleLoader::Job> DrumKitBank::makeRateJobs()
{
    std::vector<SampleLoader::Job> jobs;
    const double rate = getSampleRate();
    table.forEachRecord ([&] (int slot, const DrumKit& kit)
    {
        const juce::SpinLock::ScopedLockType kitHold (kit.lock);
        for (int piece = 0; piece < DrumKit::numPieces; ++piece)
            for (int sampleSlot = 0; sampleSlot < DrumPiece::numSampleSlots; ++sampleSlot)
            {
                const auto s = (size_t) sampleSlot;
                const auto& path = kit.pieces[(size_t) piece].filePath[s];
                if (kit.slotAudio[(size_t) piece][s] == nullptr || path.isEmpty() || kit.bufferRate[(size_t) piece][s] == rate)
                    continue;
                SampleLoader::Job job;
                job.path = path;
                job.target = "kit " + juce::String (slot) + " piece " + juce::String (piece) + " slot " + juce::String (sampleSlot);
                const auto place = placeOf (slot, piece, sampleSlot);
                // Reads the latest ticket instead of taking a new one: a rate job must not cancel
                // a load under way, yet becomes stale as soon as a newer load or a clear takes the
                // place.
                job.run = [this, slot, piece, sampleSlot, uuid = kit.uuid, place, ticket = tickets.latest (place)] (const SampleDecodeOptions& options)
                {
                    const auto current = [this, place, ticket] { return tickets.isCurrent (place, ticket); };
                    return decodeAgain (slot, piece, sampleSlot, uuid, options, current);
                };
                jobs.push_back (std::move (job));
            }
    });
    return jobs;
}

// Decodes a place's file again when its audio no longer fits the rate. It hands the shared helper
// two steps: read, which copies path, buffer and rate under the locks, and swap, which puts the
// new buffer in if nothing else has touched the place since.
template <typename Current>
SampleLoadOutcome DrumKitBank::decodeAgain (int slot, int piece, int sampleSlot, const NodeUuid& uuid,
                                            const SampleDecodeOptions& options, const Current& current)
{
    const auto p = (size_t) piece;
    const auto s = (size_t) sampleSlot;
    const auto read = [&]
    {
        DecodedPlace place;
        const juce::ScopedLock hold (table.getLock());
        // A kit that has gone or been replaced yields an empty place, with no path to decode.
        if (auto* kit = table.get (slot); kit != nullptr && kit->uuid == uuid)
        {
            const juce::SpinLock::ScopedLockType kitHold (kit->lock);
            place = { kit->pieces[p].filePath[s], kit->slotAudio[p][s], kit->bufferRate[p][s] };
        }
        return place;
    };
    const auto swap = [&] (SharedSampleBuffer old, SharedSampleBuffer buffer, double rate)
    {
        bool swapped = false;
        const double length = sampleLengthMs (buffer->getNumSamples(), rate);
        table.keepBuffer (buffer);
        withKit (slot, [&] (DrumKit& kit)
        {
            // Three things can have happened during the decode: the slot holds another kit,
            // another decode has replaced the buffer, or a newer load or clear has taken a ticket.
            // In each case the new buffer is dropped.
            if (kit.uuid != uuid || kit.slotAudio[p][s] != old || ! current())
                return;
            // The start, end and fade times are left alone, as milliseconds do not depend on the
            // rate.
            table.putBuffer (kit.slotAudio[p][s], buffer);
            kit.bufferRate[p][s] = rate;
            kit.lengthMs[p][s] = length;
            swapped = true;
        });
        // withKit has already released unused audio once, but these two handles still held theirs
        // then. Letting go of them first allows the second release to free it.
        old.reset();
        buffer.reset();
        table.releaseUnused();
        return swapped;
    };
    return decodeAgainAtRate ([this] { return getSampleRate(); }, read, swap, options, budget.load(), current);
}

// Prepares a load to be run later. The ticket is taken now, not when the job runs, so the job made
// last wins whatever order they finish in: with jobs for A and then B on one place, A is refused
// even if it ends after B. With keepTimes the place's start, end and fades survive the load.
SampleLoader::Job DrumKitBank::makeLoadJob (int slot, int piece, int sampleSlot, const juce::File& file, bool keepTimes)
{
    SampleLoader::Job job;
    job.path = file.getFullPathName();
    job.target = describePlace (slot, piece, sampleSlot);
    NodeUuid uuid;
    bool found = false;
    if (isPiece (piece) && isSampleSlot (sampleSlot))
    {
        const juce::ScopedLock hold (table.getLock());
        if (const auto* kit = table.get (slot))
        {
            uuid = kit->uuid;
            found = true;
        }
    }
    if (! found)
    {
        // A bad place still gives a job, one that fails when run, so the caller hears of it the
        // same way as of any other failed load.
        job.run = [] (const SampleDecodeOptions&) { return SampleLoadOutcome::failed ("its place is gone"); };
        return job;
    }
    const auto place = placeOf (slot, piece, sampleSlot);
    const auto ticket = tickets.take (place);
    job.run = [this, slot, piece, sampleSlot, file, uuid, place, ticket, keepTimes] (const SampleDecodeOptions& options)
    {
        const auto current = [this, place, ticket] { return tickets.isCurrent (place, ticket); };
        // The ticket covers newer loads and clears; the uuid covers a different kit having moved
        // into the slot.
        auto outcome = install (slot, piece, sampleSlot, file, options, current,
                                [&] (const DrumKit& kit) { return kit.uuid == uuid && current(); }, keepTimes);
        if (outcome.error.isNotEmpty() || outcome.superseded)
            return outcome;
        // The host may have prepared at another rate while it decoded.
        decodeAgain (slot, piece, sampleSlot, uuid, options, current);
        const juce::ScopedLock hold (table.getLock());
        if (const auto* kit = table.get (slot))
        {
            // The description is read back from the kit after the second decode, so that length
            // and rate are those of the audio now in place.
            const juce::SpinLock::ScopedLockType kitHold (kit->lock);
            const auto& p = kit->pieces[(size_t) piece];
            const auto s = (size_t) sampleSlot;
            outcome.data = describeLoadedSample (p.filePath[s], p.displayName[s], kit->lengthMs[(size_t) piece][s],
                                                 kit->bufferRate[(size_t) piece][s], kit->slotAudio[(size_t) piece][s].get());
        }
        return outcome;
    };
    return job;
}

// The shared core of loadSample and makeLoadJob: decode without locks, then check stillWanted
// under the kit's lock and fill the place in the same step. A failed or refused load leaves the
// place as it was.
template <typename Current, typename StillWanted>
SampleLoadOutcome DrumKitBank::install (int slot, int piece, int sampleSlot, const juce::File& file, SampleDecodeOptions options,
                                        const Current& current, StillWanted&& stillWanted, bool keepTimes)
{
    // Read once, so that the buffer, its length and its recorded rate agree even if the rate
    // changes during the decode. The callers' decodeAgain then catches up.
    const double rate = getSampleRate();
    // Audio that left its places since, its voices stopped, is no longer counted against this load.
    table.releaseUnused();
    // The size of the audio this load would replace, passed to the decode along with the budget.
    int64_t replacedBytes = 0;
    {
        const juce::ScopedLock hold (table.getLock());
        if (auto* kit = table.get (slot))
        {
            const juce::SpinLock::ScopedLockType kitHold (kit->lock);
            replacedBytes = replacedSampleBytes (kit->slotAudio[(size_t) piece][(size_t) sampleSlot]);
        }
    }
    auto decoded = decodeForPlace (file, rate, std::move (options), budget.load(), current, replacedBytes);
    if (decoded.buffer == nullptr)
        return unloadedOutcome (decoded, current);

    bool installed = false;
    {
        // The handle lives in this inner scope so that it is gone before the release below.
        // Otherwise a buffer that no kit took would still be held at that point.
        const auto buffer = std::move (decoded.buffer);
        const double length = sampleLengthMs (buffer->getNumSamples(), rate);
        table.keepBuffer (buffer);
        withKit (slot, [&] (DrumKit& kit)
        {
            // Asked under the kit's lock, because a check made any earlier could be out of date by
            // the time the audio goes in.
            if (! stillWanted (kit))
                return;
            auto& p = kit.pieces[(size_t) piece];
            const auto s = (size_t) sampleSlot;
            p.filePath[s] = file.getFullPathName();
            p.displayName[s] = file.getFileNameWithoutExtension();
            // A fresh load plays the whole file: one of 1500 ms gets start 0, end 1500 and no
            // fades.
            if (! keepTimes)
            {
                p.startMs[s] = 0.0f;
                p.endMs[s] = (float) length;
                p.fadeInMs[s] = 0.0f;
                p.fadeOutMs[s] = 0.0f;
            }
            table.putBuffer (kit.slotAudio[(size_t) piece][s], buffer);
            kit.lengthMs[(size_t) piece][s] = length;
            kit.bufferRate[(size_t) piece][s] = rate;
            installed = true;
        });
    }
    // What it replaced, or itself when nobody took it, lets go of its memory now, not with the
    // next load (a buffer the audio thread still plays stays).
    table.releaseUnused();
    // The flag stays false both when the kit was gone and when the load was no longer wanted, so
    // both count as overtaken.
    return installed ? SampleLoadOutcome {} : SampleLoadOutcome::overtaken();
}

// Takes a handle to the audio under the locks and computes the peaks after letting them go, so a
// long sample does not hold up the kit. durationMs is left untouched when the place is out of
// range or the kit is gone.
bool DrumKitBank::getWaveformPeaks (int slot, int piece, int sampleSlot, int bins, std::vector<float>& peaks,
                                    double& durationMs) const
{
    if (! isPiece (piece) || ! isSampleSlot (sampleSlot))
        return false;
    SharedSampleBuffer buffer;
    {
        const juce::ScopedLock hold (table.getLock());
        auto* kit = table.get (slot);
        if (kit == nullptr)
            return false;
        const juce::SpinLock::ScopedLockType kitHold (kit->lock);
        buffer = kit->slotAudio[(size_t) piece][(size_t) sampleSlot];
        durationMs = kit->lengthMs[(size_t) piece][(size_t) sampleSlot];
    }
    return computeWaveformPeaks (buffer.get(), bins, peaks);
}

// Saves file paths and settings, not the audio itself, which readState loads again from the paths.
juce::ValueTree DrumKitBank::writeState() const
{
    juce::ValueTree drums (drumsType);
    table.forEachRecord ([&] (int slot, const DrumKit& kit)
    {
        // The pieces are copied under the spin lock and the tree is built from the copy, as
        // building it allocates memory.
        std::array<DrumPiece, DrumKit::numPieces> pieces;
        {
            const juce::SpinLock::ScopedLockType kitHold (kit.lock);
            pieces = kit.pieces;
        }

        auto el = makeSavedRecordElement (kitType, kit.uuid, slot);
        el.setProperty ("mixVolumeDb", (double) kit.mixVolumeDb.load(), nullptr);
        // Every piece is written, even one with no notes or samples, because readState gives a
        // piece missing from the tree the default mapping.
        for (int p = 0; p < DrumKit::numPieces; ++p)
        {
            const auto& piece = pieces[(size_t) p];
            juce::ValueTree pieceEl (pieceType);
            pieceEl.setProperty ("idx", p, nullptr);
            pieceEl.setProperty ("footCc", piece.footCc, nullptr);
            pieceEl.setProperty ("muted", piece.muted, nullptr);
            pieceEl.setProperty ("soloed", piece.soloed, nullptr);
            pieceEl.setProperty ("sendToMix", piece.sendToMix, nullptr);
            for (size_t i = 0; i < (size_t) DrumPiece::numSampleSlots; ++i)
            {
                if (piece.filePath[i].isEmpty())
                    continue;
                juce::ValueTree sample (sampleType);
                sample.setProperty ("slot", (int) i, nullptr);
                sample.setProperty ("filePath", piece.filePath[i], nullptr);
                sample.setProperty ("displayName", piece.displayName[i], nullptr);
                sample.setProperty ("startMs", (double) piece.startMs[i], nullptr);
                sample.setProperty ("endMs", (double) piece.endMs[i], nullptr);
                sample.setProperty ("fadeInMs", (double) piece.fadeInMs[i], nullptr);
                sample.setProperty ("fadeOutMs", (double) piece.fadeOutMs[i], nullptr);
                pieceEl.appendChild (sample, nullptr);
            }
            for (int i = 0; i < std::clamp (piece.noteCount, 0, DrumPiece::maxNotes); ++i)
            {
                // Cleared notes are left out, so they close up on reading: 42, -1, 44 comes back
                // as two notes at positions 0 and 1. Each entry carries its sample slot, so the
                // mapping is unchanged.
                if (piece.notes[(size_t) i] < 0)
                    continue;
                juce::ValueTree note (noteType);
                note.setProperty ("note", piece.notes[(size_t) i], nullptr);
                note.setProperty ("sampleSlot", piece.noteSlots[(size_t) i], nullptr);
                pieceEl.appendChild (note, nullptr);
            }
            el.appendChild (pieceEl, nullptr);
        }
        drums.appendChild (el, nullptr);
    });
    return drums;
}

// Replaces all kits with those of the tree; a tree of another type changes nothing. Each kit is
// built and placed first, then its samples are loaded one place at a time.
void DrumKitBank::readState (const juce::ValueTree& tree, const SavedSampleLoads& loads)
{
    if (! tree.hasType (drumsType))
        return;

    // Comes before the kits go, so that a load still running for an old kit cannot land in a new
    // one that has the same place number.
    tickets.invalidateAll();
    table.clear();
    forEachSavedRecord (tree, stateBounds::drumKit, [&] (const juce::ValueTree& child, int slot, const NodeUuid& uuid)
    {
        auto kit = std::make_unique<DrumKit>();
        kit->uuid = uuid;
        setDefaultMapping (*kit);
        kit->mixVolumeDb.store (limitSampleVolumeDb (readStateFloat (child, "mixVolumeDb", 0.0), 0.0f));

        // Marks the pieces found in the tree. The rest keep the default mapping and have no
        // samples to load.
        std::array<bool, DrumKit::numPieces> read {};
        forEachBoundedChild (child, stateBounds::drumPiece, [&] (const juce::ValueTree& pieceEl)
        {
            const int idx = readStateInt (pieceEl, "idx", -1);
            if (! isPiece (idx))
                return false;
            // Starts from an empty piece, not the default mapping, so a piece saved without notes
            // stays without them. If an idx appears twice, the later one replaces the earlier
            // whole.
            DrumPiece piece;
            piece.footCc = readStateInt (pieceEl, "footCc", 4, 0, 127);
            piece.muted = readStateFlag (pieceEl, "muted", false);
            piece.soloed = readStateFlag (pieceEl, "soloed", false);
            piece.sendToMix = readStateFlag (pieceEl, "sendToMix", true);
            forEachBoundedChild (pieceEl, stateBounds::pieceSample, [&piece] (const juce::ValueTree& entry)
            {
                const int s = readStateInt (entry, "slot", -1);
                if (! isSampleSlot (s))
                    return false;
                piece.filePath[(size_t) s] = readBoundedText (entry, stateBounds::samplePath);
                piece.displayName[(size_t) s] = readBoundedText (entry, stateBounds::sampleName);
                piece.startMs[(size_t) s] = limitSampleTimeMs (readStateFloat (entry, "startMs", 0.0), 0.0f);
                piece.endMs[(size_t) s] = limitSampleEndMs (readStateFloat (entry, "endMs", -1.0));
                piece.fadeInMs[(size_t) s] = limitSampleTimeMs (readStateFloat (entry, "fadeInMs", 0.0), 0.0f);
                piece.fadeOutMs[(size_t) s] = limitSampleTimeMs (readStateFloat (entry, "fadeOutMs", 0.0), 0.0f);
                return true;
            });
            forEachBoundedChild (pieceEl, stateBounds::pieceNote, [&piece] (const juce::ValueTree& entry)
            {
                piece.notes[(size_t) piece.noteCount] = readStateInt (entry, "note", -1, -1, 127);
                piece.noteSlots[(size_t) piece.noteCount] = readStateInt (entry, "sampleSlot", 0, 0, DrumPiece::numSampleSlots - 1);
                ++piece.noteCount;
                return true;
            });
            kit->pieces[(size_t) idx] = piece;
            read[(size_t) idx] = true;
            return true;
        });
        // The kit must be in the table before its loads are made: makeLoadJob looks it up there
        // for its uuid and otherwise returns a job that fails.
        table.place (slot, std::move (kit));

        juce::File library;
        {
            const juce::ScopedLock hold (table.getLock());
            library = libraryFolder;
        }
        for (int p = 0; p < DrumKit::numPieces; ++p)
        {
            if (! read[(size_t) p])
                continue;
            // A copy, since a load made without keepTimes overwrites the times in the kit, and the
            // saved ones are needed again below.
            DrumPiece saved;
            {
                const juce::ScopedLock hold (table.getLock());
                auto* placed = table.get (slot);
                if (placed == nullptr)
                    break;
                const juce::SpinLock::ScopedLockType kitHold (placed->lock);
                saved = placed->pieces[(size_t) p];
            }
            for (int s = 0; s < DrumPiece::numSampleSlots; ++s)
            {
                const auto& path = saved.filePath[(size_t) s];
                if (path.isEmpty())
                    continue;
                // A path outside the user's folders, or one that fails, keeps its saved values and
                // is named on the error output and the page; a queued load keeps them too when it
                // arrives.
                const auto refusal = savedSampleRefusal (path, {}, library);
                // Without a loader, the load goes first and the saved times are put back after it.
                // For a 1500 ms file saved with 200 to 900, the load sets 0 to 1500 and
                // setSampleConfig then restores 200 to 900.
                if (refusal.isNotEmpty())
                    loads.refuse (path, describePlace (slot, p, s), refusal);
                else if (loads.loader == nullptr)
                    loads.load (makeLoadJob (slot, p, s, juce::File (path)));
                setSampleConfig (slot, p, s, saved.startMs[(size_t) s], saved.endMs[(size_t) s],
                                 saved.fadeInMs[(size_t) s], saved.fadeOutMs[(size_t) s]);
                // With a loader the times are already set, and keepTimes makes the load leave them
                // alone whenever it arrives.
                if (refusal.isEmpty() && loads.loader != nullptr)
                    loads.load (makeLoadJob (slot, p, s, juce::File (path), true));
            }
        }
    });
}
} // namespace lumivarex
