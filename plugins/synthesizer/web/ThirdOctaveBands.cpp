/*
 * Turns a block of samples into 31 band levels in dB and writes them out as JSON arrays. The
 * constructor builds the window, analyse fills the stored magnitudes, and addTo reads them, so
 * analyse must run first; until then every level reads 0 dB.
 */
#include "web/ThirdOctaveBands.h"

#include "web/JsonValues.h"

#include <cmath>

namespace lumivarex
{
const std::array<float, ThirdOctaveBands::numBands> ThirdOctaveBands::centresHz {
    20.0f,   25.0f,   31.5f,   40.0f,   50.0f,   63.0f,   80.0f,    100.0f,   125.0f,   160.0f,   200.0f,
    250.0f,  315.0f,  400.0f,  500.0f,  630.0f,  800.0f,  1000.0f,  1250.0f,  1600.0f,  2000.0f,  2500.0f,
    3150.0f, 4000.0f, 5000.0f, 6300.0f, 8000.0f, 10000.0f, 12500.0f, 16000.0f, 20000.0f
};

// The size member is declared first, so the members initialised after it can use it.
ThirdOctaveBands::ThirdOctaveBands (int order)
    : size (1 << order), fft (order), window ((size_t) size), buffer ((size_t) (2 * size))
{
    for (int k = 0; k < size; ++k)
        window[(size_t) k] = 0.5f - 0.5f * std::cos (juce::MathConstants<float>::twoPi * (float) k / (float) (size - 1));
}

// The returned reference is to a member that the next call overwrites.
const std::array<float, ThirdOctaveBands::numBands>& ThirdOctaveBands::analyse (const float* samples, double sampleRate)
{
    // The transform works in place, so the upper half would otherwise still hold leftovers from
    // the previous call.
    std::fill (buffer.begin(), buffer.end(), 0.0f);
    for (int k = 0; k < size; ++k)
        buffer[(size_t) k] = window[(size_t) k] * samples[k];
    fft.performFrequencyOnlyForwardTransform (buffer.data());

    // Keeps log10 off zero: silence reads -180 dB.
    constexpr double floor = 1.0e-9;
    const double halfWidth = std::pow (2.0, 1.0 / 6.0);
    const double binHz = (sampleRate > 0.0 ? sampleRate : 48000.0) / size;
    const int lastBin = size / 2;

    for (int b = 0; b < numBands; ++b)
    {
        const double fc = centresHz[(size_t) b];
        // Bands narrower than a bin still read one: the low edge rounds down, the high edge up.
        const int lo = juce::jlimit (0, lastBin, (int) std::floor (fc / halfWidth / binHz));
        // With 2048 samples at 48 kHz a bin is 23.4 Hz wide, so the 20 Hz band reads bins 0 to 1.
        // Bands wholly above half the sample rate clamp to the last bin.
        const int hi = juce::jlimit (0, lastBin, (int) std::ceil (fc * halfWidth / binHz));
        double v = hi < lo ? floor : 0.0;
        for (int m = lo; m <= hi; ++m)
            v = std::max (v, (double) buffer[(size_t) m] / size);
        magnitudesDb[(size_t) b] = (float) (20.0 * std::log10 (std::max (v, floor)));
    }
    return magnitudesDb;
}

void ThirdOctaveBands::addTo (juce::DynamicObject& object) const
{
    juce::Array<juce::var> freqs, mags;
    for (int b = 0; b < numBands; ++b)
    {
        freqs.add (floatJson (centresHz[(size_t) b]));
        mags.add (floatJson (magnitudesDb[(size_t) b]));
    }
    object.setProperty ("freqHz", std::move (freqs));
    object.setProperty ("magnitudeDb", std::move (mags));
}
} // namespace lumivarex
