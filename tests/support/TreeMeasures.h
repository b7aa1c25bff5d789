#pragma once

// What a state tree holds, measured against the bounds table: how many children, how long a text.

#include "graph/StateBounds.h"

#include <juce_data_structures/juce_data_structures.h>

namespace lumivarex::test
{
// The most children of `childType` any element of `parentType` holds.
int mostChildrenOfType (const juce::ValueTree& tree, const juce::Identifier& parentType, const juce::Identifier& childType);

// The longest text of the bound's attribute on elements of its type ("*": any), in characters.
int longestText (const juce::ValueTree& tree, const TextBound& bound);
} // namespace lumivarex::test
