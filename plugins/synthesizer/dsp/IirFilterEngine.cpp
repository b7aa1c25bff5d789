#include "dsp/IirFilterEngine.h"

#include "dsp/blocks/RestHash.h"

#include <algorithm>
#include <cmath>

namespace lumivarex
{
namespace
{
constexpr double minQ = 0.5, maxQ = 36.0;
// The longest a new kind of design (another mode or section count) settles unheard.
constexpr double maxSettleSeconds = 0.15;

bool isShelf (int mode) noexcept { return mode == IirFilterEngine::lowShelf || mode == IirFilterEngine::highShelf; }
bool takesGain (int mode) noexcept { return isShelf (mode) || mode == IirFilterEngine::peak; }

// Samples in which the design's slowest pole falls by e.
double slowestPoleSamples (const BiquadDesign& c) noexcept
{
    const double discriminant = c.a1 * c.a1 - 4.0 * c.a2;
    const double radius = discriminant < 0.0 ? std::sqrt (c.a2)
                                             : 0.5 * (std::abs (c.a1) + std::sqrt (discriminant));
    return radius <= 0.0 ? 0.0 : radius >= 1.0 ? std::numeric_limits<double>::infinity() : -1.0 / std::log (radius);
}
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
    const auto largestQBelow = [m] (double highest, double gainFactor, double peakLimit)
    {
        // Peaks grow with Q.
        double low = minQ, high = highest;
        for (int i = 0; i < 60; ++i)
        {
            const double middle = 0.5 * (low + high);
            (peakGain (m, middle, gainFactor) > peakLimit ? high : low) = middle;
        }
        return low;
    };
    if (isShelf (m))
    {
        const double limit = std::max (factor, 1.0) * std::pow (10.0, shelfOvershootDb / 20.0);
        if (peakGain (m, Q, factor) > limit)
            Q = largestQBelow (Q, factor, limit);
    }
    if (n > 1)
    {
        // Identical sections multiply their peaks: each gets the n-th root of the gain and of the
        // peak one section would have, through the largest Q that stays at or below that peak
        // (peaks grow with Q).
        const double target = std::pow (peakGain (m, Q, factor), 1.0 / n);
        if (takesGain (m))
            factor = std::pow (10.0, dB / 20.0 / n);
        if (peakGain (m, Q, factor) > target)
            Q = largestQBelow (Q, factor, target);
    }
    switch (m)
    {
        case bandPass: return BiquadDesign::bandPass (sr, f, Q);
        case notch: return BiquadDesign::notch (sr, f, Q);
        case lowShelf: return BiquadDesign::lowShelf (sr, f, Q, factor);
        case peak: return BiquadDesign::peak (sr, f, Q, factor);
        case highShelf: return BiquadDesign::highShelf (sr, f, Q, factor);
        default: break;
    }
    BiquadDesign d = m == highPass ? BiquadDesign::highPass (sr, f, Q) : BiquadDesign::lowPass (sr, f, Q);
    // The cascade peaks no higher than one section at the set Q: above the limit, each section
    // gives up its share of the difference.
    const double resonance = peakGain (m, std::clamp (static_cast<double> (q), minQ, maxQ), 1.0);
    const double limit = std::pow (10.0, maxResonanceDb / 20.0);
    if (resonance > limit)
    {
        const double scale = std::pow (limit / resonance, 1.0 / n);
        d.b0 *= scale;
        d.b1 *= scale;
        d.b2 *= scale;
    }
    return d;
}

void IirFilterEngine::Svf::derive() noexcept
{
    a1 = 1.0 / (1.0 + g * (g + k));
    a2 = g * a1;
    a3 = g * a2;
}

IirFilterEngine::Svf IirFilterEngine::Svf::of (const BiquadDesign& d) noexcept
{
    // The filter's denominator D + (2g² - 2) z^-1 + (1 - gk + g²) z^-2, D = 1 + gk + g², read at
    // z = 1 and z = -1 gives g and D; its numerator m0 (denominator) + m1 g (1 - z^-2)
    // + m2 g² (1 + z^-1)², read there and at z = 0, gives the mix.
    const double atOne = 1.0 + d.a1 + d.a2, atMinusOne = 1.0 - d.a1 + d.a2;
    Svf v;
    if (! (atOne > 0.0 && atMinusOne > 0.0))
    {
        v.derive();   // no stable design: passes the input (m0 = 1)
        return v;
    }
    v.g = std::sqrt (atOne / atMinusOne);
    const double D = 4.0 / atMinusOne;
    v.k = 2.0 * (1.0 - d.a2) / (atMinusOne * v.g);
    v.m0 = (d.b0 - d.b1 + d.b2) / atMinusOne;
    v.m2 = (d.b0 + d.b1 + d.b2) / atOne - v.m0;
    v.m1 = (d.b0 * D - v.m0 * D - v.m2 * v.g * v.g) / v.g;
    v.derive();
    return v;
}

void IirFilterEngine::prepare (double sr) noexcept
{
    sampleRate = sr > 0.0 ? sr : 48000.0;
    glideLength = std::max (1, static_cast<int> (std::lround (0.005 * sampleRate)));
    crossfade.prepare (sampleRate, 0.005);
    reset();
    makeDesign();
    running = from = target = Svf::of (current);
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
    const bool firstDesign = lastSections == -1;
    const int count = std::clamp (sections, 1, maxSections);
    const bool sameKind = mode == lastMode && count == currentSections;
    if (! firstDesign && ! sameKind && crossfade.isRunning())
        return;   // taken up by the first block after the fade
    makeDesign();
    target = Svf::of (current);
    lastMode = mode;
    lastFrequency = frequency;
    lastQ = q;
    lastGain = gainDb;
    lastSections = sections;
    if (firstDesign)
    {
        running = from = target;
        glideLeft = 0;
        currentSections = previousSections = count;
        crossfade.finish();
        return;
    }
    if (sameKind)
    {
        // The integrators' contents mean the same under the new design: they carry on.
        from = running;
        glideLeft = glideLength;
        return;
    }
    // Another mode reads other outputs of the integrators, and another section count shares the
    // gain and Q out anew: what the sections hold belongs to the old design. The cascade as it
    // stands runs on beside a new one started from silence, whose answer to the signal dies away
    // unheard before the sound fades over to it (identical sections in series draw it out).
    previous = running;
    previousSections = currentSections;
    std::copy (&state[0][0][0], &state[0][0][0] + 2 * maxSections * 2, &previousState[0][0][0]);
    for (auto& ch : state)
        for (auto& v : ch)
            v[0] = v[1] = 0.0;
    running = from = target;
    glideLeft = 0;
    currentSections = count;
    const double settle = (1.0 + 2.0 * count) * slowestPoleSamples (current);
    crossfade.start (static_cast<int> (std::min (settle, maxSettleSeconds * sampleRate)));
}

void IirFilterEngine::glideStep() noexcept
{
    --glideLeft;
    if (glideLeft <= 0)
    {
        running = target;
        return;
    }
    const double t = 1.0 - static_cast<double> (glideLeft) / glideLength;
    running.g = from.g + (target.g - from.g) * t;
    running.k = from.k + (target.k - from.k) * t;
    running.m0 = from.m0 + (target.m0 - from.m0) * t;
    running.m1 = from.m1 + (target.m1 - from.m1) * t;
    running.m2 = from.m2 + (target.m2 - from.m2) * t;
    running.derive();
}

void IirFilterEngine::processSample (float inL, float inR, float& outL, float& outR) noexcept
{
    if (sampleRate <= 0.0)
    {
        outL = inL;
        outR = inR;
        return;
    }
    if (glideLeft > 0)
        glideStep();

    const auto run = [] (const Svf& c, double (*st)[maxSections][2], int count, double* x) noexcept
    {
        for (int s = 0; s < count; ++s)
            for (int ch = 0; ch < 2; ++ch)
            {
                double* v = st[ch][s];
                const double v3 = x[ch] - v[1];
                const double band = c.a1 * v[0] + c.a2 * v3;
                const double low = v[1] + c.a2 * v[0] + c.a3 * v3;
                v[0] = flushTiny (2.0 * band - v[0]);
                v[1] = flushTiny (2.0 * low - v[1]);
                x[ch] = c.m0 * x[ch] + c.m1 * band + c.m2 * low;
            }
    };

    double x[2] = { inL, inR };
    if (crossfade.isRunning())
    {
        double old[2] = { inL, inR };
        run (previous, previousState, previousSections, old);
        run (running, state, currentSections, x);
        x[0] = crossfade.blend (old[0], x[0]);
        x[1] = crossfade.blend (old[1], x[1]);
        crossfade.advance();
    }
    else
    {
        run (running, state, currentSections, x);
    }

    if (! std::isfinite (x[0]) || ! std::isfinite (x[1]))
    {
        reset();
        x[0] = x[1] = 0.0;
    }
    outL = static_cast<float> (x[0]);
    outR = static_cast<float> (x[1]);
}

void IirFilterEngine::reset() noexcept
{
    for (auto* states : { &state, &previousState })
        for (auto& ch : *states)
            for (auto& s : ch)
                s[0] = s[1] = 0.0;
    lastMode = 7;
    lastFrequency = lastQ = lastGain = std::numeric_limits<float>::quiet_NaN();
    lastSections = -1;
    crossfade.finish();
    glideLeft = 0;
}

// Everything it holds: no line, and nothing that moves on its own.
uint64_t IirFilterEngine::restSignature() const noexcept
{
    RestHash h;
    h.addAll (mode, frequency, q, gainDb, sections, sampleRate, current, running, from, target, previous);
    h.addAll (glideLength, glideLeft, crossfade, currentSections, previousSections, state, previousState);
    h.addAll (lastMode, lastFrequency, lastQ, lastGain, lastSections);
    return h.value();
}

bool IirFilterEngine::linesSilent() const noexcept { return true; }

void IirFilterEngine::skipSilentSamples (int) noexcept {}
} // namespace lumivarex
