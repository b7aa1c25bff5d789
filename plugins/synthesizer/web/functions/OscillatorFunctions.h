#pragma once

#include "web/NativeFunctionRegistry.h"

namespace lumivarex
{
/** The oscillators' functions: "oscSetEnabled" (echoing the flag), "oscSetVisibleCount",
    "oscDuplicate" and "oscDelete" (with the full refresh and "state/graph"),
    "oscSetCustomWaveform", "oscSetName" and "warpSetCollapsed". */
void addOscillatorFunctions (NativeFunctionRegistry& table);
} // namespace lumivarex
