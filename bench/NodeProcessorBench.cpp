// Cost of one prepared node of each classic type, per stereo sample, in 512-sample blocks.

#include "NodeBenchSupport.h"
#include "dsp/ModShapes.h"
#include "dsp/NodeProcessor.h"
#include "graph/DisplayBlock.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

namespace
{
using namespace lumivarex;

constexpr double sampleRate = 48000.0;
constexpr int blockSize = 512;

// The type is also the row index into the table, so it must stay within 0 to 9. Values left out of
// a row are zero: type 0 gets 0.8, 0, 0, 0, and type 5 gets four zeros.
NodeRecord benchNode (int type, bool modulated)
{
    NodeRecord r;
    r.type = type;
    const float params[10][4] = {
        { 0.8f }, { 1200.0f, 0.0f, 0.0f }, { 0.4f }, { 0.3f }, { -18.0f, 4.0f, 0.01f, 0.1f },
        {}, {}, { 250.0f, 0.4f, 0.5f }, { 8.0f, 0.7f }, { 1.5f, 0.6f, 0.5f },
    };
    for (int i = 0; i < 4; ++i)
        r.p[i] = params[type][i];
    if (modulated)
    {
        // The three points form a triangle, rising from 0 to 100 at position 50 and falling back
        // to 0 at 100.
        auto& m = r.paramMods[0];
        m.enabled = true;
        m.type = KnobModSettings::typeLfo;
        m.intervalMs = 250.0f;
        m.weight = 0.5f;
        m.points[0] = { 0.0f, 0.0f };
        m.points[1] = { 50.0f, 100.0f };
        m.points[2] = { 100.0f, 0.0f };
        m.setPointCount (3);
    }
    return r;
}

void runNode (benchmark::State& state, bool modulated)
{
    const int type = static_cast<int> (state.range (0));
    // Called ahead of the timed loop, so that tables built on first use are not charged to the
    // node.
    getShapeMorphTables();
    // The processor is handed a raw pointer to the ring. Declared first, the ring is destroyed
    // last and outlives it.
    auto ring = std::make_unique<NodeMeterRing>();
    auto proc = std::make_unique<NodeProcessor>();
    proc->setMeterRing (ring.get());
    const NodeRecord record = benchNode (type, modulated);
    proc->prepareForRecord (record, sampleRate, blockSize);

    bench::runNodeOverNoise (state, *proc, record, sampleRate, blockSize, 0.5f, "ns_per_sample");
    state.SetLabel (nodeTypeName (type));
}

void BM_ClassicNode (benchmark::State& state) { runNode (state, false); }
void BM_ClassicNodeModulated (benchmark::State& state) { runNode (state, true); }

void classicTypes (benchmark::internal::Benchmark* b)
{
    // Each value reaches runNode as state.range (0). Type 6 is left out; a new value needs its own
    // row in benchNode's table.
    for (int type : { 0, 1, 2, 3, 4, 5, 7, 8, 9 })
        b->Arg (type);
}
} // namespace

BENCHMARK (BM_ClassicNode)->Apply (classicTypes);
BENCHMARK (BM_ClassicNodeModulated)->Apply (classicTypes);
