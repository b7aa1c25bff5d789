#pragma once

#include "dsp/creative/StretchRealFft.h"

#include <complex>
#include <cstddef>
#include <vector>

namespace lumivarex
{
/** The short-time Fourier frame of the time-stretcher. It keeps each channel's recent input in a
    ring, cuts a windowed block of L samples out of it and transforms it (analysis), transforms a
    spectrum back and overlap-adds it into an L-sample output ring (synthesis), and keeps, per
    output position, the running sum of the window products of the frames overlapping there; the
    output is divided by that sum when it is read, so the result is right whatever the overlap.

    Frames are rotated so that the window's peak sits at time 0 (the half-bin transform is
    anti-periodic over N samples, so the part before the peak wraps round negated). configure
    allocates (message thread); nothing else does. */
class StretchStft
{
public:
    using Complex = StretchRealFft::Complex;

    /** The FFT size for a window of L samples: at least L, 4 × m × p with p a power of two and m
        in 1..8 (7 taken as 8), so the complex transform's odd factor is 1, 3 or 5. */
    static int fftSizeFor (int blockLength) noexcept;

    /** Modified Bessel function of order 0 by its power series, stopped once a term is ≤ 1e-4. */
    static double besselI0 (double x) noexcept;

    /** Sizes the rings (input: L + extraHistory per channel), window, spectra and transform for
        window length L, then sets the window for the interval and resets with weight 0.1. */
    void configure (int channelsIn, int channelsOut, int blockLength, int extraHistory, int intervalSamples);

    /** Frees everything; the frame must be configured again before use. */
    void release() noexcept;

    bool isConfigured() const noexcept { return fftSize != 0; }

    /** The Kaiser-type window for L and this interval, normalised so that the squares of values a
        whole number of intervals apart sum to 1, and the offsets of its peak. */
    void setInterval (int intervalSamples) noexcept;

    /** Clears rings and spectra and pre-fills the window products with `productWeight` times the
        sum that frames every interval before the first one would have left, so early output is
        divided by sensible values rather than by near-zero ones. */
    void reset (float productWeight) noexcept;   // audio thread

    // Input ring: writers place samples at the write position, wrapping, then advance it.
    void writeInput (int channel, const float* values, size_t count) noexcept;   // audio thread
    void writeInputZeros (int channel, size_t count) noexcept;   // audio thread
    void advanceInput (size_t count) noexcept;   // audio thread

    /** Analyses `channel` from the block of L samples that ends `offset` samples before the
        newest input, into spectrum (channel). */
    void analyseStep (int channel, size_t offset) noexcept;   // audio thread

    /** Transforms spectrum (channel) back and overlap-adds it at the read position; channel 0
        first adds the frame's window products. */
    void synthesiseStep (int channel) noexcept;   // audio thread

    /** Adds one frame's window products (× N, which the unscaled transforms leave in the
        output) from the read position on. */
    void addWindowProduct() noexcept;   // audio thread

    /** Reads `count` samples per output channel into outputs[c][start ...], clearing and
        advancing the ring behind the read. */
    void readOutput (float* const* outputs, int start, int count) noexcept;   // audio thread

    /** Clears `count` positions from the read position and advances past them. */
    void moveOutput (size_t count) noexcept;   // audio thread

    /** Adds values into the output ring from the read position, weighted by the window products
        there so that they read back unchanged (at most L values). */
    void addOutput (int channel, size_t count, const float* values) noexcept;   // audio thread

    Complex* spectrum (int channel) noexcept { return spectra.data() + static_cast<size_t> (channel) * binCount; }

    size_t blockLength() const noexcept { return length; }
    size_t inputLength() const noexcept { return inputRingLength; }
    int fftSizeUsed() const noexcept { return fftSize; }
    size_t bins() const noexcept { return binCount; }
    size_t interval() const noexcept { return hop; }
    size_t analysisOffset() const noexcept { return peakOffset; }
    size_t synthesisOffset() const noexcept { return peakOffset; }

    /** The analysis window, which is also the synthesis window. */
    const std::vector<float>& window() const noexcept { return windowValues; }
    const std::vector<float>& windowProducts() const noexcept { return products; }

    size_t memoryBytes() const noexcept;

private:
    size_t inputWritePos = 0;
    std::vector<float> inputRing;   // inputRingLength per analysis channel
    size_t outputPos = 0;
    std::vector<float> outputRing;  // L per synthesis channel
    std::vector<float> products;    // L
    int analysisChannels = 0;
    int synthesisChannels = 0;
    size_t inputRingLength = 0;
    size_t length = 0;
    int fftSize = 0;
    size_t binCount = 0;
    size_t hop = 0;
    // The analysis and synthesis windows are equal, so one array serves both, and their peak
    // offsets coincide.
    std::vector<float> windowValues;
    size_t peakOffset = 0;
    std::vector<Complex> spectra;   // bins per channel
    std::vector<float> timeBuffer;  // N
    StretchRealFft fft;
};
} // namespace lumivarex
