#pragma once

// What the sample rack bank and the sample instrument bank share: 16 slots of records, each with
// one or more samples loaded from files or uploaded into the record's import folder, decoded to
// the bank's rate, with waveform overviews and the sidecar folder operations. The rack bank has
// 16 samples per record (its cells), the instrument bank one.

#include "samples/PresetSidecars.h"
#include "samples/SampleDecoding.h"
#include "samples/SampleLoader.h"
#include "samples/SamplePathRewriter.h"
#include "samples/SamplePaths.h"
#include "samples/SampleSlotTable.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <atomic>
#include <vector>

namespace lumivarex
{
// The sample of index `i` in a record: its settings, buffer, decoded rate and length.
inline SampleRackCell& sampleSettings (SampleRack& r, int i) { return r.cells[(size_t) i]; }
inline SharedSampleBuffer& sampleBuffer (SampleRack& r, int i) { return r.cellAudio[(size_t) i]; }
inline double& sampleBufferRate (SampleRack& r, int i) { return r.bufferRate[(size_t) i]; }
inline double& sampleLength (SampleRack& r, int i) { return r.lengthMs[(size_t) i]; }
inline SampleInstrumentSettings& sampleSettings (SampleInstrument& r, int) { return r.settings; }
inline SharedSampleBuffer& sampleBuffer (SampleInstrument& r, int) { return r.sampleAudio; }
inline double& sampleBufferRate (SampleInstrument& r, int) { return r.bufferRate; }
inline double& sampleLength (SampleInstrument& r, int) { return r.lengthMs; }

template <typename Record, int samplesPerRecord>
class SampleFileBank : public SidecarSampleBank
{
public:
    static constexpr int numSlots = SampleSlotTable<Record>::numSlots;

    explicit SampleFileBank (juce::File (*unsavedFolderOfKind)()) : unsavedOfKind (unsavedFolderOfKind) {}

    //==============================================================================
    void setSampleRate (double rate) noexcept
    {
        if (rate > 0.0)
            sampleRate.store (rate);
    }

    double getSampleRate() const noexcept { return sampleRate.load(); }

    void setImportRoot (const juce::File& folder) override
    {
        const juce::ScopedLock hold (table.getLock());
        importRoot = folder;
    }

    juce::File getImportRoot() const
    {
        const juce::ScopedLock hold (table.getLock());
        return importRoot;
    }

    // The sample browser's root: saved paths inside it may be opened besides the user's folders.
    void setLibraryFolder (const juce::File& folder)
    {
        const juce::ScopedLock hold (table.getLock());
        libraryFolder = folder;
    }

    juce::File unsavedFolder() const override { return unsavedOfKind(); }

    //==============================================================================
    int claimSlot (const NodeUuid& uuid)
    {
        auto record = std::make_unique<Record>();
        record->uuid = uuid;
        return table.claim (std::move (record));
    }

    // A slot for `uuid` whose record starts as slot `source`'s: its settings and decoded samples,
    // the buffers shared (they never change) until either record loads another. -1 when no slot is
    // free; a free or invalid source gives a fresh record.
    int claimCopyOf (int source, const NodeUuid& uuid)
    {
        auto record = std::make_unique<Record>();
        record->uuid = uuid;
        {
            const juce::ScopedLock hold (table.getLock());
            if (auto* from = table.get (source))
            {
                const juce::SpinLock::ScopedLockType recordHold (from->lock);
                for (int i = 0; i < samplesPerRecord; ++i)
                {
                    sampleSettings (*record, i) = sampleSettings (*from, i);
                    table.putBuffer (sampleBuffer (*record, i), sampleBuffer (*from, i));
                    sampleBufferRate (*record, i) = sampleBufferRate (*from, i);
                    sampleLength (*record, i) = sampleLength (*from, i);
                }
            }
        }
        return table.claim (std::move (record));
    }

    void freeSlot (int slot)
    {
        forgetLoads (slot);
        table.place (slot, nullptr);
    }
    void freeAllSlots()
    {
        forgetAllLoads();
        table.clear();
    }

    std::vector<int> getUsedSlots() const { return table.getUsedSlots(); }

    // The audio side's table (AudioPass, used mask, records); also the message side's lock.
    const SampleSlotTable<Record>& getTable() const noexcept { return table; }

    //==============================================================================
    bool collectImportedSounds (const juce::File& sidecar) { return lumivarex::collectImportedSounds (*this, sidecar); }

