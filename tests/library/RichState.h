#pragma once

#include "graph/StateBounds.h"

#include <juce_data_structures/juce_data_structures.h>

namespace lumivarex::test
{
/** A state holding every node family, an FX Split with a Gain in a branch and an FX Join in the
    master rack, knob and node modulations, a matrix connection, a custom shape, canvas places,
    groups and the three sample banks. */
juce::ValueTree richState();

/** The rich state with one of every other element a state reader takes: a MIDI node with a pattern
    note and a chord slot, names, an open warp panel, an expanded chain modulation, a MIDI mapping
    and a hosted plug-in node with its flags and a parameter modulation. */
juce::ValueTree richerState();

/** How often the widest states copy an element: 100,000 times for one of a hundred bytes, a larger
    one as often as 16 MB of text holds it but at least 2,000 times, which is still far more than
    any bound. */
int copiesOf (const juce::ValueTree& element);

/** The state with the bound's child copied copiesOf times into the first element of the bound's
    parent type that holds one; an invalid tree when the state holds none. */
juce::ValueTree widenedByChild (const juce::ValueTree& state, const ChildBound& bound);

/** The state with the bound's attribute set to `text` on the first element of its type that carries
    it, else on the first of its type (for the sample records' texts, which every record may carry,
    an instrument; for a bank's base folder, written only beside relative paths, the sample racks);
    an invalid tree when the state holds no such element. */
juce::ValueTree widenedByText (const juce::ValueTree& state, const TextBound& bound, const juce::String& text);
} // namespace lumivarex::test
