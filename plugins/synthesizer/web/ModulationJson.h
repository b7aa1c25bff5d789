#pragma once

// The modulation object: one knob modulation (an envelope or LFO curve) as the page sees it, written
// for every node, modulation node and oscillator parameter, and read back from the page's edits.

#include "graph/KnobModSettings.h"

#include <juce_core/juce_core.h>

namespace lumivarex
{
/** {"enabled", "type", "activateOnNotePlayed", "repeat", "globalMode", "bpm", "weight",
    "intervalMs", "pointCount", "shapeTab", "shapePos", "points", "segmentTypes", "ctrlA", "ctrlB"}. */
juce::var serializeModulationNode (const KnobModSettings& settings);

/** The settings an argument describes, starting from the defaults; never fails. A value that is no
    object gives the defaults, an absent key its default, fewer than two points the two default
    points; counts are cut to the record's room and selectors limited to their ranges. A number that
    is not finite reads as absent. */
KnobModSettings parseModulationNode (const juce::var& value);

/** "Sine", "Triangle", "Square", "Saw", "Noise" for 0..4; "Custom" for 5 and anything else. */
const char* shapeTabName (int tab) noexcept;

/** The tab of a name, compared exactly; 5 ("Custom") for any other text. */
int shapeTabFromName (const juce::String& name) noexcept;

/** Sets x and y from elements 0 and 1 of an array of at least two numbers; leaves both unchanged
    for anything else, and when either number is not a finite float. */
void readFloatPair (const juce::var& value, float& x, float& y);
} // namespace lumivarex
