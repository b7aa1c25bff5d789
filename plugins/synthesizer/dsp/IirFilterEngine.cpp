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
    crossfade.prepare (sampleRate, 0.005);
    reset();
    makeDesign();
    previous = current;
    crossfade.finish();
}

void IirFilterEngine::makeDesign() noexcept
{
    if (sampleRate <= 0.0)
        return;
    current = design (mode, frequency, q, gainDb, sections, sampleRate);
    currentSections = std::clamp (sections, 1, maxSections);
}

void IirFilterEngine::updateBlock() noexcept
{
    // NaN-safe equality: a NaN never matches, so the first block after prepare designs again.
    if (mode == lastMode && frequency == lastFrequency && q == lastQ && gainDb == lastGain && sections == lastSections)
        return;
    const bool firstDesign = lastSections == -1;
    if (! firstDesign && crossfade.isRunning())
        return;   // taken up by the first block after the crossfade
    const bool sameKind = mode == lastMode && std::clamp (sections, 1, maxSections) == currentSections;
    previous = current;
    previousSections = currentSections;
    std::copy (&state[0][0][0], &state[0][0][0] + 2 * maxSections * 2, &previousState[0][0][0]);
    makeDesign();
    lastMode = mode;
    lastFrequency = frequency;
    lastQ = q;
    lastGain = gainDb;
    lastSections = sections;
    if (firstDesign)
        crossfade.finish();
    else if (sameKind)
        crossfade.start();
    else
    {
        // Sections started afresh answer the signal with a transient of their own poles, which
        // identical sections in series draw out: it dies away unheard before the crossfade.
        const double settle = (1.0 + 2.0 * currentSections) * slowestPoleSamples (current);
        crossfade.start (static_cast<int> (std::min (settle, maxSettleSeconds * sampleRate)));
    }
    recording = firstDesign ? 0 : (sameKind ? 2 : -2);
}

void IirFilterEngine::recordCascade (const double* in) noexcept
{
    for (int ch = 0; ch < 2; ++ch)
    {
        double x = in[ch];
        for (int s = 0; s < previousSections; ++s)
        {
            double* v = previousState[ch][s];
            const double y = previous.b0 * x + v[0];
            v[0] = flushTiny (previous.b1 * x + v[1] - previous.a1 * y);
            v[1] = flushTiny (previous.b2 * x - previous.a2 * y);
            pastIn[ch][s][1] = pastIn[ch][s][0];
            pastIn[ch][s][0] = x;
            pastOut[ch][s][1] = pastOut[ch][s][0];
            pastOut[ch][s][0] = y;
            x = y;
        }
    }
}

void IirFilterEngine::takeOverRecordedPast() noexcept
{
    // Transposed direct form II states that continue x and y as the direct form would. Sections
    // of the same kind (same mode and count) go on from the old outputs; a new kind starts each
    // section from its input's past and a silent output, its later sections from silence.
    const bool keepOutputs = recording > 0;
    const double silence[2] {};
    const BiquadDesign& c = current;
    for (int ch = 0; ch < 2; ++ch)
        for (int s = 0; s < currentSections; ++s)
        {
            const double* x = keepOutputs ? pastIn[ch][s] : (s == 0 ? pastIn[ch][0] : silence);
            const double* y = keepOutputs ? pastOut[ch][s] : silence;
            state[ch][s][0] = flushTiny (c.b1 * x[0] + c.b2 * x[1] - c.a1 * y[0] - c.a2 * y[1]);
            state[ch][s][1] = flushTiny (c.b2 * x[0] - c.a2 * y[0]);
        }
}

void IirFilterEngine::runCascade (const BiquadDesign& c, int count, double (*st)[maxSections][2], double* x) noexcept
{
    for (int s = 0; s < count; ++s)
        for (int ch = 0; ch < 2; ++ch)
        {
            double* v = st[ch][s];
            const double y = c.b0 * x[ch] + v[0];
            v[0] = flushTiny (c.b1 * x[ch] + v[1] - c.a1 * y);
            v[1] = flushTiny (c.b2 * x[ch] - c.a2 * y);
            x[ch] = y;
        }
}

void IirFilterEngine::processSample (float inL, float inR, float& outL, float& outR) noexcept
{
    if (sampleRate <= 0.0)
    {
        outL = inL;
        outR = inR;
        return;
    }

    double x[2] = { inL, inR };
    if (recording != 0)
    {
        recordCascade (x);
        x[0] = pastOut[0][previousSections - 1][0];
        x[1] = pastOut[1][previousSections - 1][0];
        if (recording == 1 || recording == -1)
            takeOverRecordedPast();
        recording += recording > 0 ? -1 : 1;
    }
    else if (crossfade.isRunning())
    {
        double old[2] = { inL, inR };
        runCascade (previous, previousSections, previousState, old);
        runCascade (current, currentSections, state, x);
        x[0] = crossfade.blend (old[0], x[0]);
        x[1] = crossfade.blend (old[1], x[1]);
        crossfade.advance();
    }
    else
    {
        const BiquadDesign c = current;
        for (int s = 0; s < currentSections; ++s)
            for (int ch = 0; ch < 2; ++ch)
            {
                double* st = state[ch][s];
                const double y = c.b0 * x[ch] + st[0];
                st[0] = flushTiny (c.b1 * x[ch] + st[1] - c.a1 * y);
                st[1] = flushTiny (c.b2 * x[ch] - c.a2 * y);
                x[ch] = y;
            }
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
    recording = 0;
}

// Everything it holds: no line, and nothing that moves on its own.
uint64_t IirFilterEngine::restSignature() const noexcept
{
    RestHash h;
    h.addAll (mode, frequency, q, gainDb, sections, sampleRate, current, previous, crossfade, currentSections);
    h.addAll (previousSections, state, previousState, recording, pastIn, pastOut, lastMode, lastFrequency, lastQ);
    h.addAll (lastGain, lastSections);
    return h.value();
}

bool IirFilterEngine::linesSilent() const noexcept { return true; }

void IirFilterEngine::skipSilentSamples (int) noexcept {}
} // namespace lumivarex
