#include "ui/SynthEditorLegacy.h"

#include "engine/SynthProcessor.h"

namespace lumivarex
{
SynthEditorLegacy::SynthEditorLegacy (SynthProcessor& p)
    : juce::AudioProcessorEditor (p), graph (p, p.parameters)
{
    setLookAndFeel (&lookAndFeel);
    addAndMakeVisible (graph);
}

SynthEditorLegacy::~SynthEditorLegacy()
{
    setLookAndFeel (nullptr);
}

void SynthEditorLegacy::resized()
{
    graph.setBounds (getLocalBounds());
}
} // namespace lumivarex
