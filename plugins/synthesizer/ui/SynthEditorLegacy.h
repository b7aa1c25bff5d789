#pragma once

#include "ui/NeomorphicLookAndFeel.h"
#include "ui/SynthGraphComponent.h"

namespace lumivarex
{
class SynthProcessor;

// The native editor window: the whole window is the graph component, drawn with the editor's
// own look. Chosen with "LUMIVAREX_LEGACY_UI", and wherever the web editor cannot start.
class SynthEditorLegacy : public juce::AudioProcessorEditor
{
public:
    explicit SynthEditorLegacy (SynthProcessor& processor);
    ~SynthEditorLegacy() override;

    void paint (juce::Graphics&) override;
    void resized() override;

    SynthGraphComponent& getGraph() noexcept { return graph; }

    static constexpr int defaultWidth = 1000, defaultHeight = 560;

private:
    SynthProcessor& synth;
    NeomorphicLookAndFeel lookAndFeel;
    SynthGraphComponent graph;
};
} // namespace lumivarex
