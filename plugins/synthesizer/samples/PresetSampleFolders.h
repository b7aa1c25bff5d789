#pragma once

// The preset operations together with their sample sidecar folders: the banks' import roots follow
// the current preset, samples from outside (uploads too) are copied into a preset's sidecars before
// it is written, and renamed and duplicated presets get copies of their sidecars. No operation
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

// Duplicates the preset and copies its sidecars; the copy's sample paths are rewritten to the
// copied record folders, so the duplicate finds its own samples. The copy goes into `bankId` when
// it is above 0, else into the source's bank. The new id, or -1.
int64_t duplicatePresetWithSamples (PresetDatabase& database, int64_t presetId, const LibraryName& newName,
                                    int64_t bankId = 0);

// Renames the preset and copies its sidecars to the new name's, joining what is there; the payload
// names the copies, the samples the instance plays from the old folders and the current preset's
// import roots follow. The old folders stay for what still names them.
bool renamePresetWithSamples (SynthModel& model, PresetDatabase& database, int64_t presetId,
                              const LibraryName& newName);

// Deletes the preset; its sidecars stay, for the projects that may name their samples. Deleting
// the current preset clears the import roots.
bool deletePresetWithSamples (SynthModel& model, PresetDatabase& database, int64_t presetId);

// Rewrites the sample paths of a state block's rack and instrument elements that name a record
// folder of the old sidecars to the copied folder (old name -> new name), and the folder an
// element names as written against (see nameWrittenSampleBase) to the given sidecar. The new
// block, or the given one when nothing changed or it cannot be read.
juce::MemoryBlock rewriteSidecarPaths (const juce::MemoryBlock& stateBlock,
                                      const std::map<juce::String, juce::String>& rackFolders,
                                      const std::map<juce::String, juce::String>& instrumentFolders,
                                      const juce::File& rackSidecar = {}, const juce::File& instrumentSidecar = {});
} // namespace lumivarex
