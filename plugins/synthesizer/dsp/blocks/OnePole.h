#pragma once

#include <cmath>

namespace lumivarex
{
/** Step of a one-pole follower with time constant `ms` at `sampleRate`:
    1 - exp(-1 / (ms * 0.001 * sampleRate)), computed in double precision. */
inline double onePoleCoefficient (double ms, double sampleRate) noexcept
{
    return 1.0 - std::exp (-1.0 / (ms * 0.001 * sampleRate));
}

/** Zero for values too small to matter, so feedback paths and decaying followers never
    become subnormal. */
inline float flushTiny (float x) noexcept
{
    return (x > -1.0e-20f && x < 1.0e-20f) ? 0.0f : x;
}

inline double flushTiny (double x) noexcept
{
    return (x > -1.0e-20 && x < 1.0e-20) ? 0.0 : x;
}

/** Zero for values that are not finite or too small to matter: a filter state that went bad
    recovers by itself instead of poisoning every later sample. */
inline float sanitizeState (float x) noexcept
{
    return std::isfinite (x) ? flushTiny (x) : 0.0f;
}

/** A decaying peak after n samples below it: level × decay^n, and 0 once below 1e-30, as the
    sample by sample decay of every tail measure settles. */
inline double decayedPeak (double level, double decayPerSample, int n) noexcept
{
    if (level == 0.0)
        return level;   // a level at rest stays there without a power
    level *= std::pow (decayPerSample, n);
    return level < 1.0e-30 ? 0.0 : level;
}

/** Decaying peak of a stereo output: the larger of |left| and |right| when above the level,
    otherwise the level times a decay factor just below 1. Used to tell whether a tail is audible. */
struct TailLevel
{
    static constexpr double decayPerSample = 0.9999;
    double level = 0.0;

    void update (float left, float right) noexcept   // audio thread
    {
        const double m = std::fmax (std::fabs (static_cast<double> (left)), std::fabs (static_cast<double> (right)));
        level = m > level ? m : level * decayPerSample;
        if (level < 1.0e-30)
            level = 0.0;
    }

    bool isAbove (double threshold) const noexcept { return level > threshold; }
    /** n samples of silence. */
    void skip (int n) noexcept { level = decayedPeak (level, decayPerSample, n); }
    void reset() noexcept { level = 0.0; }
};
} // namespace lumivarex
