#pragma once

#include "graph/NodeRecord.h"
#include "web/NativeFunctionRegistry.h"

namespace lumivarex
{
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
} // namespace lumivarex
