#pragma once

#include "dsp/NodeProcessor.h"

#include <memory>

namespace lumivarex
{
// State of the once-per-block renderer of the routing plan's master-rate steps.
struct MasterRateContext
{
    static constexpr int numProcessors = 8 * 64;

    double sampleRate = 48000.0;
    int firstHeldNote = -1;
    // One heap block, made once at construction: the audio thread never allocates processors.
    std::unique_ptr<NodeProcessor[]> processors { new NodeProcessor[numProcessors] };
};
} // namespace lumivarex
