#include "samples/PresetSampleFolders.h"

#include "library/PresetDatabase.h"
#include "library/PresetFiles.h"
#include "library/StateTree.h"
#include "library/WholeSynthState.h"
#include "model/SynthModel.h"
#include "samples/PresetSidecars.h"
#include "samples/SamplePaths.h"

namespace lumivarex
{
namespace
{
const juce::Identifier filePathId ("filePath");

juce::File presetFileOf (PresetDatabase& database, int64_t presetId)
{
    return fileFromPath (database.getPreset (presetId).filePath);
}

// A saved path whose first step is an old record folder name, with that step renamed.
bool renameFirstStep (juce::String& path, const std::map<juce::String, juce::String>& renamed)
{
    if (path.isEmpty() || path.startsWithChar ('/') || path.startsWithChar ('\\') || (path.length() > 1 && path[1] == ':'))
        return false;
    const int end = path.indexOfAnyOf ("\\/");
    const auto first = end < 0 ? path : path.substring (0, end);
    const auto found = renamed.find (first);
    if (found == renamed.end())
        return false;
    path = found->second + (end < 0 ? juce::String() : path.substring (end));
    return true;
}

bool renamePathsIn (juce::ValueTree element, const std::map<juce::String, juce::String>& renamed)
{
    bool changed = false;
    if (element.hasProperty (filePathId))
    {
        auto path = element.getProperty (filePathId).toString();
        if (renameFirstStep (path, renamed))
        {
            element.setProperty (filePathId, path, nullptr);
            changed = true;
        }
    }
    for (auto child : element)
        changed = renamePathsIn (child, renamed) || changed;
    return changed;
}

// The preset's payload with its sample paths' first steps renamed and the folders they were
// written against named as the preset file's own sidecars (a renamed or copied preset's payload
// still names the folders of the file it came from).
bool rewritePresetPayload (PresetDatabase& database, int64_t presetId,
                           const std::map<juce::String, juce::String>& rackFolders,
                           const std::map<juce::String, juce::String>& instrumentFolders)
{
    auto info = database.getPreset (presetId);
    const auto file = fileFromPath (info.filePath);
    if (! isInPresetKindFolder (file))
        return false;
    auto parsed = parseLpresetJson (file.loadFileAsString());
    auto* object = parsed.getDynamicObject();
    if (object == nullptr)
        return false;

    juce::MemoryOutputStream decoded;
    if (! juce::Base64::convertFromBase64 (decoded, object->getProperty ("payload").toString()))
        return false;
    const auto original = decoded.getMemoryBlock();
    const auto rewritten = rewriteSidecarPaths (original, rackFolders, instrumentFolders, sampleRackSidecarPath (file),
                                                sampleInstrumentSidecarPath (file));
    // Sizes first: the blocks' own comparison hands an empty one's null data to memcmp.
    if (rewritten.getSize() == original.getSize() && (original.isEmpty() || rewritten == original))
        return false;

    const auto payload = juce::Base64::toBase64 (rewritten.getData(), rewritten.getSize());
    object->setProperty ("payload", payload);
    return replaceFileWithText (file, juce::JSON::toString (parsed, false))
           && database.upsertPreset (info, payload, info.bankId);
}

// The bank's samples inside record folders that were copied are played from the copies.
void followCopiedSidecar (SidecarSampleBank& bank, const juce::File& from, const juce::File& to,
                          const std::map<juce::String, juce::String>& renamed)
{
    if (from == juce::File() || to == juce::File() || renamed.empty())
        return;
    bank.visitSamplePaths ([&] (const juce::String&, juce::String& filePath)
    {
        for (const auto& [oldName, newName] : renamed)
        {
            const auto rebased = rebaseSamplePath (filePath, childFileOf (from, oldName).getFullPathName(),
                                                   childFileOf (to, newName).getFullPathName());
            if (rebased != filePath && juce::File (rebased).existsAsFile())
            {
                filePath = rebased;
                return;
            }
        }
    });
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
    const auto source = presetFileOf (database, presetId);
    const auto copyId = database.duplicatePreset (presetId, newName, bankId);
    if (copyId < 0 || copyId == presetId || ! isInPresetKindFolder (source))
        return copyId;

    const auto copy = presetFileOf (database, copyId);
    if (! isInPresetKindFolder (copy))
        return copyId;

    std::map<juce::String, juce::String> rackFolders, instrumentFolders;
    copySampleRackSidecar (sampleRackSidecarPath (source), sampleRackSidecarPath (copy), rackFolders);
    copySampleInstrumentSidecar (sampleInstrumentSidecarPath (source), sampleInstrumentSidecarPath (copy), instrumentFolders);
    rewritePresetPayload (database, copyId, rackFolders, instrumentFolders);
    return copyId;
}

bool renamePresetWithSamples (SynthModel& model, PresetDatabase& database, int64_t presetId,
                              const LibraryName& newName)
{
    const auto before = presetFileOf (database, presetId);
    if (! database.renamePreset (presetId, newName))
        return false;

    const auto after = presetFileOf (database, presetId);
    if (before != after && isInPresetKindFolder (before) && isInPresetKindFolder (after))
    {
        // The sidecars are copied, not moved: projects saved before the rename, and other
        // instances on the preset, still name the old folders. The copies go under new record
        // folder names, so folders a delete left at the new name are joined, never replaced.
        std::map<juce::String, juce::String> rackFolders, instrumentFolders;
        const auto oldRacks = sampleRackSidecarPath (before), newRacks = sampleRackSidecarPath (after);
        const auto oldInstruments = sampleInstrumentSidecarPath (before), newInstruments = sampleInstrumentSidecarPath (after);
        copySampleRackSidecar (oldRacks, newRacks, rackFolders);
        copySampleInstrumentSidecar (oldInstruments, newInstruments, instrumentFolders);
        followCopiedSidecar (model.sampleRackBank, oldRacks, newRacks, rackFolders);
        followCopiedSidecar (model.sampleInstrumentBank, oldInstruments, newInstruments, instrumentFolders);
        rewritePresetPayload (database, presetId, rackFolders, instrumentFolders);
    }
    if (model.currentPresetId == presetId)
        pointSampleImportsAt (model, after);
    return true;
}

bool deletePresetWithSamples (SynthModel& model, PresetDatabase& database, int64_t presetId)
{
    if (! database.deletePreset (presetId))
        return false;

    // The sidecars stay: any project saved while the preset was loaded, in this instance or
    // another, may name their files.
    if (model.currentPresetId == presetId)
        pointSampleImportsAt (model, {});
    return true;
}

juce::MemoryBlock rewriteSidecarPaths (const juce::MemoryBlock& stateBlock,
                                      const std::map<juce::String, juce::String>& rackFolders,
                                      const std::map<juce::String, juce::String>& instrumentFolders,
                                      const juce::File& rackSidecar, const juce::File& instrumentSidecar)
{
    auto state = parseStateBlock (stateBlock.getData(), (int) stateBlock.getSize());
    if (! state.isValid())
        return stateBlock;

    const auto rewrite = [] (juce::ValueTree element, const std::map<juce::String, juce::String>& renamed, const juce::File& sidecar)
    {
        bool changed = renamePathsIn (element, renamed);
        const auto named = writtenSampleBase (element);
        if (named != juce::File() && named != sidecar && sidecar != juce::File())
        {
            nameWrittenSampleBase (element, sidecar);
            changed = true;
        }
        return changed;
    };

    bool changed = false;
    for (auto child : state)
    {
        if (child.hasType (stateIds::sampleRacks))
            changed = rewrite (child, rackFolders, rackSidecar) || changed;
        else if (child.hasType (stateIds::sampleInstruments))
            changed = rewrite (child, instrumentFolders, instrumentSidecar) || changed;
    }
    return changed ? makeStateBlock (state) : stateBlock;
}
} // namespace lumivarex
