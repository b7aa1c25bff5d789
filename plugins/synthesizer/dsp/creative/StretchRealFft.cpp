#include "dsp/creative/StretchRealFft.h"

#include "dsp/creative/StretchComplex.h"

#include <kiss_fft.h>

#include <cmath>

namespace lumivarex
{
namespace
{
constexpr double twoPi = 6.283185307179586476925;

using Complex = StretchRealFft::Complex;

using stretch::mul;
using stretch::mulConj;

// std::complex<float> is laid out as float[2], like kiss_fft_cpx.
inline kiss_fft_cpx* asKiss (Complex* p) noexcept { return reinterpret_cast<kiss_fft_cpx*> (p); }
inline const kiss_fft_cpx* asKiss (const Complex* p) noexcept { return reinterpret_cast<const kiss_fft_cpx*> (p); }
} // namespace

/** The two KISS FFT plans, placed in memory owned here so that nothing is left to free by hand
    and the size is known. kiss_fft allocates at run time only for in-place calls and for prime
    factors above 5; neither happens here. */
struct StretchRealFft::PlanStorage
{
    std::vector<std::max_align_t> forwardMemory, inverseMemory;
    kiss_fft_cfg forwardPlan = nullptr;
    kiss_fft_cfg inversePlan = nullptr;

    static kiss_fft_cfg place (std::vector<std::max_align_t>& memory, int points, int inverse)
    {
        size_t bytes = 0;
        kiss_fft_alloc (points, inverse, nullptr, &bytes);
        memory.assign ((bytes + sizeof (std::max_align_t) - 1) / sizeof (std::max_align_t), std::max_align_t {});
        size_t room = memory.size() * sizeof (std::max_align_t);
        return kiss_fft_alloc (points, inverse, memory.data(), &room);
    }

    explicit PlanStorage (int points)
        : forwardPlan (place (forwardMemory, points, 0)), inversePlan (place (inverseMemory, points, 1))
    {
    }
};

StretchRealFft::StretchRealFft() noexcept = default;
StretchRealFft::~StretchRealFft() = default;

void StretchRealFft::setSize (int n)
{
    release();
    if (n < 4 || n % 4 != 0)
        return;

    fftSize = n;
    half = n / 2;
    halfBinTwists.resize (static_cast<size_t> (half));
    for (int j = 0; j < half; ++j)
    {
        const double a = -twoPi * j / n;
        halfBinTwists[static_cast<size_t> (j)] = { static_cast<float> (std::cos (a)), static_cast<float> (std::sin (a)) };
    }
    twiddles.resize (static_cast<size_t> (half / 2));
    for (int j = 0; j < half / 2; ++j)
    {
        const double a = -(twoPi * (j + 0.5) / n + twoPi / 4.0);
        twiddles[static_cast<size_t> (j)] = { static_cast<float> (std::cos (a)), static_cast<float> (std::sin (a)) };
    }
    work.assign (static_cast<size_t> (half), Complex {});
    plans = std::make_unique<PlanStorage> (half);
}

void StretchRealFft::release() noexcept
{
    fftSize = 0;
    half = 0;
    std::vector<Complex>().swap (halfBinTwists);
    std::vector<Complex>().swap (twiddles);
    std::vector<Complex>().swap (work);
    plans.reset();
}

// The even and odd samples, each twisted by half a bin, form one complex sequence z whose
// N/2-point transform Z mixes the two halves' spectra A and B: Z[k] = A[k] + i B[k], and the
// half-bin shift makes A[M-1-k] = conj (A[k]) (likewise B), so A and B come back from the pair
// Z[k], conj (Z[M-1-k]); then X[k] = A[k] + e^{-2πi (k + 1/2) / N} B[k].
void StretchRealFft::forward (const float* time, Complex* bins) noexcept   // audio thread
{
    for (int j = 0; j < half; ++j)
        work[static_cast<size_t> (j)] = mul ({ time[2 * j], time[2 * j + 1] }, halfBinTwists[static_cast<size_t> (j)]);

    kiss_fft (plans->forwardPlan, asKiss (work.data()), asKiss (bins));

    for (int k = 0; k < half / 2; ++k)
    {
        const int k2 = half - 1 - k;
        const Complex p = bins[k];
        const Complex q = std::conj (bins[k2]);
        const Complex e = 0.5f * (p + q);
        const Complex t = mul (0.5f * (p - q), twiddles[static_cast<size_t> (k)]);
        bins[k] = e + t;
        bins[k2] = std::conj (e - t);
    }
}

void StretchRealFft::inverse (const Complex* bins, float* time) noexcept   // audio thread
{
    for (int k = 0; k < half / 2; ++k)
    {
        const int k2 = half - 1 - k;
        const Complex a = bins[k];
        const Complex b = std::conj (bins[k2]);
        const Complex e = a + b;
        const Complex t = mulConj (a - b, twiddles[static_cast<size_t> (k)]);
        work[static_cast<size_t> (k)] = e + t;
        work[static_cast<size_t> (k2)] = std::conj (e - t);
    }

    auto* z = reinterpret_cast<Complex*> (time);
    kiss_fft (plans->inversePlan, asKiss (work.data()), asKiss (z));

    for (int j = 0; j < half; ++j)
    {
        const Complex v = mulConj (z[j], halfBinTwists[static_cast<size_t> (j)]);
        time[2 * j] = v.real();
        time[2 * j + 1] = v.imag();
    }
}

size_t StretchRealFft::memoryBytes() const noexcept
{
    size_t bytes = (halfBinTwists.capacity() + twiddles.capacity() + work.capacity()) * sizeof (Complex);
    if (plans != nullptr)
        bytes += sizeof (PlanStorage)
               + (plans->forwardMemory.capacity() + plans->inverseMemory.capacity()) * sizeof (std::max_align_t);
    return bytes;
}
} // namespace lumivarex
