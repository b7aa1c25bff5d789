#pragma once

#include "web/WebBridge.h"

#include <juce_audio_processors/juce_audio_processors.h>

namespace lumivarex
{
class SynthProcessor;

// The plug-in window that shows the web editor.
class SynthEditor : public juce::AudioProcessorEditor
{
public:
    explicit SynthEditor (SynthProcessor& processor);
    ~SynthEditor() override;

    void resized() override;

    static constexpr int minWidth = 400, maxWidth = 4000;
    static constexpr int minHeight = 300, maxHeight = 4000;

private:
    SynthProcessor& synth;
    WebBridge bridge;
    bool opened = false;
};
} // namespace lumivarex
