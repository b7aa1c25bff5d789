/*
 * Times a loop with no work, the floor under other timings.
 */
#include <benchmark/benchmark.h>
static void BM_Nothing (benchmark::State& s) { for (auto _ : s) benchmark::DoNotOptimize (s.iterations()); }
BENCHMARK (BM_Nothing);
