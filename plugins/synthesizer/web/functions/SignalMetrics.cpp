/*
 * Measures an audio buffer and returns the figures as one JSON object: levels, strongest
 * frequency, DC offset, counts of clipped and non-finite samples, and two series over time. The
 * channels are averaged to mono first, and only the left and right levels and their difference are
 * taken from the channels themselves. Non-finite samples of the mix are counted, then replaced by
 * zero for the spectra and windowed levels. A buffer without samples or channels gives an empty
 * object.
 */
#include "web/functions/SignalMetrics.h"

#include "web/JsonValues.h"

#include <juce_dsp/juce_dsp.h>

#include <cmath>
#include <complex>
#include <vector>

namespace lumivarex
{
namespace
{
constexpr float clipLevel = 0.999f;
constexpr double seriesWindowSeconds = 0.1;
constexpr int sectionCount = 8;
constexpr int minSectionFrames = 256;

float toDb (float level)
{
    // The floor of -144 dB keeps log10 away from zero. A NaN level fails the comparison and gives
    // -144 as well.
    return level > 1e-10f ? 20.0f * std::log10 (level) : -144.0f;
}

// Divides by n, so n has to be above 0.
float rmsOf (const float* x, int n)
{
    float sumSquares = 0.0f;
    for (int i = 0; i < n; ++i)
        sumSquares += x[i] * x[i];
    return std::sqrt (sumSquares / (float) n);
}

// Non-finite samples have no place in a level; the mix counts them and sums zero in their place.
float finiteOrZero (float x)
{
    return std::isfinite (x) ? x : 0.0f;
}

juce::var numberJson (double value)
{
    return juce::var (value);
}
} // namespace

float findDominantFrequency (const float* samples, int count, double sampleRate)
{
    // Finds the largest power of two that fits, from 4096 down to 64: 1000 samples give order 9
    // and use the first 512. Samples past that length aren't read, and fewer than 64 give 0 Hz.
    int order = 12;
    while (order >= 6 && (1 << order) > count)
        --order;
    if (order < 6)
        return 0.0f;

    const int m = 1 << order;
    std::vector<std::complex<float>> in ((size_t) m), out ((size_t) m);
    const float twoPi = juce::MathConstants<float>::twoPi;
    // A Hann window fades both ends to zero, so a tone that falls between two bins spreads less
    // into distant ones.
    for (int i = 0; i < m; ++i)
        in[(size_t) i] = { samples[i] * (0.5f * (1.0f - std::cos (twoPi * (float) i / (float) (m - 1)))), 0.0f };

    juce::dsp::FFT (order).perform (in.data(), out.data(), false);

    // Bin 0 is left out so that a DC offset can't win outright, and the search stops below m / 2
    // because the upper half mirrors the lower for real input.
    int best = 1;
    float bestMagnitude = -1.0f;
    for (int k = 1; k < m / 2; ++k)
    {
        // Strictly larger: the lowest of equal bins wins, bin 1 for silence.
        const float magnitude = std::hypot (out[(size_t) k].real(), out[(size_t) k].imag());
        if (magnitude > bestMagnitude)
        {
            best = k;
            bestMagnitude = magnitude;
        }
    }
    // The answer is a multiple of the bin spacing. At 48000 Hz and 4096 samples that is about
    // 11.72 Hz, so a 1000 Hz tone lands in bin 85 and reads as about 996 Hz.
    return (float) best * (float) sampleRate / (float) m;
}

juce::var computeSignalMetrics (const juce::AudioBuffer<float>& buffer, double sampleRate)
{
    const int n = buffer.getNumSamples();
    const int channels = buffer.getNumChannels();
    if (n == 0 || channels == 0)
        return juce::var (new juce::DynamicObject());

    // Non-finite samples pass through the average: one NaN channel makes the mixed sample NaN, and
    // +inf against -inf does too, so it is counted as NaN.
    std::vector<float> mono ((size_t) n, 0.0f);
    const float channelWeight = 1.0f / (float) channels;
    for (int i = 0; i < n; ++i)
    {
        float sum = 0.0f;
        for (int ch = 0; ch < channels; ++ch)
            sum += buffer.getSample (ch, i);
        mono[(size_t) i] = sum * channelWeight;
    }

    int nanCount = 0, infCount = 0, clipSamples = 0;
    float peak = 0.0f, sumSquares = 0.0f, sum = 0.0f;
    for (const float x : mono)
    {
        if (std::isnan (x))
            ++nanCount;
        else if (std::isinf (x))
            ++infCount;
        else
        {
            const float magnitude = std::abs (x);
            // Clipping is judged on the mix: 1.0 in one channel against 0 in the other averages to
            // 0.5 and isn't counted.
            if (magnitude > clipLevel)
                ++clipSamples;
            peak = std::max (peak, magnitude);
            sumSquares += x * x;
            sum += x;
        }
    }

    // With a single channel both sides read -144 dB and the imbalance is given as 0.
    const float leftRmsDb = channels >= 2 ? toDb (rmsOf (buffer.getReadPointer (0), n)) : -144.0f;
    const float rightRmsDb = channels >= 2 ? toDb (rmsOf (buffer.getReadPointer (1), n)) : -144.0f;

    // The spectra and windowed levels see only the finite samples.
    std::vector<float> finite ((size_t) n);
    for (int i = 0; i < n; ++i)
        finite[(size_t) i] = finiteOrZero (mono[(size_t) i]);

    juce::Array<juce::var> series;
    const int window = (int) std::nearbyint (sampleRate * seriesWindowSeconds);
    // A window of 0 frames would keep the loop from advancing, hence the test. At 44100 Hz a
    // window is 4410 frames, and a shorter rest at the end is left out.
    if (window >= 1)
        for (int start = 0; start + window <= n; start += window)
            series.add (makeJsonObject ({ { "timeMs", numberJson ((double) start / sampleRate * 1000.0) },
                                          { "rmsDb", floatJson (toDb (rmsOf (finite.data() + start, window))) } }));

    juce::Array<juce::var> sections;
    const int sectionLength = n / sectionCount;
    // Eight sections need more than 256 frames each, so buffers under 2056 frames give an empty
    // list. Up to 7 frames at the end belong to no section.
    if (sectionLength > minSectionFrames)
    {
        for (int k = 0; k < sectionCount; ++k)
        {
            const float* section = finite.data() + k * sectionLength;
            sections.add (makeJsonObject ({ { "tStartS", numberJson ((double) (k * sectionLength) / sampleRate) },
                                            { "peakHz", floatJson (findDominantFrequency (section, sectionLength, sampleRate)) },
                                            { "rmsDb", floatJson (toDb (rmsOf (section, sectionLength))) } }));
        }
    }

    const float leftRight = std::abs (rightRmsDb - leftRmsDb);
    // The overall RMS and the DC offset divide by all n frames, so non-finite samples weigh in as
    // zeros.
    return makeJsonObject ({
        { "durationS", numberJson ((double) n / sampleRate) },
        { "peakDbFs", floatJson (toDb (peak)) },
        { "rmsDbFs", floatJson (toDb (std::sqrt (sumSquares / (float) n))) },
        { "leftRmsDb", floatJson (leftRmsDb) },
        { "rightRmsDb", floatJson (rightRmsDb) },
        { "stereoImbalanceDb", floatJson (channels >= 2 ? leftRight : 0.0f) },
        { "peakHz", floatJson (findDominantFrequency (finite.data(), n, sampleRate)) },
        { "dcOffset", floatJson (sum / (float) n) },
        { "nanCount", nanCount },
        { "infCount", infCount },
        { "clipSamples", clipSamples },
        { "rmsTimeSeries", series },
        { "windows", sections },
    });
}
} // namespace lumivarex
