#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

namespace lumivarex
{
class SynthProcessor;

// The native editor's main component; its rows, node boxes and knobs arrive with the native editor work.
class SynthGraphComponent : public juce::Component
{
public:
    SynthGraphComponent (SynthProcessor& processor, juce::AudioProcessorValueTreeState& parameters);

    void paint (juce::Graphics& g) override;

private:
    SynthProcessor& processor;
    juce::AudioProcessorValueTreeState& parameters;
};
} // namespace lumivarex
