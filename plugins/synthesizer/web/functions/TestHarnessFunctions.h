#pragma once

// The "testHarness/" functions with which an automated test drives the synthesiser through its
// page: a blank state, MIDI into the learn and mapping table, the live engine run for a number of
// blocks, the state snapshot and the offline render. Registered only in test mode.

#include "web/NativeFunctionRegistry.h"

namespace lumivarex
{
/** Puts the synthesiser into a blank state: parameters at their defaults, empty chains and
    master rack, one visible oscillator with all eight on, default oscillator modulations and
    shapes, an empty graph and group library, no suppressed notes, no MIDI mappings and no current
    preset. Sample banks, hosted plug-ins, the FX Split branches, the performance settings and the
    undo history stay. Message thread. */
void resetSynthState (SynthModel& model);

/** Adds the seven test functions, in their registration order. */
void addTestHarnessFunctions (NativeFunctionRegistry& table);
} // namespace lumivarex
