#pragma once

#include <juce_core/juce_core.h>

namespace lumivarex
{
class SynthModel;

// Structural edits of the graph: edges, removed oscillators and chain nodes with the renumbering
// of positional ids, and the master rack's slot bookkeeping. Message thread only. The callers
// change the node records themselves (chain editing protocol) before or after these.

/** The rebuild that ends edge and node edits, in its fixed order: routing plan (which also
    recompiles the MIDI routing), modulation routing, hosted-plug-in routing, used sample slots,
    sample-instrument chains. */
void runFullGraphRebuild (SynthModel& model);

/** Output ports of the node an id names: the type's count for an existing chain node, else 1. */
int outputCountOf (const SynthModel& model, const juce::String& id);

/** Input ports: 3 for an existing "FX Join" chain node, else 1. */
int inputCountOf (const SynthModel& model, const juce::String& id);

/** Appends an edge and runs the full rebuild. Returns the edge's id (the given one, or 32 new
    random hexadecimal digits when empty); empty when refused: an empty end, or an audio edge
    (toParamIdx < 0) whose ports do not fit the nodes. */
juce::String addGraphEdge (SynthModel& model, const juce::String& id, const juce::String& fromId, int fromPort,
                           const juce::String& toId, int toPort, int toParamIdx, const juce::String& toHandle);

/** Removes every edge with this id, keeping the others' order; always runs the full rebuild. */
void removeEdgeById (SynthModel& model, const juce::String& id);

/** Removes the edges that leave the node `id` from a port at or above `firstGonePort` (after
    the node lost outputs); runs the full rebuild when any went. */
void removeEdgesFromGonePorts (SynthModel& model, const juce::String& id, int firstGonePort);

/** Removes the edges whose ends name missing nodes; runs the full rebuild when any went. */
void pruneDanglingEdges (SynthModel& model);

/** Lets go of the places and sizes of nodes the graph no longer has. */
void forgetPlacesOfGoneNodes (SynthModel& model);

/** Drops "osc-N" from the graph: its edges, position, size and name, its custom shape and
    parameter modulations, resets its level, pitch, fine and unison parameters (notifying the
    host) and switches it off; then recompiles. Its chain records are left to the caller.
    Oscillators outside 0..7 do nothing. */
void removeOscillatorFromGraph (SynthModel& model, int oscillator);

/** After the caller removed record `node` from the oscillator's chain: drops the node's edges,
    renumbers the later nodes of that chain in edges, names, positions and sizes, then the full
    rebuild. Oscillators outside 0..7 and nodes outside 0..63 do nothing. */
void removeChainNodeFromGraph (SynthModel& model, int oscillator, int node);

/** Before the caller inserts a record at `node` of the oscillator's chain: the edges and canvas
    sizes of that position and the later ones move up one position with their nodes (those of
    position 63 go). Rebuilds nothing: the caller commits the chain and then runs the full
    rebuild, so no plan ever pairs the shifted chain with the old edges. Oscillators outside 0..7
    and nodes outside 0..63 do nothing. */
void makeRoomForChainNode (SynthModel& model, int oscillator, int node);

/** Stores the name of a chain position and publishes the oscillator's chain; oscillators outside
    0..7 and positions outside 0..63 do nothing. */
void setChainNodeName (SynthModel& model, int oscillator, int node, const juce::String& name);

/** Exchanges "master-fx-a" and "master-fx-b" in every edge, recompiles the plan and the
    modulation routing and exchanges the two slots' global modulation phases; a == b or a slot
    outside 0..7 does nothing. */
void swapMasterFxSlotRouting (SynthModel& model, int a, int b);

/** Exchanges two master slots' node processors and prepared marks (slots 0..7, different). */
void swapMasterFxProcessors (SynthModel& model, int a, int b);

/** Resets a master slot's node processor and marks it unprepared (slot 0..7). */
void resetMasterFxSlot (SynthModel& model, int slot);

/** Drops the edges into the slot and renumbers the later slots, recompiles the plan and the
    modulation routing and restarts the phases of the slots from `slot` on. Negative slots do
    nothing. */
void removeMasterFxSlotRouting (SynthModel& model, int slot);

/** Removes every edge into "master-fx-" slot; every later slot's id (either end) moves down by one. */
void removeMasterFxSlotEdges (SynthModel& model, int slot);
} // namespace lumivarex
