#pragma once

// The sample folders that travel with a preset file: "<preset>.sample-racks" and
// "<preset>.sample-instruments" beside it, each holding one folder per rack or instrument (named
// after its uuid) with an "imported-sounds" folder inside. Uploads go to the "_unsaved" folders of
// the presets folder, whatever preset is current, and stay there: saving a preset copies what it
// plays into its sidecars. Message thread only.
//
// Every operation here writes only below the presets folder (a preset file outside it has no
// sidecar), and none moves, replaces or deletes a sample file: a saved project or preset may
// name any of them.

#include <juce_core/juce_core.h>

#include <functional>
#include <map>

namespace lumivarex
{
juce::File unsavedSampleRacksFolder();
juce::File unsavedSampleInstrumentsFolder();

// The sidecar of a preset file: the unsaved folder when the path has no file name, File() when
// the file does not lie in the presets folder.
juce::File sampleRackSidecarPath (const juce::File& presetFile);
juce::File sampleInstrumentSidecarPath (const juce::File& presetFile);

// Copies every record folder of `source` into `target` under a new random uuid name, filling
// `renamed` with old name -> new name. False (and nothing created) when `source` is not a folder;
// false too when a file could not be copied whole (a full disk), after the records copied so far.
bool copySampleRackSidecar (const juce::File& source, const juce::File& target, std::map<juce::String, juce::String>& renamed);
bool copySampleInstrumentSidecar (const juce::File& source, const juce::File& target, std::map<juce::String, juce::String>& renamed);

// What a sample bank shows of itself to the sidecar operations. The bank implements the visit
// under its own locks (its critical section, then each record's spin lock).
class SidecarSampleBank
{
public:
    virtual ~SidecarSampleBank() = default;

    // The unsaved folder of the bank's kind.
    virtual juce::File unsavedFolder() const = 0;
    virtual void setImportRoot (const juce::File& sidecar) = 0;

    // Calls `visit` with the record's uuid (dashed, lower case) and each non-empty sample path of
    // the record; the visitor may change the path.
    virtual void visitSamplePaths (const std::function<void (const juce::String& recordUuid, juce::String& filePath)>& visit) = 0;
};

// The file that holds `sample` inside `importFolder` after collecting it: the same name, or the
// next free name when a different file has it (a file there is never replaced). File() when the
// copy fails.
juce::File collectSampleInto (const juce::File& sample, const juce::File& importFolder);

} // namespace lumivarex
