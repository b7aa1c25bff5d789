#pragma once

#include "web/NativeFunctionRegistry.h"

namespace lumivarex
{
/** "getPerformanceSettings", "setPerformanceSettings", "getPerformanceMetrics" and
    "resetPerformanceMetrics": the run-time options and the audio callback's timing. */
void addPerformanceFunctions (NativeFunctionRegistry& table);
} // namespace lumivarex
