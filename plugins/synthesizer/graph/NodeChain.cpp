#include "graph/NodeChain.h"

namespace lumivarex
{

const NodeChain& getEmptyNodeChain()
{
    static const NodeChain chain;
    return chain;
}

namespace
{
// Built at load time so that no later caller pays for drawing its 64 ids.
[[maybe_unused]] const NodeChain& emptyChainAtLoad = getEmptyNodeChain();
} // namespace

} // namespace lumivarex
