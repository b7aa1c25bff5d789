#include "web/SynthEditor.h"

#include "engine/SynthProcessor.h"

namespace lumivarex
{
SynthEditor::SynthEditor (SynthProcessor& p) : juce::AudioProcessorEditor (p), synth (p), bridge (p)
{
    addAndMakeVisible (bridge);
    setResizable (true, true);
    setResizeLimits (minWidth, minHeight, maxWidth, maxHeight);
    setSize (juce::jlimit (minWidth, maxWidth, (int) p.canvas.winW),
             juce::jlimit (minHeight, maxHeight, (int) p.canvas.winH));

    // The sizes passed through while being built are not the user's; the opened size is.
    opened = true;
    synth.setCanvasWindowSize (getWidth(), getHeight());
}

SynthEditor::~SynthEditor()
{
    // Remember the window size for the next time the editor opens.
    synth.setCanvasWindowSize (getWidth(), getHeight());
}

void SynthEditor::resized()
{
    bridge.setBounds (getLocalBounds());
    // Every resize step is kept, so a host that kills the editor without closing it loses nothing.
    if (opened)
        synth.setCanvasWindowSize (getWidth(), getHeight());
}
} // namespace lumivarex
