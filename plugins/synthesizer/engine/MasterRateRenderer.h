#pragma once

#include "engine/MasterRateContext.h"
#include "graph/GraphPlan.h"
#include "graph/NodeChain.h"

#include <array>

namespace lumivarex
{
/** Runs the plan's master-rate steps once for all voices over a run of the block (which lies
    within one step of the context's grid: each node begins the step where it begins, or the
    rest of it where it first runs within it), in plan order, on the summed
    inputs the voices left in the context; each step's outputs stay in the context's output
    buffers. `chains` are the live chains whose records the steps use (null = empty chain).
    Does nothing for numSamples <= 0. */
void renderMasterRate (MasterRateContext& context, const GraphPlan& plan,
                       const std::array<const NodeChain*, numOscillators>& chains, int numSamples) noexcept;   // audio thread

/** Hands a harmony node's processor the notes held from the MIDI sources its mask names
    (all held notes when the mask is 0), at most 16, highest first. */
void setHeldNotesForNode (const MasterRateContext& context, NodeProcessor& processor, int osc, int node) noexcept;   // audio thread

/** Stores the rate and resets the 512 master-rate processors; the port buffers are sized with
    their plan (MasterRatePorts). Message thread. */
void prepareNodeBuffers (MasterRateContext& context, double sampleRate);

/** The same, keeping the context's sample rate. */
void prepareNodeBuffers (MasterRateContext& context);

/** Zeroes the first blockLength samples of every port buffer of the block's plan not marked
    clear; the clear marks stay as they are. */
void clearNodeOutputs (MasterRateContext& context, int blockLength) noexcept;   // audio thread
} // namespace lumivarex
