#pragma once

#include <juce_gui_extra/juce_gui_extra.h>

namespace lumivarex
{
class SynthProcessor;

// Holds the web editor page and talks to it. The page, native functions and events arrive with the
// web bridge work; for now it only ties itself to the processor's restore callback.
class WebBridge : public juce::Component
{
public:
    explicit WebBridge (SynthProcessor& processor);
    ~WebBridge() override;

    void paint (juce::Graphics& g) override;

private:
    SynthProcessor& processor;
};
} // namespace lumivarex
