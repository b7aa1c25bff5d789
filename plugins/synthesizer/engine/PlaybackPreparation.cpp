/*
 * Goes through the node places of one oscillator's chain, skips those without a processor and
 * hands the others their ring's address.
 */
#include "engine/PlaybackPreparation.h"

namespace lumivarex
{
// audio thread
void assignNodeMeterRings (SynthVoice& voice, int osc, DisplayBlock& display) noexcept
{
    if (osc < 0 || osc >= numOscillators)
        return;

    for (int n = 0; n < maxChainNodes; ++n)
        if (auto* p = voice.getProcessor (osc, n))
            p->setMeterRing (&display.nodeMeterRings[(size_t) osc][(size_t) n]);
}
} // namespace lumivarex
