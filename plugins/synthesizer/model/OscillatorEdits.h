#pragma once

#include <juce_core/juce_core.h>

namespace lumivarex
{
class SynthModel;

// The oscillator edits both editors make, each one whole: the oscillator with its chain, what
// the chain's nodes hold outside their records, and the graph around them. Message thread.

/** Copies the shown oscillator `source` into the first hidden one and shows it, so that the copy
    sounds as the original does: every host parameter of the oscillator, its modulations, drawn
    wave and name; its chain with new node ids and sample slots of its own that start with the
    same samples (a hosted plug-in stays with the original: the copy's node starts empty), and
    the FX Split branches in it; and its wiring: every connection the oscillator and its chain
    nodes have, among themselves and with other nodes, is made again for the copy, which is placed
    below the original. Answers the copy's index, or -1 with the reason in `problem`. */
int duplicateOscillator (SynthModel& model, int source, juce::String& problem);

/** Removes the oscillator and its whole chain: the chain's nodes with what they hold outside
    their records, every connection of the oscillator and its chain, their places, sizes and
    names; the oscillator's host parameters return to their defaults, its modulations and drawn
    wave are cleared and it is switched off, so that showing it again gives a fresh oscillator.
    The last shown oscillator is hidden. False, changing nothing, outside 0..7. */
bool removeOscillator (SynthModel& model, int oscillator);
} // namespace lumivarex
