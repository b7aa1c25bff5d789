#pragma once

// What the sample rack bank and the sample instrument bank share: 16 slots of records, each with
// one or more samples loaded from files or uploaded into the record's import folder, decoded to
// the bank's rate, with waveform overviews and the sidecar folder operations. The rack bank has
// 16 samples per record (its cells), the instrument bank one.

#include "samples/PresetSidecars.h"
#include "samples/SampleDecoding.h"
#include "samples/SamplePaths.h"
#include "samples/SampleSlotTable.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <atomic>
#include <vector>

namespace lumivarex
{
// The sample of index `i` in a record: its settings, buffer, decoded rate and length.
inline SampleRackCell& sampleSettings (SampleRack& r, int i) { return r.cells[(size_t) i]; }
inline SharedSampleBuffer& sampleBuffer (SampleRack& r, int i) { return r.buffers[(size_t) i]; }
inline double& sampleBufferRate (SampleRack& r, int i) { return r.bufferRate[(size_t) i]; }
inline double& sampleLength (SampleRack& r, int i) { return r.lengthMs[(size_t) i]; }
inline SampleInstrumentSettings& sampleSettings (SampleInstrument& r, int) { return r.settings; }
inline SharedSampleBuffer& sampleBuffer (SampleInstrument& r, int) { return r.buffer; }
inline double& sampleBufferRate (SampleInstrument& r, int) { return r.bufferRate; }
inline double& sampleLength (SampleInstrument& r, int) { return r.lengthMs; }

template <typename Record, int samplesPerRecord>
class SampleFileBank : public SidecarSampleBank
{
public:
    static constexpr int numSlots = SampleSlotTable<Record>::numSlots;

    explicit SampleFileBank (juce::File (*unsavedFolderOfKind)()) : unsavedOfKind (unsavedFolderOfKind)
    {
        formats.registerBasicFormats();
    }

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

    void freeSlot (int slot) { table.place (slot, nullptr); }
    void freeAllSlots() { table.clear(); }

    std::vector<int> getUsedSlots() const { return table.getUsedSlots(); }

    // The audio side's table (AudioPass, used mask, records); also the message side's lock.
    const SampleSlotTable<Record>& getTable() const noexcept { return table; }

    //==============================================================================
    bool collectImportedSounds (const juce::File& sidecar) { return lumivarex::collectImportedSounds (*this, sidecar); }
    bool adoptUnsavedImports (const juce::File& sidecar) { return lumivarex::adoptUnsavedImports (*this, sidecar); }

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

protected:
    static bool isSampleIndex (int i) noexcept { return i >= 0 && i < samplesPerRecord; }

    bool hasRecord (int slot) const
    {
        const juce::ScopedLock hold (table.getLock());
        return table.get (slot) != nullptr;
    }

    // Reads the file whole (within the size cap), decodes it outside every lock and installs it:
    // the path, a name when there was none or the file changed, the region reset for a new file.
    bool loadInto (int slot, int index, const juce::File& file)
    {
        if (! isSampleIndex (index) || ! hasRecord (slot) || ! file.existsAsFile())
            return false;

        juce::MemoryBlock bytes;
        if (! readSampleFileBytes (file, bytes))
            return false;
        const auto path = file.getFullPathName();
        return install (slot, index, bytes, [&] (auto& settings, double length)
        {
            const bool pathChanged = settings.filePath.isNotEmpty() && settings.filePath != path;
            settings.filePath = path;
            if (settings.displayName.isEmpty() || pathChanged)
                settings.displayName = file.getFileNameWithoutExtension();
            if (pathChanged)
            {
                settings.startMs = 0.0f;
                settings.endMs = (float) length;
            }
            else if (settings.endMs <= 0.0f)
            {
                settings.endMs = (float) length;
            }
        });
    }

    // Stores uploaded bytes in the record's import folder under the cleaned name and installs them.
    bool importInto (int slot, int index, const juce::String& uploadName, const juce::MemoryBlock& bytes)
    {
        if (! isSampleIndex (index))
            return false;

        NodeUuid uuid;
        juce::File root;
        {
            const juce::ScopedLock hold (table.getLock());
            const auto* record = table.get (slot);
            if (record == nullptr)
                return false;
            uuid = record->uuid;
            root = importRoot;
        }

        const auto target = storeImportedSample (sampleImportFolder (root, unsavedOfKind(), uuid), uploadName, bytes);
        if (target == juce::File())
            return false;

        return install (slot, index, bytes, [&] (auto& settings, double length)
        {
            settings.filePath = target.getFullPathName();
            settings.displayName = target.getFileNameWithoutExtension();
            settings.startMs = 0.0f;
            settings.endMs = (float) length;
        });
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

    // Settings back to their defaults and no audio.
    void clearSampleAt (int slot, int index)
    {
        if (! isSampleIndex (index))
            return;
        withRecord (slot, [index] (Record& record)
        {
            sampleSettings (record, index) = {};
            sampleBuffer (record, index).reset();
            sampleBufferRate (record, index) = 0.0;
            sampleLength (record, index) = 0.0;
        });
    }

    // Runs `change` on the slot's record under the bank's lock and the record's spin lock.
    template <typename Change>
    bool withRecord (int slot, Change&& change)
    {
        const juce::ScopedLock hold (table.getLock());
        auto* record = table.get (slot);
        if (record == nullptr)
            return false;
        const juce::SpinLock::ScopedLockType recordHold (record->lock);
        change (*record);
        return true;
    }

    // A saved path is opened only when it lies in one of the user's or the bank's folders; one
    // that may not be opened, or fails to load, stays in the settings without audio.
    void loadSavedSample (int slot, int index, const juce::File& base)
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
        if (path.isNotEmpty() && mayOpenSavedSample (path, base, library))
            loadInto (slot, index, juce::File (path));
    }

    SampleSlotTable<Record> table;
    juce::AudioFormatManager formats;

private:
    // Decodes the bytes at the bank's rate outside every lock, then hands the settings and the
    // sample's length to `apply` and swaps the audio in under the record's lock.
    template <typename Apply>
    bool install (int slot, int index, const juce::MemoryBlock& bytes, Apply&& apply)
    {
        const double rate = getSampleRate();
        const auto buffer = decodeSampleMemory (formats, bytes.getData(), bytes.getSize(), rate).buffer;
        if (buffer == nullptr)
            return false;
        const double length = sampleLengthMs (buffer->getNumSamples(), rate);
        table.keepBuffer (buffer);
        return withRecord (slot, [&] (Record& record)
        {
            apply (sampleSettings (record, index), length);
            sampleBuffer (record, index) = buffer;
            sampleBufferRate (record, index) = rate;
            sampleLength (record, index) = length;
        });
    }

    juce::File (*unsavedOfKind)();
    std::atomic<double> sampleRate { 44100.0 };
    juce::File importRoot;
    juce::File libraryFolder;
};
} // namespace lumivarex
