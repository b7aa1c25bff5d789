#pragma once

#include "graph/NodeRecord.h"

#include <cstdint>

namespace lumivarex
{
// The master rack's records: up to 8 slots applied after the voices.
struct MasterFxSlots
{
    static constexpr int maxSlots = 8;
    int slotCount = 0;
    NodeRecord slots[maxSlots];
    // Stamped by the publication that hands the rack to the audio thread, counting up.
    int32_t revision = 0;
};
} // namespace lumivarex
