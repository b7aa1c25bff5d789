#pragma once

#include <juce_data_structures/juce_data_structures.h>

#include <limits>
#include <optional>

namespace lumivarex
{
// Numbers read from a saved state, a preset or a group file are held to the ranges the editors
// keep them in: a stored file may come from anywhere, and a value no editor can set (a gain of
// 1e30, an inf) would otherwise play or be saved back as it stands.

constexpr double largestStateReal = std::numeric_limits<float>::max();

/** The number a stored value holds, or none when it is not a number a float can hold: text that is
    anything but one number (said, as `what` holding it: see platform::readStoredValue), nan, inf,
    or beyond the float range. */
std::optional<double> readStoredNumber (const juce::var& value, const juce::String& what);

/** The attribute as a float limited to lo..hi; `fallback` when it is missing, no number or not
    finite. */
float readStateReal (const juce::ValueTree& t, const juce::Identifier& name, float fallback,
                     double lo = -largestStateReal, double hi = largestStateReal);

/** The attribute as a flag, read as the framework reads one ("true", "yes" or a number other than
    0); `fallback` when it is missing, other text or a number that is not finite. */
bool readStateFlag (const juce::ValueTree& t, const juce::Identifier& name, bool fallback);

/** The attribute as an integer limited to lo..hi (text of any length read without overflow);
    `fallback` when it is missing, no number or not finite. */
int readStateInt (const juce::ValueTree& t, const juce::Identifier& name, int fallback,
                  int lo = std::numeric_limits<int>::min(), int hi = std::numeric_limits<int>::max());
} // namespace lumivarex
