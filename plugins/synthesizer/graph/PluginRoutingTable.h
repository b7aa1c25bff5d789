#pragma once

#include "graph/GraphModel.h"
#include "graph/NodeChain.h"
#include "graph/NodeUuid.h"

#include <array>
#include <cstdint>

namespace lumivarex
{
class NodeProcessor;

constexpr int numPluginSlots = 32;
constexpr int maxPluginFollowers = 8;

/** Where a hosted plug-in's output goes. */
struct PluginSlotRoute
{
    static constexpr uint8_t toOutputMix = 0;
    static constexpr uint8_t toSlot = 1;

    uint8_t mode = toOutputMix;
    int32_t targetSlot = -1;   // the slot fed in mode toSlot, else -1
};

/** A chain node that runs on a plug-in's output. It is named by its place and id, not by a
    pointer: the audio thread reads the record from the chains it took for the block, so it
    never reads a live chain the message thread is writing, and it skips a place that no
    longer holds this node. The processor is owned by PluginRouting. */
struct PluginFollower
{
    int8_t oscillator = -1;
    int8_t node = -1;
    NodeUuid nodeId;
    NodeProcessor* processor = nullptr;
};

struct PluginFollowerList
{
    std::array<PluginFollower, maxPluginFollowers> entries {};
};

/** The plan by which the audio thread runs the hosted plug-ins: a fixed record, copied whole. */
struct PluginRoutingTable
{
    std::array<int32_t, numPluginSlots> slotOrder {};          // slots in processing order
    std::array<PluginSlotRoute, numPluginSlots> routes {};     // route of the slot at the same position
    std::array<PluginFollowerList, numPluginSlots> followers {};   // by slot
    std::array<int32_t, numPluginSlots> followerCount {};     // by slot, 0..8
    int32_t activeCount = 0;                                  // used entries of slotOrder
};

/** The plug-in nodes, their routes into each other, their order and their followers, from the
    graph's edges and the live chains. Follower processors are bound by PluginRouting. Message
    thread. */
PluginRoutingTable buildPluginRoutingTable (const GraphModel& model, const std::array<NodeChain, numOscillators>& chains);
} // namespace lumivarex
