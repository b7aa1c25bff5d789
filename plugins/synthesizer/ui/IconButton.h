#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>

namespace lumivarex
{
// A small square button with an SVG icon, drawn in the editor's raised style by hand so that it
// looks the same wherever it sits. Clicks complete only when released over the button.
class IconButton : public juce::Component, public juce::SettableTooltipClient
{
public:
    // An empty SVG text gives a button that shows the first word of its name instead of an icon.
    IconButton (const juce::String& name, const juce::String& svgText, bool primary, bool danger);

    std::function<void()> onClick;

    // The owner switches the button on and off (and repaints it); an inactive button ignores the
    // mouse and fades its icon.
    bool active = true;

    bool isHovered() const noexcept { return hover; }
    bool isPressed() const noexcept { return pressed; }
    bool hasIcon() const noexcept { return icon != nullptr; }

    void mouseEnter (const juce::MouseEvent&) override;
    void mouseExit (const juce::MouseEvent&) override;
    void mouseDown (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;
    void paint (juce::Graphics&) override;

private:
    juce::String name;
    bool primary = false;
    bool danger = false;
    bool hover = false;
    bool pressed = false;
    std::unique_ptr<juce::Drawable> icon;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (IconButton)
};
} // namespace lumivarex
