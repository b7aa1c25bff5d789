#pragma once

#include "engine/SynthVoice.h"
#include "graph/DisplayBlock.h"

namespace lumivarex
{
/** Points each existing processor of the voice's chain `osc` at ring n of that oscillator's
    64 meter rings (n = the node's index); out-of-range oscillators are ignored. */
void assignNodeMeterRings (SynthVoice& voice, int osc, DisplayBlock& display) noexcept;   // audio thread
} // namespace lumivarex
