#pragma once

// The master rack's slot edits, one place for the page's functions and the native editor.

#include "engine/MasterFxChain.h"

#include <juce_core/juce_core.h>

#include <memory>

namespace lumivarex
{
class SynthModel;

/** A working copy of the rack's count and all eight records (too large for the stack). */
std::unique_ptr<MasterFxSlots> copyMasterRack (const SynthModel& model);

/** Whether the rack holds a node at the slot. */
bool isMasterRackSlot (const MasterFxSlots& rack, int slot) noexcept;

/** Writes the count and all eight records back and hands them to the audio thread whole (one
    publication), with the split racks following; racks of split nodes that left are freed. */
void writeMasterRack (SynthModel& model, const MasterFxSlots& rack);

// The slot edits behind the page's "masterFxAddNode", "masterFxRemoveNode" and "masterFxMoveNode"
// and the native editor's rack. Message thread, under the model's edit lock. Each answers the
// error text the page gets (the rack unchanged), or an empty text.
juce::String addMasterRackSlot (SynthModel& model, int type, int* slotAdded = nullptr);
juce::String removeMasterRackSlot (SynthModel& model, int slot);
juce::String moveMasterRackSlot (SynthModel& model, int from, int to);   // swaps the two slots
} // namespace lumivarex
