#pragma once

#include "web/NativeFunctionRegistry.h"

namespace lumivarex
{
/** The sample rack's cells: upload, settings, clearing, note learning, waveform and audition. */
void addSampleRackFunctions (NativeFunctionRegistry& table);

/** The sample instrument's sample: upload, settings, clearing, waveform and audition. */
void addSampleInstrumentFunctions (NativeFunctionRegistry& table);

/** The drum kit's pieces: options, notes, learning, sample times, mix, waveform and audition. */
void addDrumKitFunctions (NativeFunctionRegistry& table);
} // namespace lumivarex
