#pragma once

#include "graph/NodeRecord.h"
#include "web/NativeFunctionRegistry.h"

namespace lumivarex
{
class SynthModel;

/** "paramSet" and "paramSetNormalized": a synthesiser parameter by id. */
void addParameterFunctions (NativeFunctionRegistry& table);

/** The oscillator chains' node functions: "chainAddNode", "chainAddDrumsKit" (full refresh with
    "state/graph"), "chainRemoveNode" (graph refresh), "chainDuplicateNode" (full refresh with
    "state/graph"), "chainSetNodeParam", "chainSetNodeEnabled", "chainSetNodeMixPoint" and
    "chainSetNodeName". */
void addChainNodeFunctions (NativeFunctionRegistry& table);

/** The record "chainAddNode" appends for a node type 0..46 (other types are limited to it), with
    a new id and no bank slot claimed yet. */
NodeRecord makeNewChainNode (int type);

/** Claims the sample bank slot a new Sample Rack, Sample Instrument or Drums node plays, tied to
    the node's id (-1 stays when all are taken); other types keep theirs. */
void claimBankSlot (SynthModel& model, NodeRecord& record);

/** What "chainAddDrumsKit" adds: a Drums node and a Gain node named "Mix Out" at the chain's end,
    placed at (x, y) and right of it, every piece fed into the mix and the mix into the master
    output. Answers the Drums node's index, or -1 when the chain has no room for both or the
    memory budget refuses them (the processor's refusal then says why). */
int appendDrumsKit (SynthModel& model, int oscillator, float x, float y);
} // namespace lumivarex
