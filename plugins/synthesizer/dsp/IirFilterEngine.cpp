#include "dsp/IirFilterEngine.h"

#include <algorithm>
#include <cmath>

namespace lumivarex
{
namespace
{
constexpr double minQ = 0.5, maxQ = 36.0;

bool isShelf (int mode) noexcept { return mode == IirFilterEngine::lowShelf || mode == IirFilterEngine::highShelf; }
bool takesGain (int mode) noexcept { return isShelf (mode) || mode == IirFilterEngine::peak; }
} // namespace

double IirFilterEngine::peakGain (int m, double q, double gainFactor) noexcept
{
    if (isShelf (m))
    {
        // |H|² of the shelf A (s² + (√A/Q) s + A) / (A s² + (√A/Q) s + 1) at s = jw, with x = w²:
        // A² (x² + k x + A²) / (A² x² + k x + 1), k = A/Q² - 2A (the high shelf mirrors it in
        // frequency). Its extremes lie at the ends (A² and 1) and where k x² + 2 (1 + A²) x + k = 0.
        const double A = std::sqrt (gainFactor), A2 = A * A;
        const double k = A / (q * q) - 2.0 * A;
        const auto squared = [&] (double x) { return A2 * (x * x + k * x + A2) / (A2 * x * x + k * x + 1.0); };
        double best = std::max (A2 * A2, 1.0);
        const double b = 1.0 + A2;
        if (k < 0.0 && b * b - k * k >= 0.0)
            for (double root : { (-b + std::sqrt (b * b - k * k)) / k, (-b - std::sqrt (b * b - k * k)) / k })
                if (root > 0.0)
                    best = std::max (best, squared (root));
        return std::sqrt (best);
    }
    if (m == peak)
        return std::max (gainFactor, 1.0);
    if (m == bandPass || m == notch)
        return 1.0;
    // Low- and high-pass: Q / sqrt (1 - 1 / (4 Q²)) above Q = 1/√2, otherwise no peak.
    const double r = 1.0 - 1.0 / (4.0 * q * q);
    return r > 0.5 ? q / std::sqrt (r) : 1.0;
}

BiquadDesign IirFilterEngine::design (int m, float frequency, float q, float gainDb, int sections, double sr) noexcept
{
    const double f = frequency < 20.0f ? 20.0 : std::min ({ static_cast<double> (frequency), 0.49 * sr, 20000.0 });
    double Q = std::clamp (static_cast<double> (q), minQ, maxQ);
    const double dB = std::clamp (static_cast<double> (gainDb), -12.0, 12.0);
    const int n = std::clamp (sections, 1, maxSections);
    double factor = std::pow (10.0, dB / 20.0);
    if (n > 1)
    {
        // Identical sections multiply their peaks: each gets the n-th root of the gain and of the
        // peak one section would have, through the largest Q that stays at or below that peak
        // (peaks grow with Q).
        const double target = std::pow (peakGain (m, Q, factor), 1.0 / n);
        if (takesGain (m))
            factor = std::pow (10.0, dB / 20.0 / n);
        if (peakGain (m, Q, factor) > target)
        {
            double low = minQ, high = Q;
            for (int i = 0; i < 60; ++i)
            {
                const double middle = 0.5 * (low + high);
                (peakGain (m, middle, factor) > target ? high : low) = middle;
            }
            Q = low;
        }
    }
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
    current = design (mode, frequency, q, gainDb, sections, sampleRate);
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
