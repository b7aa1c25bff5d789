#pragma once

#include "samples/SampleFileBank.h"

#include <juce_data_structures/juce_data_structures.h>

namespace lumivarex
{
// The 16 sample racks: each Sample Rack node claims one with its node id. A rack has 16 cells, each
// with a sample file, a trigger note and a playback region. Uploaded samples go into the rack's
// folder under the import root (the current preset's ".sample-racks" sidecar, or the unsaved
// folder). Message thread and the state-restoring thread; the rack player reads the records on the
// audio thread through getTable().
class SampleRackBank final : public SampleFileBank<SampleRack, SampleRack::numCells>
{
public:
    SampleRackBank();

    // The rack of a slot, or null. No lock (see SampleSlotTable).
    SampleRack* getRack (int slot) const noexcept { return table.get (slot); }

    // Takes the note, times, level and fades; the file, name and audio stay.
    void setCell (int slot, int cell, const SampleRackCell& settings);
    void clearCell (int slot, int cell) { clearSampleAt (slot, cell); }
    void clearCellMidi (int slot, int cell);
    // 0..15 arms that cell for note learning; any other value arms nothing.
    void armCellLearn (int slot, int cell);

    bool loadCellSample (int slot, int cell, const juce::File& file) { return loadInto (slot, cell, file); }
    // A file the person chose for the cell, as a job for the loader. A cell without a note takes
    // its own, firstCellNote + its index, so that what fills it plays at once; a cell's note
    // stays otherwise.
    SampleLoader::Job makeChosenFileJob (int slot, int cell, const juce::File& file);
    static constexpr int firstCellNote = 36;
    bool importCellSample (int slot, int cell, const juce::String& fileName, const juce::MemoryBlock& bytes)
    {
        return importInto (slot, cell, fileName, bytes);
    }
    bool getWaveformPeaks (int slot, int cell, int bins, std::vector<float>& peaks, double& durationMs) const
    {
        return peaksOf (slot, cell, bins, peaks, durationMs);
    }

    // "sampleRacks": one "rack" per occupied slot with its non-empty cells; paths inside
    // `baseFolder` are written relative to it.
    juce::ValueTree writeState (const juce::File& baseFolder) const;

    // Replaces every rack by the tree's ("sampleRacks" only) and loads their samples, at once or
    // through the loader.
    void readState (const juce::ValueTree& tree, const juce::File& baseFolder, const SavedSampleLoads& loads = {});

protected:
    juce::String describePlace (int slot, int cell) const override;
};
} // namespace lumivarex
