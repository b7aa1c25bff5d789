#include "dsp/creative/TimeStretcher.h"

#include "dsp/creative/StretchComplex.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <type_traits>

namespace lumivarex
{
namespace
{
using Complex = std::complex<float>;

constexpr float productWeight = 0.1f;
constexpr float silenceEnergy = 1e-15f;
constexpr float tiny = 1e-15f;
constexpr int verticalSlices = 8;
constexpr float twoPi = 6.2831855f;

using stretch::mul;
using stretch::mulConj;

using stretch::norm2;

/** A fractional band position: the band below it (-1 when x < 0) and the fraction above that
    band. Positions at or beyond -1 and the band count read as 0. */
struct BandPosition
{
    int below = 0;
    float frac = 0.0f;
    bool inside = false;
};

inline BandPosition locate (float x, int count) noexcept
{
    if (! (x > -1.0f && x < static_cast<float> (count)))   // NaN too
        return {};
    auto k = static_cast<int> (x);   // truncation; one less for negative fractions
    if (static_cast<float> (k) > x)
        --k;
    return { k, x - static_cast<float> (k), true };
}

/** A field of the band records at a located position, linear between neighbours, with bands
    outside 0..count-1 taken as 0. */
template <typename Field>
inline auto bandAt (const StretchBand* records, int count, BandPosition at, Field field) noexcept
{
    using T = std::decay_t<decltype (records->*field)>;
    if (! at.inside)
        return T {};
    const T lower = at.below >= 0 ? records[at.below].*field : T {};
    if (at.frac == 0.0f)
        return lower;
    const T upper = at.below + 1 < count ? records[at.below + 1].*field : T {};
    return lower + (upper - lower) * at.frac;
}

// The previous input was turned band by band, so neighbouring bands differ by the turn Δ of one
// band. Interpolating those turned values directly bends the phase between bands (by up to about
// a tenth of a turn at Δ ≈ 1.5 rad), which detunes a transposed partial by up to 20 cents. So the
// upper neighbour is turned back by Δ, the two are interpolated, and the result is turned on by
// the fraction of Δ that belongs to x. At whole bands this is the plain band value.
inline Complex previousInputAt (const StretchBand* records, int count, BandPosition at, const Complex* turns, int steps) noexcept
{
    if (! at.inside)
        return {};
    const Complex lower = at.below >= 0 ? records[at.below].prevInput : Complex {};
    if (at.frac == 0.0f)
        return lower;
    const Complex upper = at.below + 1 < count ? mulConj (records[at.below + 1].prevInput, turns[steps]) : Complex {};
    const auto step = static_cast<int> (at.frac * static_cast<float> (steps) + 0.5f);
    return mul (lower + (upper - lower) * at.frac, turns[step]);
}

/** The band's value v scaled to the energy predicted for it; with no usable v, the predicted
    input itself. */
inline Complex make (const StretchPrediction& q, Complex v) noexcept
{
    float n = norm2 (v);
    if (n <= tiny)
    {
        v = q.input;
        n = norm2 (q.input) + tiny;
    }
    return v * std::sqrt (q.energy / n);
}

/** A band position as an index for loop limits: clamped to -1..limit, NaN as -1. */
inline int bandIndex (float x, int limit, bool roundUp) noexcept
{
    if (! (x >= -1.0f))
        return -1;
    x = std::min (x, static_cast<float> (limit));
    return static_cast<int> (roundUp ? std::ceil (x) : std::trunc (x));
}

// Where the partial that band `band` holds lies (in bands), by the phase the band gained over the
// interval (perBand: the turn per band of frequency in an interval) taken at the turn nearest
// `near`; with `steady`, NaN when the band's level moved by more than a factor of two since the
// interval before, as no steady partial's does.
float placedBy (const StretchBand* records, int channels, int bands, float perBand, int band, float near, bool steady) noexcept
{
    Complex twist {};
    float now = 0.0f, before = 0.0f;
    for (int c = 0; c < channels; ++c)
    {
        const StretchBand& r = records[static_cast<size_t> (c) * static_cast<size_t> (bands) + static_cast<size_t> (band)];
        twist += mulConj (r.input, r.prevInput);
        now += norm2 (r.input);
        before += norm2 (r.prevInput);
    }
    if (! (norm2 (twist) > tiny) || (steady && (before < 0.5f * now || now < 0.5f * before)))
        return std::numeric_limits<float>::quiet_NaN();
    const float turn = twoPi / perBand;   // bands one whole turn apart
    float deviation = std::atan2 (twist.imag(), twist.real()) / perBand;
    deviation += turn * std::round ((near - static_cast<float> (band) - deviation) / turn);
    return static_cast<float> (band) + deviation;
}

// The map moves a partial by the factor from where its peak is placed, so a misplaced peak comes
// out off pitch by the error times (factor - 1): a run's energy centroid, biased by how its bands
// fall and by the neighbouring partials' skirts, put a 55 Hz partial up to 0.04 bands off, 4.7
// cents an octave up. The phase of the run's strongest band places the partial it holds exactly;
// the centroid only picks which of the phase's turns is meant.
float refinePeak (const StretchBand* records, int channels, int bands, const float* energy, float perBand, int from, int to,
                  float centroid) noexcept
{
    int top = from;
    for (int k = from; k < to; ++k)
        if (energy[k] > energy[top])
            top = k;
    const float placed = placedBy (records, channels, bands, perBand, top, centroid, true);
    // A band shared by two partials, or noise, turns by no one frequency: keep the centroid.
    return std::abs (placed - centroid) < 1.0f ? placed : centroid;
}

// Whether the peak at x is a partial of its own: its band and the stronger neighbour both turn
// at the frequency of one sinusoid there, as the bands of noise do not, nor the spread of a
// partial's start around it.
bool isPartial (const StretchBand* records, int channels, int bands, const float* energy, float perBand, float x) noexcept
{
    const int top = std::clamp (static_cast<int> (std::lround (x)), 0, bands - 1);
    const int below = std::max (top - 1, 0), above = std::min (top + 1, bands - 1);
    const int next = energy[above] > energy[below] ? above : below;
    if (next == top)
        return false;
    const float a = placedBy (records, channels, bands, perBand, top, x, false);
    const float b = placedBy (records, channels, bands, perBand, next, x, false);
    return std::abs (a - b) < 0.1f && std::abs (a - x) < 1.0f;   // false for NaN
}
} // namespace

int TimeStretcher::blockSamplesFor (double sampleRate) noexcept
{
    return static_cast<int> (std::trunc (static_cast<double> (static_cast<float> (sampleRate)) * 0.12));
}

int TimeStretcher::intervalSamplesFor (double sampleRate) noexcept
{
    return static_cast<int> (std::trunc (static_cast<double> (static_cast<float> (sampleRate)) * 0.03));
}

TimeStretcher::TimeStretcher() : random (std::random_device {}()) {}

void TimeStretcher::configure (int blockSamples, int intervalSamples)
{
    const int L = std::max (blockSamples, 4);
    const int I = std::clamp (intervalSamples, 1, L);
    channels = channelCount;
    stft.configure (channels, channels, L, I + 1, I);

    bands = static_cast<int> (stft.bins());
    const auto all = static_cast<size_t> (channels) * static_cast<size_t> (bands);
    bandRecords.assign (all, StretchBand {});
    predictions.assign (all, StretchPrediction {});
    energy.assign (static_cast<size_t> (bands), 0.0f);
    smoothedEnergy.assign (static_cast<size_t> (bands), 0.0f);
    outputMap.assign (static_cast<size_t> (bands), StretchMapPoint {});
    peaks.assign (static_cast<size_t> (std::max (bands / 2, 1)), StretchPeak {});
    peakCount = 0;
    fractionTurns.resize (fractionSteps + 1);
    for (int j = 0; j <= fractionSteps; ++j)
        fractionTurns[static_cast<size_t> (j)] = std::polar (1.0f, bandTurnAngle() * static_cast<float> (j) / fractionSteps);
    preRoll.assign (static_cast<size_t> (outputLatency()) * static_cast<size_t> (channels), 0.0f);
    reset();
}

void TimeStretcher::release() noexcept
{
    stft.release();
    channels = 0;
    bands = 0;
    std::vector<StretchBand>().swap (bandRecords);
    std::vector<StretchPrediction>().swap (predictions);
    std::vector<StretchPeak>().swap (peaks);
    std::vector<float>().swap (energy);
    std::vector<float>().swap (smoothedEnergy);
    std::vector<StretchMapPoint>().swap (outputMap);
    std::vector<Complex>().swap (fractionTurns);
    std::vector<float>().swap (preRoll);
    peakCount = 0;
    clearBlockState();
}

void TimeStretcher::clearBlockState() noexcept
{
    block = StretchBlockState {};
}

void TimeStretcher::reset() noexcept   // audio thread
{
    if (! isConfigured())
        return;
    stft.reset (productWeight);
    prevInputOffset = -1;
    std::fill (bandRecords.begin(), bandRecords.end(), StretchBand {});
    silenceCounter = 0;
    didSeek = false;
    clearBlockState();
}

int TimeStretcher::inputLatency() const noexcept
{
    return static_cast<int> (stft.blockLength() - stft.analysisOffset());
}

int TimeStretcher::outputLatency() const noexcept
{
    return static_cast<int> (stft.synthesisOffset());
}

size_t TimeStretcher::memoryBytes() const noexcept
{
    return stft.memoryBytes() + bandRecords.capacity() * sizeof (StretchBand)
         + predictions.capacity() * sizeof (StretchPrediction) + peaks.capacity() * sizeof (StretchPeak)
         + (energy.capacity() + smoothedEnergy.capacity() + preRoll.capacity()) * sizeof (float)
         + outputMap.capacity() * sizeof (StretchMapPoint) + fractionTurns.capacity() * sizeof (Complex);
}

// ---------------------------------------------------------------------------------------------
// Input

void TimeStretcher::copyInput (const float* const* inputs, int toIndex) noexcept   // audio thread
{
    // Only the newest L + I samples can reach a frame.
    const int history = static_cast<int> (stft.blockLength() + stft.interval());
    const int length = std::min (toIndex - copyCursor, history);
    if (length > 0)
    {
        for (int c = 0; c < channels; ++c)
            stft.writeInput (c, inputs[c] + (toIndex - length), static_cast<size_t> (length));
        stft.advanceInput (static_cast<size_t> (length));
    }
    copyCursor = std::max (toIndex, 0);
}

void TimeStretcher::seek (const float* const* inputs, int count, float playbackRate) noexcept   // audio thread
{
    const auto history = stft.blockLength() + stft.interval();
    const auto given = static_cast<size_t> (std::max (count, 0));
    const auto used = std::min (given, history);

    for (int c = 0; c < channels; ++c)
        stft.writeInputZeros (c, history - used);
    stft.advanceInput (history - used);

    float sum = 0.0f;
    for (int c = 0; c < channels; ++c)
    {
        const float* x = inputs[c] + (given - used);
        for (size_t i = 0; i < used; ++i)
            sum += x[i] * x[i];
        stft.writeInput (c, x, used);
    }
    stft.advanceInput (used);

    if (sum >= silenceEnergy)
    {
        silenceCounter = 0;
        silenceFirst = true;
    }
    didSeek = true;
    const auto I = static_cast<float> (stft.interval());
    seekTimeFactor = I * playbackRate > 1.0f ? 1.0f / playbackRate : I;
}

void TimeStretcher::primeWithInput (const float* const* inputs, int length) noexcept   // audio thread
{
    if (! isConfigured())
        return;
    reset();
    const int n = std::max (length, 0);
    const int surplus = std::max (n - inputLatency(), 0);
    const int outLatency = outputLatency();
    seek (inputs, n - surplus, static_cast<float> (surplus) / static_cast<float> (outLatency));

    const float* rest[channelCount] = { inputs[0] + (n - surplus), inputs[1] + (n - surplus) };
    float* preRollOut[channelCount] = { preRoll.data(), preRoll.data() + outLatency };
    process (rest, surplus, preRollOut, outLatency);

    // What the first frames spread before the sound's start is never played: it is folded back,
    // time-reversed and negated, onto the output that follows the start.
    for (int c = 0; c < channels; ++c)
    {
        float* x = preRollOut[c];
        std::reverse (x, x + outLatency);
        for (int i = 0; i < outLatency; ++i)
            x[i] = -x[i];
        stft.addOutput (c, static_cast<size_t> (outLatency), x);
    }
}

// ---------------------------------------------------------------------------------------------
// Processing

void TimeStretcher::process (const float* const* inputs, int inputSamples, float* const* outputs,
                             int outputSamples) noexcept   // audio thread
{
    const int n = std::max (inputSamples, 0);
    const int m = std::max (outputSamples, 0);
    if (! isConfigured())
    {
        for (int c = 0; c < channelCount; ++c)
            std::fill (outputs[c], outputs[c] + m, 0.0f);
        return;
    }
    copyCursor = 0;

    float sum = 0.0f;
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < n; ++i)
            sum += inputs[c][i] * inputs[c][i];

