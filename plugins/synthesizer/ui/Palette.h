#pragma once

#include <juce_graphics/juce_graphics.h>

#include <cstdint>

namespace lumivarex::palette
{
// The native editor's one palette: the look-and-feel sets it on the framework's colour ids and
// the components that draw by hand use the same values.
constexpr uint32_t surface = 0xffeceff3;
constexpr uint32_t sunken = 0xffdce1e9;
constexpr uint32_t outline = 0xffb8bfcc;
constexpr uint32_t text = 0xff1e2530;
constexpr uint32_t secondaryText = 0xff3a4454;
constexpr uint32_t mutedText = 0xff6b7686;
constexpr uint32_t accent = 0xff4a82ff;
// The darker accent of traces, pressed tracks and the dragged point's ring.
constexpr uint32_t accentDeep = 0xff1d4fdb;
constexpr uint32_t white = 0xffffffff;

inline juce::Colour colour (uint32_t argb) noexcept { return juce::Colour (argb); }
} // namespace lumivarex::palette
