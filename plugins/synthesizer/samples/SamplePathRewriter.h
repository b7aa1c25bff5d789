#pragma once

// The one place sample paths are written, into a saved state or a preset file, and rewritten, in
// a payload or an instance's banks: the banks' state writers, every preset operation that moves a
// payload to another preset file (rename, duplicate, install) or hands it out (export), and the
// saves that copy an instance's samples into a preset's sidecars (save, save-as, overwrite, a save
// into another bank). Its rule: every path it writes names a file that exists. A sample outside the
// target preset's sidecars is copied into them, as a save collects it; a path that names no file
// anywhere is kept, in full where the folder it was written against is known.
// scripts/check-sample-paths.py fails on code that writes sample paths anywhere else.
//
// Message thread (the state writers: whichever thread writes the state).

#include <juce_data_structures/juce_data_structures.h>

#include <cstdint>
#include <map>

namespace lumivarex
{
class PresetDatabase;
class SidecarSampleBank;

//==============================================================================
// A sample's full path, as a bank holds it, on an element of a bank's saved state.
void setSavedSamplePath (juce::ValueTree& element, const juce::String& fullPath);

// Paths below a bank's saved element that lie inside `sidecar` (an existing folder) become relative
// to it, with "\" separators; others stay as they are. The element names the folder they were
// taken from ("baseFolder") while a relative path remains below it, and names none otherwise.
void relateSamplePathsTo (juce::ValueTree& bankElement, const juce::File& sidecar);

//==============================================================================
// A payload on its way from one preset file to another.
struct SamplePathMove
{
    // The preset file the payload was written as: a relative path that names no folder of its own
    // resolves against its sidecars. File() for a payload from outside (an install).
    juce::File from;
    // The preset file the payload is written as.
    juce::File to;
    // Record folders copied from `from`'s sidecars into `to`'s: old name -> new name.
    std::map<juce::String, juce::String> rackFolders, instrumentFolders;
    // Samples outside `to`'s sidecars are copied into them; without, they are named in full.
    bool copyIn = true;
};

// The state block with every sample path of its rack and instrument elements rewritten for
// `move.to`: a path into a copied record folder names the copy; another file that exists lies in
// `to`'s sidecars (copied in when it lay elsewhere, unless copying is off or fails: then in full);
// a path that names no file is kept, in full when the folder it was written against is known.
// The given block when nothing changed or it cannot be read.
juce::MemoryBlock moveSamplePaths (const juce::MemoryBlock& stateBlock, const SamplePathMove& move);

// The preset's file and database row with its payload through moveSamplePaths. Whether they
// changed.
bool movePresetSamplePaths (PresetDatabase& database, int64_t presetId, const SamplePathMove& move);

// The text of a preset file as it is handed out: its payload's paths name their files without
// the preset's own sidecars (a relative path names the folder it lies in). The text as it is when
// it holds no readable payload.
juce::String presetTextWithSamplePaths (const juce::String& fileText, const juce::File& presetFile);

//==============================================================================
// The instance's side.

// Copies every sample of the bank lying outside `sidecar` into "<sidecar>/<uuid>/imported-sounds"
// and repoints it. The bank is visited twice, once to read its paths and once to repoint them; the
// copies are made in between, outside its locks. True when any sample was repointed.
bool collectImportedSounds (SidecarSampleBank& bank, const juce::File& sidecar);

// The bank's samples inside record folders of `from` that were copied into `to` are played from
// the copies (old name -> new name), where the copy exists.
void followCopiedSidecar (SidecarSampleBank& bank, const juce::File& from, const juce::File& to,
                          const std::map<juce::String, juce::String>& renamed);

// `path` with the folder `oldFolder` at its start replaced by `newFolder`; unchanged otherwise.
juce::String rebaseSamplePath (const juce::String& path, const juce::String& oldFolder, const juce::String& newFolder);
} // namespace lumivarex
