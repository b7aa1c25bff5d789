/*
 * Turns mouse events into one click callback and paints the button by hand. The mouse handlers
 * keep two flags, hover and pressed, and ask for a repaint; paint reads those flags together with
 * active, primary and danger to pick a sunken, red or plain raised face, then lays the icon or a
 * word of the name on top. The icon is parsed once, in the constructor, so painting does not touch
 * the SVG text.
 */
#include "ui/IconButton.h"

#include "ui/NeomorphicLookAndFeel.h"
#include "ui/Palette.h"

#include <algorithm>
#include <cstring>

namespace lumivarex
{
IconButton::IconButton (const juce::String& buttonName, const juce::String& svgText, bool isPrimary, bool isDanger)
    : name (buttonName), primary (isPrimary), danger (isDanger)
{
    setTooltip (name);
    setWantsKeyboardFocus (false);
    setMouseClickGrabsKeyboardFocus (false);
    setMouseCursor (juce::MouseCursor::PointingHandCursor);

    if (svgText.isNotEmpty())
    {
        // The parser takes a byte count, which strlen gives; String::length would count characters
        // and cut short text that isn't plain ASCII. Text that cannot be parsed leaves icon null,
        // and paint then writes a word instead.
        const auto utf8 = svgText.toRawUTF8();
        icon = juce::Drawable::createFromImageData (utf8, std::strlen (utf8));
    }
}

void IconButton::mouseEnter (const juce::MouseEvent&)
{
    hover = true;
    repaint();
}

void IconButton::mouseExit (const juce::MouseEvent&)
{
    // Leaving while held cancels the press, so a release outside never clicks.
    hover = false;
    pressed = false;
    repaint();
}

void IconButton::mouseDown (const juce::MouseEvent&)
{
    if (! active)
        return;
    pressed = true;
    repaint();
}

void IconButton::mouseUp (const juce::MouseEvent& e)
{
    // Cleared before the active test, so a button switched off while held does not stay pressed.
    pressed = false;
    if (! active)
        return;

    repaint();
    const juce::Point<int> at ((int) e.position.x, (int) e.position.y);
    if (getLocalBounds().contains (at) && onClick)
        onClick();
}

void IconButton::paint (juce::Graphics& g)
{
    const float w = std::max ((float) getWidth() - 6.0f, 0.0f);
    const float h = std::max ((float) getHeight() - 6.0f, 0.0f);
    const float c = std::min (w, h) * 0.22f;
    const auto face = roundedPath (3.0f, 3.0f, w, h, c);

    if (pressed)
    {
        fillRounded (g, 3.0f, 3.0f, w, h, c, juce::Colour (palette::sunken));
        strokeRim (g, 3.5f, 3.5f, w - 1.0f, h - 1.0f, c, 1.5f, juce::Colour (0x61b8bfcc));
        strokeRim (g, 5.0f, 5.0f, w - 2.0f, h - 2.0f, c, 0.8f, juce::Colour (0xa6ffffff));
    }
    else
    {
        // Blur and offset grow with the face but have floors: a 32 pixel button has w 26, so s is
        // 3 and o is 2.
        const int s = std::max ((int) (w * 0.12f), 3);
        const int o = std::max ((int) (w * 0.07f), 2);

        if (danger)
        {
            juce::DropShadow (juce::Colour (0xd9ffffff), s, { -o, -o }).drawForPath (g, face);
            juce::DropShadow (juce::Colour (0x50e2433f), s, { o, o }).drawForPath (g, face);
            g.setGradientFill (juce::ColourGradient (juce::Colour (hover ? 0xffff9090 : 0xffff7a78), 3.0f, 3.0f,
                                                     juce::Colour (0xffe2433f), 3.0f, 3.0f + h, false));
            g.fillPath (face);
        }
        else
        {
            juce::DropShadow (juce::Colour (0x80b8bfcc), s, { o, o }).drawForPath (g, face);
            juce::DropShadow (juce::Colour (palette::white), s, { -o, -o }).drawForPath (g, face);
            g.setColour (juce::Colour (palette::surface));
            g.fillPath (face);
            if (primary)
            {
                // A wash of about 8 percent blue (alpha 0x14 of 255) marks a primary button;
                // danger wins when both are set.
                g.setColour (juce::Colour (0x144a82ff));
                g.fillPath (face);
            }
        }
    }

    const float opacity = active ? 1.0f : 0.35f;

    if (icon != nullptr)
    {
        const float m = std::max (w * 0.18f, 5.0f);
        const juce::Rectangle<float> area (3.0f + m, 3.0f + m, std::max (w - 2.0f * m, 0.0f), std::max (h - 2.0f * m, 0.0f));
        icon->drawWithin (g, area, juce::RectanglePlacement::centred, opacity);
        return;
    }

    g.setColour (juce::Colour (palette::secondaryText).withAlpha (opacity));
    g.setFont (juce::Font (11.0f, juce::Font::plain));
    g.drawText (name.upToFirstOccurrenceOf (" ", false, false), getLocalBounds(), juce::Justification::centred, true);
}
} // namespace lumivarex
