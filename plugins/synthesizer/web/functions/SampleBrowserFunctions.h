#pragma once

#include "web/NativeFunctionRegistry.h"

namespace lumivarex
{
/** The sample browser's functions: its root, the scanned tree's listing and search, the panel
    layout, the preview of a file, and loading a file into a rack cell, an instrument or a drum
    kit sample slot. */
void addSampleBrowserFunctions (NativeFunctionRegistry& table);
} // namespace lumivarex
