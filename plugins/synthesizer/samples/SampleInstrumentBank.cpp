/*
 * Keeps the settings of the sample instruments and turns the whole bank into a ValueTree and back.
 * writeState copies each record's settings and then relates the file paths to the base folder;
 * readState empties the bank, limits the numbers it reads, places each record and asks for its
 * sample to be loaded. The property names and note mode words must stay alike in both, since one
 * finds by them what the other wrote.
 */
#include "samples/SampleInstrumentBank.h"

#include "library/StateNumbers.h"

namespace lumivarex
{
namespace
{
const juce::Identifier instrumentsType ("sampleInstruments");
const juce::Identifier instrumentType ("instrument");
// Saved words for the note mode: writeState gives the classic one for whatever is not one-shot,
// and readState takes unknown text as classic.
constexpr const char* oneShotText = "one-shot";
constexpr const char* classicText = "classic";
} // namespace

SampleInstrumentBank::SampleInstrumentBank() : SampleFileBank (&unsavedSampleInstrumentsFolder) {}

void SampleInstrumentBank::setSettings (int slot, const SampleInstrumentSettings& settings)
{
    withRecord (slot, [&] (SampleInstrument& instrument)
    {
        // Copied one by one: assigning the whole struct would also replace displayName and
        // filePath.
        auto& s = instrument.settings;
        s.startMs = settings.startMs;
        s.endMs = settings.endMs;
        s.volumeDb = settings.volumeDb;
        s.fadeInMs = settings.fadeInMs;
        s.fadeOutMs = settings.fadeOutMs;
        s.originalPitch = settings.originalPitch;
        s.noteMode = settings.noteMode;
    });
}

juce::ValueTree SampleInstrumentBank::writeState (const juce::File& baseFolder) const
{
    juce::ValueTree instruments (instrumentsType);
    table.forEachRecord ([&] (int slot, const SampleInstrument& instrument)
    {
        SampleInstrumentSettings settings;
        {
            // Held for the copy alone, so that building the element, which allocates, does not
            // keep others spinning on the record.
            const juce::SpinLock::ScopedLockType recordHold (instrument.lock);
            settings = instrument.settings;
        }

        auto el = makeSavedRecordElement (instrumentType, instrument.uuid, slot);
        el.setProperty ("displayName", settings.displayName, nullptr);
        setSavedSamplePath (el, settings.filePath);
        el.setProperty ("startMs", (double) settings.startMs, nullptr);
        el.setProperty ("endMs", (double) settings.endMs, nullptr);
        el.setProperty ("volumeDb", (double) settings.volumeDb, nullptr);
        el.setProperty ("fadeInMs", (double) settings.fadeInMs, nullptr);
        el.setProperty ("fadeOutMs", (double) settings.fadeOutMs, nullptr);
        el.setProperty ("originalPitch", settings.originalPitch, nullptr);
        el.setProperty ("noteMode", settings.noteMode == SampleInstrumentSettings::oneShotMode ? oneShotText : classicText, nullptr);
        instruments.appendChild (el, nullptr);
    });
    relateSamplePathsTo (instruments, baseFolder);
    return instruments;
}

juce::String SampleInstrumentBank::describePlace (int slot, int) const
{
    return "instrument " + juce::String (slot);
}

void SampleInstrumentBank::readState (const juce::ValueTree& tree, const juce::File& baseFolder, const SavedSampleLoads& loads)
{
    // A tree of another type leaves the bank as it was; once past this check the old instruments
    // are dropped, even if the tree holds no records.
    if (! tree.hasType (instrumentsType))
        return;

    const auto writtenBase = writtenSampleBase (tree);
    forgetAllLoads();
    table.clear();
    forEachSavedRecord (tree, stateBounds::sampleInstrument, [&] (const juce::ValueTree& child, int slot, const NodeUuid& uuid)
    {
        auto instrument = std::make_unique<SampleInstrument>();
        instrument->uuid = uuid;
        auto& s = instrument->settings;
        s.displayName = readBoundedText (child, stateBounds::sampleName);
        const auto savedPath = readBoundedText (child, stateBounds::samplePath);
        s.filePath = resolveSamplePathFromState (savedPath, writtenBase, baseFolder);
        // A path that cannot be resolved is reported, yet the instrument is still placed with its
        // other settings.
        if (const auto why = unresolvedSampleReason (savedPath, s.filePath, writtenBase, baseFolder); why.isNotEmpty())
            loads.refuse (savedPath, describePlace (slot, 0), why);
        s.startMs = limitSampleTimeMs (readStateFloat (child, "startMs", 0.0), 0.0f);
        s.endMs = limitSampleEndMs (readStateFloat (child, "endMs", -1.0));
        s.volumeDb = limitSampleVolumeDb (readStateFloat (child, "volumeDb", 0.0), 0.0f);
        s.fadeInMs = limitSampleTimeMs (readStateFloat (child, "fadeInMs", 1.0), 1.0f);
        s.fadeOutMs = limitSampleTimeMs (readStateFloat (child, "fadeOutMs", 10.0), 10.0f);
        s.originalPitch = readStateInt (child, "originalPitch", 60, 0, 127);
        s.noteMode = readBoundedText (child, stateBounds::sampleNoteMode) == oneShotText ? SampleInstrumentSettings::oneShotMode
                                                                               : SampleInstrumentSettings::classicMode;
        // The load is asked for by slot, so the record goes into the table first. Its settings are
        // filled in before that, while no other thread can reach it.
        table.place (slot, std::move (instrument));
        loadSavedSample (slot, 0, baseFolder, loads);
    });
}
} // namespace lumivarex
