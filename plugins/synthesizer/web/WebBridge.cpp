#include "web/WebBridge.h"

#include "engine/SynthProcessor.h"

namespace lumivarex
{
WebBridge::WebBridge (SynthProcessor& p) : processor (p)
{
    processor.onStateRestored = [this] { repaint(); };
}

WebBridge::~WebBridge()
{
    // The callback must never outlive the bridge it points into.
    processor.onStateRestored = nullptr;
}

void WebBridge::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colour (0xff15171c));
    g.setColour (juce::Colours::white.withAlpha (0.7f));
    g.drawText ("Lumivarex Synthesizer", getLocalBounds(), juce::Justification::centred);
}
} // namespace lumivarex
