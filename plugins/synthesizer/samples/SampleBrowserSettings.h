#pragma once

#include <juce_core/juce_core.h>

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
} // namespace lumivarex
