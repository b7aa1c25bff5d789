#pragma once

// The page's functions that fill and edit the master effect rack, the branches of FX Split
// nodes, and the modes and flags of FX Split and FX Join nodes.

#include "web/NativeFunctionRegistry.h"

#include <juce_core/juce_core.h>

namespace lumivarex
{
void addMasterRackFunctions (NativeFunctionRegistry& table);   // "masterFx…" (RefreshMasterFx)
void addSplitJoinFunctions (NativeFunctionRegistry& table);    // "masterFxSplit…" (RefreshMasterFxAndChains), "fxJoin…" (Plain)
} // namespace lumivarex
