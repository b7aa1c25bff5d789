#pragma once

// What a stored state holds that its readers take, for the state a preset passes on to a file the
// plug-in writes (its copy, its renamed file, an install, an export): there, what no reader takes
// is left out, so that text the synthesizer does not read is never copied along, however much of
// it a file brought.

#include <juce_data_structures/juce_data_structures.h>

namespace lumivarex
{
/** Whether an attribute of this name is one a reader of a state takes (of any element: a node's
    settings, a place on the canvas, a sample's path, ...). */
bool isReadAttribute (const juce::Identifier& name);

/** The element and its children without attributes of names no reader knows. Whether it left
    anything out. */
bool keepReadAttributes (juce::ValueTree& element);

/** What the state's readers take beyond the table of bounds (a state from before the bounds, or
    changed by hand), as describeBoundExcess says it, or nothing: attributes of names no reader knows,
    elements of no type a state holds and all but the last of a root element read once are no part of
    it. */
juce::String describeReadExcess (const juce::ValueTree& state);

/** The state without what no reader takes: what keepWithinBounds (graph/StateBounds.h) leaves out,
    and attributes of names no reader knows. Whether it left anything out. A state whose readers
    take more than the bounds (describeReadExcess) is left whole. */
bool keepReadableState (juce::ValueTree& state);
} // namespace lumivarex
