#include "web/SynthEditor.h"

#include "engine/SynthProcessor.h"
#include "platform/WarmWebView.h"
#include "ui/SynthEditorLegacy.h"

namespace lumivarex
{
SynthEditor::SynthEditor (SynthProcessor& p, WebBridge::Services services)
    : juce::AudioProcessorEditor (p), synth (p), bridge (p, std::move (services))
{
    addAndMakeVisible (bridge);
    bridge.onWebViewFailed = [this] (const juce::String&) { showNativeEditor(); };
    // Read before the limits are set: setting them resizes the window, which stores its size.
    const int storedWidth = (int) p.model().canvas.winW, storedHeight = (int) p.model().canvas.winH;
    setResizable (true, false);
    setResizeLimits (minWidth, minHeight, maxWidth, maxHeight);
    // Setting the size stores the limited size and writes the canvas session file at once.
    setSize (juce::jlimit (minWidth, maxWidth, storedWidth), juce::jlimit (minHeight, maxHeight, storedHeight));
}

SynthEditor::~SynthEditor()
{
    synth.model().setCanvasWindowSize (getWidth(), getHeight());
}

void SynthEditor::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colour (0xffeceff3));
}

void SynthEditor::resized()
{
    bridge.setBounds (getLocalBounds());
    if (nativeEditor != nullptr)
        nativeEditor->setBounds (getLocalBounds());
    // Every step is kept, so a host that drops the editor without closing it loses nothing.
    synth.model().setCanvasWindowSize (getWidth(), getHeight());
}

void SynthEditor::showNativeEditor()
{
    // The person keeps a working window: the same synthesizer, in its native editor.
    if (nativeEditor != nullptr)
        return;
    bridge.closeWebView();
    bridge.setVisible (false);
    nativeEditor = std::make_unique<SynthEditorLegacy> (synth);
    addAndMakeVisible (*nativeEditor);
    nativeEditor->setBounds (getLocalBounds());
    // Where the web view failed, a helper kept ready for this instance would only cost memory.
    platform::warm::fellBack (&synth);
}
} // namespace lumivarex
