#include "ui/SynthGraphComponent.h"

namespace lumivarex
{
SynthGraphComponent::SynthGraphComponent (SynthProcessor& p, juce::AudioProcessorValueTreeState& params)
    : processor (p), parameters (params)
{
}

void SynthGraphComponent::paint (juce::Graphics& g)
{
    g.fillAll (findColour (juce::ResizableWindow::backgroundColourId));
}
} // namespace lumivarex
