#pragma once

// The page's functions that fill and edit the master effect rack, the branches of FX Split
// nodes, and the modes and flags of FX Split and FX Join nodes.

#include "web/NativeFunctionRegistry.h"

#include <juce_core/juce_core.h>

namespace lumivarex
{
class SynthProcessor;

// The master rack's slot edits, shared by the page's "masterFxAddNode", "masterFxRemoveNode" and
// "masterFxMoveNode" and the native editor. Message thread, under the processor's edit lock. Each
// answers the error text the page gets (the rack unchanged), or an empty text.
juce::String addMasterRackSlot (SynthProcessor& processor, int type, int* slotAdded = nullptr);
juce::String removeMasterRackSlot (SynthProcessor& processor, int slot);
juce::String moveMasterRackSlot (SynthProcessor& processor, int from, int to);   // swaps the two slots

void addMasterRackFunctions (NativeFunctionRegistry& table);   // "masterFx…" (RefreshMasterFx)
void addSplitJoinFunctions (NativeFunctionRegistry& table);    // "masterFxSplit…" (RefreshMasterFxAndChains), "fxJoin…" (Plain)
} // namespace lumivarex
