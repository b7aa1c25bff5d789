#pragma once

#include "web/NativeFunctionRegistry.h"

namespace lumivarex
{
/** "progressionsList", "progressionsCreate", "progressionsUpdate", "progressionsLoad",
    "progressionsRename", "progressionsDelete", "progressionsDuplicate", "progressionsGetLastOpen"
    and "progressionsSetLastOpen": the page's chord progressions, kept as texts only the page reads. */
void addProgressionFunctions (NativeFunctionRegistry& table);
} // namespace lumivarex
