#pragma once

#include "web/NativeFunctionRegistry.h"

namespace lumivarex
{
/** "presetList", "presetLoad", "presetNew", "presetSave", "presetSaveOverwrite", "presetDuplicate",
    "presetDelete" and "presetRename": the page's work on the presets of this plug-in's kind. */
void addPresetFunctions (NativeFunctionRegistry& table);

/** "bankCreate", "bankRename" and "bankDelete". */
void addBankFunctions (NativeFunctionRegistry& table);
} // namespace lumivarex
