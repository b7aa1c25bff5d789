/*
 * Measures blocks of float samples, with sums and transforms in double precision: level,
 * frequency, unwanted spectral content, decay time and irregular values. The spectral measurements
 * go through powerSpectrum, which windows a power-of-two stretch from the start of the block and
 * runs fft on it in place; they get the transform length back from the bin count as (bins - 1) *
 * 2. amplitudeAt instead probes one frequency over the whole block, and frequencyNear searches by
 * calling it repeatedly. The functions share no state, and many answer 0.0 when the input is too
 * short or silent to measure.
 */
#include "support/SignalAnalysis.h"

#include <algorithm>
#include <cmath>

namespace lumivarex::test
{
namespace
{
constexpr double pi = 3.14159265358979323846;

// Rounds down, so 1000 gives 512; zero is answered apart because p starts at 1.
size_t largestPowerOfTwo (size_t n)
{
    size_t p = 1;
    while (p * 2 <= n)
        p *= 2;
    return n == 0 ? 0 : p;
}
} // namespace

double rms (const float* x, size_t n)
{
    if (n == 0)
        return 0.0;
    double sum = 0.0;
    for (size_t i = 0; i < n; ++i)
        sum += static_cast<double> (x[i]) * x[i];
    return std::sqrt (sum / static_cast<double> (n));
}

// A NaN compares false inside std::max and so leaves the peak unchanged; checkSamples is what
// reveals one.
double peak (const float* x, size_t n)
{
    double p = 0.0;
    for (size_t i = 0; i < n; ++i)
        p = std::max (p, std::abs (static_cast<double> (x[i])));
    return p;
}

double mean (const float* x, size_t n)
{
    if (n == 0)
        return 0.0;
    double sum = 0.0;
    for (size_t i = 0; i < n; ++i)
        sum += x[i];
    return sum / static_cast<double> (n);
}

// Takes an amplitude ratio, hence the factor 20: 0.5 gives about -6.02 dB. Zero and negative
// ratios answer a finite -400, so that comparisons and arithmetic on the result still work.
double toDb (double ratio)
{
    return ratio > 0.0 ? 20.0 * std::log10 (ratio) : -400.0;
}

// Averages over the whole periods between the first and last upward crossing. Crossings at samples
// 10, 110 and 210 span two periods, so at 48000 Hz the answer is 48000 * 2 / 200 = 480 Hz. A
// waveform that rises through zero more than once per period reads too high.
double frequencyByZeroCrossings (const float* x, size_t n, double sampleRate)
{
    double first = -1.0, last = -1.0;
    size_t crossings = 0;
    for (size_t i = 1; i < n; ++i)
    {
        if (x[i - 1] < 0.0f && x[i] >= 0.0f)
        {
            const double a = x[i - 1], b = x[i];
            // A straight line between the two samples places the crossing: -0.25 followed by 0.75
            // puts it a quarter of a sample after i - 1. The strict test on the earlier sample
            // keeps b - a above zero.
            const double position = static_cast<double> (i - 1) + (-a) / (b - a);
            if (crossings == 0)
                first = position;
            last = position;
            ++crossings;
        }
    }
    if (crossings < 2)
        return 0.0;
    return sampleRate * static_cast<double> (crossings - 1) / (last - first);
}

// Radix-2 transform in place, without scaling. The size must be a power of two, because both the
// reordering and the halving below depend on it.
void fft (std::vector<std::complex<double>>& data)
{
    const size_t n = data.size();
    // Puts the data in bit-reversed order. j counts up with its carry running from the top bit
    // down: for n = 8, i = 1, 2, 3 gives j = 4, 2, 6. Swapping only when i < j keeps a pair from
    // being swapped back.
    for (size_t i = 1, j = 0; i < n; ++i)
    {
        size_t bit = n >> 1;
        for (; j & bit; bit >>= 1)
            j ^= bit;
        j ^= bit;
        if (i < j)
            std::swap (data[i], data[j]);
    }
    // Each pass joins neighbouring transforms of len / 2 points into one of len points, so the
    // short lengths have to be done first.
    for (size_t len = 2; len <= n; len <<= 1)
    {
        const double angle = -2.0 * pi / static_cast<double> (len);
        const std::complex<double> step (std::cos (angle), std::sin (angle));
        for (size_t start = 0; start < n; start += len)
        {
            std::complex<double> w (1.0, 0.0);
            for (size_t k = 0; k < len / 2; ++k)
            {
                const auto u = data[start + k];
                const auto v = data[start + k + len / 2] * w;
                data[start + k] = u + v;
                data[start + k + len / 2] = u - v;
                w *= step;
            }
        }
    }
}

// Answers the bins from 0 Hz up to and including Nyquist: 1000 samples use the first 512 and give
// 257 bins. The powers are not normalised for length or window, so callers should compare them
// only with each other.
std::vector<double> powerSpectrum (const float* x, size_t n)
{
    const size_t size = largestPowerOfTwo (n);
    if (size < 2)
        return {};
    std::vector<std::complex<double>> data (size);
    for (size_t i = 0; i < size; ++i)
    {
        const double phase = 2.0 * pi * static_cast<double> (i) / static_cast<double> (size);
        // Four-term Blackman-Harris window. Its very low side lobes keep a strong tone's leakage
        // from hiding weak components far from it, at the price of a main lobe four bins wide on
        // either side.
        const double window = 0.35875 - 0.48829 * std::cos (phase) + 0.14128 * std::cos (2.0 * phase) - 0.01168 * std::cos (3.0 * phase);
        data[i] = { static_cast<double> (x[i]) * window, 0.0 };
    }
    fft (data);
    std::vector<double> power (size / 2 + 1);
    for (size_t k = 0; k < power.size(); ++k)
        power[k] = std::norm (data[k]);
    return power;
}

// Compares the strongest bin away from all wanted frequencies with the strongest bin near the
// first of them. The order of the list therefore matters: the first entry is the reference, the
// others are merely left out of the stray search. Bin 0 is searched too, so a DC offset can count
// as stray.
double strayLevelDb (const float* x, size_t n, double sampleRate, const std::vector<double>& wanted)
{
    const auto power = powerSpectrum (x, n);
    if (power.size() < 2 || wanted.empty())
        return 0.0;
    const double bin = sampleRate / static_cast<double> ((power.size() - 1) * 2);
    // Six bins on either side cover the window's main lobe, so a wanted tone's own skirt is not
    // taken for a stray.
    const auto near = [bin] (size_t k, double hz) { return std::abs (static_cast<double> (k) * bin - hz) <= 6.0 * bin; };
    double reference = 0.0, stray = 0.0;
    for (size_t k = 0; k < power.size(); ++k)
    {
        if (near (k, wanted.front()))
            reference = std::max (reference, power[k]);
        else if (std::none_of (wanted.begin(), wanted.end(), [&] (double hz) { return near (k, hz); }))
            stray = std::max (stray, power[k]);
    }
    // The floors avoid a division by zero and the logarithm of zero; silence gives 1e-300 over
    // itself, which is 0 dB.
    return 10.0 * std::log10 (std::max (stray, 1e-300) / std::max (reference, 1e-300));
}

double frequencyByFft (const float* x, size_t n, double sampleRate)
{
    const auto power = powerSpectrum (x, n);
    if (power.size() < 3)
        return 0.0;
    const size_t size = (power.size() - 1) * 2;
    // The search leaves out bin 0, so an offset cannot win, and the last bin, so the peak has a
    // neighbour on both sides.
    size_t best = 1;
    for (size_t k = 1; k + 1 < power.size(); ++k)
        if (power[k] > power[best])
            best = k;
    // Fits a parabola through the log powers around the peak to find its top between bins. Log
    // values of 1, 3 and 2 give 0.5 * (1 - 2) / -3, about 0.17 bin towards the louder neighbour.
    double offset = 0.0;
    if (best > 0 && best + 1 < power.size())
    {
        const double a = std::log (power[best - 1] + 1e-300);
        const double b = std::log (power[best] + 1e-300);
        const double c = std::log (power[best + 1] + 1e-300);
        const double denominator = a - 2.0 * b + c;
        if (denominator != 0.0)
            offset = 0.5 * (a - c) / denominator;
    }
    return (static_cast<double> (best) + offset) * sampleRate / static_cast<double> (size);
}

// Compares summed powers, not single peaks: everything farther than guardHz from a harmonic counts
// as alias, noise included. guardHz should be wide enough for the window's main lobe, or the
// harmonics' own skirts raise the result.
double aliasingLevelDb (const float* x, size_t n, double sampleRate, double fundamental, double guardHz)
{
    const auto power = powerSpectrum (x, n);
    if (power.empty() || fundamental <= 0.0)
        return 0.0;
    const size_t size = (power.size() - 1) * 2;
    const double binHz = sampleRate / static_cast<double> (size);
    const double nyquist = sampleRate * 0.5;

    double harmonic = 0.0, alias = 0.0;
    for (size_t k = 1; k < power.size(); ++k)
    {
        const double f = static_cast<double> (k) * binHz;
        // With a 440 Hz fundamental, 1490 Hz rounds to the third harmonic, 1320 Hz, and lies 170
        // Hz from it. The lower limit of 1 keeps bins near 0 Hz from matching a zeroth harmonic.
        const double nearest = std::max (1.0, std::round (f / fundamental)) * fundamental;
        const bool nearHarmonic = nearest < nyquist && std::abs (f - nearest) <= guardHz;
        (nearHarmonic ? harmonic : alias) += power[k];
    }
    if (harmonic <= 0.0)
        return 0.0;
    return 10.0 * std::log10 (std::max (alias, 1e-300) / harmonic);
}

double amplitudeAt (const float* x, size_t n, double sampleRate, double frequency)
{
    if (n == 0)
        return 0.0;
    // The Hann window's cosine and the probe's phase advance by rotation, taken afresh from their
    // angles every 1024 samples so that rounding cannot build up.
    std::complex<double> sum (0.0, 0.0);
    double windowSum = 0.0;
    const double windowStep = 2.0 * pi / static_cast<double> (n), probeStep = -2.0 * pi * frequency / sampleRate;
    const std::complex<double> windowTurn (std::cos (windowStep), std::sin (windowStep)), probeTurn (std::cos (probeStep), std::sin (probeStep));
    std::complex<double> windowPhasor, probe;
    for (size_t i = 0; i < n; ++i)
    {
        if (i % 1024 == 0)
        {
            windowPhasor = std::polar (1.0, windowStep * static_cast<double> (i));
            probe = std::polar (1.0, probeStep * static_cast<double> (i));
        }
        const double window = 0.5 - 0.5 * windowPhasor.real();
        sum += static_cast<double> (x[i]) * window * probe;
        windowSum += window;
        windowPhasor *= windowTurn;
        probe *= probeTurn;
    }
    // A real sine puts half its amplitude at the positive frequency, hence the 2; dividing by the
    // window's sum undoes its gain. At 0 Hz there is no such split, so a constant would read as
    // twice its value.
    return 2.0 * std::abs (sum) / windowSum;
}

// The share runs from 0 to 1. Bin 0 is left out of both sums, so a DC offset does not dilute it.
double powerShareNear (const float* x, size_t n, double sampleRate, double frequency, double halfWidthHz)
{
    const auto power = powerSpectrum (x, n);
    if (power.size() < 2)
        return 0.0;
    const double binHz = sampleRate / static_cast<double> ((power.size() - 1) * 2);
    double near = 0.0, total = 0.0;
    for (size_t k = 1; k < power.size(); ++k)
    {
        total += power[k];
        if (std::abs (static_cast<double> (k) * binHz - frequency) <= halfWidthHz)
            near += power[k];
    }
    return total > 0.0 ? near / total : 0.0;
}

// Compares the signal with itself delayed by each lag, as the YIN pitch method does, and takes the
// period from a lag where the difference is small. At 48000 Hz a range of 50 to 1000 Hz searches
// lags from 48 up to 960 and needs at least 1922 samples.
double fundamentalFrequency (const float* x, size_t n, double sampleRate, double minHz, double maxHz)
{
    const auto shortest = static_cast<size_t> (std::max (2.0, std::floor (sampleRate / maxHz)));
    const auto longest = static_cast<size_t> (std::ceil (sampleRate / minHz)) + 1;
    if (minHz <= 0.0 || shortest >= longest || n < 2 * longest)
        return 0.0;
    // A fixed frame gives each lag the same number of terms, and keeps j + lag inside the block
    // even at the longest lag.
    const size_t frame = n - longest;
    std::vector<double> normalised (longest + 1, 1.0);
    double running = 0.0;
    for (size_t lag = 1; lag <= longest; ++lag)
    {
        double d = 0.0;
        for (size_t j = 0; j < frame; ++j)
        {
            const double e = static_cast<double> (x[j]) - x[j + lag];
            d += e * e;
        }
        running += d;
        // Divides the difference by its average over the lags so far, which stops very short lags
        // from looking like a match merely because neighbouring samples are alike. Silence stays
        // at 1.0 and is later refused as having no pitch.
        normalised[lag] = running > 0.0 ? d * static_cast<double> (lag) / running : 1.0;
    }
    // Takes the first dip below 0.15, not the deepest: twice the period matches just as well and
    // would answer an octave too low. The inner loop then walks down to the bottom of that dip.
    size_t best = 0;
    for (size_t lag = shortest; lag < longest && best == 0; ++lag)
        if (normalised[lag] < 0.15)
        {
            while (lag + 1 < longest && normalised[lag + 1] < normalised[lag])
                ++lag;
            best = lag;
        }
    if (best == 0)
    {
        // Without a clear dip the best lag in range will do, unless even that one differs too much
        // to call the signal periodic.
        best = shortest;
        for (size_t lag = shortest; lag < longest; ++lag)
            if (normalised[lag] < normalised[best])
                best = lag;
        if (normalised[best] > 0.5)
            return 0.0;
    }
    // Refines the lag between samples: values 0.04, 0.01 and 0.02 around lag 100 give 100.25. The
    // search ranges keep both neighbours of best inside the array.
    double lag = static_cast<double> (best);
    const double a = normalised[best - 1], b = normalised[best], c = normalised[best + 1];
    if (std::abs (a - 2.0 * b + c) > 1e-12)
        lag += 0.5 * (a - c) / (a - 2.0 * b + c);
    return sampleRate / lag;
}

// Fits a line to the decay between fromDb and toDb, both relative to the total energy and normally
// negative with toDb the lower, and extends it to a 60 dB fall.
double reverberationTime (const float* x, size_t n, double sampleRate, double fromDb, double toDb)
{
    // decay[i] is the energy from sample i to the end (Schroeder's backward integration). It never
    // rises with i, so the loop below can stop at the first value under toDb.
    std::vector<double> decay (n + 1, 0.0);
    for (size_t i = n; i-- > 0;)
        decay[i] = decay[i + 1] + static_cast<double> (x[i]) * x[i];
    if (n == 0 || decay[0] <= 0.0)
        return 0.0;
    // Least squares of level in dB over time, where the curve lies between the two levels.
    double count = 0.0, sumT = 0.0, sumL = 0.0, sumTT = 0.0, sumTL = 0.0;
    bool reached = false;
    for (size_t i = 0; i < n && decay[i] > 0.0; ++i)
    {
        const double db = 10.0 * std::log10 (decay[i] / decay[0]);
        if (db < toDb)
        {
            reached = true;
            break;
        }
        if (db > fromDb)
            continue;
        const double t = static_cast<double> (i) / sampleRate;
        count += 1.0;
        sumT += t;
        sumL += db;
        sumTT += t * t;
        sumTL += t * db;
    }
    const double denominator = count * sumTT - sumT * sumT;
    // A curve that never fell below toDb has not shown the whole range, so no time is answered for
    // it.
    if (! reached || count < 2.0 || denominator <= 0.0)
        return 0.0;
    const double slope = (count * sumTL - sumT * sumL) / denominator;   // dB per second
    // A slope of -30 dB per second gives 2 seconds.
    return slope < 0.0 ? -60.0 / slope : 0.0;
}

// spread is a ratio above 1: a guess of 440 with 1.02 searches about 431.4 to 448.8 Hz. The grid
// must be fine enough for a probe to land on the peak, whose width shrinks as n grows.
double frequencyNear (const float* x, size_t n, double sampleRate, double guess, double spread)
{
    // A coarse grid finds the peak's neighbourhood, a golden-section search its top.
    double lo = guess / spread, hi = guess * spread;
    const int steps = 64;
    double best = lo, bestLevel = -1.0;
    for (int i = 0; i <= steps; ++i)
    {
        const double f = lo + (hi - lo) * i / steps;
        if (const double level = amplitudeAt (x, n, sampleRate, f); level > bestLevel)
        {
            bestLevel = level;
            best = f;
        }
    }
    const double cell = (hi - lo) / steps;
    // The top lies within one cell of the best probe, so the bracket reaches one cell to each
    // side, without leaving the range.
    double a = std::max (lo, best - cell), b = std::min (hi, best + cell);
    const double ratio = (std::sqrt (5.0) - 1.0) / 2.0;
    double c = b - ratio * (b - a), d = a + ratio * (b - a);
    double fc = amplitudeAt (x, n, sampleRate, c), fd = amplitudeAt (x, n, sampleRate, d);
    // The golden ratio lets one inner probe be reused when the bracket shrinks, so each round
    // costs one new pass over the samples. It ends with a bracket no wider than 0.001 Hz.
    while (b - a > 1e-3)
    {
        if (fc > fd)
        {
            b = d;
            d = c;
            fd = fc;
            c = b - ratio * (b - a);
            fc = amplitudeAt (x, n, sampleRate, c);
        }
        else
        {
            a = c;
            c = d;
            fc = fd;
            d = a + ratio * (b - a);
            fd = amplitudeAt (x, n, sampleRate, d);
        }
    }
    return 0.5 * (a + b);
}

SampleCheck checkSamples (const float* x, size_t n)
{
    SampleCheck check;
    for (size_t i = 0; i < n; ++i)
    {
        // Classifies the float itself: widened to double, a subnormal float would become a normal
        // number and go uncounted. Zero has a class of its own and is not counted.
        switch (std::fpclassify (x[i]))
        {
            case FP_NAN:       ++check.nans; break;
            case FP_INFINITE:  ++check.infinities; break;
            case FP_SUBNORMAL: ++check.denormals; break;
            default: break;
        }
    }
    return check;
}
} // namespace lumivarex::test
