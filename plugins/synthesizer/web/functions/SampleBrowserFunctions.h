#pragma once

#include "web/NativeFunctionRegistry.h"

namespace lumivarex
{
/** The sample browser's functions: for now the preview of a file ("sampleBrowserPreviewPlay",
    "sampleBrowserPreviewStop"). */
void addSampleBrowserFunctions (NativeFunctionRegistry& table);
} // namespace lumivarex
