/*
 * Cuts windowed blocks out of each channel's input history, turns them into spectra, and
 * overlap-adds spectra into a normalised output. Channels are written at one shared position,
 * which is then advanced once; analyseStep fills spectrum (channel) and synthesiseStep reads the
 * same array, so edits made between the two are what is heard. Both steps share timeBuffer, the
 * window and peakOffset, so they must run one after the other. The spacing of output frames is the
 * number of samples consumed between them by readOutput or moveOutput. configure must come first:
 * the ring lengths are 0 until then.
 */
#include "dsp/creative/StretchStft.h"

#include <algorithm>
#include <cmath>

namespace lumivarex
{
namespace
{
constexpr double pi = 3.14159265358979323846;
constexpr float defaultProductWeight = 0.1f;
constexpr float emptyProduct = 1e-30f;   // never divide by zero
} // namespace

// Works in units of four samples, so the result is a multiple of 4, as StretchRealFft::setSize
// demands. For L = 4410, s is 1103, p grows to 256, m is 5 and the size is 5120.
int StretchStft::fftSizeFor (int blockLength) noexcept
{
    // Two halvings that each round up give ceil (L / 4): 4410 gives 2205, then 1103.
    const int s = ((std::max (blockLength, 1) + 1) / 2 + 1) / 2;
    int p = 1;
    while (p < s && p < 16)
        p *= 2;
    // Beyond 128 units p doubles until m fits in 8, which leaves m above 4 and the rounding fine.
    while (8 * p < s)
        p *= 2;
    int m = (s + p - 1) / p;
    if (m == 7)
        m = 8;
    return 4 * m * p;
}

// Each term is the last one times x² / (4k²), so no factorial is computed. For x = 2 the terms 1,
// 1, 0.25, 0.0278 and 0.0017 sum to about 2.2795, and the next, 0.00007, ends the loop. x = 0
// gives exactly 1.
double StretchStft::besselI0 (double x) noexcept
{
    double sum = 0.0, term = 1.0;
    const double x2 = x * x;
    for (int k = 0; term > 1e-4;)
    {
        ++k;
        sum += term;
        term *= x2 / (4.0 * k * k);
    }
    return sum;
}

void StretchStft::configure (int channelsIn, int channelsOut, int blockLength, int extraHistory, int intervalSamples)
{
    release();
    analysisChannels = std::max (channelsIn, 1);
    synthesisChannels = std::max (channelsOut, 1);
    length = static_cast<size_t> (std::max (blockLength, 4));
    // At least one sample longer than the block, so a full block fits behind the write position
    // without wrapping onto it.
    inputRingLength = length + static_cast<size_t> (std::max (extraHistory, 1));
    fftSize = fftSizeFor (static_cast<int> (length));
    binCount = static_cast<size_t> (fftSize / 2);

    inputRing.assign (inputRingLength * static_cast<size_t> (analysisChannels), 0.0f);
    outputRing.assign (length * static_cast<size_t> (synthesisChannels), 0.0f);
    products.assign (length, 0.0f);
    windowValues.assign (length, 0.0f);
    // Analysis and synthesis share these spectra, so there is room for the larger of the two
    // channel counts.
    spectra.assign (binCount * static_cast<size_t> (std::max (analysisChannels, synthesisChannels)), Complex {});
    timeBuffer.assign (static_cast<size_t> (fftSize), 0.0f);
    fft.setSize (fftSize);

    // The order matters: the window needs length, and reset needs the finished window, hop and
    // fftSize to pre-fill the products.
    setInterval (intervalSamples);
    reset (defaultProductWeight);
}

void StretchStft::release() noexcept
{
    // Swapping with an empty vector gives the memory back; clear() would keep the capacity.
    std::vector<float>().swap (inputRing);
    std::vector<float>().swap (outputRing);
    std::vector<float>().swap (products);
    std::vector<float>().swap (windowValues);
    std::vector<Complex>().swap (spectra);
    std::vector<float>().swap (timeBuffer);
    fft.release();
    inputWritePos = outputPos = 0;
    analysisChannels = synthesisChannels = 0;
    inputRingLength = length = binCount = hop = peakOffset = 0;
    fftSize = 0;
}

void StretchStft::setInterval (int intervalSamples) noexcept
{
    hop = static_cast<size_t> (std::clamp (intervalSamples, 1, static_cast<int> (length)));
    const auto L = length;

    // Kaiser window whose bandwidth follows the overlap: more overlap, a wider main lobe.
    double w = static_cast<double> (L) / static_cast<double> (hop);
    // At hop = L, w becomes 1 + 0.5 + 0.5 = 2, so beta is 0 and the window is flat; at four-fold
    // overlap w is about 4.16 and beta about 5.74. The floor of 2 below keeps the square root's
    // argument from going negative.
    w = w + 8.0 / ((w + 3.0) * (w + 3.0)) + 0.25 * std::max (3.0 - w, 0.0);
    w = std::max (w, 2.0);
    const double beta = pi * std::sqrt (w * w / 4.0 - 1.0);
    const double norm = besselI0 (beta);
    const int odd = static_cast<int> (L % 2);
    for (size_t i = 0; i < L; ++i)
    {
        // The odd term puts one sample exactly at r = 0 for either parity: L = 4 gives -1, -0.5,
        // 0, 0.5 and L = 5 gives -0.8, -0.4, 0, 0.4, 0.8.
        const double r = static_cast<double> (2 * i + static_cast<size_t> (odd)) / static_cast<double> (L) - 1.0;
        windowValues[i] = static_cast<float> (besselI0 (beta * std::sqrt (std::max (1.0 - r * r, 0.0))) / norm);
    }

    // Power-complementary at this hop: analysis × synthesis windows overlap-add to 1.
    for (size_t j = 0; j < hop; ++j)
    {
        double sum = 0.0;
        for (size_t i = j; i < L; i += hop)
            sum += static_cast<double> (windowValues[i] * windowValues[i]);
        const double scale = sum > 0.0 ? 1.0 / std::sqrt (sum) : 0.0;
        for (size_t i = j; i < L; i += hop)
            windowValues[i] = static_cast<float> (windowValues[i] * scale);
    }

    // The scaling can shift the maximum, so it is searched for afterwards. The strict comparison
    // keeps the centre on a tie, as with a flat window.
    peakOffset = L / 2;
    for (size_t i = 0; i < L; ++i)
        if (windowValues[i] > windowValues[peakOffset])
            peakOffset = i;
}

void StretchStft::reset (float productWeight) noexcept   // audio thread
{
    if (! isConfigured())
        return;
    inputWritePos = length % inputRingLength;
    outputPos = 0;
    std::fill (inputRing.begin(), inputRing.end(), 0.0f);
    std::fill (outputRing.begin(), outputRing.end(), 0.0f);
    std::fill (spectra.begin(), spectra.end(), Complex {});
    std::fill (products.begin(), products.end(), 0.0f);

    addWindowProduct();
    // Running backwards means products[i + hop] already holds its own total. With L = 8 and hop =
    // 2, products[1] ends up as the sum of entries 1, 3, 5 and 7, which is N by the window's
    // normalisation.
    if (length > hop)
        for (size_t i = length - hop; i-- > 0;)
            products[i] += products[i + hop];
    for (auto& p : products)
        p = productWeight * p + emptyProduct;
    // Drops the interval belonging to the frame at position 0, leaving at the new read position
    // just what the earlier frames would have left there.
    moveOutput (hop);
}

// Leaves inputWritePos alone so that the other channels can be written at the same place before
// advanceInput. With a ring of 10, position 8 and 5 values, the runs are 2 and then 3.
void StretchStft::writeInput (int channel, const float* values, size_t count) noexcept   // audio thread
{
    float* ring = inputRing.data() + static_cast<size_t> (channel) * inputRingLength;
    size_t pos = inputWritePos;
    while (count > 0)
    {
        const size_t run = std::min (count, inputRingLength - pos);
        std::copy (values, values + run, ring + pos);
        values += run;
        count -= run;
        pos = (pos + run) % inputRingLength;
    }
}

void StretchStft::writeInputZeros (int channel, size_t count) noexcept   // audio thread
{
    float* ring = inputRing.data() + static_cast<size_t> (channel) * inputRingLength;
    size_t pos = inputWritePos;
    while (count > 0)
    {
        const size_t run = std::min (count, inputRingLength - pos);
        std::fill (ring + pos, ring + pos + run, 0.0f);
        count -= run;
        pos = (pos + run) % inputRingLength;
    }
}

void StretchStft::advanceInput (size_t count) noexcept   // audio thread
{
    inputWritePos = (inputWritePos + count % inputRingLength) % inputRingLength;
}

void StretchStft::analyseStep (int channel, size_t offset) noexcept   // audio thread
{
    const size_t L = length, N = static_cast<size_t> (fftSize), peak = peakOffset;
    const float* ring = inputRing.data() + static_cast<size_t> (channel) * inputRingLength;
    const float* w = windowValues.data();
    float* t = timeBuffer.data();

    // Adding two ring lengths keeps the unsigned sum from going below zero, as L and the reduced
    // offset are each under one. Ring 10, L = 6, write position 3 and offset 0 start at 7 and end
    // at 2, the newest sample.
    const size_t start = (inputWritePos + 2 * inputRingLength - L - offset % inputRingLength) % inputRingLength;
    size_t pos = start;
    for (size_t i = 0; i < L; ++i)
    {
        const float x = w[i] * ring[pos];
        if (i < peak)
            t[N + i - peak] = -x;
        else
            t[i - peak] = x;
        if (++pos == inputRingLength)
            pos = 0;
    }
    // Zeroes the N - L samples between the block's end and its wrapped beginning; timeBuffer still
    // holds the previous transform there.
    std::fill (t + (L - peak), t + (N - peak), 0.0f);

    fft.forward (t, spectrum (channel));
}

void StretchStft::synthesiseStep (int channel) noexcept   // audio thread
{
    // The products are shared by the output channels, so they are added once per frame. Channel 0
    // therefore has to be synthesised for each frame, with the read position unmoved until the
    // other channels are done.
    if (channel == 0)
        addWindowProduct();

    const size_t L = length, N = static_cast<size_t> (fftSize), peak = peakOffset;
    float* t = timeBuffer.data();
    fft.inverse (spectrum (channel), t);

    float* ring = outputRing.data() + static_cast<size_t> (channel) * L;
    const float* w = windowValues.data();
    size_t pos = outputPos;
    for (size_t i = 0; i < L; ++i)
    {
        ring[pos] += i < peak ? -w[i] * t[N + i - peak] : w[i] * t[i - peak];
        if (++pos == L)
            pos = 0;
    }
}

void StretchStft::addWindowProduct() noexcept   // audio thread
{
    const auto scale = static_cast<float> (fftSize);
    const float* w = windowValues.data();
    size_t pos = outputPos;
    for (size_t i = 0; i < length; ++i)
    {
        products[pos] += w[i] * w[i] * scale;
        if (++pos == length)
            pos = 0;
    }
}

// Works in runs up to the ring's end, with the channels in step because they share outputPos and
// products. Positions that no frame reached read as 0 / 1e-30 = 0, and a negative count reads
// nothing.
void StretchStft::readOutput (float* const* outputs, int start, int count) noexcept   // audio thread
{
    auto done = static_cast<size_t> (std::max (count, 0));
    auto at = static_cast<size_t> (start);
    while (done > 0)
    {
        const size_t run = std::min (done, length - outputPos);
        for (int c = 0; c < synthesisChannels; ++c)
        {
            float* ring = outputRing.data() + static_cast<size_t> (c) * length + outputPos;
            float* out = outputs[c] + at;
            const float* p = products.data() + outputPos;
            for (size_t i = 0; i < run; ++i)
                out[i] = ring[i] / p[i];
            std::fill (ring, ring + run, 0.0f);
        }
        // Cleared only after the channel loop, since each channel divides by these same products.
        std::fill (products.begin() + static_cast<std::ptrdiff_t> (outputPos),
                   products.begin() + static_cast<std::ptrdiff_t> (outputPos + run), emptyProduct);
        outputPos = (outputPos + run) % length;
        at += run;
        done -= run;
    }
}

void StretchStft::moveOutput (size_t count) noexcept   // audio thread
{
    size_t pos = outputPos;
    for (size_t i = 0; i < count; ++i)
    {
        for (int c = 0; c < synthesisChannels; ++c)
            outputRing[static_cast<size_t> (c) * length + pos] = 0.0f;
        products[pos] = emptyProduct;
        if (++pos == length)
            pos = 0;
    }
    outputPos = pos;
}

// A value of 0.5 where the product is 2 is stored as 1 and reads back as 0.5. A frame synthesised
// there later raises the divisor, so the value then fades into the overlap as one more weighted
// share.
void StretchStft::addOutput (int channel, size_t count, const float* values) noexcept   // audio thread
{
    float* ring = outputRing.data() + static_cast<size_t> (channel) * length;
    size_t pos = outputPos;
    for (size_t i = 0; i < std::min (count, length); ++i)
    {
        ring[pos] += values[i] * products[pos];
        if (++pos == length)
            pos = 0;
    }
}

size_t StretchStft::memoryBytes() const noexcept
{
    return (inputRing.capacity() + outputRing.capacity() + products.capacity() + windowValues.capacity()
            + timeBuffer.capacity()) * sizeof (float)
         + spectra.capacity() * sizeof (Complex) + fft.memoryBytes();
}
} // namespace lumivarex
