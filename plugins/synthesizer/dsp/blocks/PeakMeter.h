#pragma once

#include <cmath>

namespace lumivarex
{
/** A peak meter that falls by `fall` each sample, after n samples of silence, in one step. Below
    1e-7 (-140 dB, under the -120 dB floor every display shows) it reads 0, which falling sample by
    sample reaches only through the denormal range, half a minute later. */
inline float fallenPeak (float peak, float fall, int n) noexcept
{
    if (peak == 0.0f)
        return peak;
    const float fallen = peak * std::pow (fall, static_cast<float> (n));
    return fallen > 1.0e-7f ? fallen : 0.0f;
}
} // namespace lumivarex
