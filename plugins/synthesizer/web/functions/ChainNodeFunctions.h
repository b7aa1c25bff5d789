#pragma once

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
} // namespace lumivarex
