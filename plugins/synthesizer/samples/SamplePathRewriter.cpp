/*
 * Rewrites sample paths in two places: serialized preset payloads and live banks. For a payload,
 * moveSamplePaths parses the state block, lets a BankMove resolve, copy and re-relate the paths of
 * each rack or instrument element, and serializes the tree again only if something changed. The
 * preset functions wrap that step in the JSON text and its Base64 payload. For a live bank,
 * collectImportedSounds and followCopiedSidecar change the paths in place through
 * visitSamplePaths, the first of them copying files between two visits.
 */
#include "samples/SamplePathRewriter.h"

#include "library/PresetDatabase.h"
#include "library/PresetFiles.h"
#include "library/StateShape.h"
#include "library/StateTree.h"
#include "platform/UserFolders.h"
#include "samples/PresetSidecars.h"
#include "samples/SamplePaths.h"

#include <functional>
#include <utility>

namespace lumivarex
{
namespace
{
const juce::Identifier filePathId ("filePath");
const juce::Identifier baseFolderId ("baseFolder");
const juce::Identifier uuidId ("uuid");
constexpr const char* importFolderName = "imported-sounds";

bool isFolder (const juce::File& folder) { return folder != juce::File() && folder.isDirectory(); }

// A folder name taken from a bank or a payload must stay one step below the sidecar.
bool isPlainFolderName (const juce::String& name)
{
    return name.isNotEmpty() && name != "." && name != ".." && ! name.containsAnyOf ("/\\");
}

// Visits the element itself and then its descendants, depth first. A ValueTree is a handle to
// shared data, so a property set by the visitor changes the caller's tree.
void forEachPathElement (juce::ValueTree element, const std::function<void (juce::ValueTree&)>& visit)
{
    if (element.hasProperty (filePathId))
        visit (element);
    for (auto child : element)
        forEachPathElement (child, visit);
}

bool holdsRelativePath (const juce::ValueTree& bankElement)
{
    bool relative = false;
    forEachPathElement (bankElement, [&] (juce::ValueTree& element)
    {
        const auto text = element.getProperty (filePathId).toString();
        // Empty text means no sample and does not count as relative, so it alone never keeps a
        // base folder on the element.
        relative = relative || (text.isNotEmpty() && ! isFullSampleText (text));
    });
    return relative;
}

juce::File importFolderIn (const juce::File& sidecar, const juce::String& recordUuid)
{
    // The uuid text becomes a folder name here, so one holding a separator or a dot step yields
    // File(), which callers take as no folder to copy into.
    if (! isPlainFolderName (recordUuid))
        return {};
    const auto record = childFileOf (sidecar, recordUuid);
    return record == juce::File() ? juce::File() : childFileOf (record, importFolderName);
}

// The copy of a relative path whose first step is a record folder that was copied; File() when
// the path names no copied folder.
juce::File copiedRecordFile (const juce::String& text, const juce::File& toSidecar,
                             const std::map<juce::String, juce::String>& renamed)
{
    if (text.isEmpty() || isFullSampleText (text) || toSidecar == juce::File())
        return {};
    auto steps = juce::StringArray::fromTokens (text.replaceCharacter ('\\', '/'), "/", "");
    if (steps.isEmpty())
        return {};
    // With renamed mapping "a" to "b", the text "a\imported-sounds\x.wav" becomes the steps b,
    // imported-sounds and x.wav below toSidecar. Whether that file exists is left for the caller
    // to check.
    const auto found = renamed.find (steps[0]);
    if (found == renamed.end())
        return {};
    steps.set (0, found->second);
    return fileBelow (toSidecar, steps);
}

// One bank element of a payload: each path as the rule gives it, then related to the new sidecar.
struct BankMove
{
    juce::File fromSidecar, toSidecar;
    // Held by reference, so the SamplePathMove it comes from must outlive this object.
    const std::map<juce::String, juce::String>& renamed;
    bool copyIn;

    juce::String pathFor (const juce::String& text, const juce::File& writtenBase, const juce::String& recordUuid) const
    {
        // The copied record folder is tried first, because the old path may still resolve to the
        // original file, which would leave the new preset pointing into the old one's sidecar.
        if (const auto copy = copiedRecordFile (text, toSidecar, renamed); copy.existsAsFile())
            return copy.getFullPathName();

        const auto named = resolveSamplePathFromState (text, writtenBase, fromSidecar);
        const auto file = fileFromPath (named);
        if (! file.existsAsFile())
            return named.isNotEmpty() ? named : text;   // named nowhere: kept where it was written against
        // The file stays where it is when copying is off, when there is no target sidecar, or when
        // it already lies inside the target.
        if (! copyIn || toSidecar == juce::File() || liesInsideFolder (file, toSidecar))
            return file.getFullPathName();

        // If no import folder can be named or the copy fails, the original's full path is used, so
        // the result still names an existing file.
        const auto importFolder = importFolderIn (toSidecar, recordUuid);
        const auto copied = importFolder == juce::File() ? juce::File() : collectSampleInto (file, importFolder);
        return copied.existsAsFile() ? copied.getFullPathName() : file.getFullPathName();
    }

