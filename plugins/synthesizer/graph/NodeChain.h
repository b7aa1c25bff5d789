#pragma once

#include "graph/CountLimits.h"

#include "graph/NodeRecord.h"

#include <type_traits>

namespace lumivarex
{

/** One oscillator's effect chain, and the form in which the master rack and FX Split
    branches are handed out for editing. Entries at and beyond `nodeCount` hold default records. */
struct NodeChain
{
    static constexpr int maxNodes = 64;

    int nodeCount = 0;
    NodeRecord nodes[maxNodes];

    /** Stores a node count that may come from outside, limited to 0..64. */
    void setNodeCount (int count) noexcept { nodeCount = limitCount (count, maxNodes); }

    /** The node count limited to 0..64, as every reader must use it. */
    int usedNodeCount() const noexcept { return limitCount (nodeCount, maxNodes); }
};

static_assert (std::is_trivially_copyable<NodeChain>::value, "NodeChain is copied as plain bytes");

/** The process-wide empty chain (count 0, 64 default records), built when the library
    is loaded; the reset value of scratch chains and of oscillator chains. */
const NodeChain& getEmptyNodeChain();

} // namespace lumivarex
