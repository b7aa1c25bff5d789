#pragma once

#include "ui/NeomorphicLookAndFeel.h"
#include "ui/SynthGraphComponent.h"

namespace lumivarex
{
class SynthProcessor;

// The native editor, chosen with "LUMIVAREX_LEGACY_UI".
class SynthEditorLegacy : public juce::AudioProcessorEditor
{
public:
    explicit SynthEditorLegacy (SynthProcessor& processor);
    ~SynthEditorLegacy() override;

    void resized() override;

    static constexpr int defaultWidth = 1000, defaultHeight = 560;

private:
    NeomorphicLookAndFeel lookAndFeel;
    SynthGraphComponent graph;
};
} // namespace lumivarex
