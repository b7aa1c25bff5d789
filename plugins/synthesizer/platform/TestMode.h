#pragma once

namespace lumivarex
{
/** Whether "LUMIVAREX_TEST_MODE" switches test mode on: its value fits an 8-character buffer
    (at most 7 characters and the terminator) and begins with '1'. Read at every call. */
bool isTestModeEnabled();
} // namespace lumivarex
