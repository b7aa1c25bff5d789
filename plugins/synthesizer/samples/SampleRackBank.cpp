/*
 * Edits the cells of each slot's rack and converts the whole table to and from a state tree. Edits
 * go through withRecord or a loader job, while writeState copies each rack's cells under its lock
 * and builds the tree from the copy. readState empties the table, fills each rack completely,
 * places it and only then asks for its samples. The base folder that relateSamplePathsTo writes is
 * the one writtenSampleBase finds again on reading.
 */
#include "samples/SampleRackBank.h"

#include "library/StateNumbers.h"

namespace lumivarex
{
namespace
{
const juce::Identifier racksType ("sampleRacks");
const juce::Identifier rackType ("rack");
const juce::Identifier cellType ("cell");
} // namespace

SampleRackBank::SampleRackBank() : SampleFileBank (&unsavedSampleRacksFolder) {}

void SampleRackBank::setCell (int slot, int cell, const SampleRackCell& settings)
{
    if (! isSampleIndex (cell))
        return;
    withRecord (slot, [&] (SampleRack& rack)
    {
        auto& c = rack.cells[(size_t) cell];
        c.midiNote = settings.midiNote;
        c.startMs = settings.startMs;
        c.endMs = settings.endMs;
        c.volumeDb = settings.volumeDb;
        c.fadeInMs = settings.fadeInMs;
        c.fadeOutMs = settings.fadeOutMs;
    });
}

SampleLoader::Job SampleRackBank::makeChosenFileJob (int slot, int cell, const juce::File& file)
{
    // The change from loadedFrom runs first, then the note is filled in. Only a negative note
    // counts as unset, so note 0 stays; cell 5 without a note gets 36 + 5 = 41.
    auto apply = [loaded = loadedFrom (file), cell] (SampleRackCell& settings, double length)
    {
        loaded (settings, length);
        if (settings.midiNote < 0)
            settings.midiNote = firstCellNote + cell;
    };
    return loadJob (slot, cell, file, std::move (apply), describePlace (slot, cell));
}

void SampleRackBank::clearCellMidi (int slot, int cell)
{
    if (isSampleIndex (cell))
        withRecord (slot, [cell] (SampleRack& rack) { rack.cells[(size_t) cell].midiNote = -1; });
}

void SampleRackBank::armCellLearn (int slot, int cell)
{
    const juce::ScopedLock hold (table.getLock());
    // The value is stored unchecked: SampleRackPlayer::process ignores one outside the cell range,
    // so such a value disarms the rack, and it puts -1 back once a note was learned.
    if (auto* rack = table.get (slot))
        rack->learningCell.store (cell);
}

juce::ValueTree SampleRackBank::writeState (const juce::File& baseFolder) const
{
    juce::ValueTree racks (racksType);
    table.forEachRecord ([&] (int slot, const SampleRack& rack)
    {
        std::array<SampleRackCell, SampleRack::numCells> cells;
        {
            // Held only for the copy, since building the tree allocates and a spin lock should be
            // held briefly.
            const juce::SpinLock::ScopedLockType recordHold (rack.lock);
            cells = rack.cells;
        }

        auto el = makeSavedRecordElement (rackType, rack.uuid, slot);
        for (int i = 0; i < SampleRack::numCells; ++i)
        {
            const auto& c = cells[(size_t) i];
            if (c.isEmpty())
                continue;
            juce::ValueTree cell (cellType);
            // Empty cells are skipped, so the index has to be saved: with cells 0 and 5 filled
            // there are two children, with idx 0 and 5.
            cell.setProperty ("idx", i, nullptr);
            cell.setProperty ("displayName", c.displayName, nullptr);
            setSavedSamplePath (cell, c.filePath);
            cell.setProperty ("midiNote", c.midiNote, nullptr);
            cell.setProperty ("startMs", (double) c.startMs, nullptr);
            cell.setProperty ("endMs", (double) c.endMs, nullptr);
            cell.setProperty ("volumeDb", (double) c.volumeDb, nullptr);
            cell.setProperty ("fadeInMs", (double) c.fadeInMs, nullptr);
            cell.setProperty ("fadeOutMs", (double) c.fadeOutMs, nullptr);
            el.appendChild (cell, nullptr);
        }
        racks.appendChild (el, nullptr);
    });
    // Runs last, when the paths of all racks are in the tree and can be made relative.
    relateSamplePathsTo (racks, baseFolder);
    return racks;
}

juce::String SampleRackBank::describePlace (int slot, int cell) const
{
    return "rack " + juce::String (slot) + " cell " + juce::String (cell);
}

static_assert (stateBounds::rackCell.most == SampleRack::numCells);

void SampleRackBank::readState (const juce::ValueTree& tree, const juce::File& baseFolder, const SavedSampleLoads& loads)
{
    // A tree of another type leaves the present racks as they are.
    if (! tree.hasType (racksType))
        return;

    const auto writtenBase = writtenSampleBase (tree);
    forgetAllLoads();
    table.clear();
    forEachSavedRecord (tree, stateBounds::sampleRack, [&] (const juce::ValueTree& child, int slot, const NodeUuid& uuid)
    {
        auto rack = std::make_unique<SampleRack>();
        rack->uuid = uuid;
        forEachBoundedChild (child, stateBounds::rackCell, [&] (const juce::ValueTree& cellEl)
        {
            const int idx = readStateInt (cellEl, "idx", -1);
            if (! isSampleIndex (idx))
                return false;
            SampleRackCell cell;
            cell.displayName = readBoundedText (cellEl, stateBounds::sampleName);
            const auto savedPath = readBoundedText (cellEl, stateBounds::samplePath);
            cell.filePath = resolveSamplePathFromState (savedPath, writtenBase, baseFolder);
            // A path that does not resolve is reported but does not drop the cell: its name, note
            // and region are kept with an empty path.
            if (const auto why = unresolvedSampleReason (savedPath, cell.filePath, writtenBase, baseFolder); why.isNotEmpty())
                loads.refuse (savedPath, describePlace (slot, idx), why);
            cell.midiNote = readStateInt (cellEl, "midiNote", -1, -1, 127);
            cell.startMs = limitSampleTimeMs (readStateFloat (cellEl, "startMs", 0.0), 0.0f);
            cell.endMs = limitSampleEndMs (readStateFloat (cellEl, "endMs", -1.0));
            cell.volumeDb = limitSampleVolumeDb (readStateFloat (cellEl, "volumeDb", 0.0), 0.0f);
            cell.fadeInMs = limitSampleTimeMs (readStateFloat (cellEl, "fadeInMs", 0.0), 0.0f);
            cell.fadeOutMs = limitSampleTimeMs (readStateFloat (cellEl, "fadeOutMs", 0.0), 0.0f);
            // When an idx is repeated, the later child wins.
            rack->cells[(size_t) idx] = cell;
            return true;
        });
        // Placed only once it is filled, so no other thread sees a half-read rack. loadSavedSample
        // addresses the cell by slot and index, so it has to follow.
        table.place (slot, std::move (rack));

        for (int i = 0; i < SampleRack::numCells; ++i)
            loadSavedSample (slot, i, baseFolder, loads);
    });
}
} // namespace lumivarex
