/*
 * Draws a scope ring as one averaged value per pixel column. A timer copies the ring into `latest`
 * and compares it with `shown`, the samples last drawn; a difference requests a repaint, and
 * drawing refills `shown` from the ring.
 */
#include "ui/OscilloscopeComponent.h"

#include "ui/NeomorphicLookAndFeel.h"
#include "ui/Palette.h"

#include <algorithm>
#include <array>

namespace lumivarex
{
OscilloscopeComponent::OscilloscopeComponent()
{
    startTimer (33);
}

OscilloscopeComponent::~OscilloscopeComponent()
{
    stopTimer();
}

void OscilloscopeComponent::setSource (ScopeSource newSource)
{
    source = newSource;
    // An empty vector never equals a full-size copy, so the timer keeps requesting repaints until
    // one has drawn the new source.
    shown.clear();
    repaint();
}

void OscilloscopeComponent::timerCallback()
{
    if (source.isEmpty())
        return;
    latest.resize ((size_t) scopeRingSize);
    source.copyTo (latest.data());
    // A silent ring, or one the audio thread has not written since, draws the same trace.
    if (latest != shown)
        repaint();
}

void OscilloscopeComponent::paint (juce::Graphics& g)
{
    const float w = (float) getWidth(), h = (float) getHeight();
    drawInsetPanel (g, { 1.0f, 1.0f, std::max (w - 2.0f, 0.0f), std::max (h - 2.0f, 0.0f) }, 8.0f);

    if (! source.isEmpty())
        drawWaveform (g, { 4, 4, std::max (getWidth() - 8, 0), std::max (getHeight() - 8, 0) });
}

// Needs a width above 0. At width 250 each column averages 4096 / 250 = 16 samples, so column 2
// takes 32 to 47. Beyond 4096 columns the count stays at 1 and neighbouring columns repeat
// samples.
float OscilloscopeComponent::columnMean (const float* samples, int column, int width) noexcept
{
    const int first = (column * scopeRingSize) / width;
    const int count = std::max (scopeRingSize / width, 1);
    const int end = std::min (first + count, scopeRingSize);
    if (first >= end)
        return 0.0f;

    float sum = 0.0f;
    for (int i = first; i < end; ++i)
        sum += samples[i];
    return sum / (float) (end - first);
}

void OscilloscopeComponent::drawWaveform (juce::Graphics& g, juce::Rectangle<int> area)
{
    shown.resize ((size_t) scopeRingSize);
    source.copyTo (shown.data());
    const float* samples = shown.data();

    const int x = area.getX(), width = area.getWidth();
    const float centre = (float) area.getY() + (float) area.getHeight() * 0.5f;

    if (width > 0)
    {
        g.setColour (juce::Colour (palette::outline).withAlpha ((juce::uint8) 166));
        g.fillRect (x, (int) centre, width, 1);
    }

    // A line needs two points; leaving here also keeps a zero width out of columnMean's division.
    if (width < 2)
        return;

    juce::Path trace;
    // A sample of 1.0 reaches 45% of the height from the centre: in an area 100 high starting at
    // 0, it lands at y = 5. The scale is subtracted below because y grows downward.
    const float scale = 0.45f * (float) area.getHeight();
    for (int i = 0; i < width; ++i)
    {
        const juce::Point<float> p ((float) (x + i), centre - scale * columnMean (samples, i, width));
        if (i == 0)
            trace.startNewSubPath (p);
        else
            trace.lineTo (p);
    }

    g.setColour (juce::Colour (palette::accentDeep));
    g.strokePath (trace, { 1.5f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded });
}
} // namespace lumivarex
