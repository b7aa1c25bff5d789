/*
 * Reads, checks and writes the synthesizer's preset files: JSON documents whose "payload" is the
 * whole state block in Base64, beside a "metadata" object. Saving runs from the live synth through
 * encodeProcessorState and lpresetFileText to a temporary file that then replaces the target, so a
 * failed write leaves the old file. Loading goes the other way and checks size, nesting, version
 * and state bounds before the restore is called; a state it turns down leaves its reason as the
 * model's refusal. An import also demands a payload that decodes whole and metadata that is text.
 * Paths are built here as well, with an empty juce::File standing for a refused one.
 */
#include "library/PresetFiles.h"

#include "graph/StateBounds.h"
#include "library/StateShape.h"
#include "library/StateTree.h"
#include "library/WholeSynthState.h"
#include "model/SynthModel.h"
#include "platform/FileWriting.h"
#include "platform/TextReading.h"
#include "platform/UserFolders.h"

#include <limits>

namespace lumivarex
{
// One pass over the bytes: the framework's replace copies the rest of the text at every match.
juce::String withCrlfLineEnds (const juce::String& text)
{
    const auto* in = text.toRawUTF8();
    const auto size = text.getNumBytesAsUTF8();
    // Leaves room for one added '\r' per 16 bytes; a text with shorter lines only makes the stream
    // grow.
    juce::MemoryOutputStream out (size + size / 16 + 16);
    // Going byte by byte is sound because no byte of a multi-byte UTF-8 character equals '\r' or
    // '\n'. Text already in CRLF comes out unchanged, so converting twice does no harm:
    // writeLpresetFile converts once in lpresetFileText and again in replaceFileWithText. A '\r'
    // with no '\n' after it is kept as it is.
    for (size_t i = 0; i < size; ++i)
    {
        if (in[i] == '\r' && i + 1 < size && in[i + 1] == '\n')
            continue;   // written with the '\n' that follows
        if (in[i] == '\n')
            out.writeByte ('\r');
        out.writeByte (in[i]);
    }
    return out.toUTF8();
}

namespace
{
constexpr const char* presetExtension = ".lpreset";

// Why a preset's state is more than the synthesizer reads whole, or nothing.
juce::String boundExcessProblem (const juce::ValueTree& state)
{
    const auto excess = describeBoundExcess (state);
    return excess.isEmpty() ? juce::String() : "the preset holds more than a synthesizer state can: " + excess;
}

// Why what a preset's readers take is more than the synthesizer reads whole (a preset from before
// the bounds, or changed by hand), or nothing; a load refuses it, where an install refuses any excess.
juce::String readExcessProblem (const juce::ValueTree& state)
{
    const auto excess = describeReadExcess (state);
    return excess.isEmpty() ? juce::String() : "the preset holds more than a synthesizer state can: " + excess;
}

// A preset file nests two levels (the document, its metadata); this leaves room for what a later
// version may add.
constexpr int maxLpresetNesting = 32;
// 268,435,456 bytes (256 MiB), the limit both for the file as it is read and for the text as it is
// parsed.
constexpr std::size_t maxLpresetBytes = std::size_t { 256 } << 20;
} // namespace

juce::var parseLpresetJson (const juce::String& text)
{
    juce::var parsed;
    // The parser's reason is dropped here. loadPresetFile calls the parser itself with the same
    // two limits because it reports that reason.
    platform::parseJsonWithin (text, parsed, { maxLpresetBytes, maxLpresetNesting });
    return parsed;
}

juce::Result readLpresetText (const juce::File& file, juce::String& text)
{
    return platform::readTextFile (file, text, maxLpresetBytes);
}

juce::var readLpresetFile (const juce::File& file)
{
    juce::String text;
    // A void var gives a null getDynamicObject and the default from getProperty, so callers can go
    // on without testing for a failed read first.
    return readLpresetText (file, text).wasOk() ? parseLpresetJson (text) : juce::var();
}

juce::File presetsFolder()
{
    return platform::getDocumentsFolder().getChildFile ("Presets");
}

juce::File presetKindFolder (const juce::String& kind)
{
    // The text is only compared, with case, and the folder below is named by the constant:
    // "Synthesizer" or "../x" gives no folder.
    if (kind != synthesizerPresetKind)
        return {};

    return presetsFolder().getChildFile (synthesizerPresetKind);
}

juce::File childFileOf (const juce::File& folder, const juce::String& name)
{
    // Where the system's separator is a backslash, '/' separates folders too, so both are looked
    // for. Names made by presetFileName hold neither.
    if (folder == juce::File() || name.isEmpty() || name == "." || name == ".."
        || name.containsChar ('/') || name.containsChar (juce::File::getSeparatorChar()))
        return {};

    return juce::File (folder.getFullPathName() + juce::File::getSeparatorString() + name);
}

juce::String presetFileName (const juce::String& presetName)
{
    juce::String cleaned;
    cleaned.preallocateBytes (presetName.getNumBytesAsUTF8());

    for (auto p = presetName.getCharPointer(); ! p.isEmpty();)
    {
        const auto c = p.getAndAdvance();
        // For example ".a/b:c" becomes "_a_b_c". Nothing is in `cleaned` only at the first
        // character, so "a.b" keeps its dot. Different names can meet in one file, as "a/b" and
        // "a?b" both give "a_b.lpreset"; a caller that must not overwrite has to look first.
        const bool replaced = juce::String ("/\\:*?\"<>|").containsChar (c) || isControlCharacter (c) || (c == '.' && cleaned.isEmpty());
        cleaned << (replaced ? (juce::juce_wchar) '_' : c);
    }

    return cleaned + presetExtension;
}

juce::File presetFileFor (const juce::String& kind, const juce::String& presetName)
{
    const auto folder = presetKindFolder (kind);
    if (folder == juce::File())
        return {};

    return childFileOf (folder, presetFileName (presetName));
}

bool liesInsideFolder (const juce::File& file, const juce::File& folder)
{
    if (folder == juce::File() || ! file.isAChildOf (folder))
        return false;

    // isAChildOf compares text, so "a/../.." would pass it while naming a folder above.
    const auto steps = juce::StringArray::fromTokens (file.getFullPathName(), juce::File::getSeparatorString(), "");
    // Only whole steps count, so a file called "a..b" passes. The steps of `folder` are in the
    // path too: a folder written with ".." in it accepts no file.
    return ! steps.contains (".") && ! steps.contains ("..");
}

juce::String missingPresetFileProblem (const PresetInfo& preset)
{
    if (fileFromPath (preset.filePath).existsAsFile())
        return {};
    return "the file of \"" + preset.name + "\" is missing: " + preset.filePath;
}

bool isInPresetKindFolder (const juce::File& file)
{
    const auto folder = presetKindFolder (synthesizerPresetKind);
    // The parent has to be the kind folder itself, so a preset in a subfolder does not count. The
    // extension is compared with case: "x.LPRESET" fails.
    return file.getParentDirectory() == folder && liesInsideFolder (file, folder)
           && file.getFileName().endsWith (presetExtension);
}

juce::File fileFromPath (const juce::String& path)
{
    // juce::File asserts on relative text and resolves it against the current directory, which
    // would make the result depend on where the host was started.
    if (path.isEmpty() || ! juce::File::isAbsolutePath (path))
        return {};

    return juce::File (path);
}

int64_t currentTimeMillis()
{
    return (int64_t) juce::Time::currentTimeMillis();
}

juce::String lpresetFileText (const PresetInfo& info, const juce::String& payload,
                              const juce::String& pluginVersion, int64_t createdMillis)
{
    // The Ptr keeps the object alive while it is filled; the juce::var made from it below takes a
    // reference of its own.
    juce::DynamicObject::Ptr metadata = new juce::DynamicObject();
    metadata->setProperty ("name", info.name);
    metadata->setProperty ("author", info.author);
    metadata->setProperty ("category", info.category);
    // Tags share one text, which readLpresetTags splits at spaces again, so a tag "dark pad" would
    // come back as two.
    metadata->setProperty ("tags", info.tags.joinIntoString (" "));
    metadata->setProperty ("created", (juce::int64) createdMillis);
    metadata->setProperty ("pluginVersion", pluginVersion);

    juce::DynamicObject::Ptr root = new juce::DynamicObject();
    root->setProperty ("format", "lpreset");
    root->setProperty ("version", lpresetFormatVersion);
    // loadPresetFile tests this value and not "version". A later format that today's reader can
    // still take has to keep it below 4; one that it cannot take has to raise it.
    root->setProperty ("minCompatibleVersion", 1);
    root->setProperty ("metadata", juce::var (metadata.get()));
    root->setProperty ("payload", payload);

    return withCrlfLineEnds (juce::JSON::toString (juce::var (root.get()), false));
}

juce::String encodeProcessorState (WholeSynthState& synth)
{
    juce::MemoryBlock state;
    synth.saveWholeState (state);
    // juce::Base64 writes the standard alphabet that convertFromBase64 reads back.
    // MemoryBlock::toBase64Encoding uses a format of its own and would not fit the readers here.
    return juce::Base64::toBase64 (state.getData(), state.getSize());
}

//==============================================================================
StagedFile::StagedFile (const juce::File& t) : target (t) {}

StagedFile::~StagedFile() = default;

bool StagedFile::write (const juce::String& text)
{
    // One object stages one text: once `staged` is set a second write is refused, even if the
    // first one failed. When the parent folder could not be made `staged` is still null, so that
    // write may be tried again.
    if (target == juce::File() || staged != nullptr || target.isDirectory())
        return false;

    if (! platform::createParentFolders (target))
        return false;

    staged = std::make_unique<platform::StagedFile> (target);
    return staged->write (withCrlfLineEnds (text));
}

bool StagedFile::commit()
{
    // A commit with no write before it has nothing to put in place and returns false.
    return staged != nullptr && staged->commit().wasOk();
}

juce::Result replaceFileWithText (const juce::File& target, const juce::String& text)
{
    if (target == juce::File() || ! platform::createParentFolders (target))
        return juce::Result::fail ("cannot make the folder of " + target.getFullPathName());

    return platform::replaceFileContent (target, withCrlfLineEnds (text));
}

bool writeLpresetFile (const juce::File& target, const PresetInfo& info, const juce::String& payload,
                       const juce::String& pluginVersion)
{
    return replaceFileWithText (target, lpresetFileText (info, payload, pluginVersion, currentTimeMillis()));
}

juce::File savePresetFileOnly (WholeSynthState& synth, const LibraryName& name, const juce::String& author,
                               const juce::String& category, const juce::StringArray& tags, const juce::String& kind)
{
    const auto target = presetFileFor (kind, name);
    // Both checks come before the state is encoded, so a refused kind or name costs no work and
    // touches no file.
    if (target == juce::File() || ! name.isValid())
        return {};

    const auto info = savedPresetInfo (name, author, category, tags, kind, target);
    // A file already there under that name is replaced, and its "created" time becomes that of
    // this save.
    return writeLpresetFile (target, info, encodeProcessorState (synth), synthesizerVersion) ? target : juce::File();
}

PresetInfo savedPresetInfo (const LibraryName& name, const juce::String& author, const juce::String& category,
                            const juce::StringArray& tags, const juce::String& kind, const juce::File& target)
{
    PresetInfo info;
    info.name = name;
    info.author = author;
    info.category = category;
    // Brought to the form the file gives back, so a row made from this info agrees with what
    // readLpresetTags later finds.
    info.tags = storedPresetTags (tags);
    info.plugin = kind;
    info.filePath = target.getFullPathName();
    return info;
}

//==============================================================================
int loadPresetFile (WholeSynthState& synth, const juce::String& filePath)
{
    const auto file = fileFromPath (filePath);
    // A folder passes this test and then fails in the reader, so it is reported as unreadable and
    // not as missing.
    if (file == juce::File() || ! file.exists())
        return lpresetMissing;

    juce::String text;
    if (const auto read = readLpresetText (file, text); read.failed())
    {
        platform::reportUnreadableFile (file, read.getErrorMessage());
        return lpresetUnreadable;
    }
    // An empty file can be read without an error, so it gets its own reason here instead of a
    // parser message.
    if (text.isEmpty())
    {
        platform::reportUnreadableFile (file, "empty");
        return lpresetUnreadable;
    }

    juce::var parsed;
    if (const auto parse = platform::parseJsonWithin (text, parsed, { maxLpresetBytes, maxLpresetNesting }); parse.failed())
    {
        platform::reportUnreadableFile (file, parse.getErrorMessage());
        return lpresetUnreadable;
    }
    auto* object = parsed.getDynamicObject();
    if (object == nullptr)
    {
        platform::reportUnreadableFile (file, "not a JSON object");
        return lpresetUnreadable;
    }

    if (object->hasProperty ("minCompatibleVersion"))
    {
        // With 3 the load goes on, with 4 it stops. The negated comparison also stops a NaN, for
        // which `<` is false. A value that cannot be read as a number does not stop the load.
        const auto v = platform::readStoredValue (object->getProperty ("minCompatibleVersion"), "minCompatibleVersion");
        if (v.has_value() && ! (*v < 4.0))
            return lpresetTooNew;
    }

    const auto payload = object->getProperty ("payload").toString();
    if (payload.isEmpty())
    {
        platform::reportUnreadableFile (file, "it holds no state");
        return lpresetUnreadable;
    }

    // A character outside the alphabet ends the decoding; the groups before it are handed on.
    juce::MemoryOutputStream state;
    // The result is not tested for that reason; parseStateBlock decides below whether the decoded
    // bytes are a state.
    juce::Base64::convertFromBase64 (state, payload);
    // What was said before is not this load's reason.
    auto& model = synth.model();
    model.takeRefusal();
    // parseStateBlock takes its size as an int, so a block beyond that range is not handed to it
    // and this text stays the reason. In the other case the parser gets the string to put its own
    // reason in.
    juce::String whyNot = "the block is too large";
    const auto tree = state.getDataSize() > (size_t) std::numeric_limits<int>::max()
                          ? juce::ValueTree()
                          : parseStateBlock (state.getData(), (int) state.getDataSize(), &whyNot);
    if (! tree.isValid())
    {
        // Said once, as a host state the restore refuses is.
        juce::Logger::writeToLog ("Lumivarex: state refused: " + whyNot);
        model.setRefusal ("the preset holds no state the synthesizer can read");
        return lpresetUnreadable;
    }
    // One the reader would cut is not loaded, as it is not installed: a save over it would write
    // the cut reading back in its place.
    if (const auto problem = readExcessProblem (tree); problem.isNotEmpty())
    {
        platform::logOnce ("cut " + file.getFullPathName(), file.getFullPathName() + " was not loaded (" + problem + "); it is left as it is");
        model.setRefusal (problem);
        return lpresetRefused;
    }

    // The restore says why when it refuses a state it can read (its engines would not fit the
    // memory budget).
    synth.restoreWholeState (state.getData(), (int) state.getDataSize());
    // Taking the refusal removes it from the model, so it is set again for whoever shows it. The
    // slot was emptied before the restore, so an empty reason means this restore refused nothing.
    if (const auto reason = model.takeRefusal(); reason.isNotEmpty())
    {
        model.setRefusal (reason);
        return lpresetRefused;
    }
    return lpresetLoaded;
}

bool isStateBlock (const void* data, size_t size)
{
    // The size is compared first because the cast to int could turn a larger one into a wrong or
    // negative length.
    return size <= (size_t) std::numeric_limits<int>::max() && parseStateBlock (data, (int) size).isValid();
}

juce::String lpresetImportProblem (const juce::var& lpreset)
{
    const auto* object = lpreset.getDynamicObject();
    if (object == nullptr)
        return "not a preset file";

    const auto payload = object->getProperty ("payload");
    juce::MemoryOutputStream state;
    // Stricter than a load, which goes on with the groups decoded before a bad character: here a
    // payload that does not decode to its end is refused.
    if (! payload.isString() || ! juce::Base64::convertFromBase64 (state, payload.toString())
        || state.getDataSize() > (size_t) std::numeric_limits<int>::max())
        return "the preset holds no state the synthesizer can read";
    const auto tree = parseStateBlock (state.getData(), (int) state.getDataSize());
    if (! tree.isValid())
        return "the preset holds no state the synthesizer can read";
    // A preset holding more than a state can is refused here, rather than installed and refused at
    // every load.
    if (const auto problem = boundExcessProblem (tree); problem.isNotEmpty())
        return problem;

    const auto metadata = object->getProperty ("metadata");
    // Missing metadata is accepted. getProperty on the void var then gives the void default for
    // each key below, and the loop skips it.
    if (! metadata.isVoid() && ! metadata.isObject())
        return "metadata must be an object";
    for (const auto* key : { "name", "author", "category", "tags" })
    {
        const auto value = metadata.getProperty (key, {});
        if (value.isVoid())
            continue;
        if (! value.isString())
            return juce::String ("metadata ") + key + " must be text";
        // Counted in bytes, not characters: ten "é" count as 20. A text of exactly the limit
        // passes.
        if (value.toString().getNumBytesAsUTF8() > (size_t) maxLibraryNameBytes)
            return juce::String ("metadata ") + key + " is too long: at most " + juce::String (maxLibraryNameBytes) + " bytes in UTF-8";
    }
    return {};
}

juce::String readLpresetPayload (const juce::File& file)
{
    if (! file.existsAsFile())
        return {};

    const auto parsed = readLpresetFile (file);
    // The pointer leads into the object that `parsed` holds, so the var has to stay a named
    // variable for as long as the pointer is used.
    if (auto* object = parsed.getDynamicObject())
        return object->getProperty ("payload").toString();

    return {};
}

juce::String payloadToCarry (const juce::String& payload)
{
    juce::MemoryOutputStream decoded;
    if (! juce::Base64::convertFromBase64 (decoded, payload) || decoded.getDataSize() > (size_t) std::numeric_limits<int>::max())
        return payload;
    auto state = parseStateBlock (decoded.getData(), (int) decoded.getDataSize());
    // Unless something was taken out, the text goes on as it came, which spares a second encoding
    // and keeps the payload identical.
    if (! keepReadableState (state))
        return payload;
    const auto block = makeStateBlock (state);
    return juce::Base64::toBase64 (block.getData(), block.getSize());
}

void carryPayloadOf (juce::DynamicObject& lpreset)
{
    // A document without a payload stays without one, so a later check still sees it as missing.
    if (lpreset.hasProperty ("payload"))
        lpreset.setProperty ("payload", payloadToCarry (lpreset.getProperty ("payload").toString()));
}

juce::StringArray storedPresetTags (const juce::StringArray& tags)
{
    // Joining before splitting breaks up tags that hold spaces: { "dark pad", "pad" } gives "dark
    // pad pad", then three tokens, and after the duplicates go "dark" and "pad".
    auto stored = juce::StringArray::fromTokens (tags.joinIntoString (" "), " ", "");
    stored.removeEmptyStrings();
    // The false means that case counts: "Bass" and "bass" stay two tags.
    stored.removeDuplicates (false);
    return stored;
}

juce::StringArray readLpresetTags (const juce::File& file)
{
    // A failed read, missing metadata and missing tags each give a void var, which is no string,
    // so all three end in the empty list.
    const auto tags = readLpresetFile (file).getProperty ("metadata", {}).getProperty ("tags", {});
    return tags.isString() ? storedPresetTags ({ tags.toString() }) : juce::StringArray();
}
} // namespace lumivarex
