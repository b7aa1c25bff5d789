/*
 * Paints the custom look-and-feel's widgets into small off-screen images and checks single pixels,
 * so no window or running editor is needed. A typical test fills an image with a known colour,
 * calls one draw method on it directly, then compares chosen pixels with the palette or compares
 * two whole images. The sample points follow from the drawing's geometry, so a change to a size,
 * inset or radius in the look-and-feel moves what they hit and the points must move with it. The
 * dial and button tests are parameterised over tables of cases; the others paint through local
 * lambdas that differ only in the state flags.
 */
#include "ui/NeomorphicLookAndFeel.h"

#include "support/ComponentTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>

namespace lumivarex
{
namespace
{
using test::brightness;
using test::colourNear;

const juce::Colour surface (0xffeceff3);
const juce::Colour sunken (0xffdce1e9);
const juce::Colour accent (0xff4a82ff);

// The image starts transparent and is then filled opaque, so a pixel that the draw call leaves
// alone keeps exactly `background`. Tests pass black or white where a missed fill must stand out
// from the palette's pale greys.
juce::Image blankImage (int w, int h, juce::Colour background = surface)
{
    juce::Image image (juce::Image::ARGB, w, h, true);
    juce::Graphics (image).fillAll (background);
    return image;
}

// Exact comparison with no tolerance, over the size of `a` only, so callers must pass two images
// of equal size.
bool sameImages (const juce::Image& a, const juce::Image& b)
{
    for (int y = 0; y < a.getHeight(); ++y)
        for (int x = 0; x < a.getWidth(); ++x)
            if (a.getPixelAt (x, y) != b.getPixelAt (x, y))
                return false;
    return true;
}

TEST (NeomorphicLookAndFeel, SetsThePaletteOnTheFrameworkColourIds)
{
    // The look-and-feel is only constructed here, so the colours have to be set by its constructor
    // and not by a later call.
    const NeomorphicLookAndFeel lf;
    const struct { int id; juce::uint32 argb; } table[] = {
        { juce::ResizableWindow::backgroundColourId, 0xffeceff3 }, { juce::Label::backgroundColourId, 0x00000000 },
        { juce::Label::textColourId, 0xff1e2530 }, { juce::Label::outlineColourId, 0x00000000 },
        { juce::TextButton::buttonColourId, 0xffeceff3 }, { juce::TextButton::buttonOnColourId, 0xff4a82ff },
        { juce::TextButton::textColourOffId, 0xff3a4454 }, { juce::TextButton::textColourOnId, 0xffffffff },
        { juce::ToggleButton::textColourId, 0xff3a4454 }, { juce::ToggleButton::tickColourId, 0xff4a82ff },
        { juce::ToggleButton::tickDisabledColourId, 0xff6b7686 }, { juce::ComboBox::backgroundColourId, 0xffeceff3 },
        { juce::ComboBox::textColourId, 0xff1e2530 }, { juce::ComboBox::outlineColourId, 0x00000000 },
        { juce::ComboBox::buttonColourId, 0xffeceff3 }, { juce::ComboBox::arrowColourId, 0xff6b7686 },
        { juce::ComboBox::focusedOutlineColourId, 0xff4a82ff }, { juce::PopupMenu::backgroundColourId, 0xffeceff3 },
        { juce::PopupMenu::textColourId, 0xff1e2530 }, { juce::PopupMenu::headerTextColourId, 0xff3a4454 },
        { juce::PopupMenu::highlightedBackgroundColourId, 0xff4a82ff }, { juce::PopupMenu::highlightedTextColourId, 0xffffffff },
        { juce::Slider::rotarySliderFillColourId, 0xff4a82ff }, { juce::Slider::rotarySliderOutlineColourId, 0xffdce1e9 },
        { juce::Slider::thumbColourId, 0xff4a82ff }, { juce::ScrollBar::thumbColourId, 0xffb8bfcc },
        { juce::ScrollBar::trackColourId, 0xffdce1e9 }, { juce::ScrollBar::backgroundColourId, 0xffdce1e9 },
    };
    // Compares the full ARGB value, so the fully transparent entries (0x00000000) are checked for
    // alpha as well. The id is printed in hex because a failing row has no other label.
    for (const auto& row : table)
        EXPECT_EQ (lf.findColour (row.id).getARGB(), row.argb) << "colour id 0x" << juce::String::toHexString (row.id);

    // Ids it does not set keep the framework's scheme.
    const juce::LookAndFeel_V4 base;
    EXPECT_EQ (lf.findColour (juce::TextEditor::backgroundColourId), base.findColour (juce::TextEditor::backgroundColourId));
}

TEST (NeomorphicLookAndFeel, LabelsComboBoxesAndMenusUseOnePlainFont)
{
    NeomorphicLookAndFeel lf;
    juce::Label label;
    // A bold 20 px font on the label shows that the look-and-feel ignores the component's own
    // font: handing it through would fail both the height and the bold check.
    label.setFont (juce::Font (20.0f, juce::Font::bold));
    juce::ComboBox box;
    for (const auto& font : { lf.getLabelFont (label), lf.getComboBoxFont (box), lf.getPopupMenuFont() })
    {
        EXPECT_FLOAT_EQ (font.getHeight(), 13.0f);
        EXPECT_FALSE (font.isBold());
        EXPECT_FALSE (font.isItalic());
    }
}

//==============================================================================
// The knob's dial: a point on a circle about the dial's centre, clockwise from twelve o'clock.
struct Dial
{
    float cx = 50.0f, cy = 48.0f, r = 46.0f;   // a 100 x 100 area: centre 2 px above the middle, radius 0.46 of the side
    static constexpr float start = juce::MathConstants<float>::pi * 1.2f;   // the framework's default rotary angles
    static constexpr float end = juce::MathConstants<float>::pi * 2.8f;

