#pragma once

// Speed as a ratio: the synthesiser's real-time factor on some work next to the reference loop's
// (refbench, built beside the benchmarks from the shared reference source) on the same work,
// measured one after the other in the same run. Each factor is taken twice: against wall-clock
// time, as the goals define it, and against the CPU time the work was given, which a shared,
// busy machine disturbs far less.

#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>

namespace lumivarex::bench
{
struct RealtimeFactor
{
    double wall = 0.0;   // audio seconds per wall-clock second
    double cpu = 0.0;    // audio seconds per CPU second

    void keepBest (const RealtimeFactor& other) noexcept
    {
        wall = std::max (wall, other.wall);
        cpu = std::max (cpu, other.cpu);
    }
};

inline double threadCpuSeconds() noexcept
{
    timespec t {};
    ::clock_gettime (CLOCK_THREAD_CPUTIME_ID, &t);
    return (double) t.tv_sec + 1.0e-9 * (double) t.tv_nsec;
}

inline double childrenCpuSeconds() noexcept
{
    rusage u {};
    ::getrusage (RUSAGE_CHILDREN, &u);
    return (double) u.ru_utime.tv_sec + 1.0e-6 * (double) u.ru_utime.tv_usec + (double) u.ru_stime.tv_sec
           + 1.0e-6 * (double) u.ru_stime.tv_usec;
}

/** The reference loop's real-time factors for voices x oscillators (x biquads each), or zeros
    when the reference loop was not built or did not answer. */
inline RealtimeFactor runReferenceLoop (int voices, int oscillators, int biquads, double seconds)
{
    RealtimeFactor factor;
#ifdef LUMIVAREX_REFBENCH
    // Runs the loop for `length` seconds; returns the CPU time its process took.
    const auto run = [&] (double length, std::string& output)
    {
        const std::string command = std::string ("\"") + LUMIVAREX_REFBENCH + "\" " + std::to_string (voices) + " "
                                    + std::to_string (oscillators) + " " + std::to_string (biquads) + " "
                                    + std::to_string (length);
        const double cpuBefore = childrenCpuSeconds();
        if (FILE* pipe = ::popen (command.c_str(), "r"))
        {
            char chunk[256];
            while (std::fgets (chunk, sizeof (chunk), pipe) != nullptr)
                output += chunk;
            ::pclose (pipe);
        }
        return childrenCpuSeconds() - cpuBefore;
    };
    std::string output, ignored;
    // The process's start-up, taken with no audio at all, is not the loop's time.
    const double startUp = run (0.0, ignored);
    const double cpu = run (seconds, output) - startUp;
    const std::string key = "\"refRealtimeFactor\":";
    const auto at = output.find (key);
    if (at == std::string::npos)
        return factor;
    factor.wall = std::atof (output.c_str() + at + key.size());
    // The loop renders whole 512-sample blocks at 48 kHz.
    const double audioSeconds = (double) (long) (seconds * 48000.0 / 512.0) * 512.0 / 48000.0;
    factor.cpu = cpu > 0.0 ? audioSeconds / cpu : 0.0;
#else
    (void) voices, (void) oscillators, (void) biquads, (void) seconds;
#endif
    return factor;
}

/** Times `renderBlock` for `seconds` of audio in blocks of `blockSize` at `sampleRate`. */
template <typename RenderBlock>
RealtimeFactor measureRealtimeFactor (double seconds, double sampleRate, int blockSize, RenderBlock&& renderBlock)
{
    const long blocks = (long) (seconds * sampleRate / blockSize);
    const auto start = std::chrono::steady_clock::now();
    const double cpuStart = threadCpuSeconds();
    for (long b = 0; b < blocks; ++b)
        renderBlock();
    const double cpu = threadCpuSeconds() - cpuStart;
    const double wall = std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
    const double audio = (double) blocks * blockSize / sampleRate;
    return { wall > 0.0 ? audio / wall : 0.0, cpu > 0.0 ? audio / cpu : 0.0 };
}

/** Why the reference loop gave no figure: it was not built, or it did not run or answer. */
inline std::string referenceLoopProblem()
{
#ifdef LUMIVAREX_REFBENCH
    return std::string ("the reference loop ") + LUMIVAREX_REFBENCH
           + " did not run or printed no \"refRealtimeFactor\": no ratio can be given";
#else
    return "the reference loop was not found when the benchmarks were configured (looked for "
           "../shared/bench/refbench.cpp beside the checkout; set LUMIVAREX_REFBENCH_SOURCE to its path): "
           "no ratio can be given";
#endif
}

/** Reports the synthesiser's factors, the reference loop's on the same work and their ratios;
    without a reference figure the run is marked as failed with the reason, never as a ratio of 0. */
inline void reportRatio (benchmark::State& state, const RealtimeFactor& synth, const RealtimeFactor& reference,
                         double wallSeconds)
{
    state.SetIterationTime (wallSeconds);
    if (reference.wall <= 0.0 || reference.cpu <= 0.0)
    {
        const std::string problem = referenceLoopProblem();
        std::fprintf (stderr, "%s\n", problem.c_str());
        state.counters["synth_x_realtime"] = synth.wall;
        state.counters["synth_x_cpu"] = synth.cpu;
        state.SkipWithError (problem.c_str());
        return;
    }
    state.counters["synth_x_realtime"] = synth.wall;
    state.counters["refloop_x_realtime"] = reference.wall;
    state.counters["ratio"] = synth.wall / reference.wall;
    state.counters["synth_x_cpu"] = synth.cpu;
    state.counters["refloop_x_cpu"] = reference.cpu;
    state.counters["cpu_ratio"] = synth.cpu / reference.cpu;
}
} // namespace lumivarex::bench
