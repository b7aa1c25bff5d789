#include "engine/Oscillator.h"

#include "dsp/ModShapes.h"
#include "dsp/blocks/FloatLanes.h"
#include "dsp/blocks/SimdDispatch.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace lumivarex
{
using lanes::Float4;

namespace
{
// What a wide render of a still copy's groups needs.
struct StillGroups
{
    double anchor;            // the copy's phase anchor
    float dt;                 // its phase step
    const float* stepSin;     // sine and cosine of 0..7 phase steps
    const float* stepCos;
    const float* wave;        // the four blend weights
    bool first;               // the first copy: the sum starts from zero
    float* sum;
    int from;                 // first sample of the groups in the piece
    int64_t t;                // its time since the anchor (a multiple of 8)
    int groups;
};

#include "engine/OscillatorWaves.inc"

constexpr float inverseTwoPi = 0.159154943f;
// Phases are counted from their anchor in doubles; past this many samples the anchor moves up, so
// the count times the step stays exact.
constexpr int64_t reanchorAfter = int64_t (1) << 20;

inline uint32_t xorshift (uint32_t& x) noexcept
{
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    return x;
}

// Which basic waves a blend of these weights uses: bit k for weight k.
inline unsigned wavesIn (const float* weights) noexcept
{
    unsigned waves = 0;
    for (unsigned k = 0; k < 4; ++k)
        waves |= weights[k] != 0.0f ? 1u << k : 0u;
    return waves;
}

inline float unipolar (uint32_t v) noexcept { return static_cast<float> (static_cast<double> (v) * (1.0 / 4294967296.0)); }
inline float bipolar (uint32_t v) noexcept { return static_cast<float> (static_cast<int32_t> (v)) * (1.0f / 2147483648.0f); }


template <typename V> inline V clamp01 (V x) noexcept { return lanes::clampTo (x, 0.0f, 1.0f); }

template <typename V> inline V kneeMap (V x, V g) noexcept
{
    return lanes::select (x < g, 0.5f * x / g, 0.5f * (x - g) / (1.0f - g) + 0.5f);
}

template <typename V> inline V fold (V s, V c, float f) noexcept
{
    const V g = (0.5f * s + 0.5f) * f;
    // sin((frac(g) - 0.5) * pi) as turns
    return (lanes::sinTurns ((lanes::fractionOf (g) - 0.5f) * 0.5f) - s) * c + s;
}

template <typename V> V warpPhase (int mode, V x, V c, V v, V m, bool fmScaling) noexcept
{
    V r = x;
    switch (mode)
    {
        case Oscillator::warpSync:
        {
            const V h = (7.0f * c + 1.0f) * x;
            r = lanes::fractionOf (lanes::fractionOf (h) * (1.0f - 0.7f * v) + 0.7f * v * x);
            break;
        }
        case Oscillator::warpBendMinus:   r = lanes::fractionOf (x - lanes::sinTurns (x) * c * inverseTwoPi); break;
        case Oscillator::warpBendPlus:    r = lanes::fractionOf (x + lanes::sinTurns (x) * c * inverseTwoPi); break;
        case Oscillator::warpBendBipolar: r = lanes::fractionOf (x - lanes::sinTurns (x) * (2.0f * c - 1.0f) * inverseTwoPi); break;
        case Oscillator::warpKneeA:
        case Oscillator::warpKneeB:       r = kneeMap (x, lanes::clampTo (0.5f - 0.45f * c, 0.02f, 0.98f)); break;
        case Oscillator::warpKneeUp:      r = kneeMap (x, lanes::clampTo (0.5f + 0.45f * c, 0.02f, 0.98f)); break;
        case Oscillator::warpKneeBipolar: r = kneeMap (x, lanes::clampTo (0.5f - 0.9f * (c - 0.5f), 0.02f, 0.98f)); break;
        case Oscillator::warpMirror:
            r = lanes::fractionOf ((lanes::select (x < 0.5f, 2.0f * x, 2.0f * (1.0f - x)) - x) * c + x);
            break;
        case Oscillator::warpFm:
        {
            const V k = fmScaling ? lanes::absOf (m) + 0.5f : lanes::constant<V> (1.0f);
            r = lanes::fractionOf (x + k * 2.0f * c * m);
            break;
        }
        case Oscillator::warpPm:          r = lanes::fractionOf (x + 1.5f * c * m); break;
        default:                          break;
    }
    return lanes::select (c <= 0.0f, x, r);
}

template <typename V> V warpSample (int mode, V s, V c, V m) noexcept
{
    V r = s;
    switch (mode)
    {
        case Oscillator::warpFold1:
        case Oscillator::warpFold1b: r = fold (s, c, 1.0f); break;
        case Oscillator::warpFold2:  r = fold (s, c, 2.0f); break;
        case Oscillator::warpFold4:  r = fold (s, c, 4.0f); break;
        case Oscillator::warpCrush:
        {
            const V n = 62.0f * (1.0f - c) + 2.0f;
            r = (lanes::roundedHalfAway (n * s) / n - s) * c + s;
            break;
        }
        case Oscillator::warpRectify:
        {
            const V d = 2.0f * (c - 0.5f);
            r = lanes::select (d > 0.0f, (2.0f * lanes::absOf (s) - 1.0f - s) * d + s, s);
            break;
        }
        case Oscillator::warpAm:   r = (c * lanes::clampTo (m + 1.0f, 0.0f, 2.0f) + 1.0f - c) * s; break;
        // The modulator is taken within one copy's range, as the AM mode takes it: a unison sum
        // reaches sqrt(copies), and an oscillator that rings itself in both slots would otherwise
        // square its own output every sample and run away. So the factor never exceeds 1.
        case Oscillator::warpRing: r = (c * lanes::clampTo (m, -1.0f, 1.0f) + 1.0f - c) * s; break;
        default:
            if (mode >= Oscillator::warpShaperFirst && mode <= Oscillator::warpShaperLast)
            {
                // The shapers' hyperbolic tangents have no four-lane form: lane by lane.
                const V a = lanes::clampTo (s, -1.5f, 1.5f);
                const V b = 8.0f * c + 1.0f;
                V shaped = a;
                if constexpr (std::is_same_v<V, float>)
                    shaped = Oscillator::curveShape (mode, a, b);
                else
                    for (int lane = 0; lane < 4; ++lane)
                        shaped[lane] = Oscillator::curveShape (mode, a[lane], b[lane]);
                r = (shaped - s) * c + s;
            }
            break;
    }
    return lanes::select (c <= 0.0f, s, r);
}

// Lane offsets within a group of 8 samples that share one exact phase start.
const Float4 groupOffsets[2] { Float4 { 0.0f, 1.0f, 2.0f, 3.0f }, Float4 { 4.0f, 5.0f, 6.0f, 7.0f } };
} // namespace

// The controls of a piece of samples: per-sample values while a smoother moves, else one value.
struct Oscillator::PieceControls
{
    float wave[4][maxPiece];
    float noise[3][maxPiece];
    float amount[numWarpSlots][maxPiece];
    float var[numWarpSlots][maxPiece];
    bool moving = false;
    Controls still {};
};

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
    givenWarpUnknown = noWarpGiven;   // the ramps start from zero again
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
    phaseAnchor[0] = startPhase;
    for (int i = 1; i < maxUnison; ++i)
        phaseAnchor[i] = unipolar (xorshift (unisonRng));
    std::fill (std::begin (phaseStep), std::end (phaseStep), 0.0f);
    anchoredCopies = 0;
    sinceAnchor = 0;
    noiseRng = 2463534242u;
    brownState = 0.0f;
    std::fill (std::begin (pinkRows), std::end (pinkRows), 0.0f);
    pinkCounter = 0;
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
    unisonGain = 1.0f / std::sqrt (static_cast<float> (unisonCount));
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
    const auto bit = (uint8_t) (1u << slot);
    ringsItself = (uint8_t) (mode == warpRing && (warpReadsItself & bit) != 0 ? ringsItself | bit : ringsItself & ~bit);
}

