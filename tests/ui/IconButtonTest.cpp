/*
 * Checks an icon button's look and clicks by calling its mouse handlers directly and reading
 * single pixels from a picture painted offscreen. A small fixture owns the button at 30 x 30
 * pixels, counts its clicks and supplies presses, releases and paintings, and the tests build a
 * new one for each situation they need. The looks are table-driven: each row sets the flags first,
 * then the mouse state, then paints, and compares the sampled pixels with colours worked out from
 * the same background. Most coordinates hold only for the 30 pixel size.
 */
#include "ui/IconButton.h"

#include "support/ComponentTestSupport.h"

#include <gtest/gtest.h>

namespace lumivarex
{
namespace
{
using test::brightness;
using test::colourNear;
using test::mouseEventAt;

const juce::Colour surface (0xffeceff3);
const juce::Colour sunken (0xffdce1e9);

// An icon that fills its whole view box, so the drawn icon area shows as a black square.
const char* const squareIcon = R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24"><rect x="0" y="0" width="24" height="24" fill="#000000"/></svg>)";

struct IconButtonFixture
{
    // The click handler set in the constructor captures this fixture's address, so a fixture must
    // stay where it was built and must not be copied or moved.
    IconButton button;
    int clicks = 0;

    explicit IconButtonFixture (bool primary = false, bool danger = false, const char* svg = squareIcon, const char* name = "Save")
        : button (name, svg, primary, danger)
    {
        button.setSize (30, 30);
        button.onClick = [this] { ++clicks; };
    }