    if (sum < silenceEnergy)
    {
        if (silenceCounter >= 2 * static_cast<uint64_t> (stft.blockLength()))
        {
            if (silenceFirst)
            {
                silenceFirst = false;
                clearBlockState();
                for (auto& b : bandRecords)
                {
                    b.input = b.prevInput = b.output = {};
                    b.inputEnergy = 0.0f;
                }
            }
            for (int c = 0; c < channels; ++c)
                for (int i = 0; i < m; ++i)
                    outputs[c][i] = n > 0 ? inputs[c][i % n] : 0.0f;
            copyInput (inputs, n);
            // The first block after the silence starts from here as if one regular interval
            // had passed, instead of comparing with the offset of the last block before it.
            prevInputOffset = -static_cast<int64_t> (stft.interval());
            return;
        }
        silenceCounter += static_cast<uint64_t> (n);
    }
    else
    {
        silenceCounter = 0;
        silenceFirst = true;
    }

    const auto I = static_cast<uint64_t> (stft.interval());
    for (int i = 0; i < m;)
    {
        if (block.samplesSinceBlock >= I)
            startBlock (inputs, i, n, m);
        const int run = static_cast<int> (std::min (static_cast<uint64_t> (m - i), I - block.samplesSinceBlock));
        stft.readOutput (outputs, i, run);
        block.samplesSinceBlock += static_cast<uint64_t> (run);
        i += run;
    }

