#pragma once

#include "graph/NodeRecord.h"

#include <type_traits>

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

static_assert (std::is_trivially_copyable<SplitRack>::value, "SplitRack is copied as plain bytes");

/** The process-wide empty rack (counts 0, default records), answered for FX Split nodes
    that have no rack yet. */
const SplitRack& getEmptySplitRack();

/** No branch holds a node (counts of 0 or below): the rack reads as the empty rack. */
bool isEmptySplitRack (const SplitRack& rack) noexcept;
} // namespace lumivarex
