/*
 * Hands node chains, the graph plan and the master rack from the publishing side to the audio
 * thread through Published buffers. A publisher fills a write buffer and calls publish; acquire
 * then takes the latest values once per frame and points the frame at them, with flags for what
 * changed. Each plan slot is paired for life with its own MasterRatePorts, and a mutex covers port
 * building and resizing.
 */
#include "graph/ChainPublication.h"

#include "graph/NodeChainCopy.h"

#include <algorithm>

namespace lumivarex
{

namespace
{
// The values are megabytes; build the initial one on the heap, never on the caller's stack.
template <typename T>
std::unique_ptr<Published<T>> makePublished (const T* initial = nullptr)
{
    if (initial != nullptr)
        return std::make_unique<Published<T>> (*initial);

    const auto fresh = std::make_unique<T>();
    return std::make_unique<Published<T>> (*fresh);
}
} // namespace

ChainPublication::ChainPublication()
{
    const auto emptySnapshot = std::make_unique<ChainSnapshot>();
    emptySnapshot->chain = getEmptyNodeChain();

    for (auto& chain : chains)
        chain = makePublished (emptySnapshot.get());

    plan = makePublished<GraphPlanSet>();
    size_t slot = 0;
    // Records each slot's address beside its ports, so portsOfSlot can later find the pair by
    // comparing addresses.
    plan->initialiseEachSlot ([this, &slot] (GraphPlanSet& set)
    {
        planPorts[slot] = std::make_unique<MasterRatePorts>();
        planSlots[slot] = &set;
        set.masterRatePorts = planPorts[slot].get();
        ++slot;
    });
    masterRack = makePublished<MasterFxSlots>();
}

void ChainPublication::publishChain (int oscillator, const NodeChain& chain, int32_t revision) noexcept
{
    if (oscillator < 0 || oscillator >= numOscillators)
        return;

    auto& published = *chains[(size_t) oscillator];
    auto& snapshot = published.writeBuffer();
    snapshot.revision = revision;
    copyNodeChain (snapshot.chain, chain);
    snapshot.globalModCount = 0;
    const int count = chain.usedNodeCount();
    for (int node = 0; node < count; ++node)
        for (int i = 0; i < numNodeParams; ++i)
        {
            const auto& m = chain.nodes[node].paramMods[i];
            // Lists only active global modulations as flat indices, so readers need not scan every
            // parameter: parameter 3 of node 2 is stored as 2 * numNodeParams + 3.
            if (m.globalMode && m.isActive())
                snapshot.globalMods[snapshot.globalModCount++] = static_cast<uint16_t> (node * numNodeParams + i);
        }
    published.publish();

    auto& types = chainTypes[(size_t) oscillator];
    types.count = count;
    for (int node = 0; node < count; ++node)
        types.types[(size_t) node] = static_cast<int16_t> (chain.nodes[node].type);
}

void ChainPublication::publishPlan()
{
    // Keeps portBlockSize and the ports from changing under a resize while they are built. The
    // plan itself must already be in the write buffer, as only its ports are set here.
    const std::lock_guard<std::mutex> guard (portSizing);
    auto& set = plan->writeBuffer();
    set.masterRatePorts = portsOfSlot (set);   // whatever the writer may have copied over it
    if (set.masterRatePorts != nullptr)
        set.masterRatePorts->build (set.plan, portBlockSize);
    plan->publish();

    // The slot handed back holds a set no block will take again before it is rewritten.
    if (auto* stale = portsOfSlot (plan->writeBuffer()))
        stale->release();
}

MasterRatePorts* ChainPublication::portsOfSlot (const GraphPlanSet& set) const noexcept
{
    for (size_t i = 0; i < planSlots.size(); ++i)
        if (planSlots[i] == &set)
            return planPorts[i].get();
    return nullptr;
}

void ChainPublication::setMasterRateBlockSize (int blockSize)
{
    const std::lock_guard<std::mutex> guard (portSizing);
    portBlockSize = blockSize;
    for (auto& ports : planPorts)
        ports->setBlockSize (blockSize);
}

void ChainPublication::publishMasterRack (const MasterFxSlots& slots) noexcept
{
    masterRack->writeBuffer() = slots;
    // Replaces the revision just copied from the caller with the next one in sequence, so it must
    // follow the assignment.
    masterRack->writeBuffer().revision = ++masterRevision;
    masterRack->publish();
    // Bounds the loop below to the array: a slotCount of -1 gives 0 types.
    masterTypes.count = std::clamp (slots.slotCount, 0, MasterFxSlots::maxSlots);
    for (int i = 0; i < masterTypes.count; ++i)
        masterTypes.types[(size_t) i] = static_cast<int16_t> (slots.slots[i].type);
}

// audio thread
void ChainPublication::acquire (AudioGraphFrame& frame, std::array<int, numOscillators>& seenRevision) noexcept
{
    for (int o = 0; o < numOscillators; ++o)
    {
        auto& published = *chains[(size_t) o];
        published.acquireLatest();
        const auto& snapshot = published.current();
        frame.chains[o] = &snapshot;
        // Compares revisions, so republishing a chain under the same number is not reported as a
        // change.
        frame.chainChanged[o] = snapshot.revision != seenRevision[(size_t) o];
        seenRevision[(size_t) o] = snapshot.revision;
    }

    // acquireLatest stands first so that short-circuiting cannot skip it. The null test flags a
    // frame's first use, and must run before planSet is assigned.
    frame.planChanged = plan->acquireLatest() || frame.planSet == nullptr;
    frame.planSet = &plan->current();

    frame.masterRackChanged = masterRack->acquireLatest() || frame.masterRack == nullptr;
    frame.masterRack = &masterRack->current();
}

} // namespace lumivarex
