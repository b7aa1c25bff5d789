#pragma once

#include "graph/NodeIds.h"

#include <array>
#include <cstdint>
#include <type_traits>

namespace lumivarex
{
class MasterRatePorts;

/** One input of a plan step: which earlier step feeds it, from which of that step's output
    ports, into which of this step's input ports. */
struct PlanInput
{
    int sourceStep = -1; // -1: none
    uint8_t fromPort = 0;
    uint8_t toPort = 0;
};

/** One node of the routing plan. */
struct PlanStep
{
    static constexpr int maxInputs = 8;

    enum Kind : uint8_t
    {
        oscillator = 0,
        chainNode = 1,
        masterOutput = 2
    };

    uint8_t kind = oscillator;
    int osc = 0;          // oscillator and chain-node steps
    int node = 0;         // index in the oscillator's chain (chain-node steps)
    int pluginSlot = -1;  // hosted plug-in slot of an enabled "VST3 Plugin" node
    int outputCount = 1;
    int nodeType = -1;    // chain-node steps
    PlanInput inputs[maxInputs];
    int inputCount = 0;
};

/** The compiled routing plan: one step per node in topological order. A fixed-size plain
    value so that the audio thread copies it whole without allocating. */
struct GraphPlan
{
    static constexpr int maxSteps = numOscillators + numOscillators * maxChainNodes + 1; // 521
    static constexpr int numPorts = 9; // ports 0..8 per step

    PlanStep steps[maxSteps];
    int stepCount = 0;
    int masterOutStep = -1;
    bool hasMasterOut = false;
    bool stepMasterRate[maxSteps] {};
    int masterRateSteps[maxSteps] {};
    int masterRateStepCount = 0;
};

/** What feeds an oscillator's chain from outside that chain. */
struct OscSource
{
    enum Kind : int
    {
        oscOutput = 0, // an oscillator's own output
        oscChain = 1   // the chain of an oscillator
    };

    int kind = 0;
    int osc = 0;
};

/** Which oscillator outputs and chains feed which oscillator's chain, and the order in
    which the oscillators are processed. A new table is all zeros; the compiler fills
    `order` with a permutation of 0..7. */
struct OscRoutingTable
{
    static constexpr int maxSources = 6;

    OscSource sources[numOscillators][maxSources];
    int sourceCount[numOscillators] {};
    int order[numOscillators] {};
};

/** Per oscillator two warp-source slots: the source oscillator 0..7, or `noWarpSource`. */
constexpr int noWarpSource = 100;
using WarpSourceTable = std::array<std::array<int, 2>, numOscillators>;

inline WarpSourceTable makeEmptyWarpSources() noexcept
{
    WarpSourceTable table {};
    for (auto& slots : table)
        slots = { noWarpSource, noWarpSource };
    return table;
}

/** The three tables the voices take together at the start of a block; published as one
    value so that a block never sees the plan of one compilation with the routing of another. */
struct GraphPlanSet
{
    GraphPlan plan;
    OscRoutingTable routing;
    WarpSourceTable warpSources = makeEmptyWarpSources();
    /** The port buffers of this plan's master-rate steps, sized when the plan is published;
        owned by the publication, null where nobody sized any. */
    MasterRatePorts* masterRatePorts = nullptr;
};

static_assert (std::is_trivially_copyable<GraphPlan>::value, "the plan is copied as plain bytes");
static_assert (std::is_trivially_copyable<OscRoutingTable>::value, "the routing table is copied as plain bytes");
static_assert (std::is_trivially_copyable<GraphPlanSet>::value, "the plan set is copied as plain bytes");

} // namespace lumivarex
