#pragma once

#include "dsp/blocks/RestHash.h"

#include <algorithm>
#include <cmath>

namespace lumivarex
{
/** Hands a filter's sound over from its design before a change to the design after it: the owner
    runs both side by side while the crossfade runs and blends their outputs, the new one first
    unheard while its start settles (when asked for), then heard more and more, linearly, until it
    alone is heard. No allocation; audio thread after prepare. */
class DesignCrossfade
{
public:
    /** The lengths at this rate: the fade, and the unheard start before it. */
    void prepare (double sampleRate, double fadeSeconds, double settleSeconds = 0.0) noexcept
    {
        step = 1.0 / std::max (fadeSeconds * sampleRate, 1.0);
        settleLength = std::max (0, static_cast<int> (std::lround (settleSeconds * sampleRate)));
        finish();
    }

    void start() noexcept { start (settleLength); }

    /** A start whose new design settles unheard for this many samples instead. */
    void start (int settleSamples) noexcept
    {
        progress = 0.0;
        settleLeft = std::max (settleSamples, 0);
    }

    /** Only the new design is heard from now on. */
    void finish() noexcept
    {
        progress = 1.0;
        settleLeft = 0;
    }

    bool isRunning() const noexcept { return progress < 1.0; }

    /** This sample's sound from the two designs' outputs. */
    double blend (double before, double after) const noexcept { return before + (after - before) * progress; }

    /** On to the next sample. */
    void advance() noexcept
    {
        if (settleLeft > 0)
            --settleLeft;
        else
            progress = std::min (progress + step, 1.0);
    }

    void addRestState (RestHash& h) const noexcept { h.addAll (progress, step, settleLength, settleLeft); }

private:
    double progress = 1.0, step = 1.0;
    int settleLength = 0, settleLeft = 0;
};
} // namespace lumivarex
