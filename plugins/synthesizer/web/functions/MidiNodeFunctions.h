#pragma once

#include "web/NativeFunctionRegistry.h"

namespace lumivarex
{
/** "midiNodeCreate", "midiNodeDelete" and the "midiNodeSet..." setters: every change is followed
    by the full refresh with "state/graph", a deletion by the graph refresh. */
void addMidiNodeFunctions (NativeFunctionRegistry& table);

/** "midiInputDevicesList" and "midiInputDevicesRefresh": the names of the system's MIDI inputs,
    which are never opened. */
void addMidiInputDeviceFunctions (NativeFunctionRegistry& table);
} // namespace lumivarex
