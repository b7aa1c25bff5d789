/*
 * Applies slot edits to the master effect rack by working on a heap copy. An edit checks its
 * arguments first, changes the copy, writes it back whole and only then resets or renumbers what
 * hangs on the slot numbers. A refused edit returns before the write, so its error text also means
 * that the model is as it was.
 */
#include "model/MasterRackEdits.h"

#include "graph/NodeType.h"
#include "model/ChainEditing.h"
#include "model/DefaultEffectNode.h"
#include "model/GraphEditOps.h"
#include "model/SynthModel.h"

#include <utility>

namespace lumivarex
{
bool isMasterRackSlot (const MasterFxSlots& rack, int slot) noexcept
{
    return slot >= 0 && slot < rack.slotCount;
}

std::unique_ptr<MasterFxSlots> copyMasterRack (const SynthModel& model)
{
    return std::make_unique<MasterFxSlots> (model.masterFxSlots);
}

void writeMasterRack (SynthModel& model, const MasterFxSlots& rack)
{
    setMasterFxSlots (model, rack.slotCount, rack.slots);
    releaseGoneSplitRacks (model);
}

juce::String addMasterRackSlot (SynthModel& model, int type, int* slotAdded)
{
    if (! isRackableNodeType (type))
        return "type not allowed at master";

    auto rack = copyMasterRack (model);
    const int slot = rack->slotCount;
    if (slot >= MasterFxSlots::maxSlots)
        return "rack full";

    NodeRecord node;
    if (! makeDefaultEffectNode (type, node))
        return "unknown typeId";
    node.useMixPoint = false;

    rack->slots[slot] = node;
    rack->slotCount = slot + 1;
    writeMasterRack (model, *rack);
    // Whatever the slot's engine ran before starts from silence with the new node.
    resetMasterFxSlot (model, slot);
    // Written only on success, so a refused add leaves the caller's variable as it was.
    if (slotAdded != nullptr)
        *slotAdded = slot;
    return {};
}

juce::String removeMasterRackSlot (SynthModel& model, int removed)
{
    auto rack = copyMasterRack (model);
    if (! isMasterRackSlot (*rack, removed))
        return "slotIdx out of range";

    // Closes the gap: with four slots and slot 1 removed, records 2 and 3 move to 1 and 2, slot 3
    // is reset to a default record and the count becomes 3.
    const int count = rack->slotCount;
    for (int i = removed; i < count - 1; ++i)
        rack->slots[i] = rack->slots[i + 1];
    rack->slots[count - 1] = NodeRecord();
    rack->slotCount = count - 1;
    // The later slots take their processors (and tails) down with them.
    writeMasterRack (model, *rack);
    removeMasterFxSlotRouting (model, removed);
    return {};
}

juce::String moveMasterRackSlot (SynthModel& model, int from, int to)
{
    auto rack = copyMasterRack (model);
    if (! isMasterRackSlot (*rack, from))
        return "fromSlot out of range";
    if (! isMasterRackSlot (*rack, to))
        return "toSlot out of range";
    // Equal slots count as success without a write, but only after both range checks.
    if (from == to)
        return {};

    std::swap (rack->slots[from], rack->slots[to]);
    // Processors go with their records, and edges and phases too.
    writeMasterRack (model, *rack);
    swapMasterFxSlotRouting (model, from, to);
    return {};
}
} // namespace lumivarex
