/*
 * Looks up note lengths in beats, converts them to samples at a checked tempo, and reads rings
 * between samples with a cubic.
 */
#include "dsp/creative/CreativeEngineFrame.h"

#include <algorithm>

namespace lumivarex
{
namespace
{
// Not in ascending order: entry 3 is 3/16 and entry 4 is 1/6. CharacterDelay indexes it with its
// time division setting.
constexpr double divisionBeats[TempoDivisionTable::numDivisions] = {
    1.0 / 16.0, 1.0 / 12.0, 1.0 / 8.0, 3.0 / 16.0, 1.0 / 6.0, 1.0 / 4.0, 3.0 / 8.0, 1.0 / 3.0, 1.0 / 2.0,
    3.0 / 4.0,  2.0 / 3.0,  1.0,       3.0 / 2.0,  4.0 / 3.0, 2.0,       3.0,       4.0,
};
} // namespace

double TempoDivisionTable::beats (int division) noexcept
{
    return divisionBeats[std::clamp (division, 0, numDivisions - 1)];
}

double TempoDivisionTable::samples (int division, double tempo, double sampleRate) noexcept
{
    // One beat at 120 bpm and 48 kHz is 60 / 120 * 48000 = 24000 samples.
    return beats (division) * 60.0 / creative::validTempo (tempo) * sampleRate;
}

float creative::readCubic (const float* ring, int size, double position) noexcept   // audio thread
{
    double whole = std::floor (position);
    // Taken before wrapping, so the wrap only moves whole samples.
    const auto f = static_cast<float> (position - whole);
    whole = creative::wrapInto (whole, static_cast<double> (size));
    int i = static_cast<int> (whole);
    if (i >= size)
        i -= size;
    const int before = i == 0 ? size - 1 : i - 1;
    const int next = i + 1 < size ? i + 1 : i + 1 - size;
    const int after = next + 1 < size ? next + 1 : next + 1 - size;
    const float xm1 = ring[before], x0 = ring[i], x1 = ring[next], x2 = ring[after];
    // Passes through the samples: f = 0 gives x0, and f near 1 approaches x1.
    return ((xm1 - 2.5f * x0 + 2.0f * x1 - 0.5f * x2 + (1.5f * (x0 - x1) + 0.5f * (x2 - xm1)) * f) * f + 0.5f * (x1 - xm1)) * f
           + x0;
}
} // namespace lumivarex
