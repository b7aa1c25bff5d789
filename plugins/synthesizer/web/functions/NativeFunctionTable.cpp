#include "web/functions/NativeFunctionTable.h"

namespace lumivarex
{
// Each family of functions adds its names here, in the order the page's families are listed.
void addNativeFunctions (NativeFunctionRegistry&)
{
}

void addTestModeNativeFunctions (NativeFunctionRegistry&)
{
}
} // namespace lumivarex
