#include "samples/PresetSidecars.h"

#include "library/PresetFiles.h"
#include "platform/FileWriting.h"
#include "samples/SamplePaths.h"

#include <set>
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

// Moves every file below `from` to the same place below `to`; a name already taken there goes
// under the next free name. Fills `moved` with old full path -> new full path and removes the
// folders left empty.
void mergeFolderInto (const juce::File& from, const juce::File& to, std::map<juce::String, juce::String>& moved)
{
    for (const auto& file : from.findChildFiles (juce::File::findFiles, true, "*", juce::File::FollowSymlinks::no))
    {
        auto target = fileBelow (to, juce::StringArray::fromTokens (file.getRelativePathFrom (from), "/", ""));
        if (target == juce::File() || ! target.getParentDirectory().createDirectory().wasOk())
            continue;
        if (target.exists())
            target = target.getParentDirectory().getNonexistentChildFile (file.getFileNameWithoutExtension(),
                                                                           file.getFileExtension(), false);
        if (file.moveFileTo (target))
            moved[file.getFullPathName()] = target.getFullPathName();
    }

    if (from.findChildFiles (juce::File::findFiles, true, "*", juce::File::FollowSymlinks::no).isEmpty())
        from.deleteRecursively();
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

    auto target = childFileOf (importFolder, sample.getFileName());
    if (target.existsAsFile() && target.hasIdenticalContentTo (sample))
        return target;

    // The framework's next free name; a "./" start keeps it from reading a name that begins with
    // "~" as a home folder.
    if (target.exists())
        target = importFolder.getNonexistentChildFile ("./" + sample.getFileNameWithoutExtension(), sample.getFileExtension(), false);

    return platform::copyFileContent (sample, target).wasOk() ? target : juce::File();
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

bool adoptUnsavedImports (SidecarSampleBank& bank, const juce::File& sidecar)
{
    const auto unsaved = bank.unsavedFolder();
    if (! unsaved.isDirectory() || sidecar == unsaved || ! isSidecarLocation (sidecar))
        return false;

    const auto records = foldersDirectlyIn (unsaved);
    if (! sidecar.createDirectory().wasOk())
        return false;

    bool adopted = false;
    for (const auto& record : records)
    {
        const auto target = childFileOf (sidecar, record.getFileName());
        const auto from = record.getFullPathName();
        const auto to = target.getFullPathName();

        if (! target.exists())
        {
            if (! record.moveFileTo (target))
                continue;

            adopted = true;
            bank.visitSamplePaths ([&] (const juce::String&, juce::String& filePath)
                                   { filePath = rebaseSamplePath (filePath, from, to); });
            continue;
        }

        // A record folder the preset already has keeps its files: the uploads join it.
        if (! target.isDirectory())
            continue;

        std::map<juce::String, juce::String> moved;
        mergeFolderInto (record, target, moved);
        if (moved.empty())
            continue;

        adopted = true;
        bank.visitSamplePaths ([&] (const juce::String&, juce::String& filePath)
        {
            if (const auto found = moved.find (filePath); found != moved.end())
                filePath = found->second;
        });
    }

    if (unsaved.getNumberOfChildFiles (juce::File::findFilesAndDirectories) == 0)
        unsaved.deleteFile();

    bank.setImportRoot (sidecar);
    return adopted;
}

bool moveSampleSidecars (const juce::File& oldPresetFile, const juce::File& newPresetFile)
{
    if (! isInPresetKindFolder (oldPresetFile) || ! isInPresetKindFolder (newPresetFile))
        return false;

    bool allMoved = true;
    for (const auto* suffix : { rackSuffix, instrumentSuffix })
    {
        const auto from = sidecarPath (oldPresetFile, suffix, {});
        const auto to = sidecarPath (newPresetFile, suffix, {});
        if (from == to || ! from.isDirectory())
            continue;

        // An existing folder at the new place belongs to something else; it is never replaced.
        if (to.exists() || ! from.moveFileTo (to))
            allMoved = false;
    }

    return allMoved;
}

std::set<juce::String> recordFoldersPlayed (SidecarSampleBank& bank, const juce::File& sidecar)
{
    std::set<juce::String> played;
    if (sidecar == juce::File())
        return played;
    bank.visitSamplePaths ([&] (const juce::String&, juce::String& filePath)
    {
        // The first step below the sidecar is the record folder.
        for (auto file = fileFromPath (filePath); liesInsideFolder (file, sidecar); file = file.getParentDirectory())
        {
            if (file.getParentDirectory() == sidecar)
            {
                played.insert (file.getFullPathName());
                break;
            }
        }
    });
    return played;
}

bool deleteSampleSidecars (const juce::File& presetFile, const std::set<juce::String>& keep)
{
    if (! isInPresetKindFolder (presetFile))
        return false;

    bool allGone = true;
    for (const auto* suffix : { rackSuffix, instrumentSuffix })
    {
        const auto sidecar = sidecarPath (presetFile, suffix, {});
        if (! sidecar.isDirectory())
            continue;

        for (const auto& entry : sidecar.findChildFiles (juce::File::findFilesAndDirectories, false, "*", juce::File::FollowSymlinks::no))
            if (keep.count (entry.getFullPathName()) == 0)
                entry.deleteRecursively();

        if (sidecar.getNumberOfChildFiles (juce::File::findFilesAndDirectories) == 0)
            sidecar.deleteRecursively();
        allGone = allGone && ! sidecar.exists();
    }

    return allGone;
}
} // namespace lumivarex
