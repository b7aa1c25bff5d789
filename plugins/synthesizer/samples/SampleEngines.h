#pragma once

// The sample banks and engines the processor owns. Loading, playing and scanning arrive with the
// samples work; until then each bank starts empty at 44100 Hz.

#include <juce_audio_formats/juce_audio_formats.h>

#include <map>

namespace lumivarex
{
struct SampleBankBase
{
    static constexpr int numSlots = 16;
    double sampleRate = 44100.0;
    juce::AudioFormatManager formats;

    SampleBankBase() { formats.registerBasicFormats(); }
};

struct SampleRackBank : SampleBankBase {};
struct SampleInstrumentBank : SampleBankBase {};
struct DrumKitBank : SampleBankBase {};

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
