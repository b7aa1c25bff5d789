#pragma once

#include "engine/MasterRateContext.h"
#include "graph/GraphPlan.h"
#include "graph/NodeChain.h"

#include <array>

namespace lumivarex
{
/** Runs the plan's master-rate steps once for the whole block, in plan order, on the summed
    inputs the voices left in the context; each step's outputs stay in the context's output
    buffers. `chains` are the live chains whose records the steps use (null = empty chain).
    Does nothing for numSamples <= 0. */
void renderMasterRate (MasterRateContext& context, const GraphPlan& plan,
                       const std::array<const NodeChain*, numOscillators>& chains, int numSamples) noexcept;   // audio thread

/** Hands a harmony node's processor the notes held from the MIDI sources its mask names
    (all held notes when the mask is 0), at most 16, highest first. */
void setHeldNotesForNode (const MasterRateContext& context, NodeProcessor& processor, int osc, int node) noexcept;   // audio thread

/** Sizes every port buffer of both sets to 2 channels x blockSize (buffers already of that
    shape keep their storage and contents) and resets the 512 master-rate processors.
    Message thread; allocates. */
void prepareNodeBuffers (MasterRateContext& context, double sampleRate, int blockSize);

/** The same, keeping the context's sample rate. */
void prepareNodeBuffers (MasterRateContext& context, int blockSize);

/** Zeroes the first blockLength samples of every port buffer not marked clear; the clear marks
    stay as they are. */
void clearNodeOutputs (MasterRateContext& context, int blockLength) noexcept;   // audio thread
} // namespace lumivarex