    void visitSamplePaths (const std::function<void (const juce::String&, juce::String&)>& visit) override
    {
        const juce::ScopedLock hold (table.getLock());
        for (int s = 0; s < numSlots; ++s)
        {
            auto* record = table.get (s);
            if (record == nullptr)
                continue;
            const auto uuid = record->uuid.toDashedString();
            const juce::SpinLock::ScopedLockType recordHold (record->lock);
            for (int i = 0; i < samplesPerRecord; ++i)
                if (auto& path = sampleSettings (*record, i).filePath; path.isNotEmpty())
                    visit (uuid, path);
        }
    }

    // A load of the file into the sample `index` of the slot's record, as a job for the loader; it
    // installs only when nothing changed that sample meanwhile. `installed` runs on the loader's
    // thread after the sample went in.
    SampleLoader::Job makeLoadJob (int slot, int index, const juce::File& file, std::function<void()> installed = {})
    {
        return loadJob (slot, index, file, loadedFrom (file), describePlace (slot, index), std::move (installed));
    }

    // An upload: the bytes are staged in the record's upload folder at once (File() when that
    // failed or there is no such record), then decoded from there by makeImportJob's job, which
    // keeps them under their lasting name only once they decoded. The staging file goes with the
    // job, whatever became of it.
    juce::File storeUpload (int slot, int index, const juce::String& uploadName, const juce::MemoryBlock& bytes)
    {
        return storeImport (slot, index, uploadName, bytes);
    }
    SampleLoader::Job makeImportJob (int slot, int index, const juce::File& staged, std::function<void()> installed = {})
    {
        auto job = loadJob (slot, index, staged, {}, describePlace (slot, index), std::move (installed));
        job.path = staged.getParentDirectory().getChildFile (stagedSampleName (staged)).getFullPathName();
        return job;
    }

    // For each sample decoded at a rate other than the bank's, a job that decodes it again at the
    // bank's rate and swaps the new audio in unless its place changed meanwhile.
    std::vector<SampleLoader::Job> makeRateJobs()
    {
        std::vector<SampleLoader::Job> jobs;
        const double rate = getSampleRate();
        const juce::ScopedLock hold (table.getLock());
        for (int slot = 0; slot < numSlots; ++slot)
        {
            auto* record = table.get (slot);
            if (record == nullptr)
                continue;
            const juce::SpinLock::ScopedLockType recordHold (record->lock);
            for (int index = 0; index < samplesPerRecord; ++index)
            {
                const auto& path = sampleSettings (*record, index).filePath;
                if (sampleBuffer (*record, index) == nullptr || path.isEmpty() || sampleBufferRate (*record, index) == rate)
                    continue;
                SampleLoader::Job job;
                job.path = path;
                job.target = describePlace (slot, index);
                job.run = [this, slot, index, uuid = record->uuid, ticket = tickets.latest (placeOf (slot, index))] (const SampleDecodeOptions& options)
                {
                    const auto current = [this, slot, index, ticket] { return tickets.isCurrent (placeOf (slot, index), ticket); };
                    auto outcome = decodeAgain (slot, index, uuid, options, current);
                    if (outcome.error.isEmpty() && ! outcome.superseded)
                        outcome.data = describe (slot, index);
                    return outcome;
                };
                jobs.push_back (std::move (job));
            }
        }
        return jobs;
    }

    // The decoded buffers are charged to this budget (none: only the frame cap limits them).
    void setMemoryBudget (const SampleMemoryBudget* newBudget) noexcept { budget.store (newBudget); }

    // Lets go of the audio that left its places and that no voice plays any more. Not the audio thread.
    void releaseUnusedAudio() { table.releaseUnused(); }

protected:
    using Settings = std::decay_t<decltype (sampleSettings (std::declval<Record&>(), 0))>;
    // How a decoded sample changes the settings of its place, given the sample's length in ms.
    using Apply = std::function<void (Settings&, double)>;

    static bool isSampleIndex (int i) noexcept { return i >= 0 && i < samplesPerRecord; }
    static size_t placeOf (int slot, int index) noexcept { return (size_t) (slot * samplesPerRecord + index); }

    bool hasRecord (int slot) const
    {
        const juce::ScopedLock hold (table.getLock());
        return table.get (slot) != nullptr;
    }

