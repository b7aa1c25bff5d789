#include "dsp/VintageLimiterEngine.h"

#include "dsp/blocks/OnePole.h"
#include "dsp/blocks/PeakMeter.h"

#include <algorithm>
#include <cmath>
#include <iterator>

namespace lumivarex
{
namespace
{
constexpr double pi = 3.14159265358979323846;

struct ModeRow
{
    double lookaheadMs;
    float inputOffsetDb, kneeDb, hardness;
};
constexpr ModeRow modeRows[3] = { { 1.5, 0.351983f, -6.0f, 0.25f }, { 3.0, 0.351983f, -4.0f, 0.2f },
                                  { 5.0, 0.124835f, -3.0f, 0.1f } };

inline int msToSamples (double ms, double sr) noexcept { return static_cast<int> (std::max (ms * 0.001 * sr, 2.0)); }
inline float dbToGain (float db) noexcept { return std::exp (0.115129f * db); }

/** Sum of w[k] * x[k]; eight partial sums so the loop vectorises without reordering flags. */
inline float weightedSum (const float* w, const float* x, int n) noexcept
{
    float acc[8] {};
    int k = 0;
    for (; k + 8 <= n; k += 8)
        for (int j = 0; j < 8; ++j)
            acc[j] += w[k + j] * x[k + j];
    float s = ((acc[0] + acc[1]) + (acc[2] + acc[3])) + ((acc[4] + acc[5]) + (acc[6] + acc[7]));
    for (; k < n; ++k)
        s += w[k] * x[k];
    return s;
}
} // namespace

//======================================================================================

int LimiterGainSmoother::maxHoldSamples (double sr) noexcept { return msToSamples (2.0 + 50.0, sr); }
int LimiterGainSmoother::maxSmoothSamples (double sr) noexcept { return msToSamples (3.0 + 100.0, sr); }

void LimiterGainSmoother::allocate (double sr)
{
    const auto hold = static_cast<size_t> (maxHoldSamples (sr)) + 1;
    const auto smooth = static_cast<size_t> (maxSmoothSamples (sr)) + 1;
    if (holdValue.size() < hold)
    {
        std::vector<int64_t, LargeBlockAllocator<int64_t>> (hold).swap (holdNumber);
        zeroSamples (holdValue, hold);
    }
    if (history.size() < smooth)
    {
        zeroSamples (history, smooth);
        zeroSamples (weights, smooth);
        weightsValid = false;
    }
    clear();
}

bool LimiterGainSmoother::hasStorageFor (double sr) const noexcept
{
    return holdValue.size() > static_cast<size_t> (maxHoldSamples (sr))
           && history.size() > static_cast<size_t> (maxSmoothSamples (sr));
}

void LimiterGainSmoother::configure (float character, double sr) noexcept
{
    if (history.empty())
        return;
    const double a = std::clamp (static_cast<double> (character), 0.0, 100.0);
    holdLength = std::min (msToSamples (2.0 + a / 2.0, sr), static_cast<int> (holdValue.size()) - 1);
    int n2 = msToSamples (3.0 + a, sr);
    if (n2 < 3)
        n2 = 2;
    n2 = std::min (n2, static_cast<int> (history.size()));

    // The weights depend on the length only, so a character that moves recomputes them only
    // when the length changes.
    if (n2 != smoothLength || ! weightsValid)
    {
        smoothLength = n2;
        weightsValid = true;
        // Hann weights by rotating (cos, sin) one step per tap instead of a cos() call each: a
        // modulated character changes the length often.
        const double step = n2 > 1 ? 2.0 * pi / (n2 - 1) : 0.0;
        const double cs = std::cos (step), sn = std::sin (step);
        double c = 1.0, si = 0.0, sum = 0.0;
        float* w = weights.data();
        for (int i = 0; i < n2; ++i)
        {
            const double wi = (1.0 - c) * 0.5;
            w[i] = static_cast<float> (wi);
            sum += wi;
            const double nc = c * cs - si * sn;
            si = si * cs + c * sn;
            c = nc;
        }
        // The two points of a two-point Hann window are both 0: an even average keeps the
        // weights summing to 1 instead of dividing 0 by 0.
        const double norm = sum > 1.0e-12 ? 1.0 / sum : 0.0;
        for (int i = 0; i < n2; ++i)
            w[i] = norm > 0.0 ? static_cast<float> (w[i] * norm) : 1.0f / static_cast<float> (n2);
    }

    const double msA = 5.0 + 5.0 * a;
    coeffA = static_cast<float> (std::exp (-1.0 / std::max (0.7 * msA * 0.001 * sr, 1.0)));
    coeffB = static_cast<float> (std::exp (-1.0 / std::max (0.7 * std::max (msA / 4.0, 5.0) * 0.001 * sr, 1.0)));
}

void LimiterGainSmoother::clear() noexcept
{
    clearSamples (history);
    holdFront = holdSize = 0;
    historyWrite = 0;
    counter = 0;
    last1 = last2 = 0.0f;
    stageA = stageB = 1.0f;
}

float LimiterGainSmoother::step (float v) noexcept
{
    if (history.empty())
        return 1.0f;

    const float p1 = last1, p2 = last2;
    float est = std::max (std::fabs ((p1 + v) * 0.5f), std::fabs (v));
    est = std::max (est, std::fabs (0.75f * p1 + 0.25f * v + 0.0625f * (v - p2)));
    est = std::max (est, std::fabs (0.25f * p1 + 0.75f * v - 0.0625f * (v - p1)));
    last2 = p1;
    last1 = v;

    // Running maximum over the newest holdLength estimates (monotonic queue on a ring).
    const int cap = static_cast<int> (holdValue.size());
    const int64_t oldest = counter - holdLength + 1;
    while (holdSize > 0 && holdNumber[static_cast<size_t> (holdFront)] < oldest)
    {
        holdFront = holdFront + 1 == cap ? 0 : holdFront + 1;
        --holdSize;
    }
    while (holdSize > 0)
    {
        int back = holdFront + holdSize - 1;
        if (back >= cap)
            back -= cap;
        if (est < holdValue[static_cast<size_t> (back)])
            break;
        --holdSize;
    }
    {
        int back = holdFront + holdSize;
        if (back >= cap)
            back -= cap;
        holdNumber[static_cast<size_t> (back)] = counter;
        holdValue[static_cast<size_t> (back)] = est;
        ++holdSize;
    }
    const float h = holdValue[static_cast<size_t> (holdFront)];
    ++counter;

    // Hann-weighted sum of the newest smoothLength held values, oldest first.
    const int hcap = static_cast<int> (history.size());
    history[static_cast<size_t> (historyWrite)] = h;
    historyWrite = historyWrite + 1 == hcap ? 0 : historyWrite + 1;
    int start = historyWrite - smoothLength;
    if (start < 0)
        start += hcap;
    const int firstRun = std::min (smoothLength, hcap - start);
    const float* w = weights.data();
    const float* hist = history.data();
    const float s = weightedSum (w, hist + start, firstRun) + weightedSum (w + firstRun, hist, smoothLength - firstRun);

    const float m = std::max (h, s);
    const float r = targetRatio;
    const float t = std::clamp (r / std::max (r, m), 0.0f, 1.0f);

    stageA = stageA <= t ? t : (1.0f - coeffA) * t + coeffA * stageA;
    const float t2 = std::min (stageA, t);
    stageB = stageB <= t2 ? t2 : (1.0f - coeffB) * t2 + coeffB * stageB;
    if (! (stageA - stageA == 0.0f) || ! (stageB - stageB == 0.0f))
        stageA = stageB = 1.0f;
    return std::min (stageB, t2);
}

//======================================================================================

void VintageLimiterEngine::allocateFor (double sr)
{
    for (auto& s : smoothers)
        s.allocate (sr);
}

bool VintageLimiterEngine::hasStorageFor (double sr) const noexcept
{
    return smoothers[0].hasStorageFor (sr) && smoothers[1].hasStorageFor (sr);
}

void VintageLimiterEngine::prepare (double sr) noexcept
{
    sampleRate = sr;
    window.prepare (sr);
    truePeak.prepare (sr);
    for (auto& s : smoothers)
    {
        s.configure (10.0f, sr);
        s.clear();
    }
    dcR = static_cast<float> (1.0 - 2.0 * pi * 5.0 / sr);
    updateBlock();
    ceilingCoeff = static_cast<float> (onePoleCoefficient (5.0, sr));
    thresholdCoeff = static_cast<float> (onePoleCoefficient (15.0, sr));
    reset();
}

void VintageLimiterEngine::applySettings (const Settings& s) noexcept
{
    settings = s;
    if (! smoothedStarted)
    {
        smCeiling = s.ceilingDb;
        smThreshold = s.thresholdDb;
        smoothedStarted = true;
    }
}

namespace
{
int lookaheadFor (int mode, double sampleRate) noexcept
{
    int n = static_cast<int> (std::lround (modeRows[std::clamp (mode, 0, 2)].lookaheadMs * 0.001 * sampleRate));
    if (n < 3)
        n = 2;
    return std::min (n, SlidingPeakWindow::capacity);
}
} // namespace

int VintageLimiterEngine::latencyFor (int mode, double sr) noexcept
{
    return lookaheadFor (mode, sr) - 1;
}

void VintageLimiterEngine::updateBlock() noexcept
{
    lookahead = lookaheadFor (settings.mode, sampleRate);
    window.setWindow (lookahead);
    slewDb = 24.0f / static_cast<float> (std::max (16L, std::lround (0.8 * lookahead)));
}

void VintageLimiterEngine::reset() noexcept
{
    window.reset();
    truePeak.reset();
    for (auto& s : smoothers)
        s.clear();
    levelBeforeCeiling = 0.0f;
    smCeiling = settings.ceilingDb;
    smThreshold = settings.thresholdDb;
    smoothedStarted = false;
    for (int ch = 0; ch < 2; ++ch)
    {
        dcIn[ch] = dcOut[ch] = 0.0f;
        meterPeak[ch] = 0.0f;
    }
    removedTap.clear();
    gain = modeTwoState = previousGain = 1.0f;
    currentDb = 0.0f;
    meterGainReduction = 0.0f;
    configuredCharacter = -1.0f;
}

void VintageLimiterEngine::processSample (float& left, float& right) noexcept
{
    const float raw[2] { left, right };
    for (int ch = 0; ch < 2; ++ch)
    {
        const float a = std::fabs (raw[ch]);
        meterPeak[ch] = a > meterPeak[ch] ? a : meterPeak[ch] * 0.99994f;
    }
    if (settings.bypassed)
        return;

    removedTap.push (raw[0], raw[1]);

    const int mode = std::clamp (settings.mode, 0, 2);
    const ModeRow& row = modeRows[mode];
    float x[2] { left, right };
    if (settings.dcFilterEnabled)
        for (int ch = 0; ch < 2; ++ch)
        {
            const float y = x[ch] - dcIn[ch] + dcR * dcOut[ch];
            dcIn[ch] = x[ch];
            dcOut[ch] = sanitizeState (y);
            x[ch] = y;
        }

    const auto delayed = window.push (x[0], x[1]);
    const float P = delayed.peak;
    float T = P;
    if (settings.truePeak)
    {
        truePeak.setCeiling (std::max (dbToGain (settings.ceilingDb), 1.0e-6f));
        float l = x[0], r = x[1];
        truePeak.process (l, r);   // measures only
        const float inMax = std::max (std::fabs (x[0]), std::fabs (x[1]));
        if (inMax > 1.0e-7f)
            T = std::max (P, P * inMax / std::max (std::max (std::fabs (l), std::fabs (r)), 1.0e-7f));
    }

    if (settings.character != configuredCharacter)
    {
        configuredCharacter = settings.character;
        for (auto& s : smoothers)
            s.configure (settings.character, sampleRate);
    }

    smCeiling += (settings.ceilingDb - smCeiling) * ceilingCoeff;
    smThreshold += (settings.thresholdDb - smThreshold) * thresholdCoeff;
    const float C = dbToGain (smCeiling);
    const float B = dbToGain (row.inputOffsetDb - smThreshold);
    // The smoothers see levels after the input gain B, so their target is the ceiling itself;
    // C / B would take the input gain away a second time and hold every peak B below the ceiling.
    const float ratio = std::max (C, 1.0e-8f);
    smoothers[0].targetRatio = smoothers[1].targetRatio = ratio;

    float eL = T, eR = T;
    if (mode == 1)
    {
        eL = 0.35f * std::fabs (delayed.left * previousGain) + 0.65f * T;
        eR = 0.35f * std::fabs (delayed.right * previousGain) + 0.65f * T;
    }
    const float gL = smoothers[0].step (eL * B);
    const float gR = smoothers[1].step (eR * B);

    const float BT = B * T;
    const float S = BT > C ? C / std::max (BT, 1.0e-7f) : 1.0f;
    float J = std::min ({ gL, gR, S });
    if (mode == 2)
    {
        modeTwoState += (J - modeTwoState) * 0.25f;
        J = std::min (modeTwoState, J);
    }
    gain = std::clamp (J, 0.001f, 1.0f);
    if (! (gain - gain == 0.0f))
        gain = 1.0f;

    const float K = gain < 1.0f ? std::max (8.68589f * std::log (std::max (gain, 1.0e-7f)), -60.0f) : 0.0f;
    currentDb += std::clamp (K - currentDb, -slewDb, slewDb);
    const float N = currentDb < 0.0f ? dbToGain (currentDb) : 1.0f;
    meterGainReduction = N == 1.0f ? 0.0f : 8.68589f * std::log (N);
    previousGain = N;

    const float k = dbToGain (row.kneeDb + smCeiling);
    const float c = std::max (C - k, 1.0e-6f);
    float out[2] { B * delayed.left * N, B * delayed.right * N };
    levelBeforeCeiling = std::max (std::fabs (out[0]), std::fabs (out[1]));
    for (auto& y : out)
    {
        const float a = std::fabs (y);
        if (a > k)
            y = std::copysign (k + c * std::tanh ((a - k) / c * (row.hardness + 1.0f)), y);
        y = std::clamp (y, -C, C);
    }

    if (settings.listen)
    {
        // What the limiter removed: the input from look-ahead - 1 samples ago, which is the
        // sample the output carries now, minus that output.
        removedTap.replaceWithRemoved (out, window.getDelay());
    }
    removedTap.advance();

    left = out[0];
    right = out[1];
}

void LimiterGainSmoother::addRestState (RestHash& h) const noexcept
{
    const int cap = static_cast<int> (holdValue.size());
    h.add (holdSize);
    for (int k = 0; k < holdSize && cap > 0; ++k)
    {
        const auto at = static_cast<size_t> ((holdFront + k) % cap);
        h.add (holdValue[at]);
        h.add (counter - holdNumber[at]);
    }
    h.addAll (weightsValid, holdLength, smoothLength, coeffA, coeffB, last1, last2, stageA, stageB, targetRatio);
}

void LimiterGainSmoother::skipSilentSamples (int n) noexcept   // audio thread
{
    if (history.empty())
        return;
    // Silent steps push one silent held value each: the queue keeps it alone, in its place.
    // Places wrap by subtraction: a rest's steps are shorter than the lines, and a division would
    // cost more than the rest of the step.
    const auto wrap = [] (int64_t at, int64_t length) noexcept
    {
        if (at >= 2 * length)
            at %= length;
        return static_cast<int> (at >= length ? at - length : at);
    };
    historyWrite = wrap (historyWrite + static_cast<int64_t> (n), static_cast<int64_t> (history.size()));
    counter += n;
    if (holdSize > 0)
        holdNumber[static_cast<size_t> (wrap (holdFront + holdSize - 1, static_cast<int64_t> (holdValue.size())))] = counter - 1;
}

uint64_t VintageLimiterEngine::restSignature() const noexcept
{
    RestHash h;
    h.addAll (settings, sampleRate, window, truePeak, lookahead, slewDb, dcR, dcIn, dcOut, smoothers);
    h.addAll (modeTwoState, gain, currentDb, previousGain, configuredCharacter, smCeiling, smThreshold, ceilingCoeff);
    h.addAll (thresholdCoeff, smoothedStarted, meterGainReduction, levelBeforeCeiling);
    return h.value();
}

bool VintageLimiterEngine::linesSilent() const noexcept
{
    return window.linesSilent() && truePeak.linesSilent() && removedTap.linesSilent() && smoothers[0].linesSilent()
           && smoothers[1].linesSilent();
}

void VintageLimiterEngine::skipSilentSamples (int n) noexcept   // audio thread
{
    for (auto& peak : meterPeak)
        peak = fallenPeak (peak, 0.99994f, n);
    if (settings.bypassed)
        return;
    removedTap.skipSilentSamples (n);
    window.skipSilentSamples (n);
    if (settings.truePeak)
        truePeak.skipSilentSamples (n);
    for (auto& s : smoothers)
        s.skipSilentSamples (n);
}
} // namespace lumivarex
