/*
 * Works out the two sidecar folders beside a preset file, copies the records of one sidecar into
 * another, and brings single samples into an import folder. The rack and instrument functions
 * differ only in suffix and unsaved folder; they share one path builder and one copier. The map a
 * copy fills lets callers rewrite sample paths to the new record folders.
 */
#include "samples/PresetSidecars.h"

#include "library/PresetFiles.h"
#include "platform/FileWriting.h"
#include "platform/UserFolders.h"
#include "samples/SamplePaths.h"

#include <utility>

namespace lumivarex
{
namespace
{
constexpr const char* rackSuffix = ".sample-racks";
constexpr const char* instrumentSuffix = ".sample-instruments";

juce::File sidecarPath (const juce::File& presetFile, const char* suffix, const juce::File& unsaved)
{
    // Tested before the folder check, so that a path without a file name gets the unsaved folder
    // whatever that check says.
    if (presetFile.getFileName().isEmpty())
        return unsaved;

    if (! isInPresetKindFolder (presetFile))
        return {};

    // "Pad.abc" with the rack suffix gives "Pad.sample-racks"; files that differ only in extension
    // share a sidecar.
    return childFileOf (presetFile.getParentDirectory(), presetFile.getFileNameWithoutExtension() + suffix);
}

bool isSidecarLocation (const juce::File& folder)
{
    return liesInsideFolder (folder, presetsFolder());
}

juce::Array<juce::File> foldersDirectlyIn (const juce::File& folder)
{
    return folder.findChildFiles (juce::File::findDirectories, false, "*", juce::File::FollowSymlinks::no);
}

bool copySidecar (const juce::File& source, const juce::File& target, std::map<juce::String, juce::String>& renamed)
{
    if (! source.isDirectory() || ! isSidecarLocation (target))
        return false;

    // A source without record folders still creates the target and succeeds, adding nothing to the
    // map.
    if (! platform::createFolder (target).wasOk())
        return false;

    for (const auto& record : foldersDirectlyIn (source))
    {
        // A fresh name for each record keeps it apart from folders already in the target.
        const auto newName = juce::Uuid().toDashedString();
        renamed[record.getFileName()] = newName;
        if (platform::copyFolderContent (record, childFileOf (target, newName)).failed())
            return false;
    }

    return true;
}
} // namespace

juce::File unsavedSampleRacksFolder()
{
    return presetsFolder().getChildFile (juce::String ("_unsaved") + rackSuffix);
}

juce::File unsavedSampleInstrumentsFolder()
{
    return presetsFolder().getChildFile (juce::String ("_unsaved") + instrumentSuffix);
}

juce::File sampleRackSidecarPath (const juce::File& presetFile)
{
    return sidecarPath (presetFile, rackSuffix, unsavedSampleRacksFolder());
}

juce::File sampleInstrumentSidecarPath (const juce::File& presetFile)
{
    return sidecarPath (presetFile, instrumentSuffix, unsavedSampleInstrumentsFolder());
}

bool copySampleRackSidecar (const juce::File& source, const juce::File& target, std::map<juce::String, juce::String>& renamed)
{
    return copySidecar (source, target, renamed);
}

bool copySampleInstrumentSidecar (const juce::File& source, const juce::File& target, std::map<juce::String, juce::String>& renamed)
{
    return copySidecar (source, target, renamed);
}

juce::File collectSampleInto (const juce::File& sample, const juce::File& importFolder)
{
    // The sample is checked first, so a missing one leaves no new import folder behind.
    if (! sample.existsAsFile() || ! platform::createFolder (importFolder).wasOk())
        return {};
    return placeUnderFreeName (importFolder, sample.getFileName(), sample, platform::copyFileAsNew);
}

} // namespace lumivarex
