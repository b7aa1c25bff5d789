#pragma once

// What a reader that walks a tree within bounds takes of it, made on the tree itself: the
// reference a parse that leaves the rest out while reading is held to.

#include "platform/XmlText.h"

#include <juce_data_structures/juce_data_structures.h>

namespace lumivarex::test
{
/** A copy of the tree holding, in each element, the first `most` x `lookedAtPerTaken` children of
    each type a bound names for the element's type (the widest bound, where several name one), and each attribute
    text longer than the one bound naming it (for the element's type or "*") cut to it or emptied. */
juce::ValueTree keptWithinBounds (const juce::ValueTree& tree, const platform::XmlReaderBounds& bounds);
} // namespace lumivarex::test
