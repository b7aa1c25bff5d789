// The ten "- G" types: time per stereo sample of one prepared node, the bytes one engine holds at 48
// and 96 kHz (on the heap, and inside its node processor), and the resident memory of an instance
// whose oscillator chain holds one of each at the full voice count.

#include "NodeBenchSupport.h"
#include "dsp/NodeProcessor.h"
#include "engine/SynthProcessor.h"
#include "graph/ChainEditing.h"
#include "graph/NodeFactories.h"

#include <benchmark/benchmark.h>
#include <juce_events/juce_events.h>

#include <malloc.h>

#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <memory>
#include <unistd.h>

namespace
{
using namespace lumivarex;

constexpr double sampleRate = 48000.0;
constexpr int blockSize = 512;
constexpr int creativeTypes[] = { NodeType::TwinDelayG,     NodeType::RuvorirReverbG,       NodeType::DuzoriraroveG,
                                  NodeType::PsycheDelayG,   NodeType::ZadizadShimmerG,      NodeType::RovivividG,
                                  NodeType::TapeEchoG,      NodeType::HarmonicSynthesizerG, NodeType::ZadizadGrG,
                                  NodeType::MulhollandDriveG };

NodeRecord creativeNode (int type)
{
    switch (type)
    {
        case NodeType::TwinDelayG: return makeTwinDelayGNode();
        case NodeType::DuzoriraroveG: return makeModulatedFdnReverbGNode();
        case NodeType::PsycheDelayG:
        {
            auto r = makePsycheDelayGNode();
            r.p[3] = 5.0f;   // the pitch-shifting path
            return r;
        }
        case NodeType::ZadizadShimmerG: return makeShimmerGNode();
        case NodeType::RovivividG:
        {
            auto r = makeNoiseTailReverbGNode();
            r.rfg_reverse = true;   // the replay path too
            return r;
        }
        case NodeType::TapeEchoG: return makeTapeEchoGNode();
        case NodeType::HarmonicSynthesizerG: return makeHarmonicSynthGNode();
        case NodeType::ZadizadGrG:
        {
            auto r = makeCharacterDelayGNode();
            r.rgg_style = 2;   // wow and flutter, band and curve
            return r;
        }
        default:
        {
            NodeRecord r;
            r.type = type;
            return r;
        }
    }
}

size_t engineBytes (const NodeProcessor& p, int type)
{
    const auto& c = p.creative;
    switch (type)
    {
        case NodeType::TwinDelayG: return c.twinDelay.memoryBytes();
        case NodeType::RuvorirReverbG: return c.combReverb.memoryBytes();
        case NodeType::DuzoriraroveG: return c.modulatedFdnReverb.memoryBytes();
        case NodeType::PsycheDelayG: return c.pitchShiftDelay.memoryBytes();
        case NodeType::ZadizadShimmerG: return c.shimmer.memoryBytes();
        case NodeType::RovivividG: return c.roomPresetReverb.memoryBytes();
        case NodeType::TapeEchoG: return c.tapeEcho.memoryBytes();
        case NodeType::ZadizadGrG: return c.characterDelay.memoryBytes();
        default: return 0;   // no lines: everything sits inside the node processor
    }
}

size_t engineInlineBytes (int type)
{
    switch (type)
    {
        case NodeType::TwinDelayG: return sizeof (TwinDelayEngine);
        case NodeType::RuvorirReverbG: return sizeof (CombReverb);
        case NodeType::DuzoriraroveG: return sizeof (ModulatedFdnReverb);
        case NodeType::PsycheDelayG: return sizeof (PitchShiftDelay);
        case NodeType::ZadizadShimmerG: return sizeof (ShimmerEngine);
        case NodeType::RovivividG: return sizeof (RoomPresetReverb);
        case NodeType::TapeEchoG: return sizeof (TapeEchoEngine);
        case NodeType::HarmonicSynthesizerG: return sizeof (PitchTrackingSynth);
        case NodeType::ZadizadGrG: return sizeof (CharacterDelay);
        case NodeType::MulhollandDriveG: return sizeof (DriveTiltEngine);
        default: return 0;
    }
}

double residentBytes()
{
    long pages = 0, resident = 0;
    if (FILE* f = std::fopen ("/proc/self/statm", "r"))
    {
        if (std::fscanf (f, "%ld %ld", &pages, &resident) != 2)
            resident = 0;
        std::fclose (f);
    }
    return static_cast<double> (resident) * static_cast<double> (sysconf (_SC_PAGESIZE));
}

void BM_CreativeNode (benchmark::State& state)
{
    const int type = static_cast<int> (state.range (0));
    const NodeRecord record = creativeNode (type);
    auto proc = std::make_unique<NodeProcessor>();
    proc->prepareForRecord (record, sampleRate, blockSize);
    bench::runNodeOverNoise (state, *proc, record, sampleRate, blockSize, 0.5f, "ns_per_sample");

    for (double rate : { 48000.0, 96000.0 })
    {
        NodeProcessor sized;
        sized.prepareForType (type, rate);
        state.counters[rate < 50000.0 ? "bytes_48k" : "bytes_96k"] = static_cast<double> (engineBytes (sized, type));
    }
    state.counters["inline_bytes"] = static_cast<double> (engineInlineBytes (type));
    state.SetLabel (nodeTypeName (type));
}

void creativeTypeArgs (benchmark::internal::Benchmark* b)
{
    for (int type : creativeTypes)
        b->Arg (type);
}

// One instance, prepared, whose oscillator 0 chain holds the ten nodes: every voice and the
// master-rate block prepare their own engines.
void BM_CreativeChainResidentMemory (benchmark::State& state)
{
    static juce::ScopedJuceInitialiser_GUI juceInit;
    ::setenv ("LUMIVAREX_BLANK_INIT", "1", 1);
    // Large blocks always from fresh mappings, returned when freed, so each run starts even.
    mallopt (M_MMAP_THRESHOLD, 128 * 1024);
    const double rate = static_cast<double> (state.range (0));
    for (auto _ : state)
    {
        const double start = residentBytes();
        auto processor = std::make_unique<SynthProcessor>();
        processor->prepareToPlay (rate, blockSize);
        const double blank = residentBytes();

        auto& chain = getChainForEdit (*processor, 0);
        chain.setNodeCount (static_cast<int> (std::size (creativeTypes)));
        int i = 0;
        for (int type : creativeTypes)
            chain.nodes[i++] = creativeNode (type);
        commitChainEdit (*processor, 0, chain);
        const double withChain = residentBytes();

        state.counters["instance_MB"] = (withChain - start) / 1048576.0;
        state.counters["blank_instance_MB"] = (blank - start) / 1048576.0;
        state.counters["chain_MB"] = (withChain - blank) / 1048576.0;
        state.counters["voices"] = VoiceManager::numVoices;
    }
}
} // namespace

BENCHMARK (BM_CreativeNode)->Apply (creativeTypeArgs);
BENCHMARK (BM_CreativeChainResidentMemory)->Arg (48000)->Arg (96000)->Iterations (1)->Unit (benchmark::kMillisecond);
