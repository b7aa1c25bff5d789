#pragma once

#include "dsp/LargeBlocks.h"

#include <juce_dsp/juce_dsp.h>

#include <cstddef>
#include <memory>
#include <vector>

namespace lumivarex
{
/** The Harmonizer's frequency-domain stage: 1024-point frames every 256 samples (at 44.1 and
    48 kHz; frames and hops of the same duration at other rates, 2048 and 512 at 96 kHz, so the
    bins stay as wide in hertz and the curve below is smoothed alike), each bin weighted by a
    fixed vocal formant curve, a roll-off of 8 dB per semitone above the filter frequency (down
    to -36 dB) and a presence bump around 2.5 kHz, recombined by Hann-windowed overlap-add. What
    goes in comes out one frame later. Storage and the FFT are made by prepare() on the message
    thread; process() allocates nothing. */
class HarmonizerShaper
{
public:
    /** Points per frame at a rate: 1024 near 48 kHz, doubled for each doubling of the rate. */
    static int frameSizeFor (double sampleRate) noexcept;

    /** Makes the FFT and the buffers when missing (or sized for another rate), fills the window
        and the formant curve for the rate, and clears the signal. */
    void prepare (double sampleRate);
    bool isPrepared() const noexcept { return fft != nullptr; }
    /** Whether prepare (rate) would have to allocate. */
    bool needsAllocation (double sampleRate) const noexcept;
    int getFrameSize() const noexcept { return frameSize; }

    /** Silences the frame, the input block and the overlap-add buffer. */
    void reset() noexcept;   // audio thread

    /** One sample in, the sample one frame earlier (shaped) out. Every hop runs a frame with
        the filter frequency (Hz) and presence (dB) as they are then. */
    float process (float x, float filterHz, float presenceDb) noexcept;   // audio thread

    /** The bin gains of the formant curve at the prepared rate (smoothed over seven bins). */
    void buildFormantCurve (double sampleRate) noexcept;
    /** One frame: window, forward transform, bin weights, inverse transform, overlap-add. */
    void processSpectralFrame (float filterHz, float presenceDb) noexcept;   // audio thread

    /** Gain of a bin from the formant curve alone; writable so a caller can shape differently. */
    std::vector<float>& formantCurve() noexcept { return formant; }

    size_t memoryBytes() const noexcept;

    /** Rest on silence: everything but the place in the hop; whether frame, block and overlap
        hold only zeros and the bin gains are those of the settings (a frame then changes
        nothing); the place moved over n silent samples. */
    uint64_t restSignature() const noexcept;
    bool isSilentFor (float filterHz, float presenceDb) const noexcept;
    void skipSilence (int n) noexcept;   // audio thread

private:
    void updateBinGains (float filterHz, float presenceDb) noexcept;   // audio thread

    static constexpr int lowestOrder = 8, highestOrder = 13;
    // One transform per frame size prepared so far: a node prepared at 96 kHz and used at 48 kHz
    // again switches back without making one on the audio thread.
    std::unique_ptr<juce::dsp::FFT> transforms[highestOrder - lowestOrder + 1];
    juce::dsp::FFT* fft = nullptr;   // the one for the prepared rate
    double rate = 48000.0;
    int frameSize = 1024, hopSize = 256, numBins = 513;
    std::vector<float> window, formant;
    std::vector<float, LargeBlockAllocator<float>> transform;   // a frame's work: zeros made unwritten
    SampleVector frame, block, overlap;   // the running signal
    std::vector<float> binPitch, binGain;   // pitch of each bin; its whole gain for the settings below
    float gainFilterHz = -1.0f, gainPresenceDb = 0.0f;   // settings binGain was computed for
    bool gainsValid = false;
    int blockIndex = 0;
};
} // namespace lumivarex
