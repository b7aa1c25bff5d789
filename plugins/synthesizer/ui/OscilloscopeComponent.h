#pragma once

#include "engine/ScopeRing.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <vector>

namespace lumivarex
{
// A waveform view of a 4096-sample scope ring that the audio thread fills; looked at about 30
// times a second and redrawn only when the samples changed: a silent or stopped ring draws the
// same trace, and the host's message thread is the DAW's own. Reads the ring without a lock.
class OscilloscopeComponent : public juce::Component, public juce::Timer
{
public:
    OscilloscopeComponent();
    ~OscilloscopeComponent() override;

    // No source (the default) shows the empty panel.
    void setSource (ScopeSource source);

    void timerCallback() override;
    void paint (juce::Graphics&) override;
    void drawWaveform (juce::Graphics&, juce::Rectangle<int> area);

    // The value a trace column shows: the mean of its share of the 4096 samples (at least one
    // sample; 0 when the share lies beyond the ring).
    static float columnMean (const float* samples, int column, int width) noexcept;

private:
    ScopeSource source;
    // The samples the trace was last drawn from, and the timer's latest look at the ring.
    std::vector<float> shown, latest;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (OscilloscopeComponent)
};
} // namespace lumivarex
