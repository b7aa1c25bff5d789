#pragma once

#include "graph/NodeRecord.h"

namespace lumivarex
{
class SynthModel;

// The chain node edits both editors make, each one whole: the records, what the nodes hold
// outside them, and the graph around them. Message thread.

/** The record a node of `type` (limited to 0..46) starts from when a person adds it: a new id,
    the type's starting values and no bank slot claimed yet. */
NodeRecord makeNewChainNode (int type);

/** Claims the sample bank slot a new Sample Rack, Sample Instrument or Drums node plays, tied to
    the node's id (-1 stays when all are taken); other types keep theirs. */
void claimBankSlot (SynthModel& model, NodeRecord& record);

/** A record copied from another node owns places of its own: every bank slot it names is a slot
    of its own that starts as a copy of the source's (settings and samples, the audio shared
    until either loads another; -1 when none is free), and a hosted plug-in, which plays in one
    node only, stays with the source. Every copy of a record into a new node passes here. */
void takeOwnHoldings (SynthModel& model, NodeRecord& copy);

/** Appends a Drums node and a Gain node named "Mix Out" to the oscillator's chain (limited to
    0..7), placed at (x, y) and right of it, every piece fed into the mix and the mix into the
    master output. Answers the Drums node's index, or -1 when the chain has no room for both or
    the memory budget refuses them (the model's refusal then says why). */
int appendDrumsKit (SynthModel& model, int oscillator, float x, float y);

/** Removes node `node` of the oscillator's chain. What the node holds outside its record goes
    with it (its hosted plug-in, the sample slots no other node plays); whatever fed it now feeds
    what its first output fed, so the signal path closes around it; the later records move down
    and their ids take their names, places, sizes and edges along. False, changing nothing, when
    there is no such node. */
bool removeChainNode (SynthModel& model, int oscillator, int node);
} // namespace lumivarex
