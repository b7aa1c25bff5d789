#pragma once

// Speed as a ratio: the synthesiser's real-time factor on some work next to the reference loop's
// (refbench, built beside the benchmarks from the shared reference source) on the same work,
// measured one after the other in the same run.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace lumivarex::bench
{
/** The reference loop's real-time factor for voices x oscillators (x biquads each), or 0 when
    the reference loop was not built or did not answer. */
inline double runReferenceLoop (int voices, int oscillators, int biquads, double seconds)
{
#ifdef LUMIVAREX_REFBENCH
    const std::string command = std::string ("\"") + LUMIVAREX_REFBENCH + "\" " + std::to_string (voices) + " "
                                + std::to_string (oscillators) + " " + std::to_string (biquads) + " "
                                + std::to_string (seconds);
    FILE* pipe = ::popen (command.c_str(), "r");
    if (pipe == nullptr)
        return 0.0;
    std::string output;
    char chunk[256];
    while (std::fgets (chunk, sizeof (chunk), pipe) != nullptr)
        output += chunk;
    ::pclose (pipe);
    const std::string key = "\"refRealtimeFactor\":";
    const auto at = output.find (key);
    return at == std::string::npos ? 0.0 : std::atof (output.c_str() + at + key.size());
#else
    (void) voices, (void) oscillators, (void) biquads, (void) seconds;
    return 0.0;
#endif
}

/** Times `renderBlock` for `seconds` of audio in blocks of `blockSize` at `sampleRate`; returns
    audio seconds per wall-clock second. */
template <typename RenderBlock>
double measureRealtimeFactor (double seconds, double sampleRate, int blockSize, RenderBlock&& renderBlock)
{
    const long blocks = (long) (seconds * sampleRate / blockSize);
    const auto start = std::chrono::steady_clock::now();
    for (long b = 0; b < blocks; ++b)
        renderBlock();
    const double wall = std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
    return wall > 0.0 ? (double) blocks * blockSize / sampleRate / wall : 0.0;
}

/** Reports the synthesiser's factor, the reference loop's on the same work and their ratio. */
inline void reportRatio (benchmark::State& state, double synthFactor, double referenceFactor, double wallSeconds)
{
    state.SetIterationTime (wallSeconds);
    state.counters["synth_x_realtime"] = synthFactor;
    state.counters["refloop_x_realtime"] = referenceFactor;
    state.counters["ratio"] = referenceFactor > 0.0 ? synthFactor / referenceFactor : 0.0;
}
} // namespace lumivarex::bench
