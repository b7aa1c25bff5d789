/*
 * The caller prepares the processor with the same record, rate and block size beforehand; the
 * noise is generated once outside the timed loop, so what gets timed is two buffer copies and one
 * processBlock call.
 */
#pragma once

// Drives one prepared node processor over blocks of the same noise, reporting the time per
// stereo sample.

#include "dsp/NodeProcessor.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

namespace lumivarex::bench
{
inline void runNodeOverNoise (benchmark::State& state, NodeProcessor& proc, const NodeRecord& record,
                              double sampleRate, int blockSize, float amplitude, const char* counterName)
{
    std::vector<float> noise ((size_t) blockSize), left ((size_t) blockSize), right ((size_t) blockSize);
    uint32_t seed = 1;
    for (auto& v : noise)
    {
        // The unsigned wrap-around makes the sequence repeat from run to run. The top 24 bits map
        // to [-1, 1) before scaling: the first seed, 1015568748, shifts to 3967065 and gives about
        // -0.527, or -0.264 at amplitude 0.5.
        seed = seed * 1664525u + 1013904223u;
        v = amplitude * (static_cast<float> (seed >> 8) / 8388608.0f - 1.0f);
    }

    for (auto _ : state)
    {
        // Refilled on each pass because processBlock gets writable buffers; otherwise its output
        // could become the next input.
        left = noise;
        right = noise;
        proc.processBlock (left.data(), right.data(), blockSize, record, sampleRate, nullptr, true);
        benchmark::DoNotOptimize (left.data());
        benchmark::DoNotOptimize (right.data());
    }
    // Rate plus invert yields elapsed time over samples: 10 iterations taking 51.2 us cover 5120
    // samples, hence 10 ns. A left and right pair counts once.
    state.counters[counterName] = benchmark::Counter (static_cast<double> (state.iterations()) * blockSize,
                                                      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
} // namespace lumivarex::bench