    bool rewrite (juce::ValueTree bankElement) const
    {
        // A deep copy is needed here: a plain ValueTree assignment would share its data with
        // bankElement and compare as equal after any rewrite.
        const auto before = bankElement.createCopy();
        // Read before any rewriting, because relateSamplePathsTo below replaces or drops the
        // element's base folder.
        const auto writtenBase = writtenSampleBase (bankElement);
        for (auto record : bankElement)
        {
            // Parsing the uuid and printing it again gives the dashed form that folders are named
            // by, even if the saved text is spelled otherwise.
            const auto recordUuid = uuidFromStateText (record.getProperty (uuidId).toString()).toDashedString();
            forEachPathElement (record, [&] (juce::ValueTree& element)
            {
                const auto text = element.getProperty (filePathId).toString();
                if (text.isNotEmpty())
                    setSavedSamplePath (element, pathFor (text, writtenBase, recordUuid));
            });
        }
        // The loop leaves full paths behind, and this makes those inside the new sidecar relative
        // again. Only then is the comparison meaningful: a path that went from relative to full
        // and back to the same text counts as unchanged.
        relateSamplePathsTo (bankElement, toSidecar);
        return ! bankElement.isEquivalentTo (before);
    }
};

juce::File sidecarOrNone (const juce::File& presetFile, juce::File (*sidecarOf) (const juce::File&))
{
    // An empty path would name the unsaved folder: a payload from outside has no sidecar.
    return presetFile == juce::File() ? juce::File() : sidecarOf (presetFile);
}

// The lpreset object's payload through moveSamplePaths; false when it holds none or nothing changed.
bool moveLpresetPayload (juce::var& lpreset, const SamplePathMove& move)
{
    auto* object = lpreset.getDynamicObject();
    if (object == nullptr)
        return false;
    juce::MemoryOutputStream decoded;
    if (! juce::Base64::convertFromBase64 (decoded, object->getProperty ("payload").toString()))
        return false;
    const auto original = decoded.getMemoryBlock();
    const auto moved = moveSamplePaths (original, move);
    // Sizes first: the blocks' own comparison hands an empty one's null data to memcmp.
    if (moved.getSize() == original.getSize() && (original.isEmpty() || moved == original))
        return false;
    // The var refers to a shared object, so setting the property here updates the JSON tree that
    // the caller will write out.
    object->setProperty ("payload", juce::Base64::toBase64 (moved.getData(), moved.getSize()));
    return true;
}
} // namespace

//==============================================================================
void setSavedSamplePath (juce::ValueTree& element, const juce::String& fullPath)
{
    element.setProperty (filePathId, fullPath, nullptr);
}

void relateSamplePathsTo (juce::ValueTree& bankElement, const juce::File& sidecar)
{
    if (isFolder (sidecar))
    {
        // Only full paths are candidates. With the sidecar "/p/s", "/p/s/u/x.wav" becomes
        // "u\x.wav", while "/q/x.wav" and texts that are already relative stay as they are.
        forEachPathElement (bankElement, [&] (juce::ValueTree& element)
        {
            const auto text = element.getProperty (filePathId).toString();
            const auto file = isFullSampleText (text) ? fileFromPath (text) : juce::File();
            if (file != juce::File() && liesInsideFolder (file, sidecar))
                element.setProperty (filePathId, file.getRelativePathFrom (sidecar).replaceCharacter ('/', '\\'), nullptr);
        });
    }
    // Decided after the loop, since the loop itself may have created the relative paths that need
    // a base folder. The sidecar need not exist as a folder for its name to be written.
    if (sidecar != juce::File() && holdsRelativePath (bankElement))
        bankElement.setProperty (baseFolderId, sidecar.getFullPathName(), nullptr);
    else
        bankElement.removeProperty (baseFolderId, nullptr);
}

juce::MemoryBlock moveSamplePaths (const juce::MemoryBlock& stateBlock, const SamplePathMove& move)
{
    auto state = parseStateBlock (stateBlock.getData(), (int) stateBlock.getSize());
    if (! state.isValid())
        return stateBlock;
    // What no reader takes goes no further than the file it was in.
    bool changed = keepReadableState (state);

    const BankMove racks { sidecarOrNone (move.from, sampleRackSidecarPath), sidecarOrNone (move.to, sampleRackSidecarPath),
                           move.rackFolders, move.copyIn };
    const BankMove instruments { sidecarOrNone (move.from, sampleInstrumentSidecarPath),
                                 sidecarOrNone (move.to, sampleInstrumentSidecarPath), move.instrumentFolders, move.copyIn };
    for (auto child : state)
    {
        // In both branches rewrite() stands to the left of ||, so it runs even when changed is
        // already true; the other way round, later banks would be skipped.
        if (child.hasType (stateIds::sampleRacks))
            changed = racks.rewrite (child) || changed;
        else if (child.hasType (stateIds::sampleInstruments))
            changed = instruments.rewrite (child) || changed;
    }
    // An untouched state returns its original bytes rather than a fresh serialization, which lets
    // moveLpresetPayload detect "no change" by comparing blocks.
    return changed ? makeStateBlock (state) : stateBlock;
}

bool movePresetSamplePaths (PresetDatabase& database, int64_t presetId, const SamplePathMove& move)
{
    auto info = database.getPreset (presetId);
    const auto file = fileFromPath (info.filePath);
    if (! isInPresetKindFolder (file))
        return false;
    auto parsed = parseLpresetJson (database.readPresetFileText (presetId));
    if (! moveLpresetPayload (parsed, move))
        return false;
    const auto payload = parsed.getProperty ("payload", {}).toString();
    // The file is written first, and && leaves the database row alone if that write fails.
    return replaceFileWithText (file, juce::JSON::toString (parsed, false)).wasOk()
           && database.upsertPreset (info, payload, info.bankId);
}

juce::String presetTextWithSamplePaths (const juce::String& fileText, const juce::File& presetFile)
{
    auto parsed = parseLpresetJson (fileText);
    SamplePathMove move;
    // With both ends set to the same preset and copying off, relative paths resolve against the
    // preset's own sidecars and no sample file is copied. Paths that end up relative get that
    // sidecar recorded as their base folder.
    move.from = move.to = presetFile;
    move.copyIn = false;
    return moveLpresetPayload (parsed, move) ? juce::JSON::toString (parsed, false) : fileText;
}

//==============================================================================
bool collectImportedSounds (SidecarSampleBank& bank, const juce::File& sidecar)
{
    // Creating the folder comes last in the chain, so a sidecar outside the presets folder is
    // refused before anything is made on disk.
    if (sidecar == juce::File() || ! liesInsideFolder (sidecar, presetsFolder()) || ! platform::createFolder (sidecar).wasOk())
        return false;

    // The bank's locks are held only while paths are read and rewritten; the copies are made
    // between the two visits, so the audio thread never waits on a file copy.
    std::map<std::pair<juce::String, juce::String>, juce::String> collected;
    // Keyed by record and path: a sample used twice in one record is collected once, while two
    // records using it each get an entry for their own folder. The empty value means nothing to
    // repoint.
    bank.visitSamplePaths ([&] (const juce::String& recordUuid, juce::String& filePath)
                           { collected.emplace (std::make_pair (recordUuid, filePath), juce::String()); });

    for (auto& [key, held] : collected)
    {
        const auto& [recordUuid, path] = key;
        const auto sample = fileFromPath (path);
        if (! isPlainFolderName (recordUuid) || ! sample.existsAsFile() || sample.isAChildOf (sidecar))
            continue;

        const auto target = collectSampleInto (sample, importFolderIn (sidecar, recordUuid));
        if (target != juce::File())
            held = target.getFullPathName();
    }

    bool repointed = false;
    // Paths are looked up afresh, so one that was changed while the copies were being made no
    // longer matches its key and is left alone.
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
            // The copy must exist before the bank is pointed at it. Returning after the first hit
            // keeps a later pair from rebasing the new path again.
            if (rebased != filePath && juce::File (rebased).existsAsFile())
            {
                filePath = rebased;
                return;
            }
        }
    });
}

// Works on text alone, without touching the disk. Replacing "/a/b" with "/c" turns "/a/b/x.wav"
// into "/c/x.wav", the separator being kept from the old path.
juce::String rebaseSamplePath (const juce::String& path, const juce::String& oldFolder, const juce::String& newFolder)
{
    // An empty folder would reduce the prefix below to a lone separator, which matches any path
    // starting at the root.
    if (oldFolder.isEmpty())
        return path;

    if (path == oldFolder)
        return newFolder;

    // Only whole folder steps match, so "abc" never takes "abcd/..." along.
    if (path.startsWith (oldFolder + juce::File::getSeparatorString()))
        return newFolder + path.substring (oldFolder.length());

    return path;
}
} // namespace lumivarex