    // Angle 0 gives sin 0 and cos 1, which is straight up, since y grows downward and the cosine
    // is subtracted. Rounding down picks the pixel that contains the point. For example, angle
    // pi/2 at distance 23 lands at about (73, 48), to the right of the centre.
    juce::Point<int> at (float angle, float distance) const
    {
        return { (int) std::floor (cx + distance * std::sin (angle)), (int) std::floor (cy - distance * std::cos (angle)) };
    }
    // The sweep runs from 216 to 504 degrees, 288 in all, so fraction 0 is at the lower left, 0.5
    // at the top and 1 at the lower right. The track is sampled at 0.68 * 46 = 31.3 px from the
    // centre.
    juce::Point<int> onArc (float fraction) const { return at (start + fraction * (end - start), 0.68f * r); }
    // Samples at half the radius, 23 px out, which is well inside the track at 31.3 px, so an
    // accent pixel here belongs to the pointer and not to the value arc.
    juce::Point<int> pointer (float position) const { return at (start + position * (end - start), 0.5f * r); }
};

// `position` is the proportion of the travel from 0 to 1, not a slider value. The slider is a
// plain default one, and the angles handed over are the same constants that Dial computes its
// sample points from.
juce::Image paintDial (float position)
{
    NeomorphicLookAndFeel lf;
    juce::Slider slider;
    auto image = blankImage (100, 100);
    juce::Graphics g (image);
    lf.drawRotarySlider (g, 0, 0, 100, 100, position, Dial::start, Dial::end, slider);
    return image;
}

struct DialCase
{
    // The pointer is checked in each case, including those where no value arc is expected.
    float position;
    std::vector<float> accentArc;   // fractions of the track that the value arc covers
    std::vector<float> greyArc;     // fractions still showing the bare track
};

class NeomorphicDial : public ::testing::TestWithParam<DialCase> {};

// Samples the pointer, then the covered and bare parts of the track, then the shadows just outside
// the dial. The shadow points lie at 135 and 315 degrees, 46 + 4 = 50 px from the centre, which
// gives pixels (85, 83) and (14, 12).
TEST_P (NeomorphicDial, ShowsTheValueArcAndPointerAtTheAngle)
{
    const auto& c = GetParam();
    const auto image = paintDial (c.position);
    const Dial dial;
    const juce::Colour track (0xffc4c8d0);

    const auto tip = dial.pointer (c.position);
    EXPECT_TRUE (colourNear (image.getPixelAt (tip.x, tip.y), accent)) << "pointer at " << tip.toString();
    for (float f : c.accentArc)
    {
        const auto p = dial.onArc (f);
        EXPECT_TRUE (colourNear (image.getPixelAt (p.x, p.y), accent, 10)) << "arc at " << f;
    }
    for (float f : c.greyArc)
    {
        const auto p = dial.onArc (f);
        EXPECT_TRUE (colourNear (image.getPixelAt (p.x, p.y), track, 10)) << "track at " << f;
    }

    // Raised: a grey shadow toward the lower right, a white one toward the upper left.
    EXPECT_TRUE (test::shadowsShow (image, dial.at (juce::MathConstants<float>::pi * 0.75f, dial.r + 4.0f),
                                    dial.at (juce::MathConstants<float>::pi * 1.75f, dial.r + 4.0f), surface, true));
}

// The fractions keep clear of the arc's tip, where the colours blend: at 0.5 the nearest samples
// are 0.45 and 0.6. Position 0.002 covers only 0.002 * 288 = 0.58 degrees, about a third of a
// pixel along the track, yet the pixel at its start must already show the accent colour.
INSTANTIATE_TEST_SUITE_P (
    Positions, NeomorphicDial,
    ::testing::Values (DialCase { 0.0f, {}, { 0.0f, 0.1f, 0.5f, 0.9f } },
                       DialCase { 0.001f, {}, { 0.0f, 0.1f } },          // at most 0.001: no value arc at all
                       DialCase { 0.002f, { 0.0f }, { 0.1f } },
                       DialCase { 0.5f, { 0.05f, 0.25f, 0.45f }, { 0.6f, 0.9f } },
                       DialCase { 1.0f, { 0.05f, 0.5f, 0.95f }, {} }));

TEST (NeomorphicDial, MiddlePositionPointsStraightUp)
{
    // Uses literal pixels instead of Dial, so an error in Dial's angle formula cannot hide the
    // same error in the drawing. The point opposite must not be accent even at the wide tolerance
    // of 60, which rules out a pointer drawn right across the centre.
    const auto image = paintDial (0.5f);
    EXPECT_TRUE (colourNear (image.getPixelAt (50, 48 - 23), accent));
    EXPECT_FALSE (colourNear (image.getPixelAt (50, 48 + 23), accent, 60));
}

//==============================================================================
struct ButtonCase
{
    // Becomes the last part of the test's name, so it must be unique in the table and hold only
    // letters, digits or underscores.
    const char* name;
    juce::uint32 background;
    bool highlighted, down, toggledOn;
    juce::Colour centre;
    bool raised;   // shadows around the face
    // Zero demands the exact colour. Only a case whose centre is a blend needs a rounding
    // allowance.
    int tolerance = 0;
};

class NeomorphicButtonBackground : public ::testing::TestWithParam<ButtonCase> {};

TEST_P (NeomorphicButtonBackground, DrawsRaisedSunkenOrFlat)
{
    const auto& c = GetParam();
    NeomorphicLookAndFeel lf;
    juce::TextButton button;
    button.setSize (80, 30);
    // Set from the same flag as the toggle state, so only the toggled case is a toggling button
    // that is on; the other cases are plain push buttons.
    button.setClickingTogglesState (c.toggledOn);
    button.setToggleState (c.toggledOn, juce::dontSendNotification);

    auto image = blankImage (80, 30);
    {
        juce::Graphics g (image);
        lf.drawButtonBackground (g, button, juce::Colour (c.background), c.highlighted, c.down);
    }

    // The middle of the 80 x 30 button shows its face. The two shadow points sit on the right and
    // left edges, where a raised face leaves room for a grey and a white shadow and a sunken or
    // flat one must show none.
    EXPECT_TRUE (colourNear (image.getPixelAt (40, 15), c.centre, c.tolerance));
    EXPECT_TRUE (test::shadowsShow (image, { 79, 22 }, { 0, 8 }, surface, c.raised));
}

// 3/28 of the distance to white, truncated, for a hovered flat button.
juce::uint8 hoverChannel (int v) { return (juce::uint8) (v + (255 - v) * 3 / 28); }

// A background equal to the surface colour gives the raised or sunken look, while another colour
// such as 0xff802000 is drawn flat, and only hovering changes that one. Its hovered channels are
// 128 + 127 * 3 / 28 = 141, 32 + 223 * 3 / 28 = 55 and 0 + 255 * 3 / 28 = 27, with the
// multiplication done before the truncating division. The toggled face is the sunken colour under
// the accent at alpha 31 of 255, hence its tolerance of 1.
INSTANTIATE_TEST_SUITE_P (
    States, NeomorphicButtonBackground,
    ::testing::Values (ButtonCase { "Raised", 0xffeceff3, false, false, false, surface, true },
                       ButtonCase { "RaisedHovered", 0xffeceff3, true, false, false, surface, true },
                       ButtonCase { "Down", 0xffeceff3, false, true, false, sunken, false },
                       ButtonCase { "ToggledOn", 0xffeceff3, false, false, true, sunken.overlaidWith (juce::Colour (0x1f4a82ff)), false, 1 },
                       ButtonCase { "Flat", 0xff802000, false, false, false, juce::Colour (0xff802000), false },
                       ButtonCase { "FlatHovered", 0xff802000, true, false, false,
                                    juce::Colour (hoverChannel (0x80), hoverChannel (0x20), hoverChannel (0x00)), false },
                       ButtonCase { "FlatDown", 0xff802000, false, true, false, juce::Colour (0xff802000), false }),
    [] (const auto& p) { return std::string (p.param.name); });

//==============================================================================
TEST (NeomorphicToggle, ThumbSitsLeftWhenOffAndRightWhenOn)
{
    NeomorphicLookAndFeel lf;
    const auto paintSwitch = [&] (bool on)
    {
        juce::ToggleButton toggle;
        toggle.setSize (44, 22);
        toggle.setToggleState (on, juce::dontSendNotification);
        auto image = blankImage (44, 22);
        juce::Graphics g (image);
        lf.drawToggleButton (g, toggle, false, false);
        return image;
    };

    // Track inset 3.66 px in a 40 x 18 frame: the thumb's centre lies at x 10 off and x 34 on.
    const auto off = paintSwitch (false);
    const auto on = paintSwitch (true);
    EXPECT_GT (brightness (off.getPixelAt (10, 11)), 225.0f);
    EXPECT_TRUE (colourNear (off.getPixelAt (34, 11), sunken, 4));
    EXPECT_GT (brightness (on.getPixelAt (34, 11)), 225.0f);
    // Left of the thumb the track shows through. The accent has red 74 and blue 255, so these
    // bounds accept a shaded accent but not the pale sunken colour, whose red is 220.
    const auto track = on.getPixelAt (18, 11);
    EXPECT_GT (track.getBlue(), 200);
    EXPECT_LT (track.getRed(), 90);
}

TEST (NeomorphicToggle, ATextedSwitchLeavesRoomForItsLabel)
{
    // Both buttons have the same size and differ only in their text, so the text alone decides
    // between the whole bounds and a 44 px strip at the left.
    juce::ToggleButton plain, texted ("Repeat");
    plain.setSize (240, 22);
    texted.setSize (240, 22);
    EXPECT_EQ (NeomorphicLookAndFeel::toggleSwitchArea (plain), juce::Rectangle<int> (0, 0, 240, 22));
    EXPECT_EQ (NeomorphicLookAndFeel::toggleSwitchArea (texted), juce::Rectangle<int> (0, 0, 44, 22));

    NeomorphicLookAndFeel lf;
    auto image = blankImage (240, 22);
    juce::Graphics g (image);
    lf.drawToggleButton (g, texted, false, false);
    float darkest = 255.0f;
    // Scans from x 48, past the 44 px switch, so the switch's own dark pixels cannot satisfy the
    // check. The minimum is taken because antialiased glyphs cover few pixels fully and their
    // exact places depend on the font.
    for (int x = 48; x < 100; ++x)
        for (int y = 4; y < 18; ++y)
            darkest = std::min (darkest, brightness (image.getPixelAt (x, y)));
    EXPECT_LT (darkest, 170.0f) << "the label is drawn beside the switch";
}

//==============================================================================
TEST (NeomorphicComboBox, IsSunkenAndLooksTheSamePressedOrFocused)
{
    NeomorphicLookAndFeel lf;
    const auto paintBox = [&] (bool down, bool focused)
    {
        juce::ComboBox box;
        box.setSize (120, 26);
        box.setWantsKeyboardFocus (focused);
        auto image = blankImage (120, 26);
        juce::Graphics g (image);
        lf.drawComboBox (g, 120, 26, down, 0, 0, 120, 26, box);
        return image;
    };
    // The normal picture is the reference for the two state comparisons, which are exact, so even
    // one differing pixel would fail them.
    const auto normal = paintBox (false, false);
    EXPECT_TRUE (colourNear (normal.getPixelAt (40, 13), sunken, 1));
    EXPECT_TRUE (sameImages (normal, paintBox (true, false)));
    EXPECT_TRUE (sameImages (normal, paintBox (false, true)));

    // The arrow: a "v" from (98, 10) to (102, 16) to (106, 10).
    float darkest = 255.0f;
    // The window covers the arrow's strokes without depending on which pixels antialiasing makes
    // darkest.
    for (int x = 99; x <= 105; ++x)
        for (int y = 10; y <= 16; ++y)
            darkest = std::min (darkest, brightness (normal.getPixelAt (x, y)));
    EXPECT_LT (darkest, 170.0f);
    EXPECT_TRUE (colourNear (normal.getPixelAt (80, 13), sunken, 1)) << "nothing else is drawn";
}

TEST (NeomorphicScrollBar, OnlyTheThumbDarkensUnderTheMouse)
{
    NeomorphicLookAndFeel lf;
    juce::ScrollBar bar (true);
    const auto paintBar = [&] (bool over, bool down)
    {
        // Starts from black so that track the method failed to paint would show up as black
        // instead of passing for a pale grey.
        auto image = blankImage (12, 100, juce::Colours::black);
        juce::Graphics g (image);
        // The thumb starts at 20 and is 40 long, covering y 20 to 59. So (6, 40) is on the thumb,
        // (6, 90) is on the track below it and (1, 40) is in the margin beside it.
        lf.drawScrollbar (g, bar, 0, 0, 12, 100, true, 20, 40, over, down);
        return image;
    };
    const auto idle = paintBar (false, false);
    EXPECT_TRUE (colourNear (idle.getPixelAt (6, 40), juce::Colour (0xffb8bfcc), 1));
    EXPECT_TRUE (colourNear (idle.getPixelAt (6, 90), sunken, 1));
    EXPECT_TRUE (colourNear (idle.getPixelAt (1, 40), sunken, 1)) << "2 px of track beside the thumb";
    EXPECT_TRUE (colourNear (paintBar (true, false).getPixelAt (6, 40), juce::Colour (0xff999faa), 1));
    // Pressed without the mouse over it must equal the idle picture, so the darker thumb depends
    // on the hover flag alone.
    EXPECT_TRUE (sameImages (idle, paintBar (false, true)));
}

TEST (NeomorphicPopupMenu, BackgroundItemsAndSeparators)
{
    NeomorphicLookAndFeel lf;
    // The separator and border colour is a blend: 0xb8bfcc at alpha 76 of 255, about 30 percent,
    // over the surface. The checks allow 2 for rounding in that blend.
    const juce::Colour line = surface.overlaidWith (juce::Colour (0x4cb8bfcc));

    auto background = blankImage (100, 50, juce::Colours::black);
    {
        juce::Graphics g (background);
        lf.drawPopupMenuBackground (g, 100, 50);
    }
    EXPECT_TRUE (colourNear (background.getPixelAt (50, 25), surface, 1));
    EXPECT_TRUE (colourNear (background.getPixelAt (0, 25), line, 2));

    const auto paintItem = [&] (bool separator, bool highlighted)
    {
        auto image = blankImage (100, 20);
        juce::Graphics g (image);
        // The item is passed as ticked, with a submenu and with a shortcut text, so a plain pixel
        // near the right edge proves that these are left out and not merely absent from the input.
        lf.drawPopupMenuItem (g, { 0, 0, 100, 20 }, separator, true, highlighted, true, true, "Item", "Ctrl+X", nullptr, nullptr);
        return image;
    };
    EXPECT_TRUE (colourNear (paintItem (false, true).getPixelAt (95, 10), accent, 1));
    const auto plainItem = paintItem (false, false);
    EXPECT_TRUE (colourNear (plainItem.getPixelAt (95, 10), surface, 1)) << "no tick, arrow or shortcut text";

    // The line runs through y 10 in the middle of the item, stops short of the left end (x 2 is
    // still surface) and does not spill into the row above.
    const auto separator = paintItem (true, false);
    EXPECT_TRUE (colourNear (separator.getPixelAt (50, 10), line, 2));
    EXPECT_TRUE (colourNear (separator.getPixelAt (2, 10), surface, 1));
    EXPECT_TRUE (colourNear (separator.getPixelAt (50, 9), surface, 1));
}

TEST (NeomorphicInsetPanel, FillsSunkenInsideItsRim)
{
    auto image = blankImage (100, 60, juce::Colours::white);
    {
        juce::Graphics g (image);
        // The panel covers x 10 to 90 and y 10 to 50 with a corner radius of 8. Pixel (10, 10)
        // therefore lies outside the rounded corner and stays almost white, while (50, 10) is on
        // the top rim.
        drawInsetPanel (g, { 10.0f, 10.0f, 80.0f, 40.0f }, 8.0f);
    }
    EXPECT_TRUE (colourNear (image.getPixelAt (50, 30), sunken, 1));
    EXPECT_TRUE (colourNear (image.getPixelAt (5, 5), juce::Colours::white, 0));
    EXPECT_TRUE (colourNear (image.getPixelAt (10, 10), juce::Colours::white, 8)) << "rounded corner";
    EXPECT_LT (brightness (image.getPixelAt (50, 10)), brightness (sunken)) << "grey outer rim";
}
} // namespace
} // namespace lumivarex