    // A file: the path, a name when there was none or the file changed, the region reset for a
    // new file.
    static Apply loadedFrom (const juce::File& file)
    {
        return [path = file.getFullPathName(), name = file.getFileNameWithoutExtension()] (Settings& settings, double length)
        {
            const bool pathChanged = settings.filePath.isNotEmpty() && settings.filePath != path;
            settings.filePath = path;
            if (settings.displayName.isEmpty() || pathChanged)
                settings.displayName = name;
            if (pathChanged)
            {
                settings.startMs = 0.0f;
                settings.endMs = (float) length;
            }
            else if (settings.endMs <= 0.0f)
            {
                settings.endMs = (float) length;
            }
        };
    }

    // An upload kept as `target`: its path, the upload's name, the whole sample as the region.
    static Apply importedAs (const juce::File& target, const juce::String& uploadName)
    {
        return [path = target.getFullPathName(), name = juce::File (uploadName).getFileNameWithoutExtension()] (Settings& settings, double length)
        {
            settings.filePath = path;
            settings.displayName = name;
            settings.startMs = 0.0f;
            settings.endMs = (float) length;
        };
    }

    // Decodes the file outside every lock and installs it, here and now.
    bool loadInto (int slot, int index, const juce::File& file)
    {
        if (! isSampleIndex (index) || ! hasRecord (slot) || ! file.existsAsFile())
            return false;
        return loadNow (slot, index, file, loadedFrom (file));
    }

    // Stages uploaded bytes in the record's upload folder and installs them once they decoded.
    bool importInto (int slot, int index, const juce::String& uploadName, const juce::MemoryBlock& bytes)
    {
        const auto staged = storeImport (slot, index, uploadName, bytes);
        const StagedUpload hold (staged);
        return staged != juce::File() && loadNow (slot, index, staged, {});
    }

    // The record's upload folder holds the staged bytes; File() when there is no such record or
    // the file could not be written. Uploads go to the bank's own upload folder whatever preset
    // is current: a preset's folders are copied from, never written by, an upload.
    juce::File storeImport (int slot, int index, const juce::String& uploadName, const juce::MemoryBlock& bytes)
    {
        if (! isSampleIndex (index))
            return {};
        NodeUuid uuid;
        {
            const juce::ScopedLock hold (table.getLock());
            const auto* record = table.get (slot);
            if (record == nullptr)
                return {};
            uuid = record->uuid;
        }
        return stageImportedSample (sampleImportFolder ({}, unsavedOfKind(), uuid), uploadName, bytes);
    }

    // The same load as a job for the loader: it decodes on the loader's thread and installs
    // unless its place changed meanwhile; `installed` runs there after it did. An invalid place
    // gives a job that fails.
    SampleLoader::Job loadJob (int slot, int index, const juce::File& file, Apply apply, const juce::String& target,
                               std::function<void()> installed = {})
    {
        SampleLoader::Job job;
        job.path = file.getFullPathName();
        job.target = target;
        NodeUuid uuid;
        bool found = false;
        if (isSampleIndex (index))
        {
            const juce::ScopedLock hold (table.getLock());
            if (const auto* record = table.get (slot))
            {
                uuid = record->uuid;
                found = true;
            }
        }
        if (! found)
        {
            job.run = [] (const SampleDecodeOptions&) { return SampleLoadOutcome::failed ("its place is gone"); };
            return job;
        }
        const auto ticket = tickets.take (placeOf (slot, index));
        // An upload's staging file goes when the job does, run or not.
        auto staged = apply ? nullptr : std::make_shared<const StagedUpload> (file);
        job.run = [this, slot, index, file, uuid, ticket, apply = std::move (apply), installed = std::move (installed),
                   staged = std::move (staged)] (const SampleDecodeOptions& options)
        {
            const auto current = [this, slot, index, ticket] { return tickets.isCurrent (placeOf (slot, index), ticket); };
            auto outcome = install (slot, index, file, options, current,
                                    [&] (const Record& record) { return record.uuid == uuid && current(); }, apply);
            if (outcome.error.isNotEmpty())
                return outcome;
            // The host may have prepared at another rate while it decoded.
            if (! outcome.superseded)
                decodeAgain (slot, index, uuid, options, current);
            if (installed && ! outcome.superseded)
                installed();
            // Overtaken, it tells what its place holds now.
            outcome.data = describe (slot, index);
            return outcome;
        };
        return job;
    }

