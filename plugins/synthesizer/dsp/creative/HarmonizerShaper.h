#pragma once

#include <juce_dsp/juce_dsp.h>

#include <cstddef>
#include <memory>
#include <vector>

namespace lumivarex
{
/** The Harmonizer's frequency-domain stage: 1024-point frames every 256 samples, each bin
    weighted by a fixed vocal formant curve, a roll-off of 8 dB per semitone above the filter
    frequency (down to -36 dB) and a presence bump around 2.5 kHz, recombined by Hann-windowed
    overlap-add. What goes in comes out 1024 samples later. Storage and the FFT are made by
    prepare() on the message thread; process() allocates nothing. */
class HarmonizerShaper
{
public:
    static constexpr int frameSize = 1024;
    static constexpr int hopSize = 256;
    static constexpr int numBins = frameSize / 2 + 1;

    /** Makes the FFT and the buffers when missing, fills the window and the formant curve for
        the rate, and clears the signal. */
    void prepare (double sampleRate);
    bool isPrepared() const noexcept { return fft != nullptr; }

    /** Silences the frame, the input block and the overlap-add buffer. */
    void reset() noexcept;   // audio thread

    /** One sample in, the sample 1024 earlier (shaped) out. Every 256th call runs a frame with
        the filter frequency (Hz) and presence (dB) as they are then. */
    float process (float x, float filterHz, float presenceDb) noexcept;   // audio thread

    /** The 513 bin gains of the formant curve at the prepared rate (smoothed over seven bins). */
    void buildFormantCurve (double sampleRate) noexcept;
    /** One frame: window, forward transform, bin weights, inverse transform, overlap-add. */
    void processSpectralFrame (float filterHz, float presenceDb) noexcept;   // audio thread

    /** Gain of a bin from the formant curve alone; writable so a caller can shape differently. */
    std::vector<float>& formantCurve() noexcept { return formant; }

    size_t memoryBytes() const noexcept;

private:
    void updateBinGains (float filterHz, float presenceDb) noexcept;   // audio thread

    std::unique_ptr<juce::dsp::FFT> fft;
    double rate = 48000.0;
    std::vector<float> window, frame, block, transform, overlap, formant;
    std::vector<float> binPitch, binGain;   // pitch of each bin; its whole gain for the settings below
    float gainFilterHz = -1.0f, gainPresenceDb = 0.0f;   // settings binGain was computed for
    bool gainsValid = false;
    int blockIndex = 0;
};
} // namespace lumivarex
