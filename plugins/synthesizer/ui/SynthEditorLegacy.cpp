#include "ui/SynthEditorLegacy.h"

#include "engine/SynthProcessor.h"
#include "ui/Palette.h"

namespace lumivarex
{
SynthEditorLegacy::SynthEditorLegacy (SynthProcessor& p)
    : juce::AudioProcessorEditor (p), synth (p), graph (p, p.parameters)
{
    setLookAndFeel (&lookAndFeel);
    addAndMakeVisible (graph);
    setResizable (true, false);
    // The host sizes the window through the editor's constrainer, which holds these limits.
    setResizeLimits (minWidth, minHeight, maxWidth, maxHeight);
    setSize (defaultWidth, defaultHeight);
}

SynthEditorLegacy::~SynthEditorLegacy()
{
    setLookAndFeel (nullptr);
}

void SynthEditorLegacy::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colour (palette::surface));
}

void SynthEditorLegacy::resized()
{
    graph.setBounds (0, 0, getWidth(), getHeight());
}
} // namespace lumivarex
