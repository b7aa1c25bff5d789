#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace lumivarex
{
// The native editor's look and feel; its drawing arrives with the native editor work.
class NeomorphicLookAndFeel : public juce::LookAndFeel_V4
{
public:
    NeomorphicLookAndFeel() = default;
};
} // namespace lumivarex
