#pragma once

#include "graph/KnobModSettings.h"

#include <juce_data_structures/juce_data_structures.h>

namespace lumivarex
{
/** The saved form of one knob modulation: a "KnobMod" element whose attributes carry the
    record field by field ("idx" is the caller's index and is not read back here). */
juce::ValueTree writeKnobMod (const KnobModSettings& settings, int index);

/** Reads a "KnobMod" element (or any tree; an invalid tree reads as one without attributes).
    Never fails: missing attributes take the reader defaults, counts and selectors are limited
    to what the curve arrays and the shape evaluator accept. */
KnobModSettings readKnobMod (const juce::ValueTree& element);
} // namespace lumivarex
