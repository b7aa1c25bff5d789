#pragma once

#include "graph/GraphPlan.h"
#include "graph/MasterFxSlots.h"
#include "graph/MasterRatePorts.h"
#include "graph/NodeChain.h"
#include "graph/Published.h"

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>

namespace lumivarex
{

/** One oscillator chain as the audio thread sees it, stamped with the revision it was
    published under. */
struct ChainSnapshot
{
    int32_t revision = 0;
    /** The chain's knob modulations in global mode that can move (node * 8 + parameter), listed
        when the chain is published so a block need not look through every node's. The count
        shares a cache line with the revision and the node count, which every block reads. */
    int32_t globalModCount = 0;
    NodeChain chain;
    uint16_t globalMods[maxChainNodes * numNodeParams] {};
};

static_assert (std::is_trivially_copyable<ChainSnapshot>::value, "a snapshot is copied as plain bytes");

/** What one audio block works from: the latest complete chains, plan set and master rack.
    The pointed-to values are shared by every voice and stay unchanged until the next
    acquire; the flags tell which of them differ from the previous block's. */
struct AudioGraphFrame
{
    const ChainSnapshot* chains[numOscillators] {};
    bool chainChanged[numOscillators] {};
    const GraphPlanSet* planSet = nullptr;
    bool planChanged = false;
    const MasterFxSlots* masterRack = nullptr;
    bool masterRackChanged = false;
};

/** Hands the oscillator chains, the plan set (plan, oscillator routing, warp sources) and
    the master rack's records from the message thread to the audio thread. Each is a triple
    buffer of its own, so a commit copies only what it changed and the audio thread never
    waits nor sees a value being written. One immutable copy is shared by all voices
    instead of being copied into each of them. */
class ChainPublication
{
public:
    ChainPublication();
    ChainPublication (const ChainPublication&) = delete;
    ChainPublication& operator= (const ChainPublication&) = delete;

    // ---- message thread ------------------------------------------------------------------

    /** Copies `chain` under `revision` and makes it the oscillator's latest; ignored outside 0..7. */
    void publishChain (int oscillator, const NodeChain& chain, int32_t revision) noexcept;

    /** The buffer the next publishPlan() hands over; it holds an older set, so fill all of it. */
    GraphPlanSet& planWriteBuffer() noexcept { return plan->writeBuffer(); }

    /** Sizes the port buffers of the written plan's master-rate steps, then makes the set the
        latest. Allocates. */
    void publishPlan();

    /** The block size the master-rate port buffers are sized for; resizes those of every plan
        set. Only while the audio thread is not running (preparation for playback). */
    void setMasterRateBlockSize (int blockSize);

    /** Publishes the rack stamped with the next revision (see nextMasterRevision). */
    void publishMasterRack (const MasterFxSlots& slots) noexcept;

    /** The revision the next master rack publication is stamped with. */
    int32_t nextMasterRevision() const noexcept { return masterRevision + 1; }

    /** The node types of what was last published: an oscillator chain's nodes (count, then one
        type per node) and the master rack's slots. What the audio thread runs once it has taken
        the latest publications; the message thread frees every other engine. */
    struct NodeTypes
    {
        int count = 0;
        std::array<int16_t, maxChainNodes> types {};
    };
    const NodeTypes& publishedChainTypes (int oscillator) const noexcept { return chainTypes[(size_t) oscillator]; }
    const NodeTypes& publishedMasterTypes() const noexcept { return masterTypes; }

    // ---- audio thread --------------------------------------------------------------------

    /** Takes the latest of everything into `frame`. A chain counts as changed when its
        revision differs from seenRevision, which is then updated. Wait-free, allocation-free. */
    void acquire (AudioGraphFrame& frame, std::array<int, numOscillators>& seenRevision) noexcept; // audio thread

private:
    MasterRatePorts* portsOfSlot (const GraphPlanSet& set) const noexcept;

    std::array<std::unique_ptr<Published<ChainSnapshot>>, numOscillators> chains;
    std::unique_ptr<Published<GraphPlanSet>> plan;
    // Each plan slot has port buffers of its own, found by the slot's address.
    std::array<const GraphPlanSet*, 3> planSlots {};
    std::array<std::unique_ptr<MasterRatePorts>, 3> planPorts;
    // Publishing (message thread) and preparation (the host's thread) both size port buffers;
    // the audio thread never takes this.
    std::mutex portSizing;
    int portBlockSize = 512;
    std::unique_ptr<Published<MasterFxSlots>> masterRack;
    int32_t masterRevision = 0;
    std::array<NodeTypes, numOscillators> chainTypes {};
    NodeTypes masterTypes;
};

} // namespace lumivarex
