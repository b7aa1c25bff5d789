#pragma once

#include "graph/GraphModel.h"
#include "graph/GraphPlan.h"
#include "graph/NodeChain.h"

#include <array>
#include <cstdint>

namespace lumivarex
{

/** A node id as the plan sees it. */
struct PlanNodeRef
{
    enum Kind : uint8_t
    {
        oscillator = 0,
        chainNode = 1,
        masterOutput = 2,
        none = 3
    };

    uint8_t kind = none;
    int osc = 0;
    int node = 0;
};

/** "master-out" -> masterOutput; "osc-N" (N 0..7) -> oscillator; "chain-O-N" (O 0..7,
    N 0..63) -> chainNode; anything else, including "mod-", "midi-" and "master-fx-" ids,
    -> none. Whether a chain node exists is not checked here. */
PlanNodeRef parsePlanNodeRef (const juce::String& id);

/** Oscillator part of an id: "osc-N" (N 0..7) -> kind 0; a chain-node id whose oscillator
    part is 0..7 -> kind 1 (the node part is not read). */
struct OscillatorRef
{
    bool found = false;
    int kind = 0;
    int osc = 0;
};

OscillatorRef parseOscillatorRef (const juce::String& id);

/** Output ports of a chain node: FX Split v2 3 in split mode 3 else 2, Stereo Splitter 2,
    Human Harmony its voice outputs (0..8) plus 1, Drums 8, any other type 1. The same rule
    decides which source ports an edge may use. */
int getNodeOutputCount (const NodeRecord& record) noexcept;

/** Whether a chain node's step runs once for all voices whatever feeds it: an enabled node of a
    type that plays for all voices (Audio In, Human Harmony, Drums) or with its mix point set. */
bool runsAtMasterRate (const NodeRecord& record) noexcept;

/** Oscillator sources and processing order from the edges. */
void compileOscRouting (const GraphModel& model, OscRoutingTable& routing);

/** Warp sources: edges from "osc-K" into a "warp...-src-in" handle of "osc-J"; a later
    edge to the same slot wins. */
void compileWarpSources (const GraphModel& model, WarpSourceTable& warpSources);

/** The routing plan from the audio edges and the live chains; empty when no edge ends at
    "master-out". Nodes on a cycle, and everything downstream of one, get no step. */
void compileRoutingPlan (const GraphModel& model, const std::array<NodeChain, numOscillators>& chains, GraphPlan& plan);

/** Rebuilds all three tables of `set` from the graph and the live chains. Message thread;
    keeps no state between runs. Publishing the set and recompiling the MIDI routing are
    the caller's. */
void compileGraphPlan (const GraphModel& model, const std::array<NodeChain, numOscillators>& chains, GraphPlanSet& set);

} // namespace lumivarex
