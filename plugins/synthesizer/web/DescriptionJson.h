#pragma once

// What the synthesizer's values are, as the page shows them: the host parameters and the values of
// each node type, with names, units, ranges, skews and the names of stepped choices. Built from the
// engine's own tables (the parameter table and the node parameter descriptions), so the page keeps
// no copy of its own.

#include <juce_core/juce_core.h>

namespace lumivarex
{
/** One object per host parameter in table order: {"id", "name", "title", "group", "min", "max",
    "def", "skew", "unit", "stepped"} and, for a stepped parameter with named values, "choices"
    (the names from "min" up). A control's proportion p stands for min + (max - min) * p^(1 / skew). */
juce::var serializeParamDescriptions();

/** One object per node type id 0..46: {"type" (its web name), "params"}, where "params" lists the
    values the type uses, each {"index", "name", "min", "max", "unit", "whole", "skew"} with
    "choices" for a value that picks among names, and "block" and "key" for a value kept in a field
    of the type's settings block (the node object's block and key that hold it). */
juce::var serializeNodeTypeDescriptions();
} // namespace lumivarex