    copyInput (inputs, n);
    prevInputOffset -= n;
}

void TimeStretcher::startBlock (const float* const* inputs, int outputIndex, int inputSamples,
                                int outputSamples) noexcept   // audio thread
{
    block.samplesSinceBlock = 0;
    block.nextStep = 0;
    block.stepCount = 0;

    const float position = std::round (static_cast<float> (outputIndex) * static_cast<float> (inputSamples)
                                       / static_cast<float> (outputSamples));
    const int64_t inputOffset = position >= -2147483648.0f && position < 2147483648.0f
                                    ? static_cast<int64_t> (position)
                                    : std::numeric_limits<int32_t>::min();
    const int64_t inputInterval = inputOffset - prevInputOffset;
    prevInputOffset = inputOffset;
    copyInput (inputs, static_cast<int> (inputOffset));

    const auto I = static_cast<int64_t> (stft.interval());
    const auto perChannel = static_cast<uint64_t> (channels);
    block.newSpectrum = didSeek || inputInterval > 0;
    block.mappedFrequencies = transposeFactor != 1.0f;
    block.reanalysePrevious = false;
    if (block.newSpectrum)
    {
        block.reanalysePrevious = didSeek || std::abs (inputInterval - I) > 1;
        if (block.reanalysePrevious)
            block.stepCount += perChannel + 1;
        block.stepCount += perChannel + 1;
    }
    block.timeFactor = didSeek ? seekTimeFactor
                               : static_cast<float> (I) / static_cast<float> (std::max<int64_t> (inputInterval, 1));
    didSeek = false;

    spectralStepCount = (block.newSpectrum ? channels : 0) + (block.mappedFrequencies ? 4 : 0) + 1 + channels
                      + verticalSlices + (block.newSpectrum ? 1 : 0);
    block.stepCount += static_cast<uint64_t> (spectralStepCount) + perChannel + 1;

    // Every step of the block runs now; the split into steps only fixes their order.
    for (block.nextStep = 0; block.nextStep < block.stepCount; ++block.nextStep)
        runStep (block.nextStep);
}

