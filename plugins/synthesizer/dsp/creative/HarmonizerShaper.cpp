/*
 * Filters a sample stream in the frequency domain, one overlapping frame per hop. prepare() has to
 * run first, since it picks the transform, sizes the buffers and builds the formant curve.
 * process() then collects samples in the block while handing out finished ones from the overlap
 * buffer, and each full block triggers a frame. That frame multiplies its spectrum by gains cached
 * for the current filter and presence settings. The rest methods let silent stretches be skipped
 * by moving only the place in the hop.
 */
#include "dsp/creative/HarmonizerShaper.h"

#include "dsp/blocks/RestHash.h"

#include <algorithm>
#include <cmath>

namespace lumivarex
{
namespace
{
struct FormantPoint
{
    double hz, db;
};

// A vocal formant response, interpolated in log frequency.
constexpr FormantPoint formantTable[] = {
    { 63.6, -15.32 },   { 132.9, -11.52 },  { 208.5, -15.11 },  { 291.0, 8.81 },    { 381.0, 27.56 },
    { 479.2, 10.6 },    { 586.2, 1.28 },    { 703.0, 4.23 },    { 830.4, 6.45 },    { 969.4, 6.33 },
    { 1121.0, 6.67 },   { 1286.3, 1.92 },   { 1466.7, 3.18 },   { 1663.5, 6.45 },   { 1878.1, 10.56 },
    { 2112.2, 13.9 },   { 2367.5, 8.79 },   { 2646.0, 3.14 },   { 2949.9, -5.71 },  { 3281.3, -6.68 },
    { 3642.8, -10.84 }, { 4037.1, -14.2 },  { 4467.3, -13.04 }, { 4936.5, -9.87 },  { 5448.3, -8.36 },
    { 6006.6, -7.93 },  { 6615.6, -7.03 },  { 7279.9, -3.68 },  { 8004.4, 1.49 },   { 8794.8, 5.42 },
    { 9657.0, 7.38 },   { 10597.4, 8.51 },  { 11623.3, 9.25 },  { 12742.3, 9.47 },  { 13962.9, 8.23 },
    { 15294.3, 6.15 },  { 16746.6, 3.02 },  { 18330.8, -5.13 }, { 20058.9, -11.42 }, { 21943.9, -8.93 },
};
constexpr int numFormantPoints = static_cast<int> (sizeof (formantTable) / sizeof (formantTable[0]));

double formantDb (double hz) noexcept
{
    if (hz <= formantTable[0].hz)
        return formantTable[0].db;
    if (hz >= formantTable[numFormantPoints - 1].hz)
        return formantTable[numFormantPoints - 1].db;
    int j = 0;
    // Stopping at the last but one point keeps j + 1 inside the table. At 250 Hz, j ends at 2
    // (208.5 Hz), and about 54 % of the log distance to 291 Hz gives roughly -2.1 dB.
    while (j + 2 < numFormantPoints && formantTable[j + 1].hz < hz)
        ++j;
    const auto& a = formantTable[j];
    const auto& b = formantTable[j + 1];
    const double span = std::max (std::log (b.hz) - std::log (a.hz), 1.0e-6);
    return a.db + (std::log (hz) - std::log (a.hz)) / span * (b.db - a.db);
}

double pitchOf (double hz) noexcept { return 12.0 * std::log2 (hz / 440.0) + 69.0; }
} // namespace

namespace
{
int orderFor (double sampleRate) noexcept
{
    const double r = sampleRate > 0.0 ? sampleRate : 48000.0;
    // 44.1 kHz gives log2 of about -0.12, which rounds to 0 and keeps order 10; 96 kHz gives 11.
    // The limits must match lowestOrder and highestOrder, because the result indexes transforms.
    return std::clamp (10 + static_cast<int> (std::lround (std::log2 (r / 48000.0))), 8, 13);
}
} // namespace

int HarmonizerShaper::frameSizeFor (double sampleRate) noexcept
{
    return 1 << orderFor (sampleRate);
}

bool HarmonizerShaper::needsAllocation (double sampleRate) const noexcept
{
    // Capacities are compared, not sizes, so returning to a smaller frame reuses the memory. The
    // transform of that order must exist as well.
    const auto points = static_cast<size_t> (frameSizeFor (sampleRate));
    return transforms[orderFor (sampleRate) - lowestOrder] == nullptr || transform.capacity() < 2 * points
           || window.capacity() < points || frame.capacity() < points || overlap.capacity() < points || block.capacity() < points / 4
           || formant.capacity() < points / 2 + 1 || binPitch.capacity() < points / 2 + 1 || binGain.capacity() < points / 2 + 1;
}

void HarmonizerShaper::prepare (double sampleRate)
{
    rate = sampleRate > 0.0 ? sampleRate : 48000.0;
    const int order = orderFor (rate);
    frameSize = 1 << order;
    hopSize = frameSize / 4;
    numBins = frameSize / 2 + 1;
    auto& made = transforms[order - lowestOrder];
    if (made == nullptr)
        made = std::make_unique<juce::dsp::FFT> (order);
    fft = made.get();
    window.resize (static_cast<size_t> (frameSize));
    zeroSamples (frame, static_cast<size_t> (frameSize));
    zeroSamples (block, static_cast<size_t> (hopSize));
    transform.resize (2 * static_cast<size_t> (frameSize));
    zeroSamples (overlap, static_cast<size_t> (frameSize));
    formant.resize (static_cast<size_t> (numBins));
    binPitch.resize (static_cast<size_t> (numBins));
    binGain.resize (static_cast<size_t> (numBins));

    for (int i = 0; i < frameSize; ++i)
        window[(size_t) i] = static_cast<float> (0.5 - 0.5 * std::cos (2.0 * M_PI * i / (frameSize - 1)));
    for (int i = 0; i < numBins; ++i)
    {
        const double hz = rate * i / frameSize;
        // Bin 0 has no logarithm. A pitch of -60 lies below the lowest filter pitch (20 Hz, about
        // 15.5) and outside the presence bump, so these bins get neither.
        binPitch[(size_t) i] = static_cast<float> (hz > 20.0 ? pitchOf (hz) : -60.0);
    }
    buildFormantCurve (rate);
    gainsValid = false;
    reset();
}

void HarmonizerShaper::reset() noexcept
{
    clearSamples (frame);
    clearSamples (block);
    clearSamples (overlap);
    blockIndex = 0;
}

void HarmonizerShaper::buildFormantCurve (double sampleRate) noexcept
{
    // The raw gains wait in the smoothed curve's place (the smoothing reads from a few bins on).
    std::vector<float>& raw = binGain;
    for (int i = 0; i < numBins; ++i)
    {
        const double hz = sampleRate * i / frameSize;
        double levelDb = 0.0;
        if (hz > 20.0)
        {
            // Fade the curve in below 55 Hz and out between 14 and 18 kHz.
            const double weight = hz < 55.0 ? hz / 55.0 : (hz <= 14000.0 ? 1.0 : std::max (0.0, 1.0 - (hz - 14000.0) / 4000.0));
            // The peak of 27.56 dB at 381 Hz is cut to 12 and scaled to 9.36 dB.
            levelDb = std::clamp (formantDb (hz), -26.0, 12.0) * weight * 0.78;
        }
        raw[(size_t) i] = static_cast<float> (std::log (std::max (std::pow (10.0, levelDb / 20.0), 1.0e-6)));
    }
    // Geometric mean over seven bins (fewer at the edges).
    for (int i = 0; i < numBins; ++i)
    {
        // Bin 0 averages bins 0 to 3, so the divisor below follows the actual count.
        const int lo = std::max (0, i - 3), hi = std::min (numBins - 1, i + 3);
        double logSum = 0.0;
        for (int k = lo; k <= hi; ++k)
            logSum += raw[(size_t) k];
        formant[(size_t) i] = static_cast<float> (std::exp (logSum / (hi - lo + 1)));
    }
    // binGain now holds raw logarithms, so the next frame has to recompute it before use.
    gainsValid = false;
}

void HarmonizerShaper::updateBinGains (float filterHz, float presenceDb) noexcept   // audio thread
{
    // Recomputing costs a power per bin, so it happens only when a setting changed or the curve
    // was rebuilt.
    if (gainsValid && filterHz == gainFilterHz && presenceDb == gainPresenceDb)
        return;
    const float filterPitch = static_cast<float> (pitchOf (std::max (static_cast<double> (filterHz), 20.0)));
    constexpr float twoPiOver28 = static_cast<float> (2.0 * M_PI / 28.0);
    for (int i = 0; i < numBins; ++i)
    {
        const float p = binPitch[(size_t) i];
        // The floor of -36 dB is reached 4.5 semitones above the filter pitch.
        const float rollOff = p > filterPitch ? std::max (-8.0f * (p - filterPitch), -36.0f) : 0.0f;
        // The bump gives the full presenceDb at pitch 99 (about 2489 Hz), half of it 7 semitones
        // away and nothing at 14, so it ends without a step.
        const float presence = std::fabs (p - 99.0f) <= 14.0f ? (std::cos ((p - 99.0f) * twoPiOver28) + 1.0f) * presenceDb * 0.5f : 0.0f;
        const float db = std::clamp (rollOff + presence, -120.0f, 24.0f);
        binGain[(size_t) i] = std::pow (10.0f, db / 20.0f) * formant[(size_t) i];
    }
    gainFilterHz = filterHz;
    gainPresenceDb = presenceDb;
    gainsValid = true;
}

void HarmonizerShaper::processSpectralFrame (float filterHz, float presenceDb) noexcept   // audio thread
{
    // The newest block completes the analysis frame.
    std::copy (block.begin(), block.end(), frame.begin() + (frameSize - hopSize));
    for (int k = 0; k < frameSize; ++k)
        transform[(size_t) k] = window[(size_t) k] * frame[(size_t) k];
    std::fill (transform.begin() + frameSize, transform.end(), 0.0f);

    fft->performRealOnlyForwardTransform (transform.data(), false);
    updateBinGains (filterHz, presenceDb);
    // Real and imaginary parts lie side by side; scaling both by one real gain leaves the phase
    // alone.
    for (int i = 0; i < numBins; ++i)
    {
        transform[(size_t) (2 * i)] *= binGain[(size_t) i];
        transform[(size_t) (2 * i + 1)] *= binGain[(size_t) i];
    }
    fft->performRealOnlyInverseTransform (transform.data());

    // Four Hann-squared frames overlap to 1.5; 2/3 brings them back to unity.
    std::copy (overlap.begin() + hopSize, overlap.end(), overlap.begin());
    // The shift drops the hop already played, and the space freed at the end must be zero because
    // the loop below adds to it. Afterwards the first hop has received all four of its frames and
    // is ready to be read.
    std::fill (overlap.end() - hopSize, overlap.end(), 0.0f);
    for (int k = 0; k < frameSize; ++k)
        overlap[(size_t) k] += window[(size_t) k] * transform[(size_t) k] * (2.0f / 3.0f);

    // Moves the history up a hop, leaving the last hop for the next block to overwrite.
    std::copy (frame.begin() + hopSize, frame.end(), frame.begin());
}

// With a hop of 256, a sample at block place i enters the overlap at 768 + i, moves to i over the
// next three frames and is read in the block after that, 1024 samples after it came in.
float HarmonizerShaper::process (float x, float filterHz, float presenceDb) noexcept   // audio thread
{
    block[(size_t) blockIndex] = x;
    const float y = overlap[(size_t) blockIndex];
    if (++blockIndex >= hopSize)
    {
        blockIndex = 0;
        processSpectralFrame (filterHz, presenceDb);
    }
    return y;
}

uint64_t HarmonizerShaper::restSignature() const noexcept
{
    RestHash h;
    h.addAll (rate, frameSize, hopSize, numBins, gainFilterHz, gainPresenceDb, gainsValid);
    return h.value();
}

bool HarmonizerShaper::isSilentFor (float filterHz, float presenceDb) const noexcept
{
    // Gains for other settings count as not at rest, since the next frame would recompute them and
    // change fields that restSignature() covers.
    return gainsValid && filterHz == gainFilterHz && presenceDb == gainPresenceDb && holdsOnlyZeros (frame.data(), frame.size())
           && holdsOnlyZeros (block.data(), block.size()) && holdsOnlyZeros (overlap.data(), overlap.size());
}

void HarmonizerShaper::skipSilence (int n) noexcept   // audio thread
{
    // Reducing n first keeps the sum small: from place 200 with a hop of 256, 600 samples add 88
    // and wrap to 32. No frame is run, so isSilentFor() must hold beforehand.
    if (hopSize > 0 && n > 0)
        blockIndex = (blockIndex + n % hopSize) % hopSize;
}

size_t HarmonizerShaper::memoryBytes() const noexcept
{
    // Counts capacity, so memory kept from a higher earlier rate is included.
    size_t floats = 0;
    for (const auto* v : { &window, &formant, &binPitch, &binGain })
        floats += v->capacity();
    floats += transform.capacity();
    for (const auto* v : { &frame, &block, &overlap })
        floats += v->capacity();
    // Each transform's twiddle table: one complex value per point.
    size_t twiddles = 0;
    for (const auto& t : transforms)
        twiddles += t != nullptr ? static_cast<size_t> (t->getSize()) * 2 * sizeof (float) : 0;
    return floats * sizeof (float) + twiddles;
}
} // namespace lumivarex
