#pragma once

#include "graph/GraphModel.h"
#include "graph/KnobModSettings.h"

namespace lumivarex
{
class SynthModel;

/** Settings of a new modulation node: a sine LFO with a flat two-point curve. */
KnobModSettings makeNewModNodeSettings() noexcept;

/** Appends a new modulation node to the model and returns its "mod-" id; an empty id, and no node,
    when the graph holds as many as it may (stateBounds::modulationNodes). Message thread. */
juce::String createModNode (GraphModel& model);

// The following find the node by exact id and do nothing when none has it. Message thread.

/** Stores a differing flag and recompiles the modulation routing. */
void setModNodeEnabled (SynthModel& model, const juce::String& id, bool enabled);

/** Stores the name; nothing is recompiled. */
void setModNodeName (GraphModel& model, const juce::String& id, const juce::String& name);

/** Replaces the settings and recompiles the modulation routing. */
void setModNodeSettings (SynthModel& model, const juce::String& id, const KnobModSettings& settings);

/** Removes the node, its outgoing edges and its position, then recompiles the modulation
    routing so that nothing it drove keeps its copy. Edges into the node are the caller's
    (pruneDanglingEdges). */
void deleteModNode (SynthModel& model, const juce::String& id);
} // namespace lumivarex
