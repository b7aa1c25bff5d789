#pragma once

#include "web/NativeFunctionRegistry.h"

namespace lumivarex
{
/** "appInfo": the synthesiser's version and the preset-file format version. */
void addAppInfoFunctions (NativeFunctionRegistry& table);

/** "presetExportLpreset", "bankExportLpresets" and "presetInstallFromLpreset": presets taken out of
    the library as preset-file JSON objects, and one put in from such an object or its text. */
void addPresetFileFunctions (NativeFunctionRegistry& table);
} // namespace lumivarex
