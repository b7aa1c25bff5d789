#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace lumivarex
{
/** A phase that moves by a fixed step per tick, held as a starting phase and a count of ticks:
    any number of ticks is one multiplication, so an engine at rest moves its sweep on in closed
    form to exactly where ticking one by one would have left it. A new step starts from where the
    phase stands; the count starts afresh every 2^24 ticks, where both ways start it afresh, so the
    products stay small. Wraps into [0, period). */
class SteppedPhase
{
public:
    /** Stands at `phase`, with no step taken yet. */
    void reset (double phase = 0.0) noexcept
    {
        origin = phase;
        count = 0;
    }

    /** `ticks` steps of `step` from where it stands; returns the phase then. */
    double advance (double step, int64_t ticks, double period) noexcept
    {
        skip (step, ticks, period);
        return at (period);
    }

    /** advance without the phase, for a caller that takes it at its next advance. */
    void skip (double step, int64_t ticks, double period) noexcept
    {
        if (step != currentStep)
        {
            origin = at (period);
            count = 0;
            currentStep = step;
        }
        while (ticks > 0)
        {
            const int64_t taken = std::min (ticks, span - count);
            count += taken;
            ticks -= taken;
            if (count == span)
            {
                origin = at (period);
                count = 0;
            }
        }
    }

private:
    static constexpr int64_t span = int64_t (1) << 24;

    double at (double period) const noexcept
    {
        const double p = origin + static_cast<double> (count) * currentStep;
        return p - period * std::floor (p / period);
    }

    double origin = 0.0;
    double currentStep = 0.0;
    int64_t count = 0;
};
} // namespace lumivarex