void TimeStretcher::runStep (uint64_t step) noexcept   // audio thread
{
    const auto perChannel = static_cast<uint64_t> (channels);
    const auto B = static_cast<size_t> (bands);

    const auto copySpectrumInto = [&] (Complex StretchBand::*field) {
        for (int c = 0; c < channels; ++c)
        {
            const Complex* s = stft.spectrum (c);
            StretchBand* r = bandsOf (c);
            for (size_t b = 0; b < B; ++b)
                r[b].*field = s[b];
        }
    };

    if (block.newSpectrum && block.reanalysePrevious)
    {
        if (step < perChannel)
            return stft.analyseStep (static_cast<int> (step), stft.interval());
        if (step == perChannel)
            return copySpectrumInto (&StretchBand::prevInput);
        step -= perChannel + 1;
    }
    if (block.newSpectrum)
    {
        if (step < perChannel)
            return stft.analyseStep (static_cast<int> (step), 0);
        if (step == perChannel)
            return copySpectrumInto (&StretchBand::input);
        step -= perChannel + 1;
    }
    if (step < static_cast<uint64_t> (spectralStepCount))
        return processSpectrumStep (static_cast<int> (step));
    step -= static_cast<uint64_t> (spectralStepCount);
    if (step == 0)
    {
        for (int c = 0; c < channels; ++c)
        {
            Complex* s = stft.spectrum (c);
            const StretchBand* r = bandsOf (c);
            for (size_t b = 0; b < B; ++b)
                s[b] = r[b].output;
        }
        return;
    }
    if (step - 1 < perChannel)
        stft.synthesiseStep (static_cast<int> (step - 1));
}

