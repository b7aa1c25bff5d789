#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <gtest/gtest.h>

#include <optional>

// Driving and looking at components that are not on screen: mouse events as the framework
// delivers them, and images painted offscreen.
namespace lumivarex::test
{
// A mouse event on `target` at a position of its own. A press starts at `downAt` (the position
// itself when omitted); `dragged` marks events after the pointer moved.
juce::MouseEvent mouseEventAt (juce::Component& target, juce::Point<float> position,
                               juce::ModifierKeys mods = juce::ModifierKeys::leftButtonModifier,
                               std::optional<juce::Point<float>> downAt = std::nullopt, bool dragged = false);

// Press at `from`, drag through `to` and release there, left button.
void dragMouse (juce::Component& target, juce::Point<float> from, juce::Point<float> to);

// Press and release at one position, left button.
void clickMouse (juce::Component& target, juce::Point<float> at);

// Clicks a button as the framework does for a click (toggling a toggle button), and runs the
// message loop until the click has been delivered.
void clickButton (juce::Button& button);

// The component and its children painted into an image of its size over a background colour.
juce::Image paintOffscreen (juce::Component& component, juce::Colour background);

// Colours within `tolerance` on every channel (alpha included).
::testing::AssertionResult colourNear (juce::Colour actual, juce::Colour expected, int tolerance = 6);

// Pixels within `tolerance` of a colour (as colourNear) inside an area of an image.
int countNear (const juce::Image& image, juce::Rectangle<int> area, juce::Colour colour, int tolerance);

// Brightness 0..255 (mean of the three channels).
float brightness (juce::Colour c);

// A raised element's shadows at two pixels just outside it: darker than the background toward the
// lower right and lighter toward the upper left; with `raised` false, both show the background.
::testing::AssertionResult shadowsShow (const juce::Image& image, juce::Point<int> lowerRight, juce::Point<int> upperLeft,
                                        juce::Colour background, bool raised);
} // namespace lumivarex::test
