#include "dsp/creative/HarmonizerEngine.h"

#include "dsp/blocks/RestHash.h"
#include "dsp/creative/CreativeEngineFrame.h"
#include "dsp/creative/HarmonizerShaper.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

namespace lumivarex
{
namespace
{
using creative::finiteOrZero;
using creative::stateValue;
constexpr int numBands = HarmonizerEngine::numBands;
constexpr int maxVoices = HarmonizerEngine::maxVoices;
constexpr double lowestTracked = 40.0;   // Hz: the comb's longest period

/** Samples of comb line at a rate: a power of two that holds the lowest tracked period. */
int combSizeFor (double rate) noexcept { return creative::powerOfTwoAtLeast (std::max (2048.0, rate / lowestTracked + 8.0)); }
constexpr int widenSize = 4096;
constexpr float twoPi = static_cast<float> (2.0 * M_PI);
constexpr int scaleMasks[3] = { 2741, 1453, 4095 };   // major, minor, chromatic: bit n = n semitones above the key

inline float coefficientFor (double seconds, double rate) noexcept { return static_cast<float> (1.0 - std::exp (-1.0 / (seconds * rate))); }
inline float noteHz (float note) noexcept { return 440.0f * std::exp2 ((note - 69.0f) / 12.0f); }

/** One sample through a synthesis band: its band-pass output, the states moved on. */
inline float bandStep (float& s1, float& s2, float a1, float a2, float a3, float x) noexcept
{
    const float d = x - s2;
    const float band = a1 * s1 + a2 * d;
    const float low = s2 + a2 * s1 + a3 * d;
    s1 = 2.0f * band - s1;
    s2 = 2.0f * low - s2;
    return band;
}

/** Band-pass section shared by the analysis, synthesis and resonance paths. */
struct BandCoefficients
{
    float a1 = 0.0f, a2 = 0.0f, a3 = 0.0f;
};
} // namespace

struct HarmonizerEngine::State
{
    // Rate-dependent coefficients.
    float envAttack = 0.0f, envRelease = 0.0f, bandEnvelopeCoefficient = 0.0f, gateCoefficient = 0.0f, saturationCoefficient = 0.0f;
    float highPassG = 0.0f, highPassA1 = 0.0f;
    float bandA1[numBands] {}, bandA2[numBands] {}, bandA3[numBands] {}, bandGain[numBands] {};

    // Pitch tracking.
    float envelope = 0.0f;
    float tracked = 110.0f;
    int64_t lastCrossing = -1;
    int64_t count = 0;
    float previousLeft = 0.0f;

    // Voices.
    float frequency[maxVoices] {}, sinePhase[maxVoices] {}, sawPhase[maxVoices] {};
    float target[maxVoices] {};
    int voiceCount = 0;
    struct Plan   // what the targets were chosen from
    {
        int32_t mode = -1, key = 0, scale = 0, fixedNote = 0, noteCount = 0, snapped = 0;
        int32_t notes[maxTargetNotes] {};
        float shift = 0.0f;
        bool octave = false;
        // Field by field: the padding after `octave` holds whatever the memory held before.
        bool operator== (const Plan& o) const noexcept
        {
            return mode == o.mode && key == o.key && scale == o.scale && fixedNote == o.fixedNote && noteCount == o.noteCount
                   && snapped == o.snapped && std::equal (std::begin (notes), std::end (notes), std::begin (o.notes))
                   && shift == o.shift && octave == o.octave;
        }
    } plan;
    float snappedFor = -1.0f;   // tracked frequency the snapped note was found for
    int32_t snappedKey = -1, snappedScale = -1, snappedNote = 0;
    float glideFor = -1.0f, glideCoefficient = 0.0f;
    float warblePhase = 0.0f;

    // Filter bank: analysis states and envelopes, then saw, sine and noise synthesis states.
    float analysis1[numBands] {}, analysis2[numBands] {}, bandEnvelope[numBands] {};
    float synth1[3][numBands] {}, synth2[3][numBands] {};
    uint32_t noise = 0x1234567u;
    float noiseLevel = 4.656612873e-10f;   // noise carrier per step of the generator

