#pragma once

#include "library/LibraryNames.h"
#include "library/PresetDatabase.h"
#include "platform/FileWriting.h"

#include <juce_core/juce_core.h>

#include <cstdint>
#include <memory>

namespace lumivarex
{
class WholeSynthState;

// The only plug-in kind whose presets this instrument writes: other kind texts never name a folder,
// so no text from outside can place a preset file or sidecar beyond the presets folder.
constexpr const char* synthesizerPresetKind = "synthesizer";

// The synthesiser's version as preset files record it, and the preset-file format they are written in.
constexpr const char* synthesizerVersion = "2026.6.0";
constexpr int lpresetFormatVersion = 3;

// "Presets" in the documents folder.
juce::File presetsFolder();

// The folder of a plug-in kind inside the presets folder; File() for any kind but "synthesizer".
juce::File presetKindFolder (const juce::String& kind);

// The file or folder `name` directly inside `folder`. Unlike File::getChildFile, a name that
// begins with "~" or "/" stays a name (never a home folder or an absolute path). File() for an
// empty folder, or a name that is empty, "." or "..", or holds a separator.
juce::File childFileOf (const juce::File& folder, const juce::String& name);

// The preset name with each of / \ : * ? " < > | and each control character replaced by "_",
// and a leading "." too (no preset file is hidden), then ".lpreset".
juce::String presetFileName (const juce::String& presetName);

// The preset's file in its kind's folder; File() for a kind that is not accepted.
juce::File presetFileFor (const juce::String& kind, const juce::String& presetName);

// Why the preset's file cannot be read: "the file of "<name>" is missing: <path>"; empty when the
// file is there.
juce::String missingPresetFileProblem (const PresetInfo& preset);

// Whether the file is a ".lpreset" file directly inside an accepted kind folder.
bool isInPresetKindFolder (const juce::File& file);

// Whether `file` lies below `folder`, with no "." or ".." step that could lead out of it.
bool liesInsideFolder (const juce::File& file, const juce::File& folder);

// An absolute path as a File; File() for empty or relative text.
juce::File fileFromPath (const juce::String& path);

// Milliseconds since 1970 from the system clock.
int64_t currentTimeMillis();

// Preset-file text (JSON) parsed; void when it does not parse or its arrays and objects nest deeper
// than a preset file ever does. The framework's parser recurses once per level, so text from
// elsewhere (an installed export, a copied file) could otherwise exhaust the stack.
juce::var parseLpresetJson (const juce::String& text);

// A preset file's text, read through the guarded reader (a regular file, no larger than a preset
// file may be, UTF-8); empty, with the reason, when it cannot be read.
juce::Result readLpresetText (const juce::File& file, juce::String& text);

// A preset file parsed as parseLpresetJson parses its text; void when it cannot be read or parsed.
juce::var readLpresetFile (const juce::File& file);

// The preset file's JSON text (framework layout, CRLF line ends) for the info's name, author,
// category and tags.
juce::String lpresetFileText (const PresetInfo& info, const juce::String& payload,
                              const juce::String& pluginVersion, int64_t createdMillis);

// The plug-in state block in standard Base64.
juce::String encodeProcessorState (WholeSynthState& synth);

// Text written to a hidden temporary file beside its target (platform/FileWriting.h), replacing the
// target only on commit. A write that fails, or a staged file never committed, leaves the target as
// it was.
class StagedFile
{
public:
    explicit StagedFile (const juce::File& target);
    ~StagedFile();

    StagedFile (const StagedFile&) = delete;
    StagedFile& operator= (const StagedFile&) = delete;

    // Creates the target's folder and writes the text (CRLF line ends) to the temporary file.
    bool write (const juce::String& text);
    // Replaces the target with the written text in one step.
    bool commit();

private:
    juce::File target;
    std::unique_ptr<platform::StagedFile> staged;
};

// The text with every line end (LF, CR LF) as CR LF, the form the system's text files take.
juce::String withCrlfLineEnds (const juce::String& text);

// Replaces the file's whole content (CRLF line ends) through a temporary file, making its folder
// first; on failure the file is as it was and the result says why.
juce::Result replaceFileWithText (const juce::File& target, const juce::String& text);

bool writeLpresetFile (const juce::File& target, const PresetInfo& info, const juce::String& payload,
                       const juce::String& pluginVersion);

// The row of a preset saved under `name` as the file `target`; no id, no bank.
PresetInfo savedPresetInfo (const LibraryName& name, const juce::String& author, const juce::String& category,
                            const juce::StringArray& tags, const juce::String& kind, const juce::File& target);

// The current sound saved as the preset file of `name` in the kind's folder, without a database
// row: while the database is out, what the person saves is kept. The file written, or none.
juce::File savePresetFileOnly (WholeSynthState& synth, const LibraryName& name, const juce::String& author,
                               const juce::String& category, const juce::StringArray& tags, const juce::String& kind);

// Result codes of loadPresetFile.
enum LpresetLoadCode
{
    lpresetLoaded = 0,
    lpresetMissing = 1,
    lpresetUnreadable = 2,
    lpresetTooNew = 3,
    lpresetRefused = 4,   // a readable state the restore refused; the model's refusal says why
};

// Reads the preset file into the synthesiser. Any code but 0 leaves the synthesiser as it was.
int loadPresetFile (WholeSynthState& synth, const juce::String& filePath);

// Whether the bytes are a state block the restore can read (a preset's decoded payload).
bool isStateBlock (const void* data, size_t size);

// Why a parsed preset file cannot be imported as a preset, or empty: its payload must be base64
// text of a state the restore can read, and each of "name", "author", "category" and "tags" of
// its metadata, where present, text no longer than a preset's name may be. Checked before
// anything is stored, so an import never installs a preset that would load as nothing.
juce::String lpresetImportProblem (const juce::var& lpreset);

// The file's "payload" text; empty when the file is missing, empty, not a JSON object or has none.
juce::String readLpresetPayload (const juce::File& file);

// The payload a preset passes on to a file the plug-in writes (a copy, its renamed file, an
// install): its state with what no reader takes left out (keepReadableState), so that text the
// synthesizer does not read is never copied along. The payload as it is when it holds no state,
// or nothing was left out.
juce::String payloadToCarry (const juce::String& payload);

// The preset file's object with its "payload" as payloadToCarry makes it.
void carryPayloadOf (juce::DynamicObject& lpreset);

// The tags of a preset file's metadata, as the library keeps them: its "tags" text split at
// spaces, each tag once, none empty. Empty when the file has none or cannot be read.
juce::StringArray readLpresetTags (const juce::File& file);

// Tags as a preset file gives them back: joined with spaces, split again, each once, none empty.
juce::StringArray storedPresetTags (const juce::StringArray& tags);
} // namespace lumivarex
