#include "web/SynthEditor.h"

#include "engine/SynthProcessor.h"

namespace lumivarex
{
SynthEditor::SynthEditor (SynthProcessor& p) : juce::AudioProcessorEditor (p), synth (p), bridge (p)
{
    addAndMakeVisible (bridge);
    setResizable (true, true);
    setResizeLimits (minWidth, minHeight, maxWidth, maxHeight);
}

SynthEditor::~SynthEditor()
{
    // Remember the window size for the next time the editor opens.
    synth.canvas.winW = getWidth();
    synth.canvas.winH = getHeight();
}

void SynthEditor::resized()
{
    bridge.setBounds (getLocalBounds());
}
} // namespace lumivarex