void Oscillator::setWarpReadsItself (int slot, bool itself) noexcept
{
    if (! isSlot (slot))
        return;
    const auto bit = (uint8_t) (1u << slot);
    warpReadsItself = (uint8_t) (itself ? warpReadsItself | bit : warpReadsItself & ~bit);
    ringsItself = (uint8_t) (warpMode[slot] == warpRing && itself ? ringsItself | bit : ringsItself & ~bit);
}

void Oscillator::setWarpAmount (int slot, float amount) noexcept
{
    if (! isSlot (slot))
        return;
    const float x = clamp01 (amount);
    if (prepared && ! warpJumpPending)
        warpAmount[slot].rampTo (x);
    else
        warpAmount[slot].jumpTo (x);
    noteGivenWarp (0, slot, amount);
}

void Oscillator::setWarpVar (int slot, float variation) noexcept
{
    if (! isSlot (slot))
        return;
    const float x = clamp01 (variation);
    if (prepared && ! warpJumpPending)
        warpVar[slot].rampTo (x);
    else
        warpVar[slot].jumpTo (x);
    noteGivenWarp (1, slot, variation);
    // The variation is set after the amount of the same slot, once per slot.
    if (slot == numWarpSlots - 1)
        warpJumpPending = false;
}

void Oscillator::settleControls() noexcept
{
    for (int i = 0; i < 4; ++i)
        weightSmoothers[i].jumpTo (waveWeights[i] / 100.0f);
    for (int i = 0; i < 3; ++i)
        weightSmoothers[4 + i].jumpTo (noiseWeights[i] / 100.0f);
    warpJumpPending = true;
}

