/*
 * Answers one shared empty rack, built on first use, and judges racks by their counts alone.
 */
#include "graph/SplitRack.h"

namespace lumivarex
{
const SplitRack& getEmptySplitRack()
{
    static const SplitRack rack;
    return rack;
}

bool isEmptySplitRack (const SplitRack& rack) noexcept
{
    for (int count : rack.nodeCount)
        if (count > 0)
            return false;
    return true;
}
} // namespace lumivarex
