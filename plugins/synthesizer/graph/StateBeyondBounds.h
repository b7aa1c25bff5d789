#pragma once

// What a restore leaves out past the bounds of graph/StateBounds.h, kept to be saved back whole.

#include <juce_data_structures/juce_data_structures.h>

#include <utility>
#include <vector>

namespace lumivarex
{
/** Children of one element of a stored tree that lie past their bound: the element's place (each
    type on the way from the root with its place among its siblings of that type) and the
    children, whole, in document order. */
struct ChildrenBeyondBound
{
    std::vector<std::pair<juce::Identifier, int>> parentPath;
    std::vector<juce::ValueTree> children;
};

/** Whether a tree read within the bounds (parseStateBlockWithinBounds) holds more children of a
    bounded type kept past its bound (the MIDI mappings) than the bound: then the block it came
    from may hold more still. */
bool fillsPastABound (const juce::ValueTree& read);

/** Every element's children of a bounded type kept past its bound, past the first ChildBound::most
    of them: what the readers never take from the whole tree. Of the root's own elements only the last of each type
    is looked into, the one read. */
std::vector<ChildrenBeyondBound> childrenBeyondBounds (const juce::ValueTree& root);

/** Appends each list's children after the children of their type of the element at its place in
    `root`. How many lists found no such element (it is gone since). */
int appendChildrenBeyondBounds (juce::ValueTree& root, const std::vector<ChildrenBeyondBound>& lists);

/** The lists as one element to keep beside a state's parameters (type "BeyondBounds"); an invalid
    tree when there are none. */
juce::ValueTree beyondBoundsElement (const std::vector<ChildrenBeyondBound>& lists);

/** Takes such an element out of `state`, when it holds one among its own children, and appends its
    lists at their places (appendChildrenBeyondBounds). How many lists found no place. */
int putBackBeyondBounds (juce::ValueTree& state);
} // namespace lumivarex
