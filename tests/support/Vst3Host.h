#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>

namespace lumivarex::test
{
// Loads a built VST3 bundle the way a host does, through JUCE's VST3 hosting, on the message thread.
struct Vst3Host
{
    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> types;
    juce::String error;

    std::unique_ptr<juce::AudioPluginInstance> load (const juce::String& bundlePath, double sampleRate = 48000.0, int blockSize = 512);
};
} // namespace lumivarex::test
