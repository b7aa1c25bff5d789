#pragma once

#include <complex>
#include <cstddef>
#include <memory>
#include <vector>

namespace lumivarex
{
/** Real FFT of size N whose N / 2 bins lie half a bin above the usual ones: bin k is the
    frequency (k + 0.5) / N of the sample rate, so there is no DC or Nyquist bin and every bin
    is an ordinary complex value. Both directions are unscaled (forward then inverse gives N times
    the frame). The N / 2-point complex transform inside comes from KISS FFT, which handles the
    sizes 2^a·3 and 2^a·5 that the stretcher's frames need; the packing of the real frame into
    half as many complex points and the half-bin twist are done here.

    Tables and work space are made by setSize (message thread); the transforms allocate nothing. */
class StretchRealFft
{
public:
    using Complex = std::complex<float>;

    StretchRealFft() noexcept;
    ~StretchRealFft();
    StretchRealFft (const StretchRealFft&) = delete;
    StretchRealFft& operator= (const StretchRealFft&) = delete;

    /** Prepares transforms of n real samples; n must be a multiple of 4. Allocates. */
    void setSize (int n);

    /** Frees everything; size() becomes 0. */
    void release() noexcept;

    int size() const noexcept { return fftSize; }

    /** X[k] = Σ x[n] e^{-2πi n (k + 1/2) / N} for k < N / 2. `time` holds N samples. */
    void forward (const float* time, Complex* bins) noexcept;   // audio thread

    /** x[n] = Σ_k 2 Re (X[k] e^{+2πi n (k + 1/2) / N}) for n < N. `bins` holds N / 2 values. */
    void inverse (const Complex* bins, float* time) noexcept;   // audio thread

    /** Heap bytes held by the tables, plans and work space. */
    size_t memoryBytes() const noexcept;

private:
    struct PlanStorage;

    int fftSize = 0;
    int half = 0;
    std::vector<Complex> halfBinTwists;   // e^{-2πi j / N}, j < N / 2
    std::vector<Complex> twiddles;        // e^{-i (2π (j + 0.5) / N + π / 2)}, j < N / 4
    std::vector<Complex> work;            // N / 2 packed points
    std::unique_ptr<PlanStorage> plans;
};
} // namespace lumivarex