void Oscillator::setWarpSpread (int slot, float spread) noexcept
{
    if (! isSlot (slot))
        return;
    warpSpread[slot] = clamp01 (spread);
    noteGivenWarp (2, slot, spread);
}

void Oscillator::setWarpFmScaling (int slot, bool scalesWithInput) noexcept
{
    if (isSlot (slot))
        warpFmScaling[slot] = scalesWithInput ? 1 : 0;
}

void Oscillator::noteGivenWarp (int field, int slot, float value) noexcept
{
    uint32_t bits;
    std::memcpy (&bits, &value, sizeof (bits));
    const int shift = 32 * slot;
    givenWarp[field] = (givenWarp[field] & ~(uint64_t (0xffffffffu) << shift)) | (uint64_t (bits) << shift);
    const uint32_t unknown = 1u << (field * numWarpSlots + slot);
    givenWarpUnknown = std::isnan (value) ? givenWarpUnknown | unknown : givenWarpUnknown & ~unknown;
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
        case 24: return std::abs (lanes::fractionOf (0.25f * y + 0.25f) - 0.5f) * 4.0f - 1.0f;
        case 25: return lanes::sinTurns (y * 0.25f);
        case 26: return std::abs (a) < 0.2f ? 0.0f : (a > 0.0f ? 1.0f : -1.0f) * std::min (std::abs (y), 1.0f);
        case 27: return a >= 0.0f ? std::tanh (y) : std::clamp (0.5f * y, -1.0f, 1.0f);
        case 28: return 2.0f * std::abs (a) - 1.0f;
        case 29: return lanes::sinTurns (std::clamp (y, -1.0f, 1.0f) * 0.25f);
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
    const float w[4] { w0, w1, w2, w3 };
    return basicWaveOf (x, dt, 1.0f / dt, w, blendScale (w), wavesIn (w));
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

    // The row pattern is this oscillator's own, so two pink sources never split one sequence.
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

//==============================================================================
// Phases

int Oscillator::copiesInUse() const noexcept
{
    // Noise is one stream whatever the unison count, and without warps it has no phase at all.
    if (shapeTab == tabNoise)
        return warpsOn() ? 1 : 0;
    return unisonCount;
}

void Oscillator::reanchor (const float* newSteps, int newCopies) noexcept
{
    for (int i = 0; i < anchoredCopies; ++i)
        phaseAnchor[i] = fracD (phaseAnchor[i] + static_cast<double> (sinceAnchor) * static_cast<double> (phaseStep[i]));
    for (int i = 0; i < maxUnison; ++i)
        phaseStep[i] = newSteps[i];
    anchoredCopies = newCopies;
    sinceAnchor = 0;
    for (int i = 0; i < anchoredCopies; ++i)
        for (int k = 0; k < 8; ++k)
        {
            const float angle = lanes::fractionOfPositive (static_cast<float> (k) * phaseStep[i]);
            stepSin[i][k] = lanes::sinTurnsOfPhase (angle);
            stepCos[i][k] = lanes::sinTurnsOfPhase (lanes::fractionOfPositive (angle + 0.25f));
        }
}

void Oscillator::syncPhaseSteps() noexcept
{
    const int copies = copiesInUse();
    const float sr = static_cast<float> (sampleRate);
    float steps[maxUnison] {};
    bool changed = copies != anchoredCopies;
    for (int i = 0; i < copies; ++i)
    {
        steps[i] = (copies >= 2 ? frequency * unisonRatio[i] : frequency) / sr;
        changed = changed || steps[i] != phaseStep[i];
    }
    if (changed)
        reanchor (steps, copies);
    else if (sinceAnchor >= reanchorAfter && (sinceAnchor & 7) == 0)
        reanchor (phaseStep, anchoredCopies);
}

float Oscillator::phaseAt (int copy, int64_t t) const noexcept
{
    // An exact start for each group of 8 samples, then float steps within the group: the phase
    // stays within 5e-7 of exact however long the note, and four lanes can share the start.
    const double start = phaseAnchor[copy] + static_cast<double> (t & ~int64_t (7)) * static_cast<double> (phaseStep[copy]);
    const float x0 = static_cast<float> (fracD (start));
    return lanes::fractionOfPositive (x0 + static_cast<float> (t & 7) * phaseStep[copy]);
}

float Oscillator::sineAt (int copy, int64_t t) const noexcept
{
    // sin(a + b) = sin a cos b + cos a sin b, from the exact start a of t's group of 8: a group of
    // samples then costs two sines and a multiply-add each.
    const double start = phaseAnchor[copy] + static_cast<double> (t & ~int64_t (7)) * static_cast<double> (phaseStep[copy]);
    const float x0 = static_cast<float> (fracD (start));
    const float s0 = lanes::sinTurnsOfPhase (x0);
    const float c0 = lanes::sinTurnsOfPhase (lanes::fractionOfPositive (x0 + 0.25f));
    return s0 * stepCos[copy][t & 7] + c0 * stepSin[copy][t & 7];
}

float Oscillator::getUnisonPhase (int copy) const noexcept
{
    if (copy < 0 || copy >= maxUnison)
        return 0.0f;
    return copy < anchoredCopies ? phaseAt (copy, sinceAnchor) : static_cast<float> (phaseAnchor[copy]);
}

//==============================================================================
// One copy's sample, for one lane or four

template <typename V>
[[gnu::always_inline]] inline V Oscillator::copySample (V x, V dt, V invDt, const V* wave, unsigned waves, const V* amounts, const V* vars,
                          const V* modulators, int copy, int count, bool warps, const V* sine) noexcept
{
    if (! warps)
    {
        if (shapeTab == tabCustom)
            return lanes::eachLane (x, [this] (float p) { return customWave (customShape, p); });
        return basicWaveOf (x, dt, invDt, wave, blendScale (wave), waves, sine);
    }

    V a[numWarpSlots];
    for (int k = 0; k < numWarpSlots; ++k)
    {
        if (warpSpread[k] > 0.0f && count >= 2)
        {
            const float spread = (2.0f * static_cast<float> (copy) / static_cast<float> (count - 1) - 1.0f) * warpSpread[k] * 0.5f;
            a[k] = clamp01 (spread + amounts[k]);
        }
        else
        {
            a[k] = clamp01 (amounts[k]);
        }
    }

    V xw = x;
    for (int k = 0; k < numWarpSlots; ++k)
        if (isPhaseMode (warpMode[k]))
            xw = warpPhase (warpMode[k], xw, a[k], vars[k], modulators[k], warpFmScaling[k] == 1);

    V y;
    if (shapeTab == tabCustom)
        y = lanes::eachLane (xw, [this] (float p) { return customWave (customShape, p); });
    else
        y = basicWaveOf (xw, dt, invDt, wave, blendScale (wave), waves);

    for (int k = 0; k < numWarpSlots; ++k)
    {
        const int mode = warpMode[k];
        if (mode == warpFlip)
            y = lanes::select ((a[k] > 0.0f) & (x > 1.0f - a[k]), -y, y);
        else if (! isPhaseMode (mode) && ! isOutputMode (mode))
            y = warpSample (mode, y, a[k], ringsItselfIn (k) ? y : modulators[k]);
    }
    return y;
}

float Oscillator::finishSample (float sum, int count, const float* amounts) noexcept
{
    if (count >= 2)
        sum *= unisonGain;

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

template <typename Value>
[[gnu::always_inline]] inline Oscillator::Controls Oscillator::controlsOf (Value&& value) noexcept
{
    Controls c;
    for (int i = 0; i < 4; ++i)
        c.wave[i] = value (weightSmoothers[i]);
    for (int i = 0; i < 3; ++i)
        c.noise[i] = value (weightSmoothers[4 + i]);
    for (int k = 0; k < numWarpSlots; ++k)
        c.amount[k] = value (warpAmount[k]);
    for (int k = 0; k < numWarpSlots; ++k)
        c.var[k] = value (warpVar[k]);
    return c;
}

Oscillator::Controls Oscillator::nextControls() noexcept
{
    return controlsOf ([] (LinearSmoother& s) { return s.next(); });
}

// Groups of 8 samples of one copy from sample `from` of the piece, four lanes at a time, added
// into sum. The per-group exact start is what phaseAt works from, so the lanes hold the phases
// one sample at a time would.
template <bool warps, bool moving, unsigned fixedWaves>
void Oscillator::renderGroups (int copy, int count, int from, int64_t t, int groups, const PieceControls& pc,
                               const float* const* modulatorRows, unsigned givenWaves, float* sum) noexcept
{
    // The waves a blend computes, fixed at compile time where the caller knows them.
    const unsigned waves = fixedWaves <= allWaves ? fixedWaves : givenWaves;
    const bool first = copy == 0;
    const float dt = phaseStep[copy];
    const Float4 dt4 = lanes::splat (dt), invDt4 = lanes::splat (1.0f / dt);
    const double anchor = phaseAnchor[copy];

    const auto row = [&pc] (const float (*rows)[maxPiece], const float* still, int index, int at)
    {
        if constexpr (moving)
            return lanes::load (rows[index] + at);
        else
            return lanes::splat (still[index]);
    };
    Float4 wave[4] {}, scale {};
    if constexpr (! moving)
    {
        for (int w = 0; w < 4; ++w)
            wave[w] = row (pc.wave, pc.still.wave, w, 0);
        scale = blendScale (wave);
    }
    const Float4 offsets[2] { groupOffsets[0] * dt4, groupOffsets[1] * dt4 };

    const bool sines = ! warps && (waves & 1u) != 0;
    Float4 starts {}, startSines {}, startCosines {};
    for (int g = 0; g < groups; ++g, t += 8)
    {
        // The exact starts of four groups at a time, and their sines and cosines four lanes at once.
        const int inBatch = g & 3;
        if (inBatch == 0)
        {
            starts = startsOfGroups<Float4> (anchor, t, dt);
            if (sines)
            {
                startSines = lanes::sinTurnsOfPhase (starts);
                startCosines = lanes::sinTurnsOfPhase (lanes::fractionOfPositive (starts + 0.25f));
            }
        }
        const float x0 = starts[inBatch];
        // Most groups of a wave below a few kHz meet no corner: no corrections to work out.
        const bool smooth = ! warps && (waves & 14u) != 0 && groupIsSmooth (x0, dt, waves);
        // The sine of each sample from the group start's sine and cosine.
        const float s0 = startSines[inBatch], c0 = startCosines[inBatch];
        for (int half = 0; half < 2; ++half)
        {
            const int at = from + 8 * g + 4 * half;
            // A smooth group does not wrap: its phases are their own fractions.
            const Float4 x = smooth ? x0 + offsets[half] : lanes::fractionOfPositive (x0 + offsets[half]);
            if constexpr (moving)
            {
                for (int w = 0; w < 4; ++w)
                    wave[w] = row (pc.wave, pc.still.wave, w, at);
                scale = blendScale (wave);
            }
            const Float4 sine = s0 * lanes::load (stepCos[copy] + 4 * half) + c0 * lanes::load (stepSin[copy] + 4 * half);
            Float4 y;
            if (smooth)
                y = basicWaveOf<true> (x, dt4, invDt4, wave, scale, waves, &sine);
            else if constexpr (warps)
            {
                const Float4 amounts[numWarpSlots] { row (pc.amount, pc.still.amount, 0, at), row (pc.amount, pc.still.amount, 1, at) };
                const Float4 vars[numWarpSlots] { row (pc.var, pc.still.var, 0, at), row (pc.var, pc.still.var, 1, at) };
                const Float4 mods[numWarpSlots] { lanes::load (modulatorRows[0] + at), lanes::load (modulatorRows[1] + at) };
                y = copySample (x, dt4, invDt4, wave, waves, amounts, vars, mods, copy, count, true, (const Float4*) nullptr);
            }
            else
            {
                y = basicWaveOf (x, dt4, invDt4, wave, scale, waves, &sine);
            }
            // The first copy starts the sum from zero, as a sum of copies does.
            lanes::store (sum + at, (first ? lanes::splat (0.0f) : lanes::load (sum + at)) + y);
        }
    }
}

template <unsigned... fixedWaves>
void Oscillator::renderStillGroups (std::integer_sequence<unsigned, fixedWaves...>, int copy, int count, int from, int64_t t,
                                    int groups, const PieceControls& pc, unsigned waves, float* sum) noexcept
{
    // One compiled loop per set of waves, so that a plain saw or sine computes nothing else.
    using Render = void (Oscillator::*) (int, int, int, int64_t, int, const PieceControls&, const float* const*, unsigned, float*) noexcept;
    static constexpr Render loops[] { &Oscillator::renderGroups<false, false, fixedWaves>... };
    (this->*loops[waves & allWaves]) (copy, count, from, t, groups, pc, nullptr, waves, sum);
}

//==============================================================================
// Groups of still, unwarped copies eight or sixteen lanes at a time, in code built for AVX2 and
// AVX-512; the samples are the four-lane ones bit for bit.
#define LUMIVAREX_WIDE_CODE "engine/OscillatorWaves.inc"
#include "dsp/blocks/WidePaths.inc"

namespace
{
template <unsigned... waves>
int renderStillGroupsWide (std::integer_sequence<unsigned, waves...>, simd::Level level, const StillGroups& job, unsigned used) noexcept
{
    using Render = int (*) (const StillGroups&) noexcept;
    static constexpr Render avx2Loops[] { &avx2::renderStill<waves>... };
    static constexpr Render avx512Loops[] { &avx512::renderStill<waves>... };
    return (level == simd::Level::avx512 ? avx512Loops : avx2Loops)[used & allWaves](job);
}
} // namespace

//==============================================================================

float Oscillator::nextSample() noexcept
{
    syncPhaseSteps();
    const Controls c = nextControls();
    const bool warps = warpsOn();

    if (shapeTab == tabNoise && ! warps)
    {
        lastOutput = nextNoise (c.noise[0], c.noise[1], c.noise[2]);
        return lastOutput;
    }

    const unsigned waves = wavesIn (c.wave);
    const int count = anchoredCopies;
    float sum = 0.0f;
    for (int i = 0; i < count; ++i)
    {
        const float x = phaseAt (i, sinceAnchor);
        const float dt = phaseStep[i];
        float y;
        if (shapeTab == tabNoise)
        {
            // Phase warps bend nothing here; flips and sample warps shape the noise.
            float a[numWarpSlots];
            for (int k = 0; k < numWarpSlots; ++k)
                a[k] = clamp01 (c.amount[k]);
            y = nextNoise (c.noise[0], c.noise[1], c.noise[2]);
            for (int k = 0; k < numWarpSlots; ++k)
            {
                const int mode = warpMode[k];
                if (mode == warpFlip)
                    y = a[k] > 0.0f && x > 1.0f - a[k] ? -y : y;
                else if (! isPhaseMode (mode) && ! isOutputMode (mode))
                    y = warpSample (mode, y, a[k], ringsItselfIn (k) ? y : warpInput[k]);
            }
        }
        else
        {
            const float sine = warps || shapeTab == tabCustom || (waves & 1u) == 0 ? 0.0f : sineAt (i, sinceAnchor);
            y = copySample (x, dt, 1.0f / dt, c.wave, waves, c.amount, c.var, warpInput, i, count, warps, &sine);
        }
        sum += y;
    }
    ++sinceAnchor;
    return finishSample (sum, count, c.amount);
}

void Oscillator::renderBlock (float* out, int n, const float* const* modulators) noexcept   // audio thread
{
    for (int done = 0; done < n;)
    {
        // Pieces end where the phase anchor moves up, as it does between two nextSample calls.
        int piece = std::min (maxPiece, n - done);
        if (sinceAnchor < reanchorAfter)
            piece = static_cast<int> (std::min<int64_t> (piece, reanchorAfter - sinceAnchor));
        const float* pieceModulators[numWarpSlots] {};
        for (int k = 0; k < numWarpSlots; ++k)
            pieceModulators[k] = modulators != nullptr && modulators[k] != nullptr ? modulators[k] + done : nullptr;
        renderPiece (out + done, piece, pieceModulators);
        done += piece;
    }
}

bool Oscillator::controlsMove() const noexcept
{
    bool moving = false;
    for (const auto& s : weightSmoothers)
        moving = moving || s.isRamping();
    for (int k = 0; k < numWarpSlots; ++k)
        moving = moving || warpAmount[k].isRamping() || warpVar[k].isRamping();
    return moving;
}

void Oscillator::renderPiece (float* out, int n, const float* const* modulators) noexcept   // audio thread
{
    syncPhaseSteps();
    // Most pieces are a blend of the basic waves without warps whose controls hold still: they
    // need neither per-sample controls nor modulator inputs.
    if (! warpsOn() && shapeTab != tabNoise && shapeTab != tabCustom && ! controlsMove())
        renderStillPiece (out, n);
    else
        renderAnyPiece (out, n, modulators);

    for (int k = 0; k < numWarpSlots; ++k)
        if (modulators != nullptr && modulators[k] != nullptr)
            warpInput[k] = modulators[k][n - 1];
}

void Oscillator::renderStillPiece (float* out, int n) noexcept   // audio thread
{
    PieceControls pc;
    pc.still = controlsOf ([] (const LinearSmoother& s) { return s.current; });   // nothing moves: every step gives this
    const Controls& c = pc.still;
    const unsigned waves = wavesIn (c.wave);
    const int count = anchoredCopies;
    // A single copy is the output itself.
    float sumStorage[maxPiece];
    float* const sum = count == 1 ? out : sumStorage;
    const auto level = simd::active();
    for (int copy = 0; copy < count; ++copy)
    {
        const float dt = phaseStep[copy];
        const float invDt = 1.0f / dt;
        // Copies are summed in copy order for each sample, as one sample at a time sums them.
        const auto oneSample = [&] (int at, int64_t t)
        {
            const float sine = (waves & 1u) == 0 ? 0.0f : sineAt (copy, t);
            const float y = copySample (phaseAt (copy, t), dt, invDt, c.wave, waves, c.amount, c.var, warpInput, copy, count,
                                        false, &sine);
            sum[at] = (copy == 0 ? 0.0f : sum[at]) + y;
        };
        int64_t t = sinceAnchor;
        int i = 0;
        for (; i < n && (t & 7) != 0; ++i, ++t)
            oneSample (i, t);

        // Whole groups: whole values of the widest lanes, then what is left four lanes at a time.
        if (const int groups = (n - i) / 8; groups > 0)
        {
            int done = 0;
            if (level != simd::Level::baseline)
            {
                const StillGroups job { phaseAnchor[copy], dt, stepSin[copy], stepCos[copy], c.wave, copy == 0, sum, i, t, groups };
                done = renderStillGroupsWide (std::make_integer_sequence<unsigned, allWaves + 1>(), level, job, waves);
            }
            if (done < groups)
                renderStillGroups (std::make_integer_sequence<unsigned, allWaves + 1>(), copy, count, i + 8 * done, t + 8 * done,
                                   groups - done, pc, waves, sum);
            i += 8 * groups;
            t += 8 * groups;
        }

        for (; i < n; ++i, ++t)
            oneSample (i, t);
    }

    if (count >= 2)
        for (int i = 0; i < n; ++i)
            out[i] = sum[i] * unisonGain;
    lastOutput = out[n - 1];
    sinceAnchor += n;
}

void Oscillator::renderAnyPiece (float* out, int n, const float* const* modulators) noexcept   // audio thread
{
    const bool warps = warpsOn();

    // Controls: one value each while no smoother moves, else one per sample.
    PieceControls pc;
    const bool moving = controlsMove();
    pc.moving = moving;
    if (moving)
    {
        for (int i = 0; i < n; ++i)
        {
            const Controls c = nextControls();
            for (int w = 0; w < 4; ++w)
                pc.wave[w][i] = c.wave[w];
            for (int w = 0; w < 3; ++w)
                pc.noise[w][i] = c.noise[w];
            for (int k = 0; k < numWarpSlots; ++k)
            {
                pc.amount[k][i] = c.amount[k];
                pc.var[k][i] = c.var[k];
            }
        }
    }
    else
    {
        pc.still = nextControls();   // nothing moves: one step is every step
    }
    const auto control = [&pc] (const float (*rows)[maxPiece], const float* still, int row, int i)
    { return pc.moving ? rows[row][i] : still[row]; };

    // Modulator inputs for each sample: the given rows, else the stored inputs (read only by warps).
    float modulatorValue[numWarpSlots][maxPiece];
    const float* modulatorRows[numWarpSlots];
    for (int k = 0; k < numWarpSlots; ++k)
    {
        if (modulators != nullptr && modulators[k] != nullptr)
        {
            modulatorRows[k] = modulators[k];
        }
        else
        {
            if (warps)
                std::fill (modulatorValue[k], modulatorValue[k] + n, warpInput[k]);
            modulatorRows[k] = modulatorValue[k];
        }
    }

    if (shapeTab == tabNoise && ! warps)
    {
        for (int i = 0; i < n; ++i)
            out[i] = nextNoise (control (pc.noise, pc.still.noise, 0, i), control (pc.noise, pc.still.noise, 1, i),
                                control (pc.noise, pc.still.noise, 2, i));
        lastOutput = out[n - 1];
    }
    else
    {
        unsigned waves = 0;
        for (unsigned k = 0; k < 4; ++k)
        {
            bool used = false;
            for (int i = 0; i < (pc.moving ? n : 1) && ! used; ++i)
                used = control (pc.wave, pc.still.wave, (int) k, i) != 0.0f;
            waves |= used ? 1u << k : 0u;
        }

        const int count = anchoredCopies;
        const bool outputFilters = isOutputMode (warpMode[0]) || isOutputMode (warpMode[1]);
        // A single copy without output filters is the output itself.
        float sumStorage[maxPiece];
        float* const sum = count == 1 && ! outputFilters ? out : sumStorage;
        // Copies are summed in copy order for each sample, as one sample at a time sums them.
        const bool fourLanes = shapeTab != tabNoise && shapeTab != tabCustom;
        for (int copy = 0; copy < count; ++copy)
        {
            const float dt = phaseStep[copy];
            const float invDt = 1.0f / dt;
            int64_t t = sinceAnchor;
            int i = 0;
            const auto oneSample = [&] (int at)
            {
                const float x = phaseAt (copy, t);
                float y;
                if (shapeTab == tabNoise)
                {
                    float a[numWarpSlots];
                    for (int k = 0; k < numWarpSlots; ++k)
                        a[k] = clamp01 (control (pc.amount, pc.still.amount, k, at));
                    y = nextNoise (control (pc.noise, pc.still.noise, 0, at), control (pc.noise, pc.still.noise, 1, at),
                                   control (pc.noise, pc.still.noise, 2, at));
                    for (int k = 0; k < numWarpSlots; ++k)
                    {
                        const int mode = warpMode[k];
                        if (mode == warpFlip)
                            y = a[k] > 0.0f && x > 1.0f - a[k] ? -y : y;
                        else if (! isPhaseMode (mode) && ! isOutputMode (mode))
                            y = warpSample (mode, y, a[k], ringsItselfIn (k) ? y : modulatorRows[k][at]);
                    }
                }
                else
                {
                    const float wave[4] { control (pc.wave, pc.still.wave, 0, at), control (pc.wave, pc.still.wave, 1, at),
                                          control (pc.wave, pc.still.wave, 2, at), control (pc.wave, pc.still.wave, 3, at) };
                    const float amounts[numWarpSlots] { control (pc.amount, pc.still.amount, 0, at), control (pc.amount, pc.still.amount, 1, at) };
                    const float vars[numWarpSlots] { control (pc.var, pc.still.var, 0, at), control (pc.var, pc.still.var, 1, at) };
                    const float mods[numWarpSlots] { modulatorRows[0][at], modulatorRows[1][at] };
                    const float sine = warps || shapeTab == tabCustom || (waves & 1u) == 0 ? 0.0f : sineAt (copy, t);
                    y = copySample (x, dt, invDt, wave, waves, amounts, vars, mods, copy, count, warps, &sine);
                }
                sum[at] = (copy == 0 ? 0.0f : sum[at]) + y;
            };

            // Up to the start of a group of 8, one sample at a time.
            for (; i < n && (! fourLanes || (t & 7) != 0); ++i, ++t)
                oneSample (i);

            // Whole groups: one exact start, two times four lanes.
            if (fourLanes && n - i >= 8)
            {
                // Still blends without warps take renderStillPiece: no warps here means moving controls.
                const int groups = (n - i) / 8;
                constexpr unsigned givenWaves = allWaves + 1;
                if (! warps)
                    renderGroups<false, true, givenWaves> (copy, count, i, t, groups, pc, modulatorRows, waves, sum);
                else if (! pc.moving)
                    renderGroups<true, false, givenWaves> (copy, count, i, t, groups, pc, modulatorRows, waves, sum);
                else
                    renderGroups<true, true, givenWaves> (copy, count, i, t, groups, pc, modulatorRows, waves, sum);
                i += 8 * groups;
                t += 8 * groups;
            }

            for (; i < n; ++i, ++t)
                oneSample (i);
        }

        if (outputFilters)
        {
            // The output filters run sample by sample on the sum, with the amount each sample had.
            for (int i = 0; i < n; ++i)
            {
                const float amounts[numWarpSlots] { control (pc.amount, pc.still.amount, 0, i), control (pc.amount, pc.still.amount, 1, i) };
                out[i] = finishSample (sum[i], count, amounts);
            }
        }
        else
        {
            if (count >= 2)
                for (int i = 0; i < n; ++i)
                    out[i] = sum[i] * unisonGain;
            lastOutput = out[n - 1];
        }
        sinceAnchor += n;
    }
}
} // namespace lumivarex