    // {filePath, displayName, durationMs, sampleRate, channels} of a sample; an empty object when
    // its record is gone.
    juce::var describe (int slot, int index) const
    {
        const juce::ScopedLock hold (table.getLock());
        auto* record = table.get (slot);
        if (record == nullptr || ! isSampleIndex (index))
            return juce::var (new juce::DynamicObject());
        const juce::SpinLock::ScopedLockType recordHold (record->lock);
        auto& r = const_cast<Record&> (*record);
        const auto& s = sampleSettings (r, index);
        return describeLoadedSample (s.filePath, s.displayName, sampleLength (r, index), sampleBufferRate (r, index),
                                     sampleBuffer (r, index).get());
    }

    bool peaksOf (int slot, int index, int bins, std::vector<float>& peaks, double& durationMs) const
    {
        if (! isSampleIndex (index))
            return false;
        SharedSampleBuffer buffer;
        {
            const juce::ScopedLock hold (table.getLock());
            auto* record = table.get (slot);
            if (record == nullptr)
                return false;
            const juce::SpinLock::ScopedLockType recordHold (record->lock);
            buffer = sampleBuffer (*record, index);
            durationMs = sampleLength (*record, index);
        }
        return computeWaveformPeaks (buffer.get(), bins, peaks);
    }

    // Settings back to their defaults and no audio; a load still on its way installs nothing.
    void clearSampleAt (int slot, int index)
    {
        if (! isSampleIndex (index))
            return;
        tickets.take (placeOf (slot, index));
        withRecord (slot, [this, index] (Record& record)
        {
            sampleSettings (record, index) = {};
            table.putBuffer (sampleBuffer (record, index), {});
            sampleBufferRate (record, index) = 0.0;
            sampleLength (record, index) = 0.0;
        });
    }

    // Loads on their way into the slot's samples (or every slot's) install nothing.
    void forgetLoads (int slot) noexcept
    {
        if (slot >= 0 && slot < numSlots)
            tickets.invalidate (placeOf (slot, 0), (size_t) samplesPerRecord);
    }
    void forgetAllLoads() noexcept { tickets.invalidateAll(); }

    // Runs `change` on the slot's record under the bank's lock and the record's spin lock; the
    // audio it let go of goes once the record's lock is left, unless a voice still plays it.
    template <typename Change>
    bool withRecord (int slot, Change&& change)
    {
        const juce::ScopedLock hold (table.getLock());
        auto* record = table.get (slot);
        if (record == nullptr)
            return false;
        {
            const juce::SpinLock::ScopedLockType recordHold (record->lock);
            change (*record);
        }
        table.releaseUnused();
        return true;
    }

    // A saved path is opened only when it lies in one of the user's or the bank's folders; one
    // that may not be opened, or fails to load, stays in the settings without audio, and the
    // error output and the page say why. With a loader the sample is queued there and arrives
    // later; until then the place is silent.
    void loadSavedSample (int slot, int index, const juce::File& base, const SavedSampleLoads& loads)
    {
        juce::String path;
        juce::File library;
        {
            const juce::ScopedLock hold (table.getLock());
            auto* record = table.get (slot);
            if (record == nullptr || ! isSampleIndex (index))
                return;
            const juce::SpinLock::ScopedLockType recordHold (record->lock);
            path = sampleSettings (*record, index).filePath;
            library = libraryFolder;
        }
        if (path.isEmpty())
            return;
        const auto place = describePlace (slot, index);
        if (const auto why = savedSampleRefusal (path, base, library); why.isNotEmpty())
        {
            loads.refuse (path, place, why);
            return;
        }
        const juce::File file (path);
        loads.load (loadJob (slot, index, file, loadedFrom (file), place, loads.installed));
    }

    // "rack 2 cell 5", "instrument 3": the place as the page is told of its loads.
    virtual juce::String describePlace (int slot, int index) const = 0;

    SampleSlotTable<Record> table;

private:
    // Removes an upload's staging file when it goes out of scope.
    struct StagedUpload
    {
        explicit StagedUpload (juce::File staged) : file (std::move (staged)) {}
        StagedUpload (const StagedUpload&) = delete;
        juce::File file;
        ~StagedUpload() { if (stagedSampleName (file).isNotEmpty()) file.deleteFile(); }
    };

    // A load on the calling thread: it takes its place's ticket first, so loads still on their way
    // there install nothing. Whether it went in.
    bool loadNow (int slot, int index, const juce::File& file, const Apply& apply)
    {
        const auto ticket = tickets.take (placeOf (slot, index));
        const auto current = [this, slot, index, ticket] { return tickets.isCurrent (placeOf (slot, index), ticket); };
        const auto outcome = install (slot, index, file, {}, current, [&] (const Record&) { return current(); }, apply);
        if (outcome.error.isNotEmpty() || outcome.superseded)
            return false;
        NodeUuid uuid;
        {
            const juce::ScopedLock hold (table.getLock());
            if (const auto* record = table.get (slot))
                uuid = record->uuid;
        }
        decodeAgain (slot, index, uuid, {}, current);
        return true;
    }

