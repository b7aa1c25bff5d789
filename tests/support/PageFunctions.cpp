/*
 * Opens the recording page with the native functions before each test, and replaces a whole chain
 * by emptying it, appending the nodes and committing the edit.
 */
#include "support/PageFunctions.h"

#include "graph/ChainEditing.h"
#include "web/functions/NativeFunctionTable.h"

namespace lumivarex::test
{
void PageFunctionsTest::SetUp()
{
    rig.open (addNativeFunctions);
}

void setChainNodes (SynthProcessor& processor, int chainIndex, std::initializer_list<NodeRecord> nodes)
{
    auto& chain = getChainForEdit (processor, chainIndex);
    chain = getEmptyNodeChain();
    for (const auto& node : nodes)
        chain.nodes[chain.nodeCount++] = node;
    commitChainEdit (processor, chainIndex, chain);
}
} // namespace lumivarex::test