// ---------------------------------------------------------------------------------------------
// Spectral steps

void TimeStretcher::processSpectrumStep (int step) noexcept   // audio thread
{
    if (block.newSpectrum)
    {
        if (step < channels)
            return rotateStep (step);
        step -= channels;
    }
    if (block.mappedFrequencies)
    {
        switch (step)
        {
            case 0: return energyStep();
            case 1:
            case 2: return smoothEnergyStep();
            case 3: return findPeaks();
            default: break;
        }
        step -= 4;
    }
    if (step == 0)
        return outputMapStep();
    step -= 1;
    if (step < channels)
        return timePredictionStep (step);
    step -= channels;
    if (step < verticalSlices)
        return verticalStep (step);
    step -= verticalSlices;
    if (block.newSpectrum && step == 0)
        keepInputStep();
}

float TimeStretcher::bandTurnAngle() const noexcept
{
    const auto N = static_cast<float> (stft.fftSizeUsed());
    return twoPi * (1.5f / N - 0.5f / N) * static_cast<float> (stft.interval());
}

// Turns the carried output and the previous input of band b by 2π (b + 1/2) I / N, the phase its
// centre frequency gains in one interval.
void TimeStretcher::rotateStep (int channel) noexcept   // audio thread
{
    const auto N = static_cast<float> (stft.fftSizeUsed());
    const auto I = static_cast<float> (stft.interval());
    const float startAngle = twoPi * (0.5f / N) * I;
    const float stepAngle = bandTurnAngle();
    Complex phasor { std::cos (startAngle), std::sin (startAngle) };
    const Complex turn { std::cos (stepAngle), std::sin (stepAngle) };

    StretchBand* r = bandsOf (channel);
    for (int b = 0; b < bands; ++b)
    {
        r[b].output = mul (r[b].output, phasor);
        r[b].prevInput = mul (r[b].prevInput, phasor);
        phasor = mul (phasor, turn);
    }
}

void TimeStretcher::energyStep() noexcept   // audio thread
{
    std::fill (energy.begin(), energy.end(), 0.0f);
    for (int c = 0; c < channels; ++c)
    {
        StretchBand* r = bandsOf (c);
        for (int b = 0; b < bands; ++b)
        {
            r[b].inputEnergy = norm2 (r[b].input);
            energy[static_cast<size_t> (b)] += r[b].inputEnergy;
        }
    }
    smoothedEnergy = energy;   // same size: no allocation
    energySmoothing = 0.0f;
}

// One backward and one forward one-pole sweep over the bands; the running value carries on
// between the sweeps and the passes.
void TimeStretcher::smoothEnergyStep() noexcept   // audio thread
{
    const float smoothingBins = static_cast<float> (stft.fftSizeUsed()) / static_cast<float> (stft.interval());
    const float a = 1.0f / (smoothingBins * 0.5f + 1.0f);
    float s = energySmoothing;
    for (int b = bands; b-- > 0;)
    {
        s += (smoothedEnergy[static_cast<size_t> (b)] - s) * a;
        smoothedEnergy[static_cast<size_t> (b)] = s;
    }
    for (int b = 0; b < bands; ++b)
    {
        s += (smoothedEnergy[static_cast<size_t> (b)] - s) * a;
        smoothedEnergy[static_cast<size_t> (b)] = s;
    }
    energySmoothing = s;
}

