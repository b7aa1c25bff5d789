/*
 * Keeps the last 8 input pairs in a ring, estimates the peak between them at eight phases and
 * turns the current pair down when the larger channel's estimate passes the ceiling. The ceiling
 * comes from the owner and outlives a reset.
 */
#include "dsp/TruePeakLimiter.h"

#include <algorithm>
#include <cmath>
#include <iterator>

namespace lumivarex
{
// Phase 0 picks the sample three places back unchanged, phase 4 lies midway between two samples,
// and phases 5 to 7 are phases 3 to 1 reversed.
const float TruePeakLimiter::table[numPhases][numTaps] = {
    { 0.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f },
    { -0.00203125f, 0.010625f, -0.04125f, 0.96f, 0.08625f, -0.01625f, 0.00409375f, -0.0003125f },
    { -0.0040625f, 0.0165f, -0.0825f, 0.85f, 0.305f, -0.0475f, 0.010625f, -0.001015625f },
    { -0.0040625f, 0.02375f, -0.1075f, 0.65f, 0.385f, -0.06125f, 0.015f, -0.001328125f },
    { 0.0f, 0.0125f, -0.13f, 0.5f, 0.5f, -0.13f, 0.0125f, 0.0f },
    { -0.001328125f, 0.015f, -0.06125f, 0.385f, 0.65f, -0.1075f, 0.02375f, -0.0040625f },
    { -0.001015625f, 0.010625f, -0.0475f, 0.305f, 0.85f, -0.0825f, 0.0165f, -0.0040625f },
    { -0.0003125f, 0.00409375f, -0.01625f, 0.08625f, 0.96f, -0.04125f, 0.010625f, -0.00203125f },
};

void TruePeakLimiter::prepare (double sr) noexcept
{
    sampleRate = sr;
    reset();
}

void TruePeakLimiter::reset() noexcept
{
    for (auto& h : history)
        std::fill (std::begin (h), std::end (h), 0.0f);
    position = 0;
    lastEstimate = 0.0f;
}

void TruePeakLimiter::process (float& left, float& right) noexcept
{
    history[0][position] = left;
    history[1][position] = right;

    float estimate = 0.0f;
    for (int ch = 0; ch < 2; ++ch)
    {
        // Samples newest first, so tap k meets history[(position - k) mod 8].
        float ordered[numTaps];
        // The mask wraps negative indices as well (-1 becomes 7), which needs numTaps to be a
        // power of two.
        for (int k = 0; k < numTaps; ++k)
            ordered[k] = history[ch][(position - k) & (numTaps - 1)];
        for (int phase = 0; phase < numPhases; ++phase)
        {
            float sum = 0.0f;
            for (int k = 0; k < numTaps; ++k)
                sum += table[phase][k] * ordered[k];
            estimate = std::max (estimate, std::fabs (sum));
        }
    }
    lastEstimate = estimate;

    if (estimate > ceiling)
    {
        // An estimate of 1.25 against a ceiling of 1 gives 0.8 for both channels, keeping their
        // balance. The history holds the unscaled input, so the gain does not feed back into the
        // estimate.
        const float scale = ceiling / estimate;
        left *= scale;
        right *= scale;
    }
    position = (position + 1) & (numTaps - 1);
}
} // namespace lumivarex
