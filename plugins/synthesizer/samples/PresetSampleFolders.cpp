#include "samples/PresetSampleFolders.h"

#include "library/PresetDatabase.h"
#include "library/PresetFiles.h"
#include "library/StateTree.h"
#include "library/WholeSynthState.h"
#include "model/SynthModel.h"
#include "library/PresetLibraryLock.h"
#include "platform/UserFileLock.h"
#include "samples/PresetSidecars.h"
#include "samples/SamplePathRewriter.h"
#include "samples/SamplePaths.h"

#include <optional>

namespace lumivarex
{
namespace
{
juce::File presetFileOf (PresetDatabase& database, int64_t presetId)
{
    return fileFromPath (database.getPreset (presetId).filePath);
}
} // namespace

void pointSampleImportsAt (SynthModel& model, const juce::File& presetFile)
{
    const bool none = presetFile == juce::File();
    model.sampleRackBank.setImportRoot (none ? juce::File() : sampleRackSidecarPath (presetFile));
    model.sampleInstrumentBank.setImportRoot (none ? juce::File() : sampleInstrumentSidecarPath (presetFile));
}

int loadPresetWithSamples (WholeSynthState& synth, const juce::File& presetFile)
{
    auto& model = synth.model();
    // The state reader resolves the preset's sample paths against its sidecars, so they are set
    // first; a preset that does not load leaves the sound, and so the roots, as they were.
    const auto rackRoot = model.sampleRackBank.getImportRoot();
    const auto instrumentRoot = model.sampleInstrumentBank.getImportRoot();
    pointSampleImportsAt (model, presetFile);

    const int code = loadPresetFile (synth, presetFile.getFullPathName());
    if (code != lpresetLoaded)
    {
        model.sampleRackBank.setImportRoot (rackRoot);
        model.sampleInstrumentBank.setImportRoot (instrumentRoot);
    }
    return code;
}

bool savePresetWithSamples (WholeSynthState& synth, PresetDatabase& database, const LibraryName& name,
                            const juce::String& author, const juce::String& category, const juce::StringArray& tags,
                            const juce::String& kind, int64_t bankId)
{
    // One step of the library among instances: its name, its files and rows, its sidecars (while
    // there is a database; without it nothing is stored in the library).
    std::optional<platform::UserFileLock> library;
    if (database.isOpen())
        library.emplace (presetLibraryLockFile());
    if (library.has_value() && library->status.failed())
        return false;
    auto& model = synth.model();
    const auto target = database.fileForSaving (kind, name);
    if (target != juce::File() && name.isValid())
    {
        // Copies only: the uploads stay where projects saved before may name them.
        const auto racks = sampleRackSidecarPath (target);
        model.sampleRackBank.setImportRoot (racks);
        model.sampleRackBank.collectImportedSounds (racks);

        const auto instruments = sampleInstrumentSidecarPath (target);
        model.sampleInstrumentBank.setImportRoot (instruments);
        model.sampleInstrumentBank.collectImportedSounds (instruments);
    }
    return database.savePreset (synth, name, author, category, tags, kind, bankId);
}

bool overwritePresetWithSamples (WholeSynthState& synth, PresetDatabase& database, int64_t presetId)
{
    // One step of the library among instances: its name, its files and rows, its sidecars (while
    // there is a database; without it nothing is stored in the library).
    std::optional<platform::UserFileLock> library;
    if (database.isOpen())
        library.emplace (presetLibraryLockFile());
    if (library.has_value() && library->status.failed())
        return false;
    auto& model = synth.model();
    const auto file = presetFileOf (database, presetId);
    if (isInPresetKindFolder (file))
    {
        pointSampleImportsAt (model, file);
        model.sampleRackBank.collectImportedSounds (sampleRackSidecarPath (file));
        model.sampleInstrumentBank.collectImportedSounds (sampleInstrumentSidecarPath (file));
    }
    return database.overwritePreset (presetId, synth);
}

int64_t duplicatePresetWithSamples (PresetDatabase& database, int64_t presetId, const LibraryName& newName,
                                    int64_t bankId)
{
    // One step of the library among instances: its name, its files and rows, its sidecars (while
    // there is a database; without it nothing is stored in the library).
    std::optional<platform::UserFileLock> library;
    if (database.isOpen())
        library.emplace (presetLibraryLockFile());
    if (library.has_value() && library->status.failed())
        return -1;
    const auto source = presetFileOf (database, presetId);
    const auto copyId = database.duplicatePreset (presetId, newName, bankId);
    if (copyId < 0 || copyId == presetId || ! isInPresetKindFolder (source))
        return copyId;

    const auto copy = presetFileOf (database, copyId);
    if (! isInPresetKindFolder (copy))
        return copyId;

    SamplePathMove move { source, copy };
    copySampleRackSidecar (sampleRackSidecarPath (source), sampleRackSidecarPath (copy), move.rackFolders);
    copySampleInstrumentSidecar (sampleInstrumentSidecarPath (source), sampleInstrumentSidecarPath (copy), move.instrumentFolders);
    movePresetSamplePaths (database, copyId, move);
    return copyId;
}

bool renamePresetWithSamples (SynthModel& model, PresetDatabase& database, int64_t presetId,
                              const LibraryName& newName)
{
    // One step of the library among instances: its name, its files and rows, its sidecars (while
    // there is a database; without it nothing is stored in the library).
    std::optional<platform::UserFileLock> library;
    if (database.isOpen())
        library.emplace (presetLibraryLockFile());
    if (library.has_value() && library->status.failed())
        return false;
    const auto before = presetFileOf (database, presetId);
    if (! database.renamePreset (presetId, newName))
        return false;

    const auto after = presetFileOf (database, presetId);
    if (before != after && isInPresetKindFolder (before) && isInPresetKindFolder (after))
    {
        // The sidecars are copied, not moved: projects saved before the rename, and other
        // instances on the preset, still name the old folders. The copies go under new record
        // folder names, so folders a delete left at the new name are joined, never replaced.
        SamplePathMove move { before, after };
        const auto oldRacks = sampleRackSidecarPath (before), newRacks = sampleRackSidecarPath (after);
        const auto oldInstruments = sampleInstrumentSidecarPath (before), newInstruments = sampleInstrumentSidecarPath (after);
        copySampleRackSidecar (oldRacks, newRacks, move.rackFolders);
        copySampleInstrumentSidecar (oldInstruments, newInstruments, move.instrumentFolders);
        followCopiedSidecar (model.sampleRackBank, oldRacks, newRacks, move.rackFolders);
        followCopiedSidecar (model.sampleInstrumentBank, oldInstruments, newInstruments, move.instrumentFolders);
        movePresetSamplePaths (database, presetId, move);
    }
    if (model.currentPresetId == presetId)
        pointSampleImportsAt (model, after);
    return true;
}

bool deletePresetWithSamples (SynthModel& model, PresetDatabase& database, int64_t presetId)
{
    // One step of the library among instances: its name, its files and rows, its sidecars (while
    // there is a database; without it nothing is stored in the library).
    std::optional<platform::UserFileLock> library;
    if (database.isOpen())
        library.emplace (presetLibraryLockFile());
    if (library.has_value() && library->status.failed())
        return false;
    if (! database.deletePreset (presetId))
        return false;

    // The sidecars stay: any project saved while the preset was loaded, in this instance or
    // another, may name their files.
    if (model.currentPresetId == presetId)
        pointSampleImportsAt (model, {});
    return true;
}

int64_t installPresetWithSamples (PresetDatabase& database, const juce::String& lpresetText, const LibraryName& name,
                                  int64_t bankId, const juce::String& kind)
{
    // One step of the library among instances: its name, its files and rows, its sidecars (while
    // there is a database; without it nothing is stored in the library).
    std::optional<platform::UserFileLock> library;
    if (database.isOpen())
        library.emplace (presetLibraryLockFile());
    if (library.has_value() && library->status.failed())
        return -1;
    const auto id = database.installPresetFromJson (lpresetText, name, bankId, kind);
    // The payload's paths were written against another preset's sidecars, or another machine's:
    // the copy becomes the new preset's own, so its renames and duplicates carry it along.
    if (id > 0)
        movePresetSamplePaths (database, id, { juce::File(), presetFileOf (database, id) });
    return id;
}

juce::String exportPresetWithSamples (PresetDatabase& database, int64_t presetId)
{
    const auto text = database.readPresetFileText (presetId);
    return text.isEmpty() ? text : presetTextWithSamplePaths (text, presetFileOf (database, presetId));
}
} // namespace lumivarex
