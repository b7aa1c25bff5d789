#pragma once

#include "web/NativeFunctionRegistry.h"

namespace lumivarex
{
/** "groupList", "groupSave", "groupDelete", "groupInsert" and "groupSetActive": saved node groups
    and the frames of the groups placed in the graph. */
void addGroupFunctions (NativeFunctionRegistry& table);
} // namespace lumivarex
