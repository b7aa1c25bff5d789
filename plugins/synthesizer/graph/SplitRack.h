#pragma once

#include "graph/NodeRecord.h"

namespace lumivarex
{
// The three branches of one FX Split node, at most 8 records each.
struct SplitRack
{
    static constexpr int numBranches = 3;
    static constexpr int maxBranchNodes = 8;

    int nodeCount[numBranches] {};
    NodeRecord branches[numBranches][maxBranchNodes];
};
} // namespace lumivarex
