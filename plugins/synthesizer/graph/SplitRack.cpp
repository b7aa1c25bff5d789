#include "graph/SplitRack.h"

namespace lumivarex
{
const SplitRack& getEmptySplitRack()
{
    static const SplitRack rack;
    return rack;
}
} // namespace lumivarex
