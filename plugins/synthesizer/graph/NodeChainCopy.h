#pragma once

#include "graph/NodeChain.h"

#include <algorithm>

namespace lumivarex
{
/** Makes `to` equal `from` for every reader (they read the first usedNodeCount() records) by
    copying only the records either chain uses: past its count each holds default records, and a
    whole chain is over a megabyte, which commits copy under the edit lock. */
inline void copyNodeChain (NodeChain& to, const NodeChain& from) noexcept
{
    if (&to == &from)
        return;
    const int used = from.usedNodeCount();
    const int wasUsed = to.usedNodeCount();
    std::copy (from.nodes, from.nodes + used, to.nodes);
    if (wasUsed > used)
        std::fill (to.nodes + used, to.nodes + wasUsed, getEmptyNodeChain().nodes[0]);
    to.nodeCount = from.nodeCount;
}
} // namespace lumivarex
