#pragma once

#include "graph/StateBounds.h"

// Where sample files live and how their paths travel through a saved state: upload names cleaned
// to a plain file name, record import folders, paths made relative to a bank's sample folder on
// saving and resolved, inside that folder only, on reading.

#include "graph/NodeUuid.h"

#include <juce_data_structures/juce_data_structures.h>

#include <functional>

namespace lumivarex
{
// The file `steps` below `folder`, each step a plain name (see childFileOf); File() when any is not.
juce::File fileBelow (const juce::File& folder, const juce::StringArray& steps);

// The upload name with every " # @ , ; : < > * ^ | ? \ / removed, cut to 128 characters (keeping
// an extension of under 12 characters whole); empty, "." and ".." become "sample.wav".
juce::String sanitiseSampleFileName (const juce::String& name);

// "<root or unsaved>/<uuid, dashed>/imported-sounds", created with its parents when missing.
// File() when it cannot be made.
juce::File sampleImportFolder (const juce::File& importRoot, const juce::File& unsavedFolder, const NodeUuid& uuid);

// An upload is staged first: its bytes go to a hidden file in `folder` that stands for the
// cleaned name, and only once they decoded does keepStagedSample give them a lasting name. The
// staging file, or File() when nothing could be written (empty bytes write nothing).
juce::File stageImportedSample (const juce::File& folder, const juce::String& uploadName, const juce::MemoryBlock& bytes);
// The cleaned upload name a staging file stands for; empty for any other file.
juce::String stagedSampleName (const juce::File& staged);
// The staged bytes under their name in the staging file's folder. A file of that name is never
// replaced: one with the same content is the kept file, else the next free name is taken (as
// File::getNonexistentChildFile makes it: "kick2.wav"). The staging file stays where it is. File() when no name could be given.
juce::File keepStagedSample (const juce::File& staged);

// `content` placed as `name` in `folder` by `place` (which must never replace a file), or under the
// next free name when another content holds the name; a file there with the same
// content is returned as it is. File() when placing failed for another reason.
juce::File placeUnderFreeName (const juce::File& folder, const juce::String& name, const juce::File& content,
                               juce::Result (*place) (const juce::File& source, const juce::File& target));

// Whether a saved path text is a full path ("/...", "\\..." or a drive letter's "X:...").
bool isFullSampleText (const juce::String& text);

// The full path a saved text names: an absolute text is kept as it is; a relative one lies
// inside `base`, and is empty when `base` is not an existing folder or the text steps out of it
// ("." or ".." steps).
juce::String resolveSamplePathFromState (const juce::String& text, const juce::File& base);

// The same for a bank element that names the folder its paths were written against
// (`writtenBase`, see writtenSampleBase): a relative text resolves there when the file exists
// there, else against `base` when it exists there, else to the written place. Without a written
// folder, or with `base` itself, as above.
juce::String resolveSamplePathFromState (const juce::String& text, const juce::File& writtenBase, const juce::File& base);

// A bank's element names the folder its relative paths were taken from ("baseFolder", written by
// relateSamplePathsTo), so a state read where the import root is another preset's (a project
// reopened after other presets were used) still finds its samples.
// The folder a bank's element names; File() when it names none or not a full path.
juce::File writtenSampleBase (const juce::ValueTree& bankElement);

// Why a path read from a saved state or preset may not be opened; empty when it may: an absolute
// path inside the user's home folder, the documents folder, `base` or the sample library folder
// (the sample browser's). A crafted state must not make the plug-in read any file it names.
juce::String savedSampleRefusal (const juce::String& filePath, const juce::File& base, const juce::File& libraryFolder);

// Why a relative saved text resolved to no path (see resolveSamplePathFromState); empty when it did.
juce::String unresolvedSampleReason (const juce::String& text, const juce::String& resolved, const juce::File& writtenBase,
                                     const juce::File& base);

// A saved record's element of `type`, beginning with its "uuid" (dashed) and "slot".
juce::ValueTree makeSavedRecordElement (const juce::Identifier& type, const NodeUuid& uuid, int slot);

// Calls read (element, slot, uuid) for each child of the bound's type, in order, whose "uuid" is not
// empty and whose "slot" is 0..15, up to the bound's count; other children are skipped.
void forEachSavedRecord (const juce::ValueTree& tree, const ChildBound& records,
                         const std::function<void (const juce::ValueTree&, int, const NodeUuid&)>& read);

// A number attribute of a saved element as float; `fallback` when it is missing or not finite.
float readStateFloat (const juce::ValueTree& element, const juce::Identifier& name, double fallback);

// The 16 bytes of a saved uuid from the hexadecimal digits of the text; other characters are
// skipped and missing bytes are zero.
NodeUuid uuidFromStateText (const juce::String& text);
} // namespace lumivarex
