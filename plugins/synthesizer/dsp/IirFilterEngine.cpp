#include "dsp/IirFilterEngine.h"

#include <algorithm>
#include <cmath>

namespace lumivarex
{
BiquadDesign IirFilterEngine::design (int m, float frequency, float q, float gainDb, double sr) noexcept
{
    const double f = frequency < 20.0f ? 20.0 : std::min ({ static_cast<double> (frequency), 0.49 * sr, 20000.0 });
    const double Q = std::clamp (static_cast<double> (q), 0.5, 36.0);
    const double factor = std::pow (10.0, std::clamp (static_cast<double> (gainDb), -12.0, 12.0) / 20.0);
    switch (m)
    {
        case bandPass: return BiquadDesign::bandPass (sr, f, Q);
        case highPass: return BiquadDesign::highPass (sr, f, Q);
        case notch: return BiquadDesign::notch (sr, f, Q);
        case lowShelf: return BiquadDesign::lowShelf (sr, f, Q, factor);
        case peak: return BiquadDesign::peak (sr, f, Q, factor);
        case highShelf: return BiquadDesign::highShelf (sr, f, Q, factor);
        default: return BiquadDesign::lowPass (sr, f, Q);
    }
}

void IirFilterEngine::prepare (double sr) noexcept
{
    sampleRate = sr > 0.0 ? sr : 48000.0;
    step = 1.0 / std::max (0.005 * sampleRate, 1.0);
    reset();
    makeDesign();
    previous = current;
    progress = 1.0;
}

void IirFilterEngine::makeDesign() noexcept
{
    if (sampleRate <= 0.0)
        return;
    current = design (mode, frequency, q, gainDb, sampleRate);
}

void IirFilterEngine::updateBlock() noexcept
{
    // NaN-safe equality: a NaN never matches, so the first block after prepare designs again.
    if (mode == lastMode && frequency == lastFrequency && q == lastQ && gainDb == lastGain && sections == lastSections)
        return;
    previous = current;
    const bool firstDesign = lastSections == -1;
    makeDesign();
    lastMode = mode;
    lastFrequency = frequency;
    lastQ = q;
    lastGain = gainDb;
    lastSections = sections;
    progress = firstDesign ? 1.0 : 0.0;
}

void IirFilterEngine::processSample (float inL, float inR, float& outL, float& outR) noexcept
{
    if (sampleRate <= 0.0)
    {
        outL = inL;
        outR = inR;
        return;
    }

    BiquadDesign c = current;
    if (progress < 1.0)
    {
        const double p = progress;
        c.b0 = previous.b0 + (current.b0 - previous.b0) * p;
        c.b1 = previous.b1 + (current.b1 - previous.b1) * p;
        c.b2 = previous.b2 + (current.b2 - previous.b2) * p;
        c.a1 = previous.a1 + (current.a1 - previous.a1) * p;
        c.a2 = previous.a2 + (current.a2 - previous.a2) * p;
    }

    const int n = std::clamp (sections, 1, maxSections);
    double x[2] = { inL, inR };
    for (int s = 0; s < n; ++s)
        for (int ch = 0; ch < 2; ++ch)
        {
            double* st = state[ch][s];
            const double y = c.b0 * x[ch] + st[0];
            st[0] = flushTiny (c.b1 * x[ch] + st[1] - c.a1 * y);
            st[1] = flushTiny (c.b2 * x[ch] - c.a2 * y);
            x[ch] = y;
        }

    if (! std::isfinite (x[0]) || ! std::isfinite (x[1]))
    {
        reset();
        x[0] = x[1] = 0.0;
    }
    outL = static_cast<float> (x[0]);
    outR = static_cast<float> (x[1]);
    progress = std::min (progress + step, 1.0);
}

void IirFilterEngine::reset() noexcept
{
    for (auto& ch : state)
        for (auto& s : ch)
            s[0] = s[1] = 0.0;
    lastMode = 7;
    lastFrequency = lastQ = lastGain = std::numeric_limits<float>::quiet_NaN();
    lastSections = -1;
    progress = 1.0;
}
} // namespace lumivarex