// A peak is a run of bands above the smoothed energy, placed at its energy centroid; the
// transposition moves its frequency (not its band number) by the factor.
void TimeStretcher::findPeaks() noexcept   // audio thread
{
    peakCount = 0;
    const auto N = static_cast<float> (stft.fftSizeUsed());
    int b = 0;
    while (b < bands)
    {
        if (energy[static_cast<size_t> (b)] > smoothedEnergy[static_cast<size_t> (b)])
        {
            float sum = 0.0f, weighted = 0.0f;
            int e = b;
            while (e < bands && energy[static_cast<size_t> (e)] > smoothedEnergy[static_cast<size_t> (e)])
            {
                sum += energy[static_cast<size_t> (e)];
                weighted += static_cast<float> (e) * energy[static_cast<size_t> (e)];
                ++e;
            }
            const float centroid = weighted / sum;
            const float centre = block.newSpectrum
                                   ? refinePeak (bandRecords.data(), channels, bands, energy.data(), bandTurnAngle(), b, e, centroid)
                                   : centroid;
            if (peakCount < peaks.size())
                peaks[peakCount++] = { centre, ((centre + 0.5f) / N * transposeFactor) * N - 0.5f };
            b = e + 1;
        }
        else
        {
            ++b;
        }
    }
}

void TimeStretcher::outputMapStep() noexcept   // audio thread
{
    if (block.mappedFrequencies)
        return updateOutputMap();

    for (int c = 0; c < channels; ++c)
    {
        StretchBand* r = bandsOf (c);
        for (int b = 0; b < bands; ++b)
            r[b].inputEnergy = norm2 (r[b].input);
    }
    for (int b = 0; b < bands; ++b)
        outputMap[static_cast<size_t> (b)] = { static_cast<float> (b), 1.0f };
}

// Each output band reads from the input position that keeps it at the same distance from the
// nearest moved peak; between two peaks the offset blends smoothly (a cubic in the distance),
// except between two steady partials moved apart. (There the blend read the bands next to one
// partial with offsets far from its own, once they lie close: a 55 Hz root three octaves up had a
// component 12 dB under its fundamental, 85 Hz below its second harmonic.)
void TimeStretcher::updateOutputMap() noexcept   // audio thread
{
    auto* map = outputMap.data();
    if (peakCount == 0)
    {
        for (int b = 0; b < bands; ++b)
            map[b] = { static_cast<float> (b), 1.0f };
        return;
    }

    const StretchPeak first = peaks[0];
    for (int b = 0; b < std::min (bandIndex (first.output, bands, true), bands); ++b)
        map[b] = { static_cast<float> (b) + first.input - first.output, 1.0f };

    for (size_t k = 0; k + 1 < peakCount; ++k)
    {
        const StretchPeak p = peaks[k], q = peaks[k + 1];
        const float span = q.output - p.output;
        const float offsetP = p.input - p.output;
        const float d = (q.input - q.output) - offsetP;
        const int end = std::min (bandIndex (q.output, bands, true), bands);
        if (span > q.input - p.input && block.newSpectrum
            && isPartial (bandRecords.data(), channels, bands, energy.data(), bandTurnAngle(), p.input)
            && isPartial (bandRecords.data(), channels, bands, energy.data(), bandTurnAngle(), q.input))
        {
            // Two partials moved apart: each output band reads at the offset of the nearer one,
            // as long as that stays on its side of the midpoint between them in the input; the
            // bands no partial's side reaches stay silent.
            const float midInput = 0.5f * (p.input + q.input);
            const float midOutput = 0.5f * (p.output + q.output);
            for (int b = std::max (0, bandIndex (p.output, bands, true)); b < end; ++b)
            {
                const bool nearP = static_cast<float> (b) < midOutput;
                const float x = static_cast<float> (b) + (nearP ? offsetP : q.input - q.output);
                const bool ownSide = nearP ? x <= midInput : x >= midInput;
                map[b] = ownSide ? StretchMapPoint { x, 1.0f } : StretchMapPoint { midInput, 0.0f };
            }
            continue;
        }
        for (int b = std::max (0, bandIndex (p.output, bands, true)); b < end; ++b)
        {
            const float r = (static_cast<float> (b) - p.output) / span;
            map[b] = { static_cast<float> (b) + offsetP + d * r * r * (3.0f - 2.0f * r),
                       1.0f + 6.0f * r * (1.0f - r) * d / span };
        }
    }

    const StretchPeak last = peaks[peakCount - 1];
    for (int b = std::max (0, bandIndex (last.output, bands, false)); b < bands; ++b)
        map[b] = { static_cast<float> (b) + last.input - last.output, 1.0f };
}

