// The time-stretcher: its transform against a direct DFT and JUCE's power-of-two FFT, the cost
// of a stretcher per output sample and channel, and the memory one stretcher holds.

#include "dsp/creative/StretchRealFft.h"
#include "dsp/creative/TimeStretcher.h"

#include <juce_dsp/juce_dsp.h>
#include <kiss_fft.h>

#include <benchmark/benchmark.h>

#include <cmath>
#include <complex>
#include <cstdint>
#include <vector>

namespace
{
using namespace lumivarex;
using Complex = std::complex<float>;

std::vector<float> noise (size_t n)
{
    std::vector<float> x (n);
    uint32_t seed = 1;
    for (auto& v : x)
    {
        seed = seed * 1664525u + 1013904223u;
        v = 0.5f * (static_cast<float> (seed >> 8) / 8388608.0f - 1.0f);
    }
    return x;
}

void countTransforms (benchmark::State& state, int perIteration)
{
    state.counters["us_per_transform"] = benchmark::Counter (static_cast<double> (state.iterations()) * perIteration * 1e-6,
                                                              benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// One forward and one inverse half-bin real transform of N samples: the stretcher's own, on KISS FFT.
void BM_StretchRealFft (benchmark::State& state)
{
    const int n = static_cast<int> (state.range (0));
    StretchRealFft fft;
    fft.setSize (n);
    const auto x = noise (static_cast<size_t> (n));
    std::vector<Complex> bins (static_cast<size_t> (n / 2));
    std::vector<float> back (static_cast<size_t> (n));
    for (auto _ : state)
    {
        fft.forward (x.data(), bins.data());
        fft.inverse (bins.data(), back.data());
        benchmark::DoNotOptimize (back.data());
    }
    countTransforms (state, 2);
}
BENCHMARK (BM_StretchRealFft)->Arg (6144)->Arg (12288);

// The same pair computed directly, O(N²), with a table of all phases.
void BM_DirectHalfBinDft (benchmark::State& state)
{
    const auto n = static_cast<size_t> (state.range (0));
    std::vector<Complex> phasor (2 * n);
    for (size_t m = 0; m < phasor.size(); ++m)
        phasor[m] = std::polar (1.0f, static_cast<float> (-3.14159265358979323846 * static_cast<double> (m) / static_cast<double> (n)));
    const auto x = noise (n);
    std::vector<Complex> bins (n / 2);
    std::vector<float> back (n);
    for (auto _ : state)
    {
        for (size_t k = 0; k < n / 2; ++k)
        {
            float re = 0.0f, im = 0.0f;
            for (size_t t = 0, m = 0; t < n; ++t, m = (m + 2 * k + 1) % (2 * n))
            {
                re += x[t] * phasor[m].real();
                im += x[t] * phasor[m].imag();
            }
            bins[k] = { re, im };
        }
        for (size_t t = 0; t < n; ++t)
        {
            float sum = 0.0f;
            for (size_t k = 0, m = t; k < n / 2; ++k, m = (m + 2 * t) % (2 * n))
                sum += 2.0f * (bins[k].real() * phasor[m].real() + bins[k].imag() * phasor[m].imag());
            back[t] = sum;
        }
        benchmark::DoNotOptimize (back.data());
    }
    countTransforms (state, 2);
}
BENCHMARK (BM_DirectHalfBinDft)->Arg (6144)->Unit (benchmark::kMillisecond)->Iterations (3);

// JUCE's FFT handles powers of two only: a 6144-sample window would need the 8192-point real
// transform (ordinary bins, not half-bin ones). Forward and inverse, as above.
void BM_JuceRealFft (benchmark::State& state)
{
    const int order = static_cast<int> (state.range (0));
    juce::dsp::FFT fft (order);
    const auto x = noise (static_cast<size_t> (2 << order));
    std::vector<float> work (x.size());
    for (auto _ : state)
    {
        std::copy (x.begin(), x.begin() + (1 << order), work.begin());
        fft.performRealOnlyForwardTransform (work.data(), true);
        fft.performRealOnlyInverseTransform (work.data());
        benchmark::DoNotOptimize (work.data());
    }
    countTransforms (state, 2);
}
BENCHMARK (BM_JuceRealFft)->Arg (13)->Arg (14);

// The complex transforms underneath: KISS FFT at 3072 and 6144 points against JUCE at 4096 and 8192.
void BM_KissComplexFft (benchmark::State& state)
{
    const int m = static_cast<int> (state.range (0));
    kiss_fft_cfg plan = kiss_fft_alloc (m, 0, nullptr, nullptr);
    const auto x = noise (static_cast<size_t> (2 * m));
    std::vector<kiss_fft_cpx> in (static_cast<size_t> (m)), out (static_cast<size_t> (m));
    for (size_t i = 0; i < in.size(); ++i)
        in[i] = { x[2 * i], x[2 * i + 1] };
    for (auto _ : state)
    {
        kiss_fft (plan, in.data(), out.data());
        benchmark::DoNotOptimize (out.data());
    }
    kiss_fft_free (plan);
    countTransforms (state, 1);
}
BENCHMARK (BM_KissComplexFft)->Arg (3072)->Arg (6144);

void BM_JuceComplexFft (benchmark::State& state)
{
    const int order = static_cast<int> (state.range (0));
    juce::dsp::FFT fft (order);
    const auto x = noise (static_cast<size_t> (2 << order));
    std::vector<Complex> in (static_cast<size_t> (1 << order)), out (in.size());
    for (size_t i = 0; i < in.size(); ++i)
        in[i] = { x[2 * i], x[2 * i + 1] };
    for (auto _ : state)
    {
        fft.perform (in.data(), out.data(), false);
        benchmark::DoNotOptimize (out.data());
    }
    countTransforms (state, 1);
}
BENCHMARK (BM_JuceComplexFft)->Arg (12)->Arg (13);

// A stretcher playing a sound in 512-sample blocks, equal input and output as the sample player
// runs it. Arguments: sample rate, transposition in cents (0: the frequency map is skipped).
void BM_TimeStretcher (benchmark::State& state)
{
    const auto rate = static_cast<double> (state.range (0));
    const auto cents = static_cast<float> (state.range (1));
    constexpr int block = 512;
    TimeStretcher stretcher;
    stretcher.configure (TimeStretcher::blockSamplesFor (rate), TimeStretcher::intervalSamplesFor (rate));
    stretcher.transposeFactor = std::pow (2.0f, cents / 1200.0f);

    const auto x = noise (static_cast<size_t> (rate));
    std::vector<float> left (block), right (block);
    const float* prime[] = { x.data(), x.data() + 1 };
    stretcher.primeWithInput (prime, stretcher.inputLatency() + stretcher.outputLatency());
    size_t at = 0;
    for (auto _ : state)
    {
        if (at + block + 1 > x.size())
            at = 0;
        const float* ins[] = { x.data() + at, x.data() + at + 1 };
        float* outs[] = { left.data(), right.data() };
        stretcher.process (ins, block, outs, block);
        benchmark::DoNotOptimize (left.data());
        at += block;
    }
    // Per output sample and channel.
    state.counters["ns_per_sample_channel"] = benchmark::Counter (static_cast<double> (state.iterations()) * block * 2 * 1e-9,
                                                                   benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["memory_kib"] = static_cast<double> (stretcher.memoryBytes() + sizeof (TimeStretcher)) / 1024.0;
}
BENCHMARK (BM_TimeStretcher)
    ->Args ({ 44100, 0 })->Args ({ 44100, 700 })
    ->Args ({ 48000, 0 })->Args ({ 48000, 700 })->Args ({ 48000, -1200 })
    ->Args ({ 96000, 0 })->Args ({ 96000, 700 });
} // namespace
