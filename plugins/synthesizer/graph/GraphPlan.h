#pragma once

#include "graph/NodeIds.h"

#include <algorithm>
#include <array>
#include <iterator>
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

// Field by field: the padding between a step's fields holds whatever the memory held before.
inline bool operator== (const PlanInput& a, const PlanInput& b) noexcept
{
    return a.sourceStep == b.sourceStep && a.fromPort == b.fromPort && a.toPort == b.toPort;
}

inline bool operator== (const PlanStep& a, const PlanStep& b) noexcept
{
    return a.kind == b.kind && a.osc == b.osc && a.node == b.node && a.pluginSlot == b.pluginSlot
           && a.outputCount == b.outputCount && a.nodeType == b.nodeType && a.inputCount == b.inputCount
           && std::equal (std::begin (a.inputs), std::end (a.inputs), std::begin (b.inputs));
}

inline bool operator== (const GraphPlan& a, const GraphPlan& b) noexcept
{
    return a.stepCount == b.stepCount && a.masterOutStep == b.masterOutStep && a.hasMasterOut == b.hasMasterOut
           && a.masterRateStepCount == b.masterRateStepCount
           && std::equal (std::begin (a.steps), std::end (a.steps), std::begin (b.steps))
           && std::equal (std::begin (a.stepMasterRate), std::end (a.stepMasterRate), std::begin (b.stepMasterRate))
           && std::equal (std::begin (a.masterRateSteps), std::end (a.masterRateSteps), std::begin (b.masterRateSteps));
}

inline bool operator== (const OscRoutingTable& a, const OscRoutingTable& b) noexcept
{
    for (int o = 0; o < numOscillators; ++o)
    {
        if (a.sourceCount[o] != b.sourceCount[o] || a.order[o] != b.order[o])
            return false;
        for (int s = 0; s < OscRoutingTable::maxSources; ++s)
            if (a.sources[o][s].kind != b.sources[o][s].kind || a.sources[o][s].osc != b.sources[o][s].osc)
                return false;
    }
    return true;
}

static_assert (std::is_trivially_copyable<GraphPlan>::value, "the plan is copied as plain bytes");
static_assert (std::is_trivially_copyable<OscRoutingTable>::value, "the routing table is copied as plain bytes");
static_assert (std::is_trivially_copyable<GraphPlanSet>::value, "the plan set is copied as plain bytes");

} // namespace lumivarex
