#pragma once

#include "dsp/blocks/RestHash.h"

#include <cmath>

namespace lumivarex
{
/** A value that moves linearly to each new target across one block. The first value after a
    clear is taken at once. The ramp stops after the block's samples, so a caller that runs more
    samples than announced holds the target instead of overshooting it. */
struct BlockRamp
{
    float current = 0.0f, target = 0.0f, step = 0.0f;
    bool ramping = false;
    bool set = false;
    int remaining = 0;

    void clear() noexcept { *this = BlockRamp {}; }
    void addRestState (RestHash& h) const noexcept { h.addAll (current, target, step, ramping, set, remaining); }

    void update (float x, int n) noexcept   // audio thread
    {
        if (! set)
        {
            current = target = x;
            step = 0.0f;
            set = true;
            ramping = false;
        }
        else if (std::fabs (x - target) > 1.0e-15f && n > 0)
        {
            target = x;
            step = (x - current) / static_cast<float> (n);
            ramping = true;
            remaining = n;
        }
        else
        {
            ramping = false;
        }
    }

    float next() noexcept   // audio thread
    {
        if (! ramping)
            return target;
        current += step;
        if (--remaining <= 0)
            ramping = false;
        return current;
    }
    /** n calls of next() whose values nobody reads. */
    void skip (int n) noexcept   // audio thread
    {
        for (int i = 0; i < n && ramping; ++i)
            next();
    }
};

/** Like BlockRamp, with a 1e-5 dead band: smaller moves of the target jump instead of ramping. */
struct RampedValue
{
    float current = 0.0f, target = 0.0f, step = 0.0f;
    bool ramping = false;
    bool set = false;
    int remaining = 0;

    void clear() noexcept { *this = RampedValue {}; }
    void addRestState (RestHash& h) const noexcept { h.addAll (current, target, step, ramping, set, remaining); }

    void update (float x, int n) noexcept   // audio thread
    {
        if (! set)
        {
            current = x;
            step = 0.0f;
            set = true;
            ramping = false;
        }
        else if (std::fabs (x - target) > 1.0e-5f && n > 0)
        {
            ramping = true;
            step = (x - current) / static_cast<float> (n);
            remaining = n;
        }
        else
        {
            ramping = false;
        }
        target = x;
    }

    float next() noexcept   // audio thread
    {
        if (! ramping)
            return target;
        current += step;
        if (--remaining <= 0)
        {
            ramping = false;
            current = target;
        }
        return current;
    }
};
} // namespace lumivarex
