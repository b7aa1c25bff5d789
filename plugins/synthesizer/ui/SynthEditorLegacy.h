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

    // Opens showing the bar, an oscillator row with two nodes and its "+ Add", the master row and
    // the output scope; never smaller than the bar with its buttons and master knob apart, a row's
    // worth of the scrolling rows and the scope.
    static constexpr int defaultWidth = 1120, defaultHeight = 720;
    static constexpr int minWidth = 800, minHeight = 480;
    static constexpr int maxWidth = 4000, maxHeight = 4000;

private:
    SynthProcessor& synth;
    NeomorphicLookAndFeel lookAndFeel;
    SynthGraphComponent graph;
    // Shows the buttons' tooltips: what Undo and Redo would take back or do again, among them.
    juce::TooltipWindow tooltips { this };
};
} // namespace lumivarex