    // Comb, saturation and formant filter.
    SampleVector comb;   // combSize floats
    int combSize = 0;
    int combIndex = 0;
    float combDelay = 0.0f;
    float combGlide = 0.02f;   // share of the way to the input's period per sample
    float saturation = 0.0f;
    float formantFor = 2.0f, formantG = 0.0f, formantDamping = 0.0f, formantGain = 0.0f;
    float filter1 = 0.0f, filter2 = 0.0f;

    // Gate and 180 Hz high-pass.
    float gate = 0.0f;
    float highPass1 = 0.0f, highPass2 = 0.0f;

    HarmonizerShaper shaper;

    // Resonance: two channels of two states, and the coefficients for the filter settings.
    float resonance[2][2] {};
    float resonanceFilterFor = -1.0f, resonanceAmountFor = -1.0f, resonanceG = 0.0f, resonanceA1 = 0.0f;

    std::array<float, widenSize> widen {};
    int widenIndex = 0;
    float widenPhase = 0.0f;
};

HarmonizerEngine::HarmonizerEngine() noexcept = default;
HarmonizerEngine::~HarmonizerEngine() = default;
HarmonizerEngine::HarmonizerEngine (HarmonizerEngine&&) noexcept = default;
HarmonizerEngine& HarmonizerEngine::operator= (HarmonizerEngine&&) noexcept = default;

bool HarmonizerEngine::needsAllocation (double rate) const noexcept
{
    return state == nullptr || state->shaper.needsAllocation (rate)
           || creative::needsGrowth (state->comb, static_cast<size_t> (combSizeFor (rate > 0.0 ? rate : 48000.0)));
}

void HarmonizerEngine::prepare (double newSampleRate)
{
    if (state == nullptr)
        state = std::make_unique<State>();
    sampleRate = newSampleRate > 0.0 ? newSampleRate : 48000.0;
    const double r = sampleRate;
    auto& s = *state;

    s.envAttack = coefficientFor (0.001, r);
    s.envRelease = coefficientFor (0.05, r);
    s.bandEnvelopeCoefficient = coefficientFor (0.006, r);
    s.gateCoefficient = coefficientFor (0.005, r);
    s.saturationCoefficient = static_cast<float> (1.0 - std::exp (-2.0 * M_PI * 2000.0 / r));
    s.highPassG = static_cast<float> (std::tan (M_PI * 180.0 / r));
    s.highPassA1 = 1.0f / ((s.highPassG + 1.414f) * s.highPassG + 1.0f);

    // Bands from 150 Hz up to min(0.45 r, 7 kHz), evenly spaced in log frequency, Q 4.5; the
    // lower half is tilted down by up to 30 dB.
    const double top = std::min (0.45 * r, 7000.0) / 150.0;
    for (int b = 0; b < numBands; ++b)
    {
        const double centre = 150.0 * std::pow (top, b / 21.0);
        const double g = std::tan (M_PI * centre / r);
        const double a1 = 1.0 / ((g + 2.0 / 9.0) * g + 1.0);
        s.bandA1[b] = static_cast<float> (a1);
        s.bandA2[b] = static_cast<float> (a1 * g);
        s.bandA3[b] = static_cast<float> (g * g * a1);
        const double position = b / 21.0;
        s.bandGain[b] = static_cast<float> (position < 0.5 ? std::pow (10.0, -30.0 * (1.0 - 2.0 * b / 21.0) / 20.0) : 1.0);
    }
    s.shaper.prepare (r);
    s.combSize = combSizeFor (r);
    s.combGlide = static_cast<float> (creative::scaledStep (0.02, r));
    creative::zeroBuffer (s.comb, static_cast<size_t> (s.combSize));
    // The noise carrier is white: its level in each band falls with the rate unless it rises
    // with the square root of it.
    s.noiseLevel = static_cast<float> (4.656612873e-10 * std::sqrt (r / creative::referenceRate));   // 2^-31 at 48 kHz
    s.glideFor = -1.0f;
    s.formantFor = 2.0f;
    s.resonanceFilterFor = -1.0f;
    reset();
}

void HarmonizerEngine::reset() noexcept
{
    tailLevel = 0.0;
    if (state == nullptr)
        return;
    auto& s = *state;
    s.lastCrossing = -1;
    s.envelope = 0.0f;
    s.count = 0;
    s.previousLeft = 0.0f;
    s.gate = 0.0f;
    s.tracked = 110.0f;
    for (int v = 0; v < maxVoices; ++v)
    {
        s.frequency[v] = 110.0f;
        s.sinePhase[v] = s.sawPhase[v] = 0.0f;
    }
    s.plan = {};
    s.snappedFor = -1.0f;
    s.voiceCount = 0;
    std::fill (std::begin (s.analysis1), std::end (s.analysis1), 0.0f);
    std::fill (std::begin (s.analysis2), std::end (s.analysis2), 0.0f);
    std::fill (std::begin (s.bandEnvelope), std::end (s.bandEnvelope), 0.0f);
    for (int c = 0; c < 3; ++c)
    {
        std::fill (std::begin (s.synth1[c]), std::end (s.synth1[c]), 0.0f);
        std::fill (std::begin (s.synth2[c]), std::end (s.synth2[c]), 0.0f);
    }
    s.noise = 0x1234567u;
    s.warblePhase = s.widenPhase = 0.0f;
    s.shaper.reset();
    s.widen.fill (0.0f);
    s.widenIndex = 0;
    clearSamples (s.comb);
    s.combIndex = 0;
    s.combDelay = static_cast<float> (sampleRate / 220.0);
    s.saturation = s.filter1 = s.filter2 = 0.0f;
    s.highPass1 = s.highPass2 = 0.0f;
    for (auto& channel : s.resonance)
        channel[0] = channel[1] = 0.0f;
}

//======================================================================================

int HarmonizerEngine::snapToScale (double midiPitch, int key, int scale) noexcept
{
    const int p = static_cast<int> (std::lround (midiPitch));
    const int mask = scaleMasks[std::clamp (scale, 0, 2)];
    auto inScale = [&] (int note) { return (mask >> (((note - key) % 12 + 12) % 12) & 1) != 0; };
    for (int d = 0; d <= 6; ++d)
    {
        if (inScale (p - d))
            return p - d;
        if (inScale (p + d))
            return p + d;
    }
    return p;
}

int HarmonizerEngine::updateVoices() noexcept   // audio thread
{
    auto& s = *state;
    const auto& t = settings;

    State::Plan plan;
    plan.mode = t.hz_tuningMode;
    plan.shift = t.hz_noteShift;
    plan.octave = t.hz_octaveOn;
    if (plan.mode == 2)
    {
        plan.noteCount = std::clamp (targetNoteCount, 0, maxTargetNotes);
        std::copy (targetNotes, targetNotes + plan.noteCount, plan.notes);
    }
    else if (plan.mode == 1)
    {
        plan.fixedNote = t.hz_pitchMono;
    }
    else
    {
        // The snapped note changes only when the tracked pitch, key or scale do.
        if (s.tracked != s.snappedFor || t.hz_tuningKey != s.snappedKey || t.hz_tuningScale != s.snappedScale)
        {
            const double pitch = 12.0 * std::log2 (std::max (static_cast<double> (s.tracked), 0.001) / 440.0) + 69.0;
            s.snappedNote = snapToScale (pitch, t.hz_tuningKey, t.hz_tuningScale);
            s.snappedFor = s.tracked;
            s.snappedKey = t.hz_tuningKey;
            s.snappedScale = t.hz_tuningScale;
        }
        plan.key = t.hz_tuningKey;
        plan.scale = t.hz_tuningScale;
        plan.snapped = s.snappedNote;
    }

    if (! (plan == s.plan))
    {
        int n = 0;
        auto add = [&] (float note)
        {
            s.target[n++] = noteHz (note + plan.shift);
        };
        if (plan.mode == 2)
        {
            for (int i = 0; i < plan.noteCount && n < maxVoices; ++i)
            {
                const bool octaveRoom = n < 4;
                add (static_cast<float> (plan.notes[i]));
                if (plan.octave && octaveRoom)
                    add (static_cast<float> (plan.notes[i] - 12));
            }
        }
        else
        {
            const float note = static_cast<float> (plan.mode == 1 ? plan.fixedNote : plan.snapped);
            add (note);
            if (plan.octave)
                add (note - 12.0f);
        }
        s.voiceCount = n;
        s.plan = plan;
    }

    const float glide = settings.hz_params[0];
    if (glide != s.glideFor)
    {
        s.glideCoefficient = coefficientFor (std::max (glide * 0.3, 0.0002), sampleRate);
        s.glideFor = glide;
    }
    for (int v = 0; v < s.voiceCount; ++v)
        s.frequency[v] += (s.target[v] - s.frequency[v]) * s.glideCoefficient;
    return s.voiceCount;
}

float HarmonizerEngine::softClip (float v) noexcept
{
    const float a = std::fabs (v);
    if (a <= 0.7f)
        return v;
    return std::copysign (0.7f + 0.244f * creative::tanhApprox ((a - 0.7f) / 0.244f), v);
}

float HarmonizerEngine::synthesizeBands (State& s, float carrierSaw, float carrierSine, float carrierNoise, float& sine,
                                         float& noise) noexcept   // audio thread
{
    // Each band's level comes from the analysis band `shift` below it (formant shift).
    const int shift = static_cast<int> (std::lround (5.0f * settings.hz_params[2]));
    float weight[numBands];
    for (int b = 0; b < numBands; ++b)
        weight[b] = s.bandEnvelope[std::clamp (b - shift, 0, numBands - 1)] * s.bandGain[b];

    const float carriers[3] = { carrierSaw, carrierSine, carrierNoise };
    float sums[3];
    for (int c = 0; c < 3; ++c)
    {
        float* s1 = s.synth1[c];
        float* s2 = s.synth2[c];
        const float x = carriers[c];
        float v[numBands];
        for (int b = 0; b < numBands; ++b)
            v[b] = bandStep (s1[b], s2[b], s.bandA1[b], s.bandA2[b], s.bandA3[b], x) * weight[b];
        float sum = 0.0f;
        for (int b = 0; b < numBands; ++b)
            sum += v[b];
        sums[c] = 7.0f * sum;
    }
    sine = sums[1];
    noise = sums[2];
    return sums[0];
}

float HarmonizerEngine::postProcess (State& s, float q) noexcept   // audio thread
{
    const float combAmount = settings.hz_params[1];

    // Comb tuned to the input's period.
    const float delay = std::clamp (s.combDelay, 8.0f, static_cast<float> (s.combSize - 2));
    const float c = creative::readLinear (s.comb.data(), s.combSize, static_cast<double> (s.combIndex) - delay);
    const float f = creative::lineValue (combAmount * 0.7f * c + q);
    s.comb[(size_t) s.combIndex] = f;
    s.combIndex = (s.combIndex + 1) & (s.combSize - 1);

    s.saturation = stateValue (s.saturation + (creative::tanhApprox (1.2f * f) - s.saturation) * s.saturationCoefficient);
    const float a = (1.0f - combAmount) * q + combAmount * s.saturation;
    const float x = std::clamp (a, -1.0f, 1.0f);

    // Chebyshev waveshaper blended with the unshaped signal.
    const float shaperAmount = settings.hz_params[4];
    const float m = (0.3f * (2.0f * x * x - 1.0f) + 0.5f * x + 0.2f * (4.0f * x * x * x - 3.0f * x)) * shaperAmount
                    + (1.0f - shaperAmount) * a;

    // Formant filter: a narrow band-pass, mixed in at a quarter, that the formant setting moves
    // from about 210 Hz to 2 kHz.
    const float formant = settings.hz_params[2];
    if (formant != s.formantFor)
    {
        updateFormantFilter (s, formant);
        s.formantFor = formant;
    }
    const float g = s.formantG, k = s.formantDamping;
    const float high = (m - (k + g) * s.filter1 - s.filter2) / (1.0f + g * (g + k));
    const float band = g * high + s.filter1;
    const float low = g * band + s.filter2;
    s.filter1 = stateValue (2.0f * band - s.filter1);
    s.filter2 = stateValue (2.0f * low - s.filter2);
    return m + 0.25f * (s.formantGain * band - m);
}

void HarmonizerEngine::updateFormantFilter (State& s, float formant) const noexcept   // audio thread
{
    // The filter's sound was tuned at 48 kHz as a state-variable section (corner fc, damping
    // 0.6) whose lower integrator ran at half its step and whose damping left the input side.
    // That makes, at 48 kHz, the band-pass G (1 - z^-2) / (1 - (2 - 3gG) z^-1 + (1 - gG) z^-2)
    // with g = tan(pi fc / 48000) and G = g / (1 + g (g + 0.6)): a narrow peak about 0.69 fc
    // whose height grew with the rate (by 4 dB at 96 kHz). Its analogue equivalent has the
    // frequency warp t = sqrt(gG / (2 (1 - gG))), the damping t and the peak gain
    // G / ((1 - gG) t); a zero-delay state-variable band-pass with those values gives the same
    // response at 48 kHz and keeps it at every other rate.
    constexpr double reference = creative::referenceRate;
    const double fc = std::clamp (300.0 * std::exp2 ((static_cast<double> (formant) + 1.0) * 1.66), 50.0, 0.45 * reference);
    const double g = std::tan (M_PI * fc / reference);
    const double big = g / (1.0 + g * (g + 0.6));
    const double t = std::sqrt (g * big / (2.0 * (1.0 - g * big)));
    s.formantG = static_cast<float> (std::tan (std::min (std::atan (t) * reference / sampleRate, 0.49 * M_PI)));
    s.formantDamping = static_cast<float> (t);
    s.formantGain = static_cast<float> (big / ((1.0 - g * big) * t));
}

float HarmonizerEngine::resonate (State& s, int channel, float e) noexcept   // audio thread
{
    float* st = s.resonance[channel];
    const float k = std::clamp (settings.hz_resonance, 0.0f, 0.95f);
    if (k <= 0.0001f)
    {
        st[0] = st[1] = 0.0f;
        return 0.0f;
    }
    if (settings.hz_filterHz != s.resonanceFilterFor || k != s.resonanceAmountFor)
    {
        const double r = sampleRate;
        const double fc = settings.hz_filterHz < 50.0f ? 50.0 : std::min (static_cast<double> (settings.hz_filterHz), 0.45 * r);
        const double g = std::tan (M_PI * fc / r);
        s.resonanceG = static_cast<float> (g);
        s.resonanceA1 = static_cast<float> (1.0 / ((2.0 - 2.0 * k + g) * g + 1.0));
        s.resonanceFilterFor = settings.hz_filterHz;
        s.resonanceAmountFor = k;
    }
    const float g = s.resonanceG;
    const float v = s.resonanceA1 * g * (e - st[1]) + s.resonanceA1 * st[0];
    st[0] = stateValue (2.0f * v - st[0]);
    st[1] = stateValue (2.0f * (v * g + st[1]) - st[1]);
    return 1.2f * k * v;
}

float HarmonizerEngine::readWiden (const State& s, float delay) const noexcept   // audio thread
{
    return creative::readLinear (s.widen.data(), widenSize, static_cast<double> (s.widenIndex) - delay);
}

void HarmonizerEngine::runVoices (State& s, int n, float r, float& sawSum, float& sineSum) noexcept   // audio thread
{
    const float warble = settings.hz_warbleRate;
    s.warblePhase += (warble * warble * 12.0f + 0.1f) * twoPi / r;
    if (s.warblePhase >= twoPi)
        s.warblePhase -= twoPi;
    const float wobble = std::sin (s.warblePhase);

    // 7-8. Saw (polyBLEP) and additive sines at each voice pitch.
    const float vibrato = wobble * settings.hz_params[6] * 0.06f + 1.0f;
    sawSum = 0.0f;
    sineSum = 0.0f;
    for (int v = 0; v < n; ++v)
    {
        const float m = std::clamp (vibrato * s.frequency[v], 0.0f, 0.49f * r);
        const float t = m / r;
        float& phase = s.sinePhase[v];
        phase += t;
        if (phase >= 1.0f)
            phase -= 1.0f;
        // Harmonics by the Chebyshev recurrence sin(j a) = 2 cos(a) sin((j - 1) a) - sin((j - 2) a).
        const float angle = twoPi * phase;
        const float first = std::sin (angle), twoCos = 2.0f * std::cos (angle);
        float previous = 0.0f, current = first, additive = 0.0f;
        for (int j = 1; j <= 5 && static_cast<float> (j) * m < 0.45f * r; ++j)
        {
            additive += current;
            const float next = twoCos * current - previous;
            previous = current;
            current = next;
        }

        float& u = s.sawPhase[v];
        u += t;
        if (u >= 1.0f)
            u -= 1.0f;
        float saw = 2.0f * u - 1.0f;
        if (t > 0.0f && u < t)
        {
            const float e = u / t;
            saw -= e + e - e * e - 1.0f;
        }
        else if (t > 0.0f && u > 1.0f - t)
        {
            const float e = (u - 1.0f) / t;
            saw -= e * e + e + e + 1.0f;
        }
        sawSum += saw * 0.5f;
        sineSum += additive * 0.2f;
    }
    const float norm = n > 0 ? 1.0f / std::sqrt (static_cast<float> (n)) : 0.0f;
    sawSum *= norm;
    sineSum *= norm;
}

float HarmonizerEngine::nextNoise (State& s) noexcept   // audio thread
{
    s.noise ^= s.noise << 13;
    s.noise ^= s.noise >> 17;
    s.noise ^= s.noise << 5;
    return static_cast<float> (static_cast<int32_t> (s.noise)) * s.noiseLevel;
}

void HarmonizerEngine::processSample (float inL, float inR, float& outL, float& outR) noexcept   // audio thread
{
    if (creative::bypass (settings.hz_bypassed || state == nullptr, inL, inR, outL, outR))
        return;
    auto& s = *state;
    const float r = static_cast<float> (sampleRate);
    // A non-finite sample would poison every filter; it is heard as silence.
    const float left = finiteOrZero (inL), right = finiteOrZero (inR);

    // 1-2. Mono input and its envelope (1 ms up, 50 ms down).
    const float x = 0.5f * (left + right);
    const float magnitude = std::fabs (x);
    s.envelope = stateValue (s.envelope + (magnitude - s.envelope) * (magnitude > s.envelope ? s.envAttack : s.envRelease));

    // 3. Pitch from rising zero crossings of the left input, halving the distance each period.
    if (s.previousLeft < 0.0f && left >= 0.0f && s.envelope > 0.005f)
    {
        const float step = left - s.previousLeft;
        const double fraction = std::fabs (step) > 1.0e-12f ? -s.previousLeft / step : 0.0;
        const double crossing = static_cast<double> (s.count) + fraction;
        if (s.lastCrossing > 0)
        {
            const double period = crossing - static_cast<double> (s.lastCrossing);
            if (period > 8.0 && period < 0.05 * sampleRate)
            {
                const float f = std::clamp (static_cast<float> (sampleRate / period), 40.0f, 1600.0f);
                s.tracked += (f - s.tracked) * 0.5f;
            }
        }
        s.lastCrossing = std::llround (crossing);
    }
    ++s.count;
    s.previousLeft = left;

    // 4-6. Voices, warble and the comb's period.
    const int n = updateVoices();
    s.combDelay += (r / std::clamp (s.tracked, static_cast<float> (lowestTracked), 1600.0f) - s.combDelay) * s.combGlide;
    float sawSum, sineSum;
    runVoices (s, n, r, sawSum, sineSum);

    // 9. Analysis: the input's level in each band (6 ms follower).
    for (int b = 0; b < numBands; ++b)
    {
        const float d = x - s.analysis2[b];
        const float band = s.bandA1[b] * s.analysis1[b] + s.bandA2[b] * d;
        const float low = s.analysis2[b] + s.bandA2[b] * s.analysis1[b] + s.bandA3[b] * d;
        s.analysis1[b] = 2.0f * band - s.analysis1[b];
        s.analysis2[b] = 2.0f * low - s.analysis2[b];
        s.bandEnvelope[b] += (std::fabs (band) - s.bandEnvelope[b]) * s.bandEnvelopeCoefficient;
    }

    // 10-11. The carriers through the bank at the input's band levels, then the carrier mix.
    const float noiseCarrier = nextNoise (s);
    float sinePart = 0.0f, noisePart = 0.0f;
    const float sawPart = synthesizeBands (s, sawSum, sineSum, noiseCarrier, sinePart, noisePart);
    noisePart *= 0.4f;
    const float sawAmount = settings.hz_params[3];
    const float q = (1.0f - sawAmount) * (sinePart + noisePart) + sawAmount * (sawPart + noisePart);
    const float y = postProcess (s, q);

    // 12-13. Gate on the input level (held notes needed in mode 2), then a 180 Hz high-pass.
    const bool open = s.envelope > 0.005f && (settings.hz_tuningMode != 2 || n > 0);
    s.gate = creative::fadingGain (s.gate + ((open ? 1.0f : 0.0f) - s.gate) * s.gateCoefficient);
    const float z = y * s.gate;
    const float g = s.highPassG;
    const float band = s.highPassA1 * g * (z - s.highPass2) + s.highPassA1 * s.highPass1;
    s.highPass1 = stateValue (2.0f * band - s.highPass1);
    const float low = s.highPass2 + g * band;
    s.highPass2 = stateValue (2.0f * low - s.highPass2);
    const float highPassed = z - 1.414f * band - low;

    // 14. Spectral shaper (1024 samples late); it also closes each 256-sample stretch, where
    // the filter-bank states are cleared of values too small to matter.
    const float e = s.shaper.process (highPassed, settings.hz_filterHz, settings.hz_params[5]);
    if ((s.count & 255) == 0)
    {
        for (int b = 0; b < numBands; ++b)
        {
            s.analysis1[b] = stateValue (s.analysis1[b]);
            s.analysis2[b] = stateValue (s.analysis2[b]);
            s.bandEnvelope[b] = stateValue (s.bandEnvelope[b]);
            for (int c = 0; c < 3; ++c)
            {
                s.synth1[c][b] = stateValue (s.synth1[c][b]);
                s.synth2[c][b] = stateValue (s.synth2[c][b]);
            }
        }
    }

    // 15. Resonant peak at the filter frequency.
    float eL = e + resonate (s, 0, e);
    float eR = e + resonate (s, 1, e);

    // 16. Widening: two taps swept by a 0.8 Hz sine over up to 4 ms.
    const float widenAmount = settings.hz_widenAmt;
    if (widenAmount > 0.0001f)
    {
        s.widenPhase += 5.0265484f / r;
        if (s.widenPhase >= twoPi)
            s.widenPhase -= twoPi;
        s.widen[(size_t) s.widenIndex] = creative::lineValue (0.5f * (eL + eR));
        const float span = widenAmount * 0.004f * r;
        const float tapL = readWiden (s, (0.5f + 0.5f * std::sin (s.widenPhase)) * span);
        const float tapR = readWiden (s, (0.5f + 0.5f * std::sin (s.widenPhase + 1.5f)) * span);
        eL += widenAmount * tapL;
        eR += widenAmount * tapR;
        s.widenIndex = (s.widenIndex + 1) & (widenSize - 1);
    }

    // 17-18. Soft clip at -30 dB and the mix; listen gives what the harmonizer adds.
    const float mix = settings.hz_params[7];
    outL = (1.0f - mix) * left + mix * softClip (eL * 0.0316228f);
    outR = (1.0f - mix) * right + mix * softClip (eR * 0.0316228f);
    if (settings.hz_listen)
    {
        outL -= left;
        outR -= right;
    }
    outL = creative::outputValue (outL);
    outR = creative::outputValue (outR);

    // 19. Tail.
    creative::followTail (tailLevel, outL, outR);
}

uint64_t HarmonizerEngine::restSignature() const noexcept
{
    RestHash h;
    const Settings& c = settings;
    h.addAll (c.hz_params, c.hz_noteShift, c.hz_warbleRate, c.hz_widenAmt, c.hz_filterHz, c.hz_resonance, c.hz_tuningMode);
    h.addAll (c.hz_tuningKey, c.hz_tuningScale, c.hz_pitchMono, c.hz_octaveOn, c.hz_bypassed, c.hz_listen, sampleRate);
    h.addAll (targetNotes, targetNoteCount, state != nullptr);
    if (state == nullptr)
        return h.value();
    const auto& s = *state;
    h.addAll (s.envAttack, s.envRelease, s.bandEnvelopeCoefficient, s.gateCoefficient, s.saturationCoefficient);
    h.addAll (s.highPassG, s.highPassA1, s.bandA1, s.bandA2, s.bandA3, s.bandGain, s.envelope, s.tracked, s.lastCrossing);
    h.addAll (s.previousLeft, s.frequency, s.target, s.voiceCount);
    const auto& p = s.plan;
    h.addAll (p.mode, p.key, p.scale, p.fixedNote, p.noteCount, p.snapped, p.notes, p.shift, p.octave);
    h.addAll (s.snappedFor, s.snappedKey, s.snappedScale, s.snappedNote, s.glideFor, s.glideCoefficient);
    h.addAll (s.analysis1, s.analysis2, s.bandEnvelope, s.noiseLevel, s.combSize, s.combDelay, s.combGlide, s.saturation);
    h.addAll (s.formantFor, s.formantG, s.formantDamping, s.formantGain, s.filter1, s.filter2, s.gate, s.highPass1);
    h.addAll (s.highPass2, s.shaper.restSignature(), s.resonance, s.resonanceFilterFor, s.resonanceAmountFor);
    h.addAll (s.resonanceG, s.resonanceA1);
    return h.value();
}

bool HarmonizerEngine::linesSilent() const noexcept
{
    if (state == nullptr)
        return true;
    const auto& s = *state;
    // Band levels of exact zeros keep the bank out of the output, and the stretch's flush has
    // nothing left to take from them.
    return holdsOnlyZeros (s.analysis1, numBands) && holdsOnlyZeros (s.analysis2, numBands)
           && holdsOnlyZeros (s.bandEnvelope, numBands) && holdsOnlyZeros (s.comb.data(), s.comb.size())
           && holdsOnlyZeros (s.widen.data(), s.widen.size()) && s.shaper.isSilentFor (settings.hz_filterHz, settings.hz_params[5]);
}

void HarmonizerEngine::skipSilentSamples (int n) noexcept   // audio thread
{
    if (settings.hz_bypassed || state == nullptr || n <= 0)
        return;
    auto& s = *state;
    const float r = static_cast<float> (sampleRate);
    const bool widening = settings.hz_widenAmt > 0.0001f;
    // Without voices the saw and sine carriers are +0, and banks at +0 stay there: only the noise
    // then moves its bank.
    const bool voiceless = s.voiceCount == 0 && holdsOnlyZeros (&s.synth1[0][0], 2 * numBands)
                           && holdsOnlyZeros (&s.synth2[0][0], 2 * numBands);
    for (int i = 0; i < n; ++i)
    {
        ++s.count;
        float sawSum, sineSum;
        runVoices (s, s.voiceCount, r, sawSum, sineSum);
        const float carriers[3] = { sawSum, sineSum, nextNoise (s) };
        for (int c = voiceless ? 2 : 0; c < 3; ++c)
            for (int b = 0; b < numBands; ++b)
                bandStep (s.synth1[c][b], s.synth2[c][b], s.bandA1[b], s.bandA2[b], s.bandA3[b], carriers[c]);
        if ((s.count & 255) == 0)
            for (int c = 0; c < 3; ++c)
                for (int b = 0; b < numBands; ++b)
                {
                    s.synth1[c][b] = stateValue (s.synth1[c][b]);
                    s.synth2[c][b] = stateValue (s.synth2[c][b]);
                }
        if (widening)
        {
            s.widenPhase += 5.0265484f / r;
            if (s.widenPhase >= twoPi)
                s.widenPhase -= twoPi;
        }
    }
    s.combIndex = (s.combIndex + n) & (s.combSize - 1);
    if (widening)
        s.widenIndex = (s.widenIndex + n) & (widenSize - 1);
    s.shaper.skipSilence (n);
    for (int i = 0; i < n && tailLevel != 0.0; ++i)
        creative::followTail (tailLevel, 0.0, 0.0);
}

float HarmonizerEngine::getTrackedFrequency() const noexcept { return state != nullptr ? state->tracked : 110.0f; }

float HarmonizerEngine::getVoiceFrequency (int voice) const noexcept
{
    return state != nullptr && voice >= 0 && voice < maxVoices ? state->frequency[voice] : 0.0f;
}

float HarmonizerEngine::getGateGain() const noexcept { return state != nullptr ? state->gate : 0.0f; }

size_t HarmonizerEngine::memoryBytes() const noexcept
{
    return state != nullptr ? sizeof (State) + state->shaper.memoryBytes() : 0;
}
} // namespace lumivarex
