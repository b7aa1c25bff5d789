/*
 * Drives JUCE components without a real pointer or window and inspects what they paint. The mouse
 * helpers build events and hand them straight to the component's own handlers, while clickButton
 * goes through the message queue and waits for it. paintOffscreen renders a component into an
 * image, which the colour, counting and shadow checks can then read pixel by pixel.
 */
#include "support/ComponentTestSupport.h"

#include "support/PluginTestSupport.h"

#include <cstdlib>
#include <memory>

namespace lumivarex::test
{
juce::MouseEvent mouseEventAt (juce::Component& target, juce::Point<float> position, juce::ModifierKeys mods,
                               std::optional<juce::Point<float>> downAt, bool dragged)
{
    const auto now = juce::Time::getCurrentTime();
    // The target is both the receiving and the originating component, so positions are in its own
    // coordinates. Without downAt the press is taken to be at the same position, which makes the
    // distance dragged zero.
    return juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), position, mods,
                             juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation,
                             juce::MouseInputSource::defaultRotation, juce::MouseInputSource::defaultTiltX,
                             juce::MouseInputSource::defaultTiltY, &target, &target, now,
                             downAt.value_or (position), now, 1, dragged);
}

void dragMouse (juce::Component& target, juce::Point<float> from, juce::Point<float> to)
{
    // The press position goes along with each event, because handlers work out the distance
    // dragged from it. From 0 to 80 the moves land on 10, 20 and so on up to 80, so the last one
    // reaches the target before the release.
    target.mouseDown (mouseEventAt (target, from, juce::ModifierKeys::leftButtonModifier, from));
    const int steps = 8;
    for (int i = 1; i <= steps; ++i)
        target.mouseDrag (mouseEventAt (target, from + (to - from) * ((float) i / (float) steps),
                                        juce::ModifierKeys::leftButtonModifier, from, true));
    // The release carries no button modifier, but is still marked as the end of a drag so that it
    // does not look like a click.
    target.mouseUp (mouseEventAt (target, to, juce::ModifierKeys(), from, true));
}

void clickMouse (juce::Component& target, juce::Point<float> at)
{
    target.mouseDown (mouseEventAt (target, at));
    target.mouseUp (mouseEventAt (target, at, juce::ModifierKeys()));
}

void clickButton (juce::Button& button)
{
    // The click arrives as a posted message; a marker posted after it shows it was handled.
    button.triggerClick();
    // Shared with the callback because the message may still be waiting when the pumping gives up;
    // a flag on the stack would be gone by then.
    auto delivered = std::make_shared<bool> (false);
    juce::MessageManager::callAsync ([delivered] { *delivered = true; });
    pumpMessagesUntil ([delivered] { return *delivered; }, 5000);
}

juce::Image paintOffscreen (juce::Component& component, juce::Colour background)
{
    // A component without a size still gets an image of at least one pixel each way. Where the
    // component paints nothing, the background shows.
    juce::Image image (juce::Image::ARGB, std::max (component.getWidth(), 1), std::max (component.getHeight(), 1), true);
    juce::Graphics g (image);
    g.fillAll (background);
    component.paintEntireComponent (g, true);
    return image;
}

::testing::AssertionResult colourNear (juce::Colour actual, juce::Colour expected, int tolerance)
{
    // The limit itself passes: with a tolerance of 2, 100 against 102 is near and 103 is not.
    // Alpha is held to it like the colours.
    const auto off = [&] (juce::uint8 a, juce::uint8 b) { return std::abs ((int) a - (int) b) > tolerance; };
    if (off (actual.getAlpha(), expected.getAlpha()) || off (actual.getRed(), expected.getRed())
        || off (actual.getGreen(), expected.getGreen()) || off (actual.getBlue(), expected.getBlue()))
        return ::testing::AssertionFailure() << "colour " << actual.toDisplayString (true) << " is not within "
                                             << tolerance << " of " << expected.toDisplayString (true);
    return ::testing::AssertionSuccess();
}

int countNear (const juce::Image& image, juce::Rectangle<int> area, juce::Colour colour, int tolerance)
{
    // Whole screens are counted: no failure text is built per pixel, as colourNear would.
    const auto near = [tolerance] (juce::uint8 a, juce::uint8 b) { return std::abs ((int) a - (int) b) <= tolerance; };
    int n = 0;
    // Clipped first because the pixel reads below do not check their coordinates; an area wholly
    // outside the image counts 0.
    area = area.getIntersection (image.getBounds());
    const juce::Image::BitmapData pixels (image, juce::Image::BitmapData::readOnly);
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
        {
            const auto p = pixels.getPixelColour (x, y);
            // The four comparisons form one truth value, which adds 1 for a matching pixel and 0
            // otherwise.
            n += near (p.getAlpha(), colour.getAlpha()) && near (p.getRed(), colour.getRed())
                 && near (p.getGreen(), colour.getGreen()) && near (p.getBlue(), colour.getBlue());
        }
    return n;
}

float brightness (juce::Colour c)
{
    // A plain mean of the three channels with alpha left out: 30, 60 and 90 give 60.
    return ((float) c.getRed() + (float) c.getGreen() + (float) c.getBlue()) / 3.0f;
}

::testing::AssertionResult shadowsShow (const juce::Image& image, juce::Point<int> lowerRight, juce::Point<int> upperLeft,
                                        juce::Colour background, bool raised)
{
    const float below = brightness (image.getPixelAt (lowerRight.x, lowerRight.y));
    const float above = brightness (image.getPixelAt (upperLeft.x, upperLeft.y));
    const float plain = brightness (background);
    // Raised needs a clear step both ways: around a background of 60, below must be under 57 and
    // above over 63. Flat asks for exact equality, which holds for floats here because equal
    // channel sums go through the same division.
    const bool ok = raised ? (below < plain - 3.0f && above > plain + 3.0f) : (below == plain && above == plain);
    if (ok)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "brightness " << below << " at " << lowerRight.toString() << " and " << above
                                         << " at " << upperLeft.toString() << " around a background of " << plain
                                         << (raised ? ": no shadows" : ": shadows on a flat element");
}
} // namespace lumivarex::test
