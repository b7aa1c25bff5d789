/*
 * Turns the sample paths of a saved state into files, and brings uploaded samples to disk.
 * Relative texts are split into steps and joined to a base folder, and are refused if they lead
 * out of it; full paths pass through as they are. An upload is first staged by stageImportedSample
 * under a hidden unique name, then keepStagedSample recovers the wanted name from it and places
 * the content under a free one. The remaining helpers write and read the uuid and slot of saved
 * records and give the reasons shown for refused or unresolved paths.
 */
#include "samples/SamplePaths.h"

#include "library/StateNumbers.h"

#include "library/PresetFiles.h"
#include "platform/FileWriting.h"
#include "platform/UserFolders.h"

#include <cstring>

namespace lumivarex
{
namespace
{
constexpr int maxNameLength = 128;
constexpr int maxKeptExtension = 12;
constexpr int maxFreeNameTries = 100;
constexpr const char* stagedSuffix = ".upload";

// Written and read by the one name the table of bounds gives it.
const juce::Identifier writtenBaseId (stateBounds::sampleBase.attribute);

juce::StringArray stepsOfRelativeText (const juce::String& text)
{
    return juce::StringArray::fromTokens (text.replaceCharacter ('\\', '/'), "/", "");
}

// Looks at whole steps, so "a/../b" is caught while a name such as "a..b" is not.
bool stepsOutOf (const juce::String& relativeText)
{
    const auto steps = stepsOfRelativeText (relativeText);
    return steps.contains (".") || steps.contains ("..");
}

// A relative saved text as a full path inside `base`, whether or not that exists; empty when a
// step is not a plain name or leads out of it.
juce::String relativePathBelow (const juce::String& text, const juce::File& base)
{
    if (stepsOutOf (text))
        return {};
    const auto steps = stepsOfRelativeText (text);

    const auto file = fileBelow (base, steps);
    // A second check on the joined result, besides the one on the steps, so the text counts only
    // if the final path lies inside base.
    return file != juce::File() && liesInsideFolder (file, base) ? file.getFullPathName() : juce::String();
}
} // namespace

juce::File fileBelow (const juce::File& folder, const juce::StringArray& steps)
{
    auto file = folder;
    for (const auto& step : steps)
    {
        file = childFileOf (file, step);
        if (file == juce::File())
            return {};
    }
    // No steps gives File() rather than the folder itself, so an empty path can't pass for a
    // sample.
    return steps.isEmpty() ? juce::File() : file;
}

juce::String sanitiseSampleFileName (const juce::String& name)
{
    auto cleaned = name.removeCharacters ("\"#@,;:<>*^|?\\/");
    if (cleaned.length() > maxNameLength)
    {
        const int dot = cleaned.lastIndexOfChar ('.');
        // Keeps an extension of up to 11 characters, dot included. A 140-character name ending in
        // ".wav" has its dot at 136, above 128, so it becomes 124 characters plus ".wav". Without
        // a dot the index is -1 and the name is simply cut at 128.
        if (dot > cleaned.length() - maxKeptExtension)
        {
            const auto extension = cleaned.substring (dot);
            cleaned = cleaned.substring (0, maxNameLength - extension.length()) + extension;
        }
        else
        {
            cleaned = cleaned.substring (0, maxNameLength);
        }
    }
    // Checked after the cleaning, which can itself empty a name or leave a dot step that would
    // name a folder.
    if (cleaned.isEmpty() || cleaned == "." || cleaned == "..")
        return "sample.wav";
    return cleaned;
}

juce::File sampleImportFolder (const juce::File& importRoot, const juce::File& unsavedFolder, const NodeUuid& uuid)
{
    const auto root = importRoot != juce::File() ? importRoot : unsavedFolder;
    if (root == juce::File())
        return {};
    // The layout, root then dashed uuid then "imported-sounds", has to match the one
    // importFolderIn builds in SamplePathRewriter.cpp, or the two would use different folders for
    // one record.
    const auto folder = root.getChildFile (uuid.toDashedString()).getChildFile ("imported-sounds");
    return platform::createFolder (folder).wasOk() ? folder : juce::File();
}

juce::File stageImportedSample (const juce::File& folder, const juce::String& uploadName, const juce::MemoryBlock& bytes)
{
    if (folder == juce::File() || bytes.isEmpty())
        return {};
    // "kick.wav" is staged as ".kick.wav.<uuid>.upload". The fresh uuid keeps two uploads of the
    // same name apart, and stagedSampleName depends on this exact order of parts.
    const auto staged = childFileOf (folder, "." + sanitiseSampleFileName (uploadName) + "." + juce::Uuid().toString() + stagedSuffix);
    if (staged == juce::File())
        return {};
    return platform::replaceFileContent (staged, bytes.getData(), bytes.getSize()).wasOk() ? staged : juce::File();
}

juce::String stagedSampleName (const juce::File& staged)
{
    const auto name = staged.getFileName();
    if (! name.startsWithChar ('.') || ! name.endsWith (stagedSuffix))
        return {};
    // Undoes the staging pattern: ".kick.wav.<uuid>.upload" loses its first dot and the suffix,
    // then everything from the last dot on, leaving "kick.wav". This works because the uuid text
    // holds no dot.
    const auto inner = name.substring (1, name.length() - (int) std::strlen (stagedSuffix));
    const int tag = inner.lastIndexOfChar ('.');
    return tag > 0 ? inner.substring (0, tag) : juce::String();
}

juce::File keepStagedSample (const juce::File& staged)
{
    const auto name = stagedSampleName (staged);
    if (name.isEmpty() || ! staged.existsAsFile())
        return {};
    return placeUnderFreeName (staged.getParentDirectory(), name, staged, platform::linkFileAsNew);
}

juce::File placeUnderFreeName (const juce::File& folder, const juce::String& name, const juce::File& content,
                               juce::Result (*place) (const juce::File&, const juce::File&))
{
    const auto wanted = childFileOf (folder, name);
    if (wanted == juce::File())
        return {};
    const auto holdsContent = [&content] (const juce::File& f) { return f.existsAsFile() && f.hasIdenticalContentTo (content); };
    // A file already there with the same content is reused, so importing a sample again adds no
    // second copy.
    if (holdsContent (wanted))
        return wanted;

    // Serves only to split the name into stem and extension for the numbered names below.
    const auto plain = juce::File (name);
    auto target = wanted;
    for (int attempt = 0; attempt < maxFreeNameTries; ++attempt)
    {
        // A target that exists at this point holds other content, so it is passed over and the
        // next free name is tried, up to the limit on attempts.
        if (! target.exists())
        {
            if (place (content, target).wasOk())
                return target;
            // Only another writer taking the name meanwhile is worth another name.
            if (! target.exists())
                return {};
            if (holdsContent (target))
                return target;
        }
        // The framework's next free name; a "./" start keeps it from reading a name that begins
        // with "~" as a home folder.
        target = folder.getNonexistentChildFile ("./" + plain.getFileNameWithoutExtension(), plain.getFileExtension(), false);
    }
    return {};
}

bool isFullSampleText (const juce::String& text)
{
    // Recognises Windows and Unix forms on either platform: "C:\a.wav", "\\host\a.wav" and
    // "/a.wav" are full, "u\a.wav" is relative. A path from the other system is therefore not
    // joined to a local folder.
    return text.startsWithChar ('\\') || text.startsWithChar ('/') || (text.length() > 1 && text[1] == ':');
}

juce::String resolveSamplePathFromState (const juce::String& text, const juce::File& base)
{
    if (text.isEmpty() || isFullSampleText (text))
        return text;
    // Here a relative text needs an existing base folder; a full one was returned above without
    // any look at the disk.
    if (base == juce::File() || ! base.isDirectory())
        return {};
    return relativePathBelow (text, base);
}

juce::String resolveSamplePathFromState (const juce::String& text, const juce::File& writtenBase, const juce::File& base)
{
    const auto current = resolveSamplePathFromState (text, base);
    // With no separate written folder, or with a text that isn't relative, there is only one
    // candidate and nothing to choose between.
    if (writtenBase == juce::File() || writtenBase == base || text.isEmpty() || isFullSampleText (text))
        return current;

    // The folder the path was written against comes first: the import root of this instance may
    // be another preset's, which can hold a record folder of the same name.
    const auto written = relativePathBelow (text, writtenBase);
    if (written.isNotEmpty() && juce::File (written).existsAsFile())
        return written;
    if (current.isNotEmpty() && juce::File (current).existsAsFile())
        return current;
    // Found nowhere: the written place is kept, so the next save does not lose it.
    return written.isNotEmpty() ? written : current;
}

juce::File writtenSampleBase (const juce::ValueTree& bankElement)
{
    return fileFromPath (readBoundedText (bankElement, stateBounds::sampleBase));
}

juce::String savedSampleRefusal (const juce::String& filePath, const juce::File& base, const juce::File& libraryFolder)
{
    // An empty result means the path is accepted. Lying inside any one of the folders is enough,
    // and whether the file exists is not checked here.
    const auto file = fileFromPath (filePath);
    if (file == juce::File())
        return "it is not a full path";
    for (const auto& folder : { juce::File::getSpecialLocation (juce::File::userHomeDirectory),
                                platform::getDocumentsFolder(), base, libraryFolder })
        if (liesInsideFolder (file, folder))
            return {};
    return "it lies outside the folders a saved state reads samples from (your home folder, the Lumivarex "
           "documents folder, the sample browser's folder): choose a browser folder that holds it, then load the "
           "project or preset again";
}

juce::String unresolvedSampleReason (const juce::String& text, const juce::String& resolved, const juce::File& writtenBase,
                                     const juce::File& base)
{
    if (text.isEmpty() || resolved.isNotEmpty())
        return {};
    const auto isFolder = [] (const juce::File& f) { return f != juce::File() && f.isDirectory(); };
    // If a folder was there to resolve against and the result is still empty, the text itself is
    // blamed; otherwise the missing folder is the reason given.
    if (stepsOutOf (text) || isFolder (writtenBase) || isFolder (base))
        return "it is relative to the preset's folder and steps out of it";
    return "it is relative to a preset's folder, and no preset folder is known here";
}

juce::ValueTree makeSavedRecordElement (const juce::Identifier& type, const NodeUuid& uuid, int slot)
{
    juce::ValueTree el (type);
    el.setProperty ("uuid", uuid.toDashedString(), nullptr);
    el.setProperty ("slot", slot, nullptr);
    return el;
}

void forEachSavedRecord (const juce::ValueTree& tree, const ChildBound& records,
                         const std::function<void (const juce::ValueTree&, int, const NodeUuid&)>& read)
{
    forEachBoundedChild (tree, records, [&read] (const juce::ValueTree& child)
    {
        const auto uuidText = readBoundedText (child, stateBounds::sampleUuid);
        // A missing slot reads as -1 and so fails the same range check as a bad one. Only slots 0
        // to 15 with a uuid text reach the callback, which can use the slot as an index into 16
        // entries.
        const int slot = readStateInt (child, "slot", -1);
        if (uuidText.isEmpty() || slot < 0 || slot >= 16)
            return false;
        read (child, slot, uuidFromStateText (uuidText));
        return true;
    });
}

float readStateFloat (const juce::ValueTree& element, const juce::Identifier& name, double fallback)
{
    return readStateReal (element, name, (float) fallback);
}

// Reads hex digits in pairs, high half first, and skips other characters, so dashes are optional.
// For "3f-a1" the bytes go 0x30, 0x3f, then 0xa0, 0xa1. Text that is too short leaves the
// remaining bytes at their initial value, and digits beyond numHexDigits are ignored.
NodeUuid uuidFromStateText (const juce::String& text)
{
    NodeUuid uuid;
    int digit = 0;
    for (auto p = text.getCharPointer(); ! p.isEmpty() && digit < NodeUuid::numHexDigits;)
    {
        const int value = juce::CharacterFunctions::getHexDigitValue (p.getAndAdvance());
        if (value < 0)
            continue;
        auto& byte = uuid.bytes[digit / 2];
        byte = (uint8_t) ((digit % 2 == 0) ? (value << 4) : (byte | value));
        ++digit;
    }
    return uuid;
}
} // namespace lumivarex
