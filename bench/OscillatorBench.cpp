/*
 * Measures the cost per sample of the oscillator, its noise tab and a single filter stage, without
 * the rest of the voice. Each benchmark sets its object up before the timed loop, works through
 * 512 samples per iteration and ends in reportPerSample. Results are summed into a sink that is
 * handed to DoNotOptimize, since the compiler could otherwise drop work whose output is never
 * used.
 */
#include <benchmark/benchmark.h>

#include "dsp/ModShapes.h"
#include "engine/Oscillator.h"
#include "engine/VoiceFilter.h"

using namespace lumivarex;

namespace
{
constexpr int blockSize = 512;

// Call it after the timed loop. It assumes exactly blockSize samples per iteration, so a benchmark
// that processes another number would report a wrong cost.
void reportPerSample (benchmark::State& state)
{
    // Seconds per sample, shown by the library with an SI prefix (e.g. "12n" = 12 ns).
    state.counters["per_sample"] = benchmark::Counter (static_cast<double> (state.iterations()) * blockSize,
                                                       benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// One oscillator on a blend of all four waves (or on one wave of the path tab), with the given
// unison count and warps; a sample or a block at a time.
void oscillator (benchmark::State& state, int unison, int warp0, int warp1, bool blocks = false, int tab = 0, float pos = 0.5f)
{
    // Fetched before timing, so that a first-use build does not land in the measured loop.
    getShapeMorphTables();
    Oscillator osc;
    osc.setShapeTab (tab);
    osc.setShapePos (pos);
    osc.prepare (48000.0);
    osc.setFrequency (220.0f);
    osc.setUnison (unison, 20.0f);
    osc.setWarpMode (0, warp0);
    osc.setWarpMode (1, warp1);
    osc.setWarpAmount (0, 0.5f);
    osc.setWarpAmount (1, 0.5f);
    float sink = 0.0f;
    float out[blockSize];
    for (auto _ : state)
    {
        if (blocks)
        {
            osc.renderBlock (out, blockSize);
            // One sample is enough to use the block's result; summing all 512 would add its own
            // cost to the figure.
            sink += out[blockSize - 1];
        }
        else
        {
            for (int i = 0; i < blockSize; ++i)
                sink += osc.nextSample();
        }
        benchmark::DoNotOptimize (sink);
    }
    reportPerSample (state);
}

void BM_OscillatorUnison1 (benchmark::State& state) { oscillator (state, 1, 0, 0); }
void BM_OscillatorUnison8 (benchmark::State& state) { oscillator (state, 8, 0, 0); }
void BM_OscillatorUnison8TwoWarps (benchmark::State& state) { oscillator (state, 8, 3, 20); }

void BM_OscillatorBlockUnison1 (benchmark::State& state) { oscillator (state, 1, 0, 0, true); }
void BM_OscillatorBlockUnison8 (benchmark::State& state) { oscillator (state, 8, 0, 0, true); }
void BM_OscillatorBlockUnison8TwoWarps (benchmark::State& state) { oscillator (state, 8, 3, 20, true); }
// Position 0 is the start of a tab's path: the sine on tab 0, the saw on tab 3. The other runs
// keep tab 0 at 0.5, a blend.
void BM_OscillatorBlockSine (benchmark::State& state) { oscillator (state, 1, 0, 0, true, 0, 0.0f); }
void BM_OscillatorBlockSaw (benchmark::State& state) { oscillator (state, 1, 0, 0, true, 3, 0.0f); }

void BM_OscillatorNoise (benchmark::State& state)
{
    Oscillator osc;
    osc.setShapeTab (Oscillator::tabNoise);
    osc.setShapePos (0.5f);
    osc.prepare (48000.0);
    float sink = 0.0f;
    for (auto _ : state)
    {
        for (int i = 0; i < blockSize; ++i)
            sink += osc.nextSample();
        benchmark::DoNotOptimize (sink);
    }
    reportPerSample (state);
}

// One filter stage, the cutoff set once per block as the voice does.
void BM_VoiceFilterStage (benchmark::State& state)
{
    VoiceFilter f;
    f.prepare (48000.0);
    f.setResonance (0.6f);
    float x = 0.1f, sink = 0.0f;
    float cutoff = 1000.0f;
    for (auto _ : state)
    {
        // Grows by 1% per block, so the filter gets a new cutoff each time and cannot profit from
        // an unchanged one. From 1000 it first passes 15000 after 273 blocks, at about 15126, and
        // the next block starts again at 1000.
        cutoff = cutoff > 15000.0f ? 1000.0f : cutoff * 1.01f;
        f.setCutoff (cutoff);
        for (int i = 0; i < blockSize; ++i)
        {
            // A cheap input that flips sign while it shrinks: 0.1, -0.0998, 0.0998002. The small
            // offset makes it settle near 0.00005 instead of fading towards zero, where denormal
            // numbers could distort the timing.
            x = -x * 0.999f + 0.0001f;
            sink += f.process (x);
        }
        benchmark::DoNotOptimize (sink);
    }
    reportPerSample (state);
}
} // namespace

BENCHMARK (BM_OscillatorUnison1);
BENCHMARK (BM_OscillatorUnison8);
BENCHMARK (BM_OscillatorUnison8TwoWarps);
BENCHMARK (BM_OscillatorBlockUnison1);
BENCHMARK (BM_OscillatorBlockUnison8);
BENCHMARK (BM_OscillatorBlockUnison8TwoWarps);
BENCHMARK (BM_OscillatorBlockSine);
BENCHMARK (BM_OscillatorBlockSaw);
BENCHMARK (BM_OscillatorNoise);
BENCHMARK (BM_VoiceFilterStage);