// Each band's output keeps turning by the phase change the input shows between this interval
// and the last, read at the band's mapped input position.
void TimeStretcher::timePredictionStep (int channel) noexcept   // audio thread
{
    StretchBand* r = bandsOf (channel);
    StretchPrediction* pred = predictionsOf (channel);
    for (int b = 0; b < bands; ++b)
    {
        const StretchMapPoint point = outputMap[static_cast<size_t> (b)];
        const BandPosition at = locate (point.inputBin, bands);
        StretchPrediction& p = pred[b];
        const float prevEnergy = p.energy;
        p.energy = bandAt (r, bands, at, &StretchBand::inputEnergy) * std::max (point.freqGrad, 0.0f);
        p.input = bandAt (r, bands, at, &StretchBand::input);
        const Complex twist = mulConj (p.input, previousInputAt (r, bands, at, fractionTurns.data(), fractionSteps));
        r[b].output = mul (r[b].output, twist) / (std::max (prevEnergy, p.energy) + tiny);
    }
}

float TimeStretcher::drawBinTimeFactor (float t) noexcept   // audio thread
{
    const auto u = static_cast<uint32_t> (random());
    return static_cast<float> (u >> 8) * (1.0f / 16777216.0f) * (t - (4.0f - t)) + (4.0f - t);
}

// Vertical phase propagation: the band's phase follows its neighbours (one band and a long
// step away, below already final, above still the time prediction) turned by the input's phase
// difference to them; the other channel is locked to the stronger one.
void TimeStretcher::verticalStep (int slice) noexcept   // audio thread
{
    const int from = static_cast<int> (static_cast<int64_t> (bands) * slice / verticalSlices);
    const int to = static_cast<int> (static_cast<int64_t> (bands) * (slice + 1) / verticalSlices);
    const int longStep = static_cast<int> (std::lround (static_cast<float> (stft.fftSizeUsed())
                                                        / static_cast<float> (stft.interval())));
    const auto lastBand = bands - 1;
    const StretchMapPoint* map = outputMap.data();
    // The bin time factor: the block's own, or, beyond 2, drawn anew for each side of each band.
    const float t = std::max (block.timeFactor, 0.5f);
    const bool jitter = t > 2.0f;
    const auto longFactor = static_cast<float> (longStep);

    for (int b = from; b < to; ++b)
    {
        int a = 0;
        for (int c = 1; c < channels; ++c)
            if (predictionsOf (c)[b].energy > predictionsOf (a)[b].energy)
                a = c;
        StretchBand* ra = bandsOf (a);
        const StretchPrediction* pa = predictionsOf (a);
        const StretchPrediction& p = pa[b];

        Complex phase {};
        if (b >= 1)
        {
            const float d = jitter ? drawBinTimeFactor (t) : t;
            const Complex down = bandAt (ra, bands, locate (map[b].inputBin - d, bands), &StretchBand::input);
            phase += mul (ra[b - 1].output, mulConj (p.input, down));
            if (b >= longStep)
            {
                const Complex longDown = bandAt (ra, bands, locate (map[b].inputBin - longFactor * d, bands), &StretchBand::input);
                phase += mul (ra[b - longStep].output, mulConj (p.input, longDown));
            }
        }
        if (b < lastBand)
        {
            const float d = jitter ? drawBinTimeFactor (t) : t;
            const Complex up = bandAt (ra, bands, locate (map[b + 1].inputBin - d, bands), &StretchBand::input);
            phase += mul (ra[b + 1].output, std::conj (mulConj (pa[b + 1].input, up)));
            if (b < bands - longStep)
            {
                const Complex longUp = bandAt (ra, bands, locate (map[b + longStep].inputBin - longFactor * d, bands),
                                               &StretchBand::input);
                phase += mul (ra[b + longStep].output, std::conj (mulConj (pa[b + longStep].input, longUp)));
            }
        }
        ra[b].output = make (p, phase);

        for (int c = 0; c < channels; ++c)
            if (c != a)
            {
                const StretchPrediction& q = predictionsOf (c)[b];
                bandsOf (c)[b].output = make (q, mul (ra[b].output, mulConj (q.input, p.input)));
            }
    }
}

void TimeStretcher::keepInputStep() noexcept   // audio thread
{
    for (auto& r : bandRecords)
        r.prevInput = r.input;
}
} // namespace lumivarex
