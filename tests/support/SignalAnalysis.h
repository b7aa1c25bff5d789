#pragma once

// Measurements of rendered audio for DSP tests: level, pitch, spectrum, aliasing and sample hygiene.
// Everything works in double precision on plain float buffers, independent of the code under test.

#include <complex>
#include <cstddef>
#include <vector>

namespace lumivarex::test
{
using Signal = std::vector<float>;

/** Root mean square of n samples (0 for n = 0). */
double rms (const float* x, size_t n);
inline double rms (const Signal& x) { return rms (x.data(), x.size()); }

/** Largest absolute sample value. */
double peak (const float* x, size_t n);
inline double peak (const Signal& x) { return peak (x.data(), x.size()); }

/** Mean of the samples. */
double mean (const float* x, size_t n);
inline double mean (const Signal& x) { return mean (x.data(), x.size()); }

/** 20·log10 of an amplitude ratio; -400 for 0. */
double toDb (double ratio);

/** Frequency in Hz from the mean spacing of rising zero crossings (linearly interpolated).
    Suits signals with one crossing per period; returns 0 with fewer than two crossings. */
double frequencyByZeroCrossings (const float* x, size_t n, double sampleRate);
inline double frequencyByZeroCrossings (const Signal& x, double sampleRate) { return frequencyByZeroCrossings (x.data(), x.size(), sampleRate); }

/** In-place radix-2 FFT; data.size() must be a power of two. */
void fft (std::vector<std::complex<double>>& data);

/** Power spectrum |X[k]|² for k = 0..N/2 of the first N samples (N = largest power of two ≤ n),
    after a 4-term Blackman-Harris window (side lobes below -92 dB). */
std::vector<double> powerSpectrum (const float* x, size_t n);
inline std::vector<double> powerSpectrum (const Signal& x) { return powerSpectrum (x.data(), x.size()); }

/** Frequency of the strongest spectral peak, refined by parabolic interpolation of log power. */
double frequencyByFft (const float* x, size_t n, double sampleRate);
inline double frequencyByFft (const Signal& x, double sampleRate) { return frequencyByFft (x.data(), x.size(), sampleRate); }

/** Level of a periodic signal's aliases: the power in bins farther than guardHz from every harmonic
    k·fundamental below Nyquist, relative to the power near those harmonics, in dB. Choose a
    fundamental whose period is not a whole number of samples, else aliases land on harmonics. */
double aliasingLevelDb (const float* x, size_t n, double sampleRate, double fundamental, double guardHz = 8.0);
inline double aliasingLevelDb (const Signal& x, double sampleRate, double fundamental, double guardHz = 8.0)
{
    return aliasingLevelDb (x.data(), x.size(), sampleRate, fundamental, guardHz);
}

/** The loudest spectral component (powerSpectrum) outside the wanted tones, within 6 bins of none
    of them, in dB under the strongest bin near the first of them. */
double strayLevelDb (const float* x, size_t n, double sampleRate, const std::vector<double>& wanted);

/** Magnitude of the signal's component at one frequency (single-bin DFT with a Hann window,
    amplitude-corrected: a unit sine gives 1). */
double amplitudeAt (const float* x, size_t n, double sampleRate, double frequency);
// The frequency within [guess / spread, guess × spread] where the Hann-windowed spectrum peaks,
// found to a thousandth of a hertz: the pitch of one partial, to well within a cent.
double frequencyNear (const float* x, size_t n, double sampleRate, double guess, double spread = 1.03);
inline double amplitudeAt (const Signal& x, double sampleRate, double frequency) { return amplitudeAt (x.data(), x.size(), sampleRate, frequency); }

/** Share (0..1) of the signal's power that lies within ±halfWidthHz of `frequency`, by the
    power spectrum above (DC left out of both sums). 0 for a silent signal. */
double powerShareNear (const float* x, size_t n, double sampleRate, double frequency, double halfWidthHz);
inline double powerShareNear (const Signal& x, double sampleRate, double frequency, double halfWidthHz)
{
    return powerShareNear (x.data(), x.size(), sampleRate, frequency, halfWidthHz);
}

/** The pitch heard: the fundamental frequency by the cumulative-mean-normalised difference
    function (the YIN method) over lags for maxHz down to minHz, at the first dip below 0.15
    (else the deepest), refined between lags by a parabola. Unlike the strongest spectral peak,
    it finds the period of a tone whose fundamental is weaker than its harmonics. 0 when no
    lag is periodic (deepest value above 0.5) or the signal is too short. */
double fundamentalFrequency (const float* x, size_t n, double sampleRate, double minHz, double maxHz);
inline double fundamentalFrequency (const Signal& x, double sampleRate, double minHz, double maxHz)
{
    return fundamentalFrequency (x.data(), x.size(), sampleRate, minHz, maxHz);
}

/** Reverberation time (T60) in seconds of a decaying response by Schroeder's backward
    integration: the energy decay curve, a least-squares line through it between fromDb and toDb
    below its start, extrapolated to -60 dB. 0 when the curve does not reach toDb. */
double reverberationTime (const float* x, size_t n, double sampleRate, double fromDb = -5.0, double toDb = -35.0);
inline double reverberationTime (const Signal& x, double sampleRate, double fromDb = -5.0, double toDb = -35.0)
{
    return reverberationTime (x.data(), x.size(), sampleRate, fromDb, toDb);
}

/** Sample hygiene: counts of NaN, infinite and denormal (non-zero subnormal) values. */
struct SampleCheck
{
    size_t nans = 0;
    size_t infinities = 0;
    size_t denormals = 0;
    bool allFinite() const { return nans == 0 && infinities == 0; }
    bool clean() const { return allFinite() && denormals == 0; }
};
SampleCheck checkSamples (const float* x, size_t n);
inline SampleCheck checkSamples (const Signal& x) { return checkSamples (x.data(), x.size()); }
} // namespace lumivarex::test
