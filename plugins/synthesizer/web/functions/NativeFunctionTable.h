#pragma once

#include "web/NativeFunctionRegistry.h"

namespace lumivarex
{
/** Every native function the page can always call, each family adding its own names. */
void addNativeFunctions (NativeFunctionRegistry& table);

/** The "testHarness/" functions, added only in test mode. */
void addTestModeNativeFunctions (NativeFunctionRegistry& table);
} // namespace lumivarex
