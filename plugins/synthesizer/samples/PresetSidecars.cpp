#include "samples/PresetSidecars.h"

#include "library/PresetFiles.h"
#include "platform/FileWriting.h"
#include "samples/SamplePaths.h"

#include <utility>

namespace lumivarex
{
namespace
{
constexpr const char* rackSuffix = ".sample-racks";
constexpr const char* instrumentSuffix = ".sample-instruments";
constexpr const char* importFolderName = "imported-sounds";

juce::File sidecarPath (const juce::File& presetFile, const char* suffix, const juce::File& unsaved)
{
    if (presetFile.getFileName().isEmpty())
        return unsaved;

    if (! isInPresetKindFolder (presetFile))
        return {};

    return childFileOf (presetFile.getParentDirectory(), presetFile.getFileNameWithoutExtension() + suffix);
}

bool isSidecarLocation (const juce::File& folder)
{
    return liesInsideFolder (folder, presetsFolder());
}

// A record folder name taken from a bank must stay one step below the sidecar.
bool isPlainFolderName (const juce::String& name)
{
    return name.isNotEmpty() && name != "." && name != ".." && ! name.containsAnyOf ("/\\");
}

juce::Array<juce::File> foldersDirectlyIn (const juce::File& folder)
{
    return folder.findChildFiles (juce::File::findDirectories, false, "*", juce::File::FollowSymlinks::no);
}

bool copySidecar (const juce::File& source, const juce::File& target, std::map<juce::String, juce::String>& renamed)
{
    if (! source.isDirectory() || ! isSidecarLocation (target))
        return false;

    if (! target.createDirectory().wasOk())
        return false;

    for (const auto& record : foldersDirectlyIn (source))
    {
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
    if (! sample.existsAsFile() || ! importFolder.createDirectory().wasOk())
        return {};
    return placeUnderFreeName (importFolder, sample.getFileName(), sample, platform::copyFileAsNew);
}

juce::String rebaseSamplePath (const juce::String& path, const juce::String& oldFolder, const juce::String& newFolder)
{
    if (oldFolder.isEmpty())
        return path;

    if (path == oldFolder)
        return newFolder;

    // Only whole folder steps match, so "abc" never takes "abcd/..." along.
    if (path.startsWith (oldFolder + juce::File::getSeparatorString()))
        return newFolder + path.substring (oldFolder.length());

    return path;
}

bool collectImportedSounds (SidecarSampleBank& bank, const juce::File& sidecar)
{
    if (sidecar == juce::File() || ! isSidecarLocation (sidecar) || ! sidecar.createDirectory().wasOk())
        return false;

    // The bank's locks are held only while paths are read and rewritten; the copies are made
    // between the two visits, so the audio thread never waits on a file copy.
    std::map<std::pair<juce::String, juce::String>, juce::String> collected;
    bank.visitSamplePaths ([&] (const juce::String& recordUuid, juce::String& filePath)
                           { collected.emplace (std::make_pair (recordUuid, filePath), juce::String()); });

    for (auto& [key, held] : collected)
    {
        const auto& [recordUuid, path] = key;
        const auto sample = fileFromPath (path);
        if (! isPlainFolderName (recordUuid) || ! sample.existsAsFile() || sample.isAChildOf (sidecar))
            continue;

        const auto target = collectSampleInto (sample, childFileOf (childFileOf (sidecar, recordUuid), importFolderName));
        if (target != juce::File())
            held = target.getFullPathName();
    }

    bool repointed = false;
    bank.visitSamplePaths ([&] (const juce::String& recordUuid, juce::String& filePath)
    {
        const auto found = collected.find (std::make_pair (recordUuid, filePath));
        if (found != collected.end() && found->second.isNotEmpty())
        {
            filePath = found->second;
            repointed = true;
        }
    });

    return repointed;
}

} // namespace lumivarex
