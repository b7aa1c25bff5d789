#pragma once

// The graph object: the canvas picture of the node graph (positions, sizes, edges, modulation and
// MIDI nodes, names, groups, the canvas view and window size), carried by "state/graph" and, in a
// form of its own, by the initial state.

#include "graph/MidiNodeRecord.h"

#include <juce_core/juce_core.h>

namespace lumivarex
{
class SynthProcessor;

enum class GraphJsonForm
{
    /** "state/graph": the view and window size after the edges, group definitions without bounds. */
    event,
    /** The initial state: the view and window size last, group definitions with their bounds. */
    initialState
};

/** The whole graph object as the model holds it now. Message thread; reads the model without a
    lock, so a state restore must not run meanwhile. */
juce::var serializeGraph (const SynthProcessor& processor, GraphJsonForm form);

/** One MIDI node: its id ("midi-" and 32 hexadecimal digits), settings, device filter, notes and
    chord slots in use. */
juce::var serializeMidiNode (const MidiNodeRecord& node);
} // namespace lumivarex
