/*
 * Draws the standard JUCE controls as soft raised or sunken shapes by layering a few helpers: a
 * rounded fill, a dark rim, a lighter rim and, for raised faces, a pair of drop shadows. The
 * constructor sets the default colours, and the drawing leans on them: a text button counts as
 * raised only while its background equals the surface colour. Shadowed bodies of buttons and knobs
 * go through the shared shadows member, and the parts that follow a knob's value are drawn over
 * them afterwards. The free helpers also serve the icon button and the modulation panel.
 */
#include "ui/NeomorphicLookAndFeel.h"

#include "ui/Palette.h"

#include <algorithm>
#include <cmath>

namespace lumivarex
{
namespace
{
using palette::colour;

// Sizes here come from subtracting margins and would go below zero for very small components.
float nonNegative (float v) noexcept { return std::max (v, 0.0f); }

juce::Font plainFont (float height) { return juce::Font (height, juce::Font::plain); }

juce::PathStrokeType roundStroke (float thickness)
{
    return { thickness, juce::PathStrokeType::curved, juce::PathStrokeType::rounded };
}

// Each colour channel moved 3/28 of the way toward white, as a hovered flat button shows.
juce::Colour lightenForHover (juce::Colour c) noexcept
{
    // Scales the distance to 255 and drops the fraction: 0 becomes 27, while 255 stays 255.
    const auto lift = [] (juce::uint8 v) { return (juce::uint8) (int) (255.0f - (255.0f - (float) v) * 0.89285713f); };
    return juce::Colour (lift (c.getRed()), lift (c.getGreen()), lift (c.getBlue()), c.getAlpha());
}
} // namespace

juce::Path roundedPath (float x, float y, float w, float h, float corner)
{
    juce::Path p;
    p.addRoundedRectangle (x, y, nonNegative (w), nonNegative (h), nonNegative (corner));
    return p;
}

// The line is centred on the given edge: 1.5 thick at x 2.5 covers 1.75 to 3.25, so callers inset
// the rectangle to keep the rim on the face.
void strokeRim (juce::Graphics& g, float x, float y, float w, float h, float corner, float thickness, juce::Colour c)
{
    g.setColour (c);
    g.drawRoundedRectangle (x, y, nonNegative (w), nonNegative (h), nonNegative (corner), thickness);
}

void fillRounded (juce::Graphics& g, float x, float y, float w, float h, float corner, juce::Colour c)
{
    g.setColour (c);
    g.fillRoundedRectangle (x, y, nonNegative (w), nonNegative (h), nonNegative (corner));
}

NeomorphicLookAndFeel::NeomorphicLookAndFeel()
{
    using namespace palette;
    // Defaults looked up by colour id; a colour set on a component itself takes precedence. The
    // zero entries are fully transparent, so labels show what lies behind them.
    const std::pair<int, uint32_t> scheme[] = {
        { juce::ResizableWindow::backgroundColourId, surface },
        { juce::Label::backgroundColourId, 0x00000000 },
        { juce::Label::textColourId, text },
        { juce::Label::outlineColourId, 0x00000000 },
        { juce::TextButton::buttonColourId, surface },
        { juce::TextButton::buttonOnColourId, accent },
        { juce::TextButton::textColourOffId, secondaryText },
        { juce::TextButton::textColourOnId, white },
        { juce::ToggleButton::textColourId, secondaryText },
        { juce::ToggleButton::tickColourId, accent },
        { juce::ToggleButton::tickDisabledColourId, mutedText },
        { juce::ComboBox::backgroundColourId, surface },
        { juce::ComboBox::textColourId, text },
        { juce::ComboBox::outlineColourId, 0x00000000 },
        { juce::ComboBox::buttonColourId, surface },
        { juce::ComboBox::arrowColourId, mutedText },
        { juce::ComboBox::focusedOutlineColourId, accent },
        { juce::PopupMenu::backgroundColourId, surface },
        { juce::PopupMenu::textColourId, text },
        { juce::PopupMenu::headerTextColourId, secondaryText },
        { juce::PopupMenu::highlightedBackgroundColourId, accent },
        { juce::PopupMenu::highlightedTextColourId, white },
        { juce::Slider::rotarySliderFillColourId, accent },
        { juce::Slider::rotarySliderOutlineColourId, sunken },
        { juce::Slider::thumbColourId, accent },
        { juce::ScrollBar::thumbColourId, outline },
        { juce::ScrollBar::trackColourId, sunken },
        { juce::ScrollBar::backgroundColourId, sunken },
    };

    for (const auto& [id, argb] : scheme)
        setColour (id, juce::Colour (argb));
}

void NeomorphicLookAndFeel::drawScrollbar (juce::Graphics& g, juce::ScrollBar&, int x, int y, int width, int height,
                                           bool isScrollbarVertical, int thumbStartPosition, int thumbSize,
                                           bool isMouseOver, bool)
{
    g.setColour (colour (palette::sunken));
    g.fillRect (x, y, width, height);

    // Leaves a 2 pixel gap on each side: a vertical bar 12 wide with a thumb of 40 shows one of 8
    // by 36. A thumb of 4 pixels or less has no area left.
    const auto thumb = isScrollbarVertical
        ? juce::Rectangle<float> ((float) x + 2.0f, (float) (y + thumbStartPosition) + 2.0f,
                                  nonNegative ((float) width - 4.0f), nonNegative ((float) thumbSize - 4.0f))
        : juce::Rectangle<float> ((float) (x + thumbStartPosition) + 2.0f, (float) y + 2.0f,
                                  nonNegative ((float) thumbSize - 4.0f), nonNegative ((float) height - 4.0f));

    g.setColour (juce::Colour (isMouseOver ? 0xff999faau : palette::outline));
    g.fillRoundedRectangle (thumb, 4.0f);
}

void NeomorphicLookAndFeel::drawButtonBackground (juce::Graphics& g, juce::Button& button,
                                                  const juce::Colour& backgroundColour,
                                                  bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown)
{
    const float w = nonNegative ((float) button.getWidth() - 4.0f);
    const float h = nonNegative ((float) button.getHeight() - 4.0f);
    const float c = std::min (h * 0.5f, 12.0f);

    // The colour passed in selects the style. Anything other than surface gives a flat fill that
    // shows hover but not presses. A TextButton passes its buttonOnColourId while toggled on, so
    // the sunken look with the accent wash needs that colour set to surface too.
    if (backgroundColour.getARGB() != palette::surface)
    {
        fillRounded (g, 2.0f, 2.0f, w, h, c, shouldDrawButtonAsHighlighted ? lightenForHover (backgroundColour) : backgroundColour);
        return;
    }

    const bool on = button.getClickingTogglesState() && button.getToggleState();

    if (shouldDrawButtonAsDown || on)
    {
        fillRounded (g, 2.0f, 2.0f, w, h, c, colour (palette::sunken));
        strokeRim (g, 2.5f, 2.5f, w - 1.0f, h - 1.0f, c, 1.5f, juce::Colour (0x66b8bfcc));
        // The light rim starts 2 pixels in at the left and top but ends flush with the face at the
        // right and bottom, so light falls on the lower right and the face looks pressed in.
        strokeRim (g, 4.0f, 4.0f, w - 2.0f, h - 2.0f, c, 0.8f, juce::Colour (0xa6ffffff));

        if (on)
        {
            fillRounded (g, 2.0f, 2.0f, w, h, c, juce::Colour (0x1f4a82ff));
            strokeRim (g, 2.5f, 2.5f, w - 1.0f, h - 1.0f, c, 1.5f, juce::Colour (0x804a82ff));
        }
        return;
    }

    // As with the knob's body in drawRotarySlider, the picture depends on the size alone, so state
    // such as hover or toggling must stay out of the lambda. The face is filled last and hides the
    // parts of both shadows beneath it.
    shadows.draw (g, 1, button.getLocalBounds(), [w, h, c] (juce::Graphics& into)
    {
        const auto face = roundedPath (2.0f, 2.0f, w, h, c);
        juce::DropShadow (juce::Colour (0x7ab8bfcc), 5, { 3, 3 }).drawForPath (into, face);
        juce::DropShadow (colour (palette::white), 5, { -3, -3 }).drawForPath (into, face);
        into.setColour (colour (palette::surface));
        into.fillPath (face);
    });
}

// With a caption the switch gets a strip at the left, twice as wide as high, or the full width if
// that is less: 200 by 22 gives 44 by 22.
juce::Rectangle<int> NeomorphicLookAndFeel::toggleSwitchArea (const juce::ToggleButton& button)
{
    const auto all = button.getLocalBounds();
    if (button.getButtonText().isEmpty())
        return all;
    return all.withWidth (std::min (all.getWidth(), all.getHeight() * 2));
}

void NeomorphicLookAndFeel::drawToggleButton (juce::Graphics& g, juce::ToggleButton& button,
                                              bool shouldDrawButtonAsHighlighted, bool)
{
    const auto area = toggleSwitchArea (button);
    const float w = nonNegative ((float) area.getWidth() - 4.0f);
    const float h = nonNegative ((float) area.getHeight() - 4.0f);
    const float c = h * 0.5f;
    const bool on = button.getToggleState();

    fillRounded (g, 2.0f, 2.0f, w, h, c, colour (palette::surface));
    strokeRim (g, 2.5f, 2.5f, w - 1.0f, h - 1.0f, c, 1.0f, juce::Colour (0x80b8bfcc));
    strokeRim (g, 3.2f, 3.2f, w - 2.4f, h - 2.4f, c - 0.7f, 0.6f, juce::Colour (0xe6ffffff));

    // The track sits inside the body by k. For an area of 44 by 22, w is 40 and h is 18, so k is
    // 3.66, the track is 32.68 by 10.68 and its corner is 5.34.
    const float k = h * 0.12f + 1.5f;
    const float tx = 2.0f + k, ty = 2.0f + k;
    const float tw = nonNegative (w - 2.0f * k), th = nonNegative (h - 2.0f * k);
    const float ct = th * 0.5f;

    if (on)
    {
        g.setGradientFill (juce::ColourGradient (colour (palette::accentDeep), tx, ty, colour (palette::accent), tx, ty + th, false));
        g.fillPath (roundedPath (tx, ty, tw, th, ct));
        strokeRim (g, tx + 0.5f, ty + 0.5f, tw - 1.0f, th - 1.0f, ct, 1.0f, juce::Colour (0x40001080));
    }
    else
    {
        fillRounded (g, tx, ty, tw, th, ct, colour (palette::sunken));
        strokeRim (g, tx + 0.5f, ty + 0.5f, tw - 1.0f, th - 1.0f, ct, 1.2f, juce::Colour (0x7ab8bfcc));
        strokeRim (g, tx + 1.7f, ty + 1.7f, tw - 2.0f, th - 2.0f, ct - 0.5f, 0.5f, juce::Colour (0xccffffff));
    }

    // The thumb is 2 pixels lower than the track, leaving 1 above and below. In the same example d
    // is 8.68, and left moves from 5.66 when off to 29.66 when on, where the thumb's right edge
    // meets the track's end.
    const float d = nonNegative (th - 2.0f);
    const float top = ty + 1.0f;
    const float left = on ? tx + tw - d : tx;
    g.setGradientFill (juce::ColourGradient (colour (palette::white), left, top, juce::Colour (0xffe3e8ef), left + d, top + d, false));
    g.fillEllipse (left, top, d, d);
    g.setColour (juce::Colour (0x59b8bfcc));
    g.drawEllipse (left + 0.5f, top + 0.5f, nonNegative (d - 1.0f), nonNegative (d - 1.0f), 0.7f);

    if (shouldDrawButtonAsHighlighted)
        fillRounded (g, 2.0f, 2.0f, w, h, c, juce::Colour (0x1a4a82ff));

    if (button.getButtonText().isNotEmpty())
    {
        const int textX = (area.getWidth() - 4) + 8;
        g.setColour (juce::Colour (on ? palette::secondaryText : palette::mutedText));
        g.setFont (plainFont (13.0f));
        g.drawText (button.getButtonText(), textX, 0, std::max (button.getWidth() - textX, 0), button.getHeight(),
                    juce::Justification::centredLeft, true);
    }
}

juce::AlertWindow* NeomorphicLookAndFeel::createAlertWindow (const juce::String& title, const juce::String& message,
                                                             const juce::String& button1, const juce::String& button2,
                                                             const juce::String& button3, juce::MessageBoxIconType iconType,
                                                             int numButtons, juce::Component* associatedComponent)
{
    auto* window = LookAndFeel_V2::createAlertWindow (title, message, button1, button2, button3,
                                                      iconType, numButtons, associatedComponent);
    const auto b = window->getBounds();
    // Grows by 25 pixels on each side, so the centre stays: 300 by 150 at 100, 100 becomes 350 by
    // 200 at 75, 75.
    window->setBounds (b.getX() - 25, b.getY() - 25, b.getWidth() + 50, b.getHeight() + 50);

    // Children are placed relative to the window's corner, which has moved by 25 both ways.
    // Shifting by 25 across keeps the buttons where they were on screen; 40 down puts them 15
    // lower, into the new space.
    for (auto* child : window->getChildren())
        if (auto* button = dynamic_cast<juce::TextButton*> (child))
            button->setBounds (button->getBounds() + juce::Point<int> (25, 40));

    window->setColour (juce::AlertWindow::backgroundColourId, colour (palette::surface));
    window->setColour (juce::AlertWindow::textColourId, colour (palette::text));
    window->setColour (juce::AlertWindow::outlineColourId, colour (palette::outline));
    return window;
}

void NeomorphicLookAndFeel::drawPopupMenuBackground (juce::Graphics& g, int width, int height)
{
    g.fillAll (colour (palette::surface));
    g.setColour (juce::Colour (0x4cb8bfcc));
    g.drawRect (0, 0, width, height, 1);
}

void NeomorphicLookAndFeel::drawPopupMenuItem (juce::Graphics& g, const juce::Rectangle<int>& area,
                                               bool isSeparator, bool, bool isHighlighted, bool, bool,
                                               const juce::String& text, const juce::String&,
                                               const juce::Drawable*, const juce::Colour*)
{
    // A separator takes no highlight or text. Its line runs 4 pixels in from each side and is left
    // out when the item is 8 pixels wide or less.
    if (isSeparator)
    {
        const int x1 = area.getX() + 4, x2 = area.getRight() - 4;
        if (x1 < x2)
        {
            g.setColour (juce::Colour (0x4cb8bfcc));
            g.fillRect (x1, area.getY() + area.getHeight() / 2, x2 - x1, 1);
        }
        return;
    }

    if (isHighlighted)
    {
        g.setColour (colour (palette::accent));
        g.fillRect (area);
    }

    g.setColour (colour (isHighlighted ? palette::white : palette::text));
    g.setFont (getPopupMenuFont());
    g.drawText (text, area.getX() + 8, area.getY(), area.getWidth() - 16, area.getHeight(),
                juce::Justification::centredLeft, true);
}

juce::Font NeomorphicLookAndFeel::getPopupMenuFont() { return plainFont (13.0f); }

void NeomorphicLookAndFeel::drawComboBox (juce::Graphics& g, int width, int height, bool, int, int, int, int, juce::ComboBox&)
{
    const float w = nonNegative ((float) width - 2.0f);
    const float h = nonNegative ((float) height - 2.0f);
    const float c = h * 0.5f;

    fillRounded (g, 1.0f, 1.0f, w, h, c, colour (palette::sunken));
    strokeRim (g, 1.5f, 1.5f, w - 1.0f, h - 1.0f, c, 1.5f, juce::Colour (0x52b8bfcc));
    strokeRim (g, 3.0f, 3.0f, w - 2.0f, h - 2.0f, c, 0.8f, juce::Colour (0xa6ffffff));

    // The arrow is 8 wide and ends 14 pixels before the right edge. At a height of 22 ay is 7, so
    // it runs from y 8 to 14, centred on 11.
    const float ax = (float) width - 22.0f;
    const float ay = ((float) height - 8.0f) * 0.5f;
    juce::Path arrow;
    arrow.startNewSubPath (ax, ay + 1.0f);
    arrow.lineTo (ax + 4.0f, ay + 7.0f);
    arrow.lineTo (ax + 8.0f, ay + 1.0f);
    g.setColour (colour (palette::mutedText));
    g.strokePath (arrow, roundStroke (1.5f));
}

juce::Font NeomorphicLookAndFeel::getComboBoxFont (juce::ComboBox&) { return plainFont (13.0f); }

juce::Font NeomorphicLookAndFeel::getLabelFont (juce::Label&) { return plainFont (13.0f); }

void NeomorphicLookAndFeel::drawRotarySlider (juce::Graphics& g, int x, int y, int width, int height,
                                              float sliderPosProportional, float rotaryStartAngle, float rotaryEndAngle,
                                              juce::Slider&)
{
    // The centre sits 2 pixels above the middle, and the radius follows the shorter side: 50 by 50
    // gives r 23, so the body's top just touches y.
    const float cx = (float) x + (float) width * 0.5f;
    const float cy = (float) y + (float) height * 0.5f - 2.0f;
    const float r = (float) std::min (width, height) * 0.46f;

    // The knob's body with its shadows is the same at every value: drawn once per size, in a box
    // with room for the shadows around the slider's own.
    const int margin = std::max ((int) (r * 0.4f), 4) + std::max ((int) (r * 0.22f), 3) + 2;
    // Inside the lambda the origin is the box's corner, so the centre is shifted by margin. For 50
    // by 50 the margin is 9 + 5 + 2 = 16, the box is 82 by 82 and the body's centre is at 41, 39,
    // the same spot as cx, cy.
    shadows.draw (g, 2, { x - margin, y - margin, width + 2 * margin, height + 2 * margin },
                  [bx = (float) (width * 0.5f + (float) margin), by = (float) height * 0.5f - 2.0f + (float) margin, r] (juce::Graphics& into)
    {
        juce::Path body;
        body.addEllipse (bx - r, by - r, 2.0f * r, 2.0f * r);

        // The same terms as in margin above; change them together, or the shadows outgrow the box.
        const int shadowRadius = std::max ((int) (r * 0.4f), 4);
        const int offset = std::max ((int) (r * 0.22f), 3);
        juce::DropShadow (juce::Colour (0x94b8bfcc), shadowRadius, { offset, offset }).drawForPath (into, body);
        juce::DropShadow (colour (palette::white), shadowRadius, { -offset, -offset }).drawForPath (into, body);

        into.setColour (colour (palette::surface));
        into.fillPath (body);
        // A radial highlight centred toward the upper left, from 72 percent white to clear about
        // 1.1 r away.
        into.setGradientFill (juce::ColourGradient (juce::Colour (0xb8ffffff), bx - 0.28f * r, by - 0.28f * r,
                                                    juce::Colour (0x00ffffff), bx + 0.45f * r, by + 0.55f * r, true));
        into.fillPath (body);
    });

    const float arcRadius = 0.68f * r;
    juce::Path track;
    track.addCentredArc (cx, cy, arcRadius, arcRadius, 0.0f, rotaryStartAngle, rotaryEndAngle, true);
    g.setColour (juce::Colour (0xffc4c8d0));
    g.strokePath (track, roundStroke (3.0f));

    // Angles are radians clockwise from the top, as addCentredArc takes them. Between 4 and 8, a
    // position of 0.25 gives 5.
    const float angle = rotaryStartAngle + sliderPosProportional * (rotaryEndAngle - rotaryStartAngle);
    // At the minimum just the track shows; above it the accent arc, 3.8 thick, covers the 3.0
    // track beneath it.
    if (sliderPosProportional > 0.001f)
    {
        juce::Path value;
        value.addCentredArc (cx, cy, arcRadius, arcRadius, 0.0f, rotaryStartAngle, angle, true);
        g.setColour (colour (palette::accent));
        g.strokePath (value, roundStroke (3.8f));
    }

    // Sine across and minus cosine down match those clockwise angles: angle 0 puts the dot
    // straight above the centre, half a radius away.
    const float px = cx + 0.5f * r * std::sin (angle);
    const float py = cy - 0.5f * r * std::cos (angle);
    const float dot = 0.11f * r;
    g.setColour (colour (palette::white));
    g.fillEllipse (px - (dot + 1.5f), py - (dot + 1.5f), 2.0f * (dot + 1.5f), 2.0f * (dot + 1.5f));
    g.setColour (colour (palette::accent));
    g.fillEllipse (px - dot, py - dot, 2.0f * dot, 2.0f * dot);
}
} // namespace lumivarex

namespace lumivarex
{
// Both rims are drawn within r, but not evenly: for a panel from 0 to 100 the dark one runs from
// 0.5 to 99.5 and the light one from 2 to 100. The dark line therefore dominates at the upper left
// and the light one at the lower right, which reads as a hollow.
void drawInsetPanel (juce::Graphics& g, juce::Rectangle<float> r, float corner)
{
    fillRounded (g, r.getX(), r.getY(), r.getWidth(), r.getHeight(), corner, juce::Colour (palette::sunken));
    strokeRim (g, r.getX() + 0.5f, r.getY() + 0.5f, r.getWidth() - 1.0f, r.getHeight() - 1.0f, corner, 1.5f,
               juce::Colour (palette::outline).withAlpha ((juce::uint8) 89));
    strokeRim (g, r.getX() + 2.0f, r.getY() + 2.0f, r.getWidth() - 2.0f, r.getHeight() - 2.0f, corner, 0.8f,
               juce::Colour (palette::white).withAlpha ((juce::uint8) 178));
}
} // namespace lumivarex
