#pragma once

// The preset operations together with their sample sidecar folders: the banks' import roots follow
// the current preset, samples from outside (uploads too) are copied into a preset's sidecars before
// it is written, renamed and duplicated presets get copies of their sidecars, and every payload
// that moves to another preset file has its paths rewritten by SamplePathRewriter. No operation
// moves, replaces or deletes a sample file, since saved projects and presets may name any of them.
// Rack folders are handled first, then instrument folders. Message thread.

#include "library/LibraryNames.h"

#include <juce_core/juce_core.h>

#include <cstdint>
#include <map>

namespace lumivarex
{
class PresetDatabase;
class SynthModel;
class WholeSynthState;

// Both banks' import roots become the preset file's sidecars; File() clears them.
void pointSampleImportsAt (SynthModel& model, const juce::File& presetFile);

// The import roots point at the preset's sidecars, then the preset file is read; a file that does
// not load puts the roots back. The load code.
int loadPresetWithSamples (WholeSynthState& synth, const juce::File& presetFile);

// Copies the samples the instance plays from outside the new preset's sidecars (its uploads among
// them) into them, then saves the preset. Whether the preset was saved.
bool savePresetWithSamples (WholeSynthState& synth, PresetDatabase& database, const LibraryName& name,
                            const juce::String& author, const juce::String& category, const juce::StringArray& tags,
                            const juce::String& kind, int64_t bankId);

// Points the import roots at the preset's sidecars, collects outside samples into them, then
// overwrites the preset.
bool overwritePresetWithSamples (WholeSynthState& synth, PresetDatabase& database, int64_t presetId);

// Duplicates the preset and copies its sidecars; the copy's sample paths name the copied record
// folders, and samples it named elsewhere (an installed preset has no folders of its own) are
// copied into its sidecars, so the duplicate finds its own samples. The copy goes into `bankId` when
// it is above 0, else into the source's bank. The new id, or -1.
int64_t duplicatePresetWithSamples (PresetDatabase& database, int64_t presetId, const LibraryName& newName,
                                    int64_t bankId = 0);

// Renames the preset and copies its sidecars to the new name's, joining what is there; the payload
// names the copies (samples it named elsewhere are copied in), the samples the instance plays from
// the old folders and the current preset's import roots follow. The old folders stay for what still names them.
bool renamePresetWithSamples (SynthModel& model, PresetDatabase& database, int64_t presetId,
                              const LibraryName& newName);

// Deletes the preset; its sidecars stay, for the projects that may name their samples. Deleting
// the current preset clears the import roots.
bool deletePresetWithSamples (SynthModel& model, PresetDatabase& database, int64_t presetId);

// Installs a preset from the text of a ".lpreset" file under `name` (see
// PresetDatabase::installPresetFromJson), then copies the samples its payload names into the new
// preset's sidecars. The new id, or -1.
int64_t installPresetWithSamples (PresetDatabase& database, const juce::String& lpresetText, const LibraryName& name,
                                  int64_t bankId, const juce::String& kind);

// The preset file's text as it is handed out: its sample paths name their files without the
// preset's own sidecars. Empty when the preset has no readable file.
juce::String exportPresetWithSamples (PresetDatabase& database, int64_t presetId);
} // namespace lumivarex