    juce::Image paint() { return test::paintOffscreen (button, surface); }
    void down (juce::Point<float> at = { 15.0f, 15.0f }) { button.mouseDown (mouseEventAt (button, at)); }
    // The empty modifiers mean that no mouse button is held any more, as in a real release.
    void up (juce::Point<float> at = { 15.0f, 15.0f }) { button.mouseUp (mouseEventAt (button, at, {})); }
};

TEST (IconButton, IsATooltippedPointerButtonWithoutKeyboardFocus)
{
    IconButtonFixture f;
    EXPECT_EQ (f.button.getTooltip(), "Save");
    EXPECT_FALSE (f.button.getWantsKeyboardFocus());
    EXPECT_TRUE (f.button.getMouseCursor() == juce::MouseCursor (juce::MouseCursor::PointingHandCursor));
    EXPECT_TRUE (f.button.hasIcon());
    EXPECT_TRUE (f.button.active);
    EXPECT_FALSE (IconButton ("Save", "", false, false).hasIcon());
}

TEST (IconButton, DrawsItsIconInTheMiddleFourteenPixelsOfAThirtyPixelButton)
{
    IconButtonFixture f;
    const auto image = f.paint();
    // An icon of 14 pixels in a button of 30 leaves (30 - 14) / 2 = 8 on each side, so it covers
    // pixels 8 to 21. These are its outermost pixels, and the next loop takes the ones just
    // beyond, 7 and 22. Tolerance 0 rules out a blurred or shifted edge.
    for (auto [x, y] : { std::pair { 8, 8 }, { 21, 21 }, { 8, 21 }, { 15, 15 } })
        EXPECT_TRUE (colourNear (image.getPixelAt (x, y), juce::Colours::black, 0)) << x << "," << y;
    for (auto [x, y] : { std::pair { 7, 15 }, { 22, 15 }, { 15, 7 }, { 15, 22 } })
        EXPECT_TRUE (colourNear (image.getPixelAt (x, y), surface, 0)) << x << "," << y;
}

// One row of the look table: the state to set up and the colours expected from it. The tolerance
// covers only the two face samples, where blending or a gradient can round differently; the icon
// has its own fixed tolerance in the test.
struct StateCase
{
    const char* name;
    bool primary, danger, active, hover, pressed;
    juce::Colour face;        // at (6, 15): on the face, beside the icon
    juce::Colour top;         // at (15, 6): near the face's top edge
    bool shadows;             // grey and white shadows outside the face
    juce::Colour icon;        // at (15, 15)
    int tolerance = 0;
};

class IconButtonStates : public ::testing::TestWithParam<StateCase> {};

TEST_P (IconButtonStates, PaintsFaceShadowsAndIcon)
{
    const auto& c = GetParam();
    IconButtonFixture f (c.primary, c.danger);
    f.button.active = c.active;
    if (c.hover)
        f.button.mouseEnter (mouseEventAt (f.button, { 15.0f, 15.0f }, {}));
    if (c.pressed)
        f.down();
    // Stops here if the press did not take, since the colours below would then be compared with
    // the wrong state.
    ASSERT_EQ (f.button.isPressed(), c.pressed);

    const auto image = f.paint();
    EXPECT_TRUE (colourNear (image.getPixelAt (6, 15), c.face, c.tolerance));
    EXPECT_TRUE (colourNear (image.getPixelAt (15, 6), c.top, c.tolerance));
    EXPECT_TRUE (colourNear (image.getPixelAt (15, 15), c.icon, 2));

    // Shadows: radius 3 and offset 2 for a 24 px face; outside the face lower right and upper left.
    EXPECT_TRUE (test::shadowsShow (image, { 28, 20 }, { 1, 10 }, surface, c.shadows));
}

// Both colours are blended over the surface because the picture holds only the finished mix. Black
// at 35 % over the surface, for example, takes red from 236 down to about 153.
const juce::Colour primaryTint = surface.overlaidWith (juce::Colour (0x144a82ff));
const juce::Colour fadedIcon = surface.overlaidWith (juce::Colours::black.withAlpha (0.35f));

// The danger face's vertical gradient from its top edge (y 3) to its bottom (y 27), at a pixel row's centre.
juce::Colour dangerAt (int row, juce::uint32 top)
{
    // The half takes the centre of the pixel row. Row 15 gives (15.5 - 3) / 24, about 0.52 of the
    // way to the bottom colour, and row 6 gives about 0.15, so the two samples also show that the
    // gradient runs downwards.
    return juce::Colour (top).interpolatedWith (juce::Colour (0xffe2433f), ((float) row + 0.5f - 3.0f) / 24.0f);
}

// Every pressed row expects the same sunken face without shadows, so pressing overrides both the
// primary tint and the danger red. The row names become part of the test names, which GoogleTest
// requires to be unique and free of spaces.
INSTANTIATE_TEST_SUITE_P (
    Looks, IconButtonStates,
    ::testing::Values (
        StateCase { "Normal", false, false, true, false, false, surface, surface, true, juce::Colours::black },
        StateCase { "Primary", true, false, true, false, false, primaryTint, primaryTint, true, juce::Colours::black, 1 },
        StateCase { "Pressed", false, false, true, false, true, sunken, sunken, false, juce::Colours::black },
        StateCase { "PrimaryPressed", true, false, true, false, true, sunken, sunken, false, juce::Colours::black },
        StateCase { "Inactive", false, false, false, false, false, surface, surface, true, fadedIcon },
        // Red, lighter at the top; lighter still under the mouse; grey like any other when pressed.
        StateCase { "Danger", false, true, true, false, false, dangerAt (15, 0xffff7a78), dangerAt (6, 0xffff7a78), true,
                    juce::Colours::black, 3 },
        StateCase { "DangerHovered", false, true, true, true, false, dangerAt (15, 0xffff9090), dangerAt (6, 0xffff9090), true,
                    juce::Colours::black, 3 },
        StateCase { "DangerPressed", false, true, true, false, true, sunken, sunken, false, juce::Colours::black }),
    [] (const auto& p) { return std::string (p.param.name); });

TEST (IconButton, DangerShadowsAreWhiteAboveAndRedBelow)
{
    IconButtonFixture f (false, true);
    const auto image = f.paint();
    // Two pixels below the face, which ends at y 27 on its lower side. The surface itself has
    // slightly more blue than red, so a red lead of more than 8 can't come from the background.
    const auto below = image.getPixelAt (20, 28);
    EXPECT_GT (below.getRed(), below.getBlue() + 8) << below.toDisplayString (true);
    EXPECT_GT (brightness (image.getPixelAt (1, 10)), brightness (surface) + 3.0f);
}

TEST (IconButton, WithoutAnIconShowsTheFirstWordOfItsName)
{
    const auto paintNamed = [] (const char* name)
    {
        IconButtonFixture f (false, false, "", name);
        return f.paint();
    };
    const auto save = paintNamed ("Save");
    const auto saveAs = paintNamed ("Save As");
    const auto other = paintNamed ("Load");

    // All 30 x 30 = 900 pixels must match for the two names that share a first word. That alone
    // would also hold for two blank buttons, so the other counters require a different word to
    // look different and some pixel to be dark.
    int different = 0, sameAsLonger = 0;
    float darkest = 255.0f;
    for (int y = 0; y < 30; ++y)
        for (int x = 0; x < 30; ++x)
        {
            sameAsLonger += save.getPixelAt (x, y) == saveAs.getPixelAt (x, y) ? 1 : 0;
            different += save.getPixelAt (x, y) != other.getPixelAt (x, y) ? 1 : 0;
            darkest = std::min (darkest, brightness (save.getPixelAt (x, y)));
        }
    EXPECT_EQ (sameAsLonger, 900);
    EXPECT_GT (different, 10);
    EXPECT_LT (darkest, 160.0f) << "the text is drawn";
}

TEST (IconButton, ClicksOnlyWhenActiveAndReleasedOverTheButton)
{
    IconButtonFixture f;
    f.down();
    EXPECT_TRUE (f.button.isPressed());
    f.up();
    EXPECT_FALSE (f.button.isPressed());
    EXPECT_EQ (f.clicks, 1);

    // Dragged off and released outside: no click.
    f.down();
    // Leaving the button already ends the press, so the release that follows finds nothing to
    // complete.
    f.button.mouseExit (mouseEventAt (f.button, { 40.0f, 15.0f }));
    EXPECT_FALSE (f.button.isPressed());
    EXPECT_FALSE (f.button.isHovered());
    f.up ({ 40.0f, 15.0f });
    EXPECT_EQ (f.clicks, 1);

    f.button.active = false;
    f.down();
    EXPECT_FALSE (f.button.isPressed());
    f.up();
    EXPECT_EQ (f.clicks, 1);
}

TEST (IconButton, ReleasePositionIsTruncatedToWholePixels)
{
    // The button covers whole pixels 0 to 29. A release at 29.9 is cut to 29 and still counts,
    // while 30.0 is the first position outside.
    const struct { juce::Point<float> at; int clicks; } table[] = {
        { { 29.9f, 29.9f }, 1 }, { { 0.0f, 0.0f }, 1 }, { { 30.0f, 15.0f }, 0 }, { { 15.0f, 30.0f }, 0 }, { { -1.0f, 15.0f }, 0 },
    };
    for (const auto& row : table)
    {
        // A new fixture for each row starts the click count at zero again.
        IconButtonFixture f;
        f.down();
        f.up (row.at);
        EXPECT_EQ (f.clicks, row.clicks) << row.at.toString();
    }
}
} // namespace
} // namespace lumivarex
