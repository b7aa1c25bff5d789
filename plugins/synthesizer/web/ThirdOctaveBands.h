#pragma once

// The spectrum the page draws for the output and for twin-delay taps: the 31 nominal third-octave
// bands of 20 Hz to 20 kHz, each the largest bin magnitude between its edges, in dB.

#include <juce_dsp/juce_dsp.h>

#include <array>
#include <vector>

namespace lumivarex
{
class ThirdOctaveBands
{
public:
    static constexpr int numBands = 31;
    static const std::array<float, numBands> centresHz;

    /** For blocks of 2^order samples; the buffers are made once here. */
    explicit ThirdOctaveBands (int order);

    int blockSize() const noexcept { return size; }

    /** Analyses blockSize() samples (a symmetric Hann window, then the magnitudes of a real FFT
        scaled by 1/N); a rate that is not above 0 places the bands as for 48 kHz. */
    const std::array<float, numBands>& analyse (const float* samples, double sampleRate);

    /** {"freqHz": [31 centres], "magnitudeDb": [31 values]} of the last analysis, as members of
        the given object. */
    void addTo (juce::DynamicObject& object) const;

private:
    int size;
    juce::dsp::FFT fft;
    std::vector<float> window;
    std::vector<float> buffer;   // 2N: the FFT works in place
    std::array<float, numBands> magnitudesDb {};
};
} // namespace lumivarex
