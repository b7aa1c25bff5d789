#pragma once

#include "dsp/NodeProcessor.h"
#include "graph/NodeRecord.h"

#include <array>
#include <cstdint>
#include <memory>

namespace lumivarex
{
// The master rack's records: up to 8 slots applied after the voices.
struct MasterFxSlots
{
    static constexpr int maxSlots = 8;
    int slotCount = 0;
    NodeRecord slots[maxSlots];
};

// Runs the master rack; its processing and editing arrive with the master effect chain work.
struct MasterFxChain
{
    double sampleRate = 48000.0;
    // One heap block, made once at construction.
    std::unique_ptr<NodeProcessor[]> processors { new NodeProcessor[MasterFxSlots::maxSlots] };
    std::array<int32_t, MasterFxSlots::maxSlots> preparedType { -1, -1, -1, -1, -1, -1, -1, -1 };
};
} // namespace lumivarex
