#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>
#include <vector>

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

// The plug-in's own state block the way JUCE's VST3 host keeps it: base64-encoded under "IComponent".
juce::MemoryBlock asHostedState (const juce::MemoryBlock& pluginState);

// The plug-in's own state block inside a state JUCE's VST3 host made; empty when there is none.
juce::MemoryBlock pluginStateFromHosted (const juce::MemoryBlock& hostedState);

// The parameters the synthesiser declares, in its order, without those the VST3 wrapper adds
// (bypass, program, MIDI controllers).
std::vector<juce::AudioProcessorParameter*> ownParameters (juce::AudioPluginInstance& instance);
} // namespace lumivarex::test
