#include "engine/Oscillator.h"

#include "engine/ModShapes.h"

#include <algorithm>
#include <cmath>

namespace lumivarex
{
namespace
{
constexpr float pi = 3.14159265358979f;
constexpr float twoPi = 6.28318530717959f;
constexpr float sineGain = 0.81649655f;     // sqrt(2/3): sine at the RMS of the other three waves
constexpr float squareGain = 0.57735026f;   // 1/sqrt(3)

inline uint32_t xorshift (uint32_t& x) noexcept
{
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    return x;
}

inline float unipolar (uint32_t v) noexcept { return static_cast<float> (static_cast<double> (v) * (1.0 / 4294967296.0)); }
inline float bipolar (uint32_t v) noexcept { return static_cast<float> (static_cast<int32_t> (v)) * (1.0f / 2147483648.0f); }

inline float frac (float x) noexcept { return x - std::floor (x); }
inline float clamp01 (float x) noexcept { return x < 0.0f ? 0.0f : (x > 1.0f ? 1.0f : x); }

// Band-limited step residual, one sample wide either side of a discontinuity at p = 0.
inline float stepResidual (float p, float dt) noexcept
{
    if (p < dt)
    {
        const float t = p / dt;
        return 2.0f * t - t * t - 1.0f;
    }
    if (p > 1.0f - dt)
    {
        const float u = (p - 1.0f) / dt;
        return u * u + 2.0f * u + 1.0f;
    }
    return 0.0f;
}

// Band-limited ramp residual (integrated step residual) around a slope change at p = 0; peaks at 1/3.
inline float rampResidual (float p, float dt) noexcept
{
    if (p < dt)
    {
        const float t = p / dt - 1.0f;
        return -(1.0f / 3.0f) * t * t * t;
    }
    if (p > 1.0f - dt)
    {
        const float u = (p - 1.0f) / dt + 1.0f;
        return (1.0f / 3.0f) * u * u * u;
    }
    return 0.0f;
}

inline float kneeMap (float x, float g) noexcept
{
    return x < g ? 0.5f * x / g : 0.5f * (x - g) / (1.0f - g) + 0.5f;
}

inline float fold (float s, float c, float f) noexcept
{
    const float g = (0.5f * s + 0.5f) * f;
    return (std::sin ((g - std::floor (g) - 0.5f) * pi) - s) * c + s;
}

// Rows of the pink generator advance in a pattern shared by every oscillator rendered on a thread.
thread_local uint32_t pinkCounter = 0;
} // namespace

Oscillator::Oscillator()
    : tables (&getShapeMorphTables())
{
}

void Oscillator::prepare (double newSampleRate)
{
    sampleRate = newSampleRate > 0.0 ? newSampleRate : 44100.0;
    const int weightRamp = static_cast<int> (std::floor (0.01 * sampleRate));
    const int warpRamp = static_cast<int> (std::floor (0.005 * sampleRate));

    for (auto& s : weightSmoothers)
        s.rampLength = weightRamp;
    for (int k = 0; k < numWarpSlots; ++k)
    {
        warpAmount[k].reset (warpRamp);
        warpVar[k].reset (warpRamp);
    }
    prepared = true;

    updateShape (false);
    for (int i = 0; i < 4; ++i)
        weightSmoothers[i].jumpTo (waveWeights[i] / 100.0f);
    for (int i = 0; i < 3; ++i)
        weightSmoothers[4 + i].jumpTo (noiseWeights[i] / 100.0f);
    weightsReady = true;

    restart();
}

void Oscillator::restart()
{
    unisonPhase[0] = startPhase;
    for (int i = 1; i < maxUnison; ++i)
        unisonPhase[i] = unipolar (xorshift (unisonRng));
    noiseRng = 2463534242u;
    brownState = 0.0f;
    std::fill (std::begin (pinkRows), std::end (pinkRows), 0.0f);
    std::fill (std::begin (postFilterState), std::end (postFilterState), 0.0f);
    std::fill (std::begin (warpInput), std::end (warpInput), 0.0f);
    lastOutput = 0.0f;
}

float Oscillator::noteFrequency (float note, float pitchSemitones, float fineCents, float bendSemitones,
                                double rate) noexcept
{
    const double semitones = static_cast<double> (fineCents) / 100.0 + pitchSemitones + note + bendSemitones - 69.0;
    const double hz = 440.0 * std::exp2 (semitones / 12.0);
    if (! (hz >= 0.001))
        return 0.001f;
    return static_cast<float> (std::min (hz, rate * 0.5));
}

void Oscillator::setFrequency (float hz) noexcept
{
    if (! (hz >= 0.001f))   // also catches NaN
        frequency = 0.001f;
    else
        frequency = std::min (hz, static_cast<float> (sampleRate * 0.5));
}

void Oscillator::setUnison (int count, float detuneCents) noexcept
{
    const int newCount = std::clamp (count, 1, maxUnison);
    if (newCount == unisonCount && detuneCents == unisonDetune)
        return;
    unisonCount = newCount;
    unisonDetune = detuneCents;
    // Copies evenly from -detune/2 to +detune/2 cents; worked out here rather than per sample.
    for (int i = 0; i < maxUnison; ++i)
        unisonRatio[i] = unisonCount >= 2 && i < unisonCount
                             ? std::exp2 ((unisonDetune * static_cast<float> (i) / static_cast<float> (unisonCount - 1) - unisonDetune * 0.5f) / 1200.0f)
                             : 1.0f;
}

void Oscillator::setShapeTab (int tab) noexcept
{
    if (tab == shapeTab)
        return;
    shapeTab = tab;
    updateShape (true);
}

void Oscillator::setShapePos (float position) noexcept
{
    const float p = std::isnan (position) ? 0.0f : clamp01 (position);
    if (p == shapePos)
        return;
    shapePos = p;
    updateShape (true);
}

void Oscillator::setWarpMode (int slot, int mode) noexcept
{
    if (! isSlot (slot))
        return;
    if (warpMode[slot] != mode)
        postFilterState[slot] = 0.0f;
    warpMode[slot] = mode;
}

void Oscillator::setWarpAmount (int slot, float amount) noexcept
{
    if (! isSlot (slot))
        return;
    const float x = clamp01 (amount);
    if (prepared)
        warpAmount[slot].rampTo (x);
    else
        warpAmount[slot].jumpTo (x);
}

void Oscillator::setWarpVar (int slot, float variation) noexcept
{
    if (! isSlot (slot))
        return;
    const float x = clamp01 (variation);
    if (prepared)
        warpVar[slot].rampTo (x);
    else
        warpVar[slot].jumpTo (x);
}

void Oscillator::setWarpSpread (int slot, float spread) noexcept
{
    if (isSlot (slot))
        warpSpread[slot] = clamp01 (spread);
}

void Oscillator::setWarpFmScaling (int slot, bool scalesWithInput) noexcept
{
    if (isSlot (slot))
        warpFmScaling[slot] = scalesWithInput ? 1 : 0;
}

void Oscillator::setWarpInput (int slot, float modulatorSample) noexcept
{
    if (isSlot (slot))
        warpInput[slot] = modulatorSample;
}

void Oscillator::updateShape (bool rampWeights) noexcept
{
    if (shapeTab == tabNoise)
    {
        const auto w = lookupMorph3 (*tables, shapePos);
        for (int i = 0; i < 3; ++i)
            noiseWeights[i] = w[static_cast<size_t> (i)];
    }
    else if (shapeTab != tabCustom)
    {
        const auto w = lookupMorph4 (*tables, shapeTab, shapePos);
        for (int i = 0; i < 4; ++i)
            waveWeights[i] = w[static_cast<size_t> (i)];
    }

    if (weightsReady && rampWeights)
    {
        for (int i = 0; i < 4; ++i)
            weightSmoothers[i].rampTo (waveWeights[i] / 100.0f);
        for (int i = 0; i < 3; ++i)
            weightSmoothers[4 + i].rampTo (noiseWeights[i] / 100.0f);
    }
}

bool Oscillator::isPhaseMode (int mode) noexcept
{
    return (mode >= warpSync && mode <= warpKneeBipolar) || mode == warpMirror || mode == warpFm || mode == warpPm;
}

float Oscillator::warpPhase (int mode, float x, float c, float v, float m, bool fmScaling) const noexcept
{
    if (c <= 0.0f)
        return x;
    constexpr float inv2Pi = 1.0f / twoPi;
    switch (mode)
    {
        case warpSync:
        {
            const float h = (7.0f * c + 1.0f) * x;
            return frac (frac (h) * (1.0f - 0.7f * v) + 0.7f * v * x);
        }
        case warpBendMinus:   return frac (x - std::sin (twoPi * x) * c * inv2Pi);
        case warpBendPlus:    return frac (x + std::sin (twoPi * x) * c * inv2Pi);
        case warpBendBipolar: return frac (x - std::sin (twoPi * x) * (2.0f * c - 1.0f) * inv2Pi);
        case warpKneeA:
        case warpKneeB:       return kneeMap (x, std::clamp (0.5f - 0.45f * c, 0.02f, 0.98f));
        case warpKneeUp:      return kneeMap (x, std::clamp (0.5f + 0.45f * c, 0.02f, 0.98f));
        case warpKneeBipolar: return kneeMap (x, std::clamp (0.5f - 0.9f * (c - 0.5f), 0.02f, 0.98f));
        case warpMirror:      return frac (((x < 0.5f ? 2.0f * x : 2.0f * (1.0f - x)) - x) * c + x);
        case warpFm:
        {
            const float k = fmScaling ? std::abs (m) + 0.5f : 1.0f;
            return frac (x + k * 2.0f * c * m);
        }
        case warpPm:          return frac (x + 1.5f * c * m);
        default:              return x;
    }
}

float Oscillator::warpSample (int mode, float s, float c, float m) noexcept
{
    if (c <= 0.0f)
        return s;
    switch (mode)
    {
        case warpFold1:
        case warpFold1b: return fold (s, c, 1.0f);
        case warpFold2:  return fold (s, c, 2.0f);
        case warpFold4:  return fold (s, c, 4.0f);
        case warpCrush:
        {
            const float n = 62.0f * (1.0f - c) + 2.0f;
            return (std::round (n * s) / n - s) * c + s;
        }
        case warpRectify:
        {
            const float d = 2.0f * (c - 0.5f);
            return d > 0.0f ? (2.0f * std::abs (s) - 1.0f - s) * d + s : s;
        }
        case warpAm:   return (c * std::clamp (m + 1.0f, 0.0f, 2.0f) + 1.0f - c) * s;
        case warpRing: return (c * m + 1.0f - c) * s;
        default:
            if (mode >= warpShaperFirst && mode <= warpShaperLast)
                return (curveShape (mode, std::clamp (s, -1.5f, 1.5f), 8.0f * c + 1.0f) - s) * c + s;
            return s;
    }
}

float Oscillator::curveShape (int mode, float a, float b) noexcept
{
    const float y = a * b;
    switch (mode)
    {
        case 19: return std::tanh (0.15f * b * a * a + y) / std::tanh (b + 0.0001f);
        case 20: return std::tanh (y) / std::tanh (b);
        case 21: return std::clamp (y, -1.0f, 1.0f);
        case 22: return std::tanh (y) * (a < 0.0f ? 0.4f : 1.0f);
        case 23: return a >= 0.0f ? std::tanh (y) : std::tanh (0.6f * y);
        case 24: return std::abs (frac (0.25f * y + 0.25f) - 0.5f) * 4.0f - 1.0f;
        case 25: return std::sin (y * pi * 0.5f);
        case 26: return std::abs (a) < 0.2f ? 0.0f : (a > 0.0f ? 1.0f : -1.0f) * std::min (std::abs (y), 1.0f);
        case 27: return a >= 0.0f ? std::tanh (y) : std::clamp (0.5f * y, -1.0f, 1.0f);
        case 28: return 2.0f * std::abs (a) - 1.0f;
        case 29: return std::sin (std::clamp (y, -1.0f, 1.0f) * pi * 0.5f);
        case 30: return std::clamp (1.1f * std::tanh (1.5f * y), -1.0f, 1.0f);
        case 31:
        {
            const float t = std::tanh (y);
            return 0.05f * t * t + t / std::tanh (b);
        }
        case 32: return std::tanh (0.7f * y) / std::tanh (0.7f * b);
        default: return a;
    }
}

float Oscillator::basicWave (float x, float dt, float w0, float w1, float w2, float w3) noexcept
{
    const float W = w0 + w1 + w2 + w3;
    if (W < 1e-6f)
        return 0.0f;

    float sum = 0.0f;
    if (w0 != 0.0f)
        sum += w0 * std::sin (twoPi * x) * sineGain;

    const float half = frac (x + 0.5f);
    if (w1 != 0.0f)
    {
        // The naive triangle peaks at x = 0 and bottoms out at x = 0.5: the ramp correction rounds
        // the peak down and the trough up.
        const float t = std::abs (x - 0.5f) * 4.0f - 1.0f
                        - 4.0f * dt * rampResidual (x, dt)
                        + 4.0f * dt * rampResidual (half, dt);
        sum += w1 * t;
    }
    if (w2 != 0.0f)
    {
        const float q = (x < 0.5f ? 1.0f : -1.0f) + stepResidual (x, dt) - stepResidual (half, dt);
        sum += w2 * squareGain * q;
    }
    if (w3 != 0.0f)
        sum += w3 * (2.0f * x - 1.0f - stepResidual (x, dt));

    return sum / W;
}

float Oscillator::customWave (const CustomShapeRecord& shape, float x) noexcept
{
    const float p = std::isnan (x) ? 0.0f : clamp01 (x);
    const int count = shape.usedPointCount();
    if (count < 2)
        return 0.0f;
    if (p <= shape.pointX[0])
        return shape.pointY[0];
    for (int i = 0; i <= count - 2; ++i)
    {
        if (shape.pointX[i + 1] >= p)
        {
            const int kind = i < CustomShapeRecord::maxSegments ? shape.segmentTypes[i] : 0;
            return evaluateCurveSegment (kind, shape.pointX[i], shape.pointY[i], shape.pointX[i + 1], shape.pointY[i + 1],
                                         shape.ctrlAX[i], shape.ctrlAY[i], shape.ctrlBX[i], shape.ctrlBY[i], p);
        }
    }
    return shape.pointY[count - 1];
}

float Oscillator::nextNoise (float kb, float kw, float kp) noexcept
{
    const float r1 = bipolar (xorshift (noiseRng));
    brownState = 0.05f * r1 + 0.995f * brownState;
    const float brown = std::clamp (3.5f * brownState, -1.0f, 1.0f);

    ++pinkCounter;
    int row = 0;
    if ((pinkCounter & 1u) == 0)
    {
        row = 4;
        for (int bit = 0; bit < 4; ++bit)
            if ((pinkCounter >> bit) & 1u)
            {
                row = bit;
                break;
            }
    }
    const float white = bipolar (xorshift (noiseRng));
    pinkRows[row] = bipolar (xorshift (noiseRng));
    const float pink = std::clamp (0.45f * (pinkRows[0] + pinkRows[1] + pinkRows[2] + pinkRows[3] + pinkRows[4]), -1.0f, 1.0f);

    const float total = kb + kw + kp;
    if (total < 1e-6f)
        return 0.0f;
    return (brown * kb + white * kw + pink * kp) / total;
}

float Oscillator::nextSample() noexcept
{
    const float w0 = weightSmoothers[0].next();
    const float w1 = weightSmoothers[1].next();
    const float w2 = weightSmoothers[2].next();
    const float w3 = weightSmoothers[3].next();
    const float kb = weightSmoothers[4].next();
    const float kw = weightSmoothers[5].next();
    const float kp = weightSmoothers[6].next();
    const float amountA = warpAmount[0].next();
    const float amountB = warpAmount[1].next();
    const float varA = warpVar[0].next();
    const float varB = warpVar[1].next();

    const bool warpsOn = warpMode[0] != warpNone || warpMode[1] != warpNone;
    const bool noise = shapeTab == tabNoise;

    if (noise && ! warpsOn)
    {
        lastOutput = nextNoise (kb, kw, kp);
        return lastOutput;
    }

    // Noise is one stream whatever the unison count: copies of noise only add more noise.
    const int count = noise ? 1 : unisonCount;
    const float amounts[numWarpSlots] { amountA, amountB };
    const float vars[numWarpSlots] { varA, varB };
    const float sr = static_cast<float> (sampleRate);
    float sum = 0.0f;

    for (int i = 0; i < count; ++i)
    {
        const float dt = (count >= 2 ? frequency * unisonRatio[i] : frequency) / sr;
        const float x = unisonPhase[i];
        float y;

        if (! warpsOn)
        {
            y = shapeTab == tabCustom ? customWave (customShape, x) : basicWave (x, dt, w0, w1, w2, w3);
        }
        else
        {
            float a[numWarpSlots];
            for (int k = 0; k < numWarpSlots; ++k)
            {
                if (warpSpread[k] > 0.0f && count >= 2)
                    a[k] = clamp01 ((2.0f * static_cast<float> (i) / static_cast<float> (count - 1) - 1.0f) * warpSpread[k] * 0.5f + amounts[k]);
                else
                    a[k] = clamp01 (amounts[k]);
            }

            float xw = x;
            for (int k = 0; k < numWarpSlots; ++k)
                if (isPhaseMode (warpMode[k]))
                    xw = warpPhase (warpMode[k], xw, a[k], vars[k], warpInput[k], warpFmScaling[k] == 1);

            if (noise)
                y = nextNoise (kb, kw, kp);
            else
                y = shapeTab == tabCustom ? customWave (customShape, xw) : basicWave (xw, dt, w0, w1, w2, w3);

            for (int k = 0; k < numWarpSlots; ++k)
            {
                const int mode = warpMode[k];
                if (mode == warpFlip)
                {
                    if (a[k] > 0.0f && x > 1.0f - a[k])
                        y = -y;
                }
                else if (! isPhaseMode (mode) && ! isOutputMode (mode))
                {
                    y = warpSample (mode, y, a[k], warpInput[k]);
                }
            }
        }

        float next = unisonPhase[i] + dt;
        if (next >= 1.0f)
            next -= 1.0f;
        unisonPhase[i] = next;
        sum += y;
    }

    if (count >= 2)
        sum /= std::sqrt (static_cast<float> (count));

    float result = sum;
    for (int k = 0; k < numWarpSlots; ++k)
    {
        const float amount = clamp01 (amounts[k]);
        if (isOutputMode (warpMode[k]) && amount > 0.0f)
        {
            const float alpha = std::clamp (1.0f - 0.98f * amount, 0.02f, 1.0f);
            postFilterState[k] += (result - postFilterState[k]) * alpha;
            result = warpMode[k] == warpLowPass ? postFilterState[k] : result - postFilterState[k];
        }
    }

    lastOutput = result;
    return result;
}
} // namespace lumivarex
