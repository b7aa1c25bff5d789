// Cost of one prepared Reverb or "- K" node per stereo sample, in 512-sample blocks of noise.

#include "NodeBenchSupport.h"
#include "dsp/NodeProcessor.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

namespace
{
using namespace lumivarex;

// Each benchmark row carries a numeric node type, which selects a fixed parameter record; a
// processor is prepared for that record and then run over noise by the shared helper, which takes
// the benchmark state and so drives the timing loop.
constexpr double sampleRate = 48000.0;
constexpr int blockSize = 512;

// A type without a case keeps the parameters a new NodeRecord starts with.
NodeRecord kNode (int type)
{
    NodeRecord r;
    r.type = type;
    // Fills p from index 0 in list order, so values must follow the node's parameter order;
    // StereoK writes p[0] = 0.7, p[1] = 0.2, p[2] = 0 and leaves later slots alone.
    const auto set = [&r] (std::initializer_list<float> values) {
        int i = 0;
        for (float v : values)
            r.p[i++] = v;
    };
    switch (type)
    {
        case NodeType::Reverb: set ({ 0.5f, 2.0f, 1.0f, 20.0f, 0.5f, 0.2f, 2.0f, 1.0f }); break;
        case NodeType::DelayK: set ({ 0.3f, 0.0f, 6.0f, 0.4f, 0.0f, 1.0f, 0.3f, 0.5f }); break;
        case NodeType::ReverbK: set ({ 0.5f, 0.5f, 0.3f, 1.0f, 0.5f, 0.3f }); break;
        case NodeType::StereoK: set ({ 0.7f, 0.2f, 0.0f }); break;
        case NodeType::ThreeBandEqK: set ({ 6.0f, -3.0f, 4.0f, 220.0f, 2200.0f }); break;
        case NodeType::ChorusK: set ({ 7.0f, 0.8f, 0.5f, 1.0f, 0.5f, 4.0f }); break;
        case NodeType::CompressorK: set ({ 0.0f, 10.0f, 0.1f, 0.3f, 0.5f, 1.0f, 0.0f, 1.0f }); break;
        case NodeType::DistortionK: set ({ 3.0f, 0.2f, 0.3f, 0.0f, 0.7f, 1.0f }); break;
        case NodeType::DynamicsK: set ({ 0.0f, 0.0f, -40.0f, 0.5f, -10.0f, 0.3f, 6.0f, 1.0f }); break;
        case NodeType::FaturatorK: set ({ 0.5f, 0.1f, 0.3f, 0.5f, 1.0f }); break;
        case NodeType::FilterK: set ({ 0.0f, 800.0f, 0.7071f, 0.0f, 4.0f }); break;
        case NodeType::FlangerK: set ({ 1.0f, 3.0f, 0.3f, 0.5f, 2.0f, 0.5f, 0.5f, 1.0f }); break;
        default: break;
    }
    return r;
}

void BM_KFamilyNode (benchmark::State& state)
{
    const int type = static_cast<int> (state.range (0));
    auto proc = std::make_unique<NodeProcessor>();
    const NodeRecord record = kNode (type);
    // Done before the helper runs, so setup stays out of the per-sample figure; record, rate and
    // block size match those passed below.
    proc->prepareForRecord (record, sampleRate, blockSize);

    bench::runNodeOverNoise (state, *proc, record, sampleRate, blockSize, 0.5f, "ns_per_sample");
    // The row's name shows just the number.
    state.SetLabel (nodeTypeName (type));
}

void kTypes (benchmark::internal::Benchmark* b)
{
    // Literal NodeType values: renumbering that enum changes which nodes run.
    for (int type : { 6, 10, 11, 12, 13, 14, 16, 17, 18, 19, 20, 21 })
        b->Arg (type);
}
} // namespace

BENCHMARK (BM_KFamilyNode)->Apply (kTypes);
