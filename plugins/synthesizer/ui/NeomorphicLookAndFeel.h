#pragma once

#include "ui/ShadowImages.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace lumivarex
{
// The native editor's look: a light grey surface, raised elements standing out by a grey shadow
// toward the lower right and a white one toward the upper left, sunken or pressed elements
// drawn darker with a thin rim, and one accent colour. The raised shapes' shadows are drawn once
// per size and kept.
class NeomorphicLookAndFeel : public juce::LookAndFeel_V4
{
public:
    NeomorphicLookAndFeel();

    void drawScrollbar (juce::Graphics&, juce::ScrollBar&, int x, int y, int width, int height,
                        bool isScrollbarVertical, int thumbStartPosition, int thumbSize,
                        bool isMouseOver, bool isMouseDown) override;

    void drawButtonBackground (juce::Graphics&, juce::Button&, const juce::Colour& backgroundColour,
                               bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;
    void drawToggleButton (juce::Graphics&, juce::ToggleButton&,
                           bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;

    juce::AlertWindow* createAlertWindow (const juce::String& title, const juce::String& message,
                                          const juce::String& button1, const juce::String& button2,
                                          const juce::String& button3, juce::MessageBoxIconType iconType,
                                          int numButtons, juce::Component* associatedComponent) override;

    void drawPopupMenuBackground (juce::Graphics&, int width, int height) override;
    void drawPopupMenuItem (juce::Graphics&, const juce::Rectangle<int>& area,
                            bool isSeparator, bool isActive, bool isHighlighted, bool isTicked, bool hasSubMenu,
                            const juce::String& text, const juce::String& shortcutKeyText,
                            const juce::Drawable* icon, const juce::Colour* textColour) override;
    juce::Font getPopupMenuFont() override;

    void drawComboBox (juce::Graphics&, int width, int height, bool isButtonDown,
                       int buttonX, int buttonY, int buttonW, int buttonH, juce::ComboBox&) override;
    juce::Font getComboBoxFont (juce::ComboBox&) override;

    juce::Font getLabelFont (juce::Label&) override;

    void drawRotarySlider (juce::Graphics&, int x, int y, int width, int height,
                           float sliderPosProportional, float rotaryStartAngle, float rotaryEndAngle,
                           juce::Slider&) override;

    // The area of a toggle button that its switch takes: the whole button, or, for a button
    // with a text, a switch twice as wide as high at its left with the text beside it.
    static juce::Rectangle<int> toggleSwitchArea (const juce::ToggleButton&);

    const ShadowImages& getShadowImages() const noexcept { return shadows; }

private:
    ShadowImages shadows;
};

// Strokes the outline of a rounded rectangle; negative sizes count as 0.
void strokeRim (juce::Graphics&, float x, float y, float w, float h, float corner, float thickness, juce::Colour);

// Fills a rounded rectangle; negative sizes count as 0.
void fillRounded (juce::Graphics&, float x, float y, float w, float h, float corner, juce::Colour);

// A rounded rectangle's path; negative sizes count as 0.
juce::Path roundedPath (float x, float y, float w, float h, float corner);
} // namespace lumivarex

namespace lumivarex
{
// The editor's recessed panel background (oscilloscopes, modulation panels and their curve areas).
void drawInsetPanel (juce::Graphics&, juce::Rectangle<float> r, float corner);
} // namespace lumivarex
