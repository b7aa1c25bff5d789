#pragma once

#include "samples/SampleDecoding.h"
#include "samples/SampleLoader.h"
#include "samples/SampleSlotTable.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_data_structures/juce_data_structures.h>

#include <atomic>
#include <vector>

namespace lumivarex
{
// The 16 drum kits: each Drums node claims one with its node id. A kit has 8 pieces of 3 sample
// slots each, with their regions, note mappings and options. Kit samples are loaded from files
// where they lie and saved with their full paths. Message thread and the state-restoring thread;
// the drum voices read the kits on the audio thread through getTable().
class DrumKitBank
{
public:
    static constexpr int numSlots = SampleSlotTable<DrumKit>::numSlots;

    // The piece names shown in the editor, by piece index.
    static const std::array<const char*, DrumKit::numPieces> pieceNames;

    void setSampleRate (double rate) noexcept;
    double getSampleRate() const noexcept { return sampleRate.load(); }

    // The sample browser's root: saved paths inside it may be opened besides the user's folders.
    void setLibraryFolder (const juce::File& folder);

    int claimSlot (const NodeUuid& uuid);
    // A slot for `uuid` whose kit starts as slot `source`'s (pieces, samples shared, mix volume);
    // -1 when none is free; a free or invalid source gives a fresh kit.
    int claimCopyOf (int source, const NodeUuid& uuid);
    void freeSlot (int slot) { table.place (slot, nullptr); }
    void freeAllSlots()
    {
        tickets.invalidateAll();
        table.clear();
    }
    std::vector<int> getUsedSlots() const { return table.getUsedSlots(); }
    DrumKit* getKit (int slot) const noexcept { return table.get (slot); }
    const SampleSlotTable<DrumKit>& getTable() const noexcept { return table; }

    void setNoteLearn (int slot, int piece, int sampleSlot);
    void setCcLearnPiece (int slot, int piece);
    void setMixVolume (int slot, float db);
    void setPieceOptions (int slot, int piece, int footCc, bool muted, bool soloed, bool sendToMix);
    // The sample slot ends with exactly this note (notes outside 0..127 are ignored).
    void setNote (int slot, int piece, int sampleSlot, int note);
    void clearNote (int slot, int piece, int sampleSlot);
    void clearSample (int slot, int piece, int sampleSlot);
    void setSampleConfig (int slot, int piece, int sampleSlot, float startMs, float endMs, float fadeInMs, float fadeOutMs);
    bool loadSample (int slot, int piece, int sampleSlot, const juce::File& file);
    // The same load as a job for the loader; it installs only when nothing changed that sample
    // slot meanwhile. keepTimes: the slot's region and fades stay (a restored kit's saved ones).
    SampleLoader::Job makeLoadJob (int slot, int piece, int sampleSlot, const juce::File& file, bool keepTimes = false);
    // For each sample decoded at a rate other than the bank's, a job that decodes it again at the
    // bank's rate and swaps the new audio in unless its slot changed meanwhile.
    std::vector<SampleLoader::Job> makeRateJobs();
    // The decoded buffers are charged to this budget (none: only the frame cap limits them).
    void setMemoryBudget (const SampleMemoryBudget* newBudget) noexcept { budget.store (newBudget); }
    // Lets go of the audio that left its places and that no voice plays any more. Not the audio thread.
    void releaseUnusedAudio() { table.releaseUnused(); }
    bool getWaveformPeaks (int slot, int piece, int sampleSlot, int bins, std::vector<float>& peaks, double& durationMs) const;

    // The 8 pieces at their defaults with the default note table; buffers are not touched.
    static void setDefaultMapping (DrumKit& kit);

    // The file decoded at the bank's rate; empty on any failure.
    SharedSampleBuffer decodeFile (const juce::File& file);

    juce::ValueTree writeState() const;
    // Replaces every kit by the tree's ("drums" only) and loads their samples, at once or through
    // the loader.
    void readState (const juce::ValueTree& tree, const SavedSampleLoads& loads = {});

private:
    // "kit 2 piece 1 slot 0": the place as the page and the error output name it.
    static juce::String describePlace (int slot, int piece, int sampleSlot);

    template <typename Change>
    bool withKit (int slot, Change&& change);
    // Decodes outside every lock (stopping early once `current` says a later change of the slot
    // came) and installs when `stillWanted` agrees.
    template <typename Current, typename StillWanted>
    SampleLoadOutcome install (int slot, int piece, int sampleSlot, const juce::File& file, SampleDecodeOptions options,
                               const Current& current, StillWanted&& stillWanted, bool keepTimes);

    // The sample slot's file decoded again while the bank's rate differs from its audio's (see
    // decodeAgainAtRate).
    template <typename Current>
    SampleLoadOutcome decodeAgain (int slot, int piece, int sampleSlot, const NodeUuid& uuid,
                                   const SampleDecodeOptions& options, const Current& current);

    SampleSlotTable<DrumKit> table;
    std::atomic<double> sampleRate { 44100.0 };
    std::atomic<const SampleMemoryBudget*> budget { nullptr };
    SampleLoadTickets<(size_t) (numSlots * DrumKit::numPieces * DrumPiece::numSampleSlots)> tickets;
    juce::File libraryFolder;
};
} // namespace lumivarex
