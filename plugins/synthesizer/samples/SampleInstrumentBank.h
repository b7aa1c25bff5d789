#pragma once

#include "samples/SampleFileBank.h"

#include <juce_data_structures/juce_data_structures.h>

namespace lumivarex
{
// The 16 sample instruments: each Sample Instrument node claims one with its node id. An
// instrument holds one sample with its region, level, fades, the note at which it sounds at its
// own pitch and its note mode. Built like the rack bank, with one sample per record; uploads go
// into the ".sample-instruments" sidecar or its unsaved folder.
class SampleInstrumentBank final : public SampleFileBank<SampleInstrument, 1>
{
public:
    SampleInstrumentBank();

    SampleInstrument* getInstrument (int slot) const noexcept { return table.get (slot); }

    // Takes the times, level, fades, original pitch and note mode; the file, name and audio stay.
    void setSettings (int slot, const SampleInstrumentSettings& settings);
    void clearSample (int slot) { clearSampleAt (slot, 0); }

    bool loadSample (int slot, const juce::File& file) { return loadInto (slot, 0, file); }
    bool importSample (int slot, const juce::String& fileName, const juce::MemoryBlock& bytes)
    {
        return importInto (slot, 0, fileName, bytes);
    }
    bool getWaveformPeaks (int slot, int bins, std::vector<float>& peaks, double& durationMs) const
    {
        return peaksOf (slot, 0, bins, peaks, durationMs);
    }

    // "sampleInstruments": one "instrument" per occupied slot, whatever its settings.
    juce::ValueTree writeState (const juce::File& baseFolder) const;
    void readState (const juce::ValueTree& tree, const juce::File& baseFolder, const SavedSampleLoads& loads = {});

protected:
    juce::String describePlace (int slot, int index) const override;
};
} // namespace lumivarex
