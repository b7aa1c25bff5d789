// Cost of one prepared "- Z" node per stereo sample, in 512-sample blocks: typical settings, and
// heavy ones (every stage on, knob modulation, all eight equalizer bands dynamic).

#include "NodeBenchSupport.h"
#include "dsp/ModShapes.h"
#include "dsp/NodeProcessor.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

namespace
{
using namespace lumivarex;

constexpr double sampleRate = 48000.0;
constexpr int blockSize = 512;

// Builds the settings to measure. A field not set here keeps the record's default, so a typical
// MaximizerZ runs on defaults alone.
NodeRecord benchNode (int type, bool heavy)
{
    NodeRecord r;
    r.type = type;
    switch (type)
    {
        case NodeType::EqualizerZ:
            r.setBandCount (heavy ? 8 : 4);
            // All eight bands are filled in either case; setBandCount above decides whether four
            // or eight count.
            for (int i = 0; i < 8; ++i)
            {
                auto& b = r.bands[i];
                b.enabled = true;
                b.shape = heavy ? (i % 2 ? 16 : 5) : 0;
                // Spreads the bands by squares: 100, 400, 900 Hz and so on up to 6400 Hz for the
                // eighth.
                b.freqHz = 100.0f * static_cast<float> (i + 1) * static_cast<float> (i + 1);
                b.gainDb = i % 2 ? 6.0f : -6.0f;
                b.q = 1.5f;
                b.dynamicEnable = heavy;
                b.saturationEnable = heavy;
                b.saturationAmount = 0.5f;
            }
            r.channelMode = heavy ? 1 : 0;
            break;
        case NodeType::MaximizerZ:
            if (heavy)
            {
                r.mz_mode = 3;
                r.mz_spectralStyle = 1;
                r.mz_transientEnabled = r.mz_softClipEnabled = r.mz_dcFilterEnabled = true;
                r.mz_transientAmount = 50.0f;
                r.mz_softClipMix = 50.0f;
            }
            break;
        case NodeType::VintageCompressorZ:
            r.vz_softSaturation = r.vz_autoGainEnabled = heavy;
            break;
        case NodeType::VintageLimiterZ:
            r.vlz_character = heavy ? 50.0f : 5.0f;
            r.vlz_mode = heavy ? 2 : 1;
            break;
        default:
            break;
    }
    if (heavy)
    {
        // The modulated parameter is number 0 for the limiter and number 2 for the other types.
        auto& m = r.paramMods[type == NodeType::VintageLimiterZ ? 0 : 2];
        m.enabled = true;
        m.type = KnobModSettings::typeLfo;
        // At 48 kHz, 250 ms is 12000 samples, about 23 blocks, so the modulation keeps moving from
        // block to block.
        m.intervalMs = 250.0f;
        m.weight = 0.3f;
        // Three points make a triangle: up from 0 to 100 at the middle and back to 0 at the end.
        m.points[0] = { 0.0f, 0.0f };
        m.points[1] = { 50.0f, 100.0f };
        m.points[2] = { 100.0f, 0.0f };
        m.setPointCount (3);
    }
    return r;
}

void runNode (benchmark::State& state, bool heavy)
{
    const int type = static_cast<int> (state.range (0));
    // The result is not used: calling it here keeps whatever its first call costs out of the
    // measured run.
    getShapeMorphTables();
    auto proc = std::make_unique<NodeProcessor>();
    const NodeRecord record = benchNode (type, heavy);
    // Prepared with the same record, rate and block size that the run is given below, so the two
    // must change together.
    proc->prepareForRecord (record, sampleRate, blockSize);

    // Shown in seconds per stereo sample with an SI prefix ("52.1n" = 52.1 ns).
    bench::runNodeOverNoise (state, *proc, record, sampleRate, blockSize, 0.7f, "per_sample");
}

void BM_ZNodeTypical (benchmark::State& state) { runNode (state, false); }
void BM_ZNodeHeavy (benchmark::State& state) { runNode (state, true); }
} // namespace

// Each Arg is a node type, which runNode reads back with state.range (0).
BENCHMARK (BM_ZNodeTypical)->Arg (NodeType::EqualizerZ)->Arg (NodeType::MaximizerZ)->Arg (NodeType::VintageCompressorZ)->Arg (NodeType::VintageLimiterZ);
BENCHMARK (BM_ZNodeHeavy)->Arg (NodeType::EqualizerZ)->Arg (NodeType::MaximizerZ)->Arg (NodeType::VintageCompressorZ)->Arg (NodeType::VintageLimiterZ);
