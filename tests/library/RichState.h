#pragma once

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
} // namespace lumivarex::test
