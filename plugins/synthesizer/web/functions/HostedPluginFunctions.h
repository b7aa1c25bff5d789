#pragma once

#include "web/NativeFunctionRegistry.h"

namespace lumivarex
{
/** The hosted-plug-in functions: scan, known list, loading into and removing from "VST3 Plugin"
    nodes, editor windows, parameters and the scan's search folders. All are answered at once;
    the page learns what loaded from "state/pluginNodes". */
void addHostedPluginFunctions (NativeFunctionRegistry& table);
} // namespace lumivarex
