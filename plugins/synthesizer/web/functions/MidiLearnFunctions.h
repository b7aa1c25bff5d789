#pragma once

// MIDI learn of the page's controls, and the page's keyboard: notes it plays and the host notes it
// holds back.

#include "web/NativeFunctionRegistry.h"

namespace lumivarex
{
void addMidiLearnFunctions (NativeFunctionRegistry& table);   // "midiLearn…"
void addKeyboardFunctions (NativeFunctionRegistry& table);    // notes and host-note switches
} // namespace lumivarex
