#include "web/functions/PresetFunctions.h"

#include "engine/SynthProcessor.h"
#include "library/FactoryPresets.h"
#include "library/PresetFiles.h"
#include "library/PresetLibraryLock.h"
#include "library/StateSaveRestore.h"
#include "platform/UserFileLock.h"
#include "samples/PresetSampleFolders.h"
#include "web/JsonValues.h"
#include "web/LibraryJson.h"
#include "web/NativeReplies.h"
#include "web/PresetsShownToPage.h"
#include "web/functions/PageArguments.h"

#include <optional>

namespace lumivarex
{
namespace
{
constexpr const char* kind = synthesizerPresetKind;

PresetDatabase& presetDatabase (SynthProcessor& processor)
{
    return presetDatabaseOf (processor.getPresetLibrary());
}

// Looked up by id in the whole table, so a preset is found however many others sort before it.
PresetInfo findPreset (PresetDatabase& database, int64_t id)
{
    auto info = database.getPreset (id);
    return info.id > 0 && info.plugin == kind ? info : PresetInfo {};
}

// The row a save under this name wrote, found by its file's path; -1 when there is none.
int64_t savedPresetId (PresetDatabase& database, const juce::String& name)
{
    const auto file = database.fileForSaving (kind, name);
    return file == juce::File() ? -1 : database.findPresetIdByPath (file.getFullPathName());
}

// The name given under `key`, through the one name rule; where none is given (absent or null),
// `substitute`, which a caller makes free so that a name nobody typed replaces nothing.
LibraryNameCheck nameArg (const juce::DynamicObject& args, const char* key, const LibraryName& substitute)
{
    if (! hasArgument (args, key))
        return { substitute, substitute.isValid() ? juce::String() : juce::String ("no free name") };
    return checkLibraryName (readTextArg (args, key));
}

// Why a load gave `code`, with the file named.
juce::String loadRefusal (int code, const PresetInfo& preset)
{
    if (code == lpresetMissing)
        return "preset load failed: " + missingPresetFileProblem (preset);
    if (code == lpresetTooNew)
        return "preset load failed: " + preset.filePath + " was saved by a newer version of the synthesizer";
    return "preset load failed: " + preset.filePath + " is no preset file the synthesizer can read";
}

juce::StringArray tagsArg (const juce::DynamicObject& args)
{
    juce::StringArray tags;
    if (const auto* list = args.getProperty ("tags").getArray())
        for (const auto& tag : *list)
            tags.add (tag.toString());
    return tags;
}

NativeReply idReply (const char* key, int64_t id)
{
    return makeOkDataReply (makeJsonObject ({ { key, static_cast<juce::int64> (id) } }));
}

// A save under `name` would replace a factory preset: refused, so the page asks for a name of the
// person's own.
bool replacesFactoryPreset (SynthProcessor& processor, const juce::String& name)
{
    return factoryPresetSavedAs (presetDatabase (processor), name).id > 0;
}

// A save under `name` would replace a preset the page was never shown (another instance saved it
// since the page's list): refused with the name rule's "name is taken", so the page asks again,
// against its list as it is now, whether to replace it.
juce::String presetThePageDoesNotKnow (SynthProcessor& processor, const juce::String& name)
{
    const auto holder = presetDatabase (processor).findPresetByName (kind, name);
    // The current preset is one the page shows, listed or not.
    if (holder.id <= 0 || holder.id == processor.model().currentPresetId || wasShownToPage (presetDatabase (processor), holder.id))
        return {};
    return "name is taken: a preset named \"" + holder.name + "\" was saved meanwhile";
}

NativeReply factoryPresetRefused()
{
    return makeErrorReply ("factory preset");
}

// A refusal, with why while the preset database is out.
NativeReply libraryRefusal (SynthProcessor& processor, const juce::String& error)
{
    const auto& database = presetDatabase (processor);
    return makeErrorReply (database.isOpen() || database.getOpenProblem().isEmpty() ? error
                                                                                    : error + ": " + database.getOpenProblem());
}

// Where a preset saved from the page goes: the bank asked for, or one both editors list.
int64_t savingBank (SynthProcessor& processor, const juce::String& name, const juce::DynamicObject& args)
{
    return bankForSaving (presetDatabase (processor), name, readRowIdArg (args, "bankId"), processor.model().currentPresetId);
}

// The saved preset becomes the current one.
NativeReply savedReply (SynthProcessor& processor, const juce::String& name)
{
    const auto id = savedPresetId (presetDatabase (processor), name);
    processor.model().setCurrentPresetId (id);
    return idReply ("presetId", id);
}

//==============================================================================
NativeReply presetList (SynthProcessor& processor, const NativeArgs&)
{
    return makeOkDataReply (serializePresetLibrary (processor));
}

NativeReply presetLoad (SynthProcessor& processor, const juce::DynamicObject& a)
{
    auto& database = presetDatabase (processor);
    const auto preset = findPreset (database, readRowIdArg (a, "presetId"));
    if (preset.id <= 0)
        return libraryRefusal (processor, "preset not found");

    if (const auto code = loadPresetWithSamples (processor, fileFromPath (preset.filePath)); code != lpresetLoaded)
    {
        // The restore's own reason where it refused a state it could read.
        const auto reason = processor.model().takeRefusal();
        return makeErrorReply (reason.isNotEmpty() ? reason : loadRefusal (code, preset));
    }

    database.takeTagsFromFile (preset.id);
    processor.model().setCurrentPresetId (preset.id);
    return makeOkReply();
}

// The types of the preset's chains, read from its file beforehand.
std::vector<int> nodeTypesOfPreset (SynthProcessor& processor, const juce::DynamicObject& a)
{
    const auto preset = findPreset (presetDatabase (processor), readRowIdArg (a, "presetId"));
    if (preset.id <= 0)
        return {};
    juce::MemoryOutputStream state;
    juce::Base64::convertFromBase64 (state, readLpresetPayload (fileFromPath (preset.filePath)));
    return nodeTypesInState (state.getData(), (int) state.getDataSize());
}

NativeReply presetNew (SynthProcessor& processor, const juce::DynamicObject& a)
{
    // Taken while there is a library to change: without its database (its folder unwritable,
    // say) the preset is still kept as a file, and nothing is stored in the library.
    std::optional<platform::UserFileLock> library;
    if (presetDatabase (processor).isOpen())
        library.emplace (presetLibraryLockFile());
    if (library.has_value() && library->status.failed())
        return makeErrorReply ("save failed: " + library->status.getErrorMessage());
    const auto [name, problem] = nameArg (a, "name", presetDatabase (processor).freePresetName (kind, "New Preset"));
    if (problem.isNotEmpty())
        return makeErrorReply (problem);
    if (replacesFactoryPreset (processor, name))
        return factoryPresetRefused();
    if (const auto unseen = presetThePageDoesNotKnow (processor, name); unseen.isNotEmpty())
        return makeErrorReply (unseen);
    const auto id = makeNewPreset (processor, presetDatabase (processor), name, savingBank (processor, name, a));
    if (id < 0)
        return libraryRefusal (processor, "save failed");
    return idReply ("presetId", id);
}

NativeReply presetSave (SynthProcessor& processor, const juce::DynamicObject& a)
{
    // The name is chosen, the preset written and its id found against the library as it is, one
    // instance at a time: a name another instance takes meanwhile is taken before this one looks.
    // Taken while there is a library to change: without its database (its folder unwritable,
    // say) the preset is still kept as a file, and nothing is stored in the library.
    std::optional<platform::UserFileLock> library;
    if (presetDatabase (processor).isOpen())
        library.emplace (presetLibraryLockFile());
    if (library.has_value() && library->status.failed())
        return makeErrorReply ("save failed: " + library->status.getErrorMessage());
    const auto [name, problem] = nameArg (a, "name", presetDatabase (processor).freePresetName (kind, "Untitled"));
    if (problem.isNotEmpty())
        return makeErrorReply (problem);
    if (replacesFactoryPreset (processor, name))
        return factoryPresetRefused();
    if (const auto unseen = presetThePageDoesNotKnow (processor, name); unseen.isNotEmpty())
        return makeErrorReply (unseen);
    const auto author = readTextArg (a, "author");
    const auto category = readTextArg (a, "category");
    const auto tags = tagsArg (a);
    if (savePresetWithSamples (processor, presetDatabase (processor), name, author, category, tags, kind,
                               savingBank (processor, name, a)))
        return savedReply (processor, name);

    // Without its database the preset is still kept, as a file the person can find.
    if (! presetDatabase (processor).isOpen())
        if (const auto file = savePresetFileOnly (processor, name, author, category, tags, kind); file.existsAsFile())
            return libraryRefusal (processor, "saved only as the file " + file.getFullPathName());
    return libraryRefusal (processor, "save failed");
}

NativeReply presetSaveOverwrite (SynthProcessor& processor, const juce::DynamicObject& a)
{
    const auto id = readRowIdArg (a, "presetId");
    if (isFactoryPreset (findPreset (presetDatabase (processor), id)))
        return factoryPresetRefused();
    if (! overwritePresetWithSamples (processor, presetDatabase (processor), id))
        return libraryRefusal (processor, "overwrite failed");

    processor.model().setCurrentPresetId (id);
    return makeOkReply();
}

// The copy goes where a save of its name would go, never into the "Factory" bank.
NativeReply presetDuplicate (SynthProcessor& processor, const juce::DynamicObject& a)
{
    auto& database = presetDatabase (processor);
    const auto source = findPreset (database, readRowIdArg (a, "presetId"));
    if (source.id <= 0)
        return libraryRefusal (processor, "duplicate failed");
    if (const auto missing = missingPresetFileProblem (source); missing.isNotEmpty())
        return makeErrorReply ("duplicate failed: " + missing);
    const auto [name, problem] = nameArg (a, "name", LibraryName::withSuffix (source.name, " (Copy)"));
    if (problem.isNotEmpty())
        return makeErrorReply (problem);
    // A name whose file is taken (an earlier copy) moves on to " 2", " 3", ...
    const auto copyId = duplicatePresetWithSamples (database, source.id, name,
                                                    bankForNewPreset (database, readRowIdArg (a, "bankId"), source.id));
    if (copyId < 0)
        return libraryRefusal (processor, "duplicate failed");

    processor.model().setCurrentPresetId (copyId);
    return idReply ("newPresetId", copyId);
}

NativeReply presetDelete (SynthProcessor& processor, const juce::DynamicObject& a)
{
    const auto id = readRowIdArg (a, "presetId");
    // Deleting what is not there is no success to report.
    if (presetDatabase (processor).getPreset (id).id != id || id <= 0)
        return makeErrorReply ("preset not found");
    if (isFactoryPreset (findPreset (presetDatabase (processor), id)))
        return makeErrorReply (factoryDeleteRefusal);
    if (! deletePresetWithSamples (processor.model(), presetDatabase (processor), id))
        return libraryRefusal (processor, "delete failed");

    // Its sample folders are gone with it, and the import roots cleared.
    if (processor.model().currentPresetId == id)
        processor.model().setCurrentPresetId (-1);
    return makeOkReply();
}

NativeReply presetRename (SynthProcessor& processor, const juce::DynamicObject& a)
{
    const auto [name, problem] = checkLibraryName (readTextArg (a, "newName"));
    if (problem.isNotEmpty())
        return makeErrorReply (problem);

    const auto id = readRowIdArg (a, "presetId");
    const auto preset = findPreset (presetDatabase (processor), id);
    if (isFactoryPreset (preset))
        return makeErrorReply (factoryRenameRefusal);
    if (const auto missing = missingPresetFileProblem (preset); preset.id > 0 && missing.isNotEmpty())
        return makeErrorReply ("rename failed: " + missing);
    if (const auto clash = presetDatabase (processor).renameProblem (id, name); clash.isNotEmpty())
        return makeErrorReply (clash);
    if (! renamePresetWithSamples (processor.model(), presetDatabase (processor), id, name))
        return libraryRefusal (processor, "rename failed");
    return makeOkReply();
}

// The factory presets written again as they came; the sound playing and the current preset stay.
NativeReply presetRestoreFactory (SynthProcessor& processor, const NativeArgs&)
{
    return makeOkDataReply (makeJsonObject ({ { "restored", restoreFactoryPresets (processor, presetDatabase (processor)) } }));
}

// The bank the factory presets are restored into: saves never go there, so it stays as it came.
bool isFactoryBank (SynthProcessor& processor, int64_t bankId)
{
    for (const auto& bank : presetDatabase (processor).listBanks())
        if (bank.id == bankId)
            return bank.name == factoryBankName;
    return false;
}

//==============================================================================
NativeReply bankCreate (SynthProcessor& processor, const juce::DynamicObject& a)
{
    // Only an absent or null name takes the default, the first of "New Bank", "New Bank 2", ...
    // that no bank has when the bank is made.
    // Taken while there is a library to change: without its database nothing is stored in it.
    std::optional<platform::UserFileLock> library;
    if (presetDatabase (processor).isOpen())
        library.emplace (presetLibraryLockFile());
    if (library.has_value() && library->status.failed())
        return makeErrorReply ("bank creation failed: " + library->status.getErrorMessage());
    auto& database = presetDatabase (processor);
    const auto [name, problem] = nameArg (a, "name", database.freeBankName ("New Bank"));
    if (problem.isNotEmpty())
        return makeErrorReply (problem);
    if (const auto taken = database.bankNameProblem (name); taken.isNotEmpty() && database.isOpen())
        return makeErrorReply (taken);

    const auto id = database.createBank (name);
    if (id < 0)
        return libraryRefusal (processor, "bank creation failed");
    return idReply ("bankId", id);
}

NativeReply bankRename (SynthProcessor& processor, const juce::DynamicObject& a)
{
    const auto [name, problem] = checkLibraryName (readTextArg (a, "newName"));
    if (problem.isNotEmpty())
        return makeErrorReply (problem);
    const auto bankId = readRowIdArg (a, "bankId");
    if (isFactoryBank (processor, bankId))
        return makeErrorReply ("the Factory bank cannot be renamed");
    auto& database = presetDatabase (processor);
    if (const auto taken = database.bankNameProblem (name, bankId); taken.isNotEmpty() && database.isOpen())
        return makeErrorReply (taken);

    if (! database.renameBank (bankId, name))
        return libraryRefusal (processor, "rename failed");
    return makeOkReply();
}

NativeReply bankDelete (SynthProcessor& processor, const juce::DynamicObject& a)
{
    // The bank's presets stay, listed among the presets without bank.
    if (isFactoryBank (processor, readRowIdArg (a, "bankId")))
        return makeErrorReply ("the Factory bank cannot be deleted");
    if (! presetDatabase (processor).deleteBank (readRowIdArg (a, "bankId")))
        return libraryRefusal (processor, "delete failed");
    return makeOkReply();
}
} // namespace

void addPresetFunctions (NativeFunctionRegistry& table)
{
    table.add ("presetList", NativeWrapperKind::Plain, presetList);
    table.addRefreshAll ("presetLoad", true, makeArgumentsHandler (presetLoad));
    table.setTypesItMayAdd ("presetLoad", nodeTypesOfPreset);
    table.setRowIds ("presetLoad", { "presetId" });
    table.addRefreshAll ("presetNew", true, makeArgumentsHandler (presetNew));
    table.setRowIds ("presetNew", { "bankId" });
    table.addRefreshAll ("presetSave", false, makeArgumentsHandler (presetSave));
    table.setRowIds ("presetSave", { "bankId" });
    table.addRefreshAll ("presetSaveOverwrite", false, makeArgumentsHandler (presetSaveOverwrite));
    table.setRowIds ("presetSaveOverwrite", { "presetId" });
    table.addRefreshAll ("presetDuplicate", false, makeArgumentsHandler (presetDuplicate));
    table.setRowIds ("presetDuplicate", { "presetId", "bankId" });
    table.addRefreshAll ("presetDelete", false, makeArgumentsHandler (presetDelete));
    table.setRowIds ("presetDelete", { "presetId" });
    table.addRefreshAll ("presetRename", false, makeArgumentsHandler (presetRename));
    table.setRowIds ("presetRename", { "presetId" });
    table.addRefreshAll ("presetRestoreFactory", false, presetRestoreFactory);
    table.setTypesItMayAdd ("presetRestoreFactory", [] (SynthProcessor&, const juce::DynamicObject&) { return factoryPresetNodeTypes(); });
}

void addBankFunctions (NativeFunctionRegistry& table)
{
    table.addRefreshAll ("bankCreate", false, makeArgumentsHandler (bankCreate));
    table.addRefreshAll ("bankRename", false, makeArgumentsHandler (bankRename));
    table.setRowIds ("bankRename", { "bankId" });
    table.addRefreshAll ("bankDelete", false, makeArgumentsHandler (bankDelete));
    table.setRowIds ("bankDelete", { "bankId" });
}
} // namespace lumivarex