    // The place's file decoded again while the bank's rate differs from the rate its audio has
    // (see decodeAgainAtRate), installed the way a load is.
    template <typename Current>
    SampleLoadOutcome decodeAgain (int slot, int index, const NodeUuid& uuid, const SampleDecodeOptions& options, const Current& current)
    {
        const auto read = [&]
        {
            DecodedPlace place;
            const juce::ScopedLock hold (table.getLock());
            if (auto* record = table.get (slot); record != nullptr && record->uuid == uuid)
            {
                const juce::SpinLock::ScopedLockType recordHold (record->lock);
                place = { sampleSettings (*record, index).filePath, sampleBuffer (*record, index), sampleBufferRate (*record, index) };
            }
            return place;
        };
        const auto swap = [&] (SharedSampleBuffer old, SharedSampleBuffer buffer, double rate)
        {
            bool swapped = false;
            const double length = sampleLengthMs (buffer->getNumSamples(), rate);
            table.keepBuffer (buffer);
            withRecord (slot, [&] (Record& record)
            {
                if (record.uuid != uuid || sampleBuffer (record, index) != old || ! current())
                    return;
                table.putBuffer (sampleBuffer (record, index), buffer);
                sampleBufferRate (record, index) = rate;
                sampleLength (record, index) = length;
                swapped = true;
            });
            old.reset();
            buffer.reset();
            table.releaseUnused();
            return swapped;
        };
        return decodeAgainAtRate ([this] { return getSampleRate(); }, read, swap, options, budget.load(), current);
    }

    // Decodes the file at the bank's rate outside every lock, then, when `stillWanted` agrees,
    // hands the settings and the sample's length to `apply` and swaps the audio in under the
    // record's lock. A decode stops early once `current` says a later change of the place came.
    // Without `apply` the file is a staged upload: once decoded it is kept under its lasting name,
    // and the place takes that.
    template <typename Current, typename StillWanted>
    SampleLoadOutcome install (int slot, int index, const juce::File& file, SampleDecodeOptions options,
                               const Current& current, StillWanted&& stillWanted, const Apply& apply)
    {
        const double rate = getSampleRate();
        // Audio that left its places since, its voices stopped, is no longer counted against this load.
        table.releaseUnused();
        int64_t replacedBytes = 0;
        {
            const juce::ScopedLock hold (table.getLock());
            if (auto* record = table.get (slot))
            {
                const juce::SpinLock::ScopedLockType recordHold (record->lock);
                replacedBytes = replacedSampleBytes (sampleBuffer (*record, index));
            }
        }
        auto decoded = decodeForPlace (file, rate, std::move (options), budget.load(), current, replacedBytes);
        if (decoded.buffer == nullptr)
            return unloadedOutcome (decoded, current);
        auto settle = apply;
        if (! settle)
        {
            const auto kept = keepStagedSample (file);
            if (kept == juce::File())
                return SampleLoadOutcome::failed ("it could not be kept in " + file.getParentDirectory().getFullPathName());
            settle = importedAs (kept, stagedSampleName (file));
        }
        bool installed = false;
        {
            const auto buffer = std::move (decoded.buffer);
            const double length = sampleLengthMs (buffer->getNumSamples(), rate);
            table.keepBuffer (buffer);
            withRecord (slot, [&] (Record& record)
            {
                if (! stillWanted (record))
                    return;
                settle (sampleSettings (record, index), length);
                table.putBuffer (sampleBuffer (record, index), buffer);
                sampleBufferRate (record, index) = rate;
                sampleLength (record, index) = length;
                installed = true;
            });
        }
        // What it replaced, or itself when nobody took it, lets go of its memory now, not with the
        // next load (a buffer the audio thread still plays stays).
        table.releaseUnused();
        return installed ? SampleLoadOutcome {} : SampleLoadOutcome::overtaken();
    }

    juce::File (*unsavedOfKind)();
    std::atomic<double> sampleRate { 44100.0 };
    std::atomic<const SampleMemoryBudget*> budget { nullptr };
    SampleLoadTickets<(size_t) (numSlots * samplesPerRecord)> tickets;
    juce::File importRoot;
    juce::File libraryFolder;
};
} // namespace lumivarex
