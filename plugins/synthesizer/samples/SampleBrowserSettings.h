#pragma once

#include <juce_core/juce_core.h>

#include <functional>

namespace lumivarex
{
// "sample_browser.json" in the documents folder: the sample browser's root folder.
juce::File sampleBrowserSettingsPath();

// Replaces the file whole with {"rootPath": root} (multi-line JSON, CRLF line ends). A failed
// write leaves the old file and says why.
juce::Result writeSampleBrowserSettings (const juce::String& root);

// The stored root; empty when the file is missing or unreadable, or holds no text under
// "rootPath". Whether the folder still exists is not checked.
void readSampleBrowserSettings (juce::String& root);

// A folder as the sample browser's root: its real path (every link resolved, so that what it
// names cannot change later), or why it cannot be the root.
struct SampleRoot
{
    juce::String path;
    juce::String error;
};

// The root confines what the browser scans and loads: a folder in the user's home folder, or one
// that `chosen` allows (given its real path); never the whole disk or anything in /proc. A path
// that is not an existing folder named by its full path is "not a directory".
SampleRoot checkSampleRoot (const juce::String& path, const std::function<bool (const juce::String& realPath)>& chosen);

// The stored root as start-up takes it, through the same check: a root outside the home folder
// counts as chosen only when it was stored as its own real path (as a folder the person picked
// is stored). A folder that is not there now is kept as stored when no link or /proc lies on its
// way. Empty when it is refused.
juce::String checkedStoredSampleRoot (const juce::String& stored);
} // namespace lumivarex
