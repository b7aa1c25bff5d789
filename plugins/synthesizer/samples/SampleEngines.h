#pragma once

// The sample banks and engines the processor owns. The players, the preview and the folder scan
// arrive later; until then they hold nothing and the banks' samples are not heard.

#include "samples/DrumKitBank.h"
#include "samples/SampleInstrumentBank.h"
#include "samples/SampleRackBank.h"

namespace lumivarex
{
class SampleRackPlayer {};
class SampleInstrumentEngine {};
class DrumVoiceEngine {};
class SamplePreviewPlayer {};

// Cache of sample-folder scans kept in the preset database.
class SampleScanCache
{
public:
    // Reads every cached scan; on any failure the cache stays as it was.
    void loadFromDatabase() {}
};

// Reads the sample browser's root folder from "sample_browser.json"; empty when missing.
void readSampleBrowserSettings (juce::String& root);
} // namespace lumivarex
