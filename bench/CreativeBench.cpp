// The ten "- G" types: time per stereo sample of one prepared node, the bytes one engine holds at 48
// and 96 kHz (on the heap, and inside its node processor), and the resident memory of an instance
// whose oscillator chain holds one of each at the full voice count.
// The Harmonizer and Human Harmony: time per stereo sample by the number of voices sounding, on
// a sung-like tone, and the heap bytes of one engine.

#include "NodeBenchSupport.h"
#include "dsp/NodeProcessor.h"
#include "engine/SynthProcessor.h"
#include "graph/NodeFactories.h"
#include "model/ChainEditing.h"

#include <benchmark/benchmark.h>
#include <juce_events/juce_events.h>

#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <memory>
#include <vector>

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

        auto& chain = getChainForEdit (processor->model(), 0);
        chain.setNodeCount (static_cast<int> (std::size (creativeTypes)));
        int i = 0;
        for (int type : creativeTypes)
            chain.nodes[i++] = creativeNode (type);
        commitChainEdit (processor->model(), 0, chain);
        const double withChain = residentBytes();

        state.counters["instance_MB"] = (withChain - start) / 1048576.0;
        state.counters["blank_instance_MB"] = (blank - start) / 1048576.0;
        state.counters["chain_MB"] = (withChain - blank) / 1048576.0;
        state.counters["voices"] = VoiceManager::numVoices;
    }
}
} // namespace

// One harmony node on a 220 Hz tone with its first eight harmonics, `voices` notes held (the
// Harmonizer in held-note mode; 0 = tracked mode, one voice at the snapped pitch), at a rate.
void BM_HarmonyNode (benchmark::State& state)
{
    const int type = static_cast<int> (state.range (0));
    const int voices = static_cast<int> (state.range (1));
    const auto rate = static_cast<double> (state.range (2));
    NodeRecord record = type == NodeType::Harmonizer ? makeHarmonizerNode() : makeHumanHarmonyNode();
    if (type == NodeType::Harmonizer && voices > 0)
        record.hz_tuningMode = 2;
    int32_t notes[16];
    for (int i = 0; i < 16; ++i)
        notes[i] = 48 + 3 * i;
    auto proc = std::make_unique<NodeProcessor>();
    proc->prepareForRecord (record, rate, blockSize);
    proc->setHeldNotes (notes, voices);

    // Two seconds of tone, played round: the pitch, marks and voices are settled before timing.
    std::vector<float> tone ((size_t) (2 * rate));
    for (size_t i = 0; i < tone.size(); ++i)
    {
        double v = 0.0;
        for (int k = 1; k <= 8; ++k)
            v += std::sin (2.0 * M_PI * k * 220.0 * (double) i / rate) / k;
        tone[i] = (float) (0.25 * v);
    }
    std::vector<float> left ((size_t) blockSize), right ((size_t) blockSize);
    size_t at = 0;
    auto play = [&]
    {
        if (at + (size_t) blockSize > tone.size())
            at = 0;
        std::copy (tone.begin() + (long) at, tone.begin() + (long) at + blockSize, left.begin());
        std::copy (left.begin(), left.end(), right.begin());
        at += (size_t) blockSize;
        proc->processBlock (left.data(), right.data(), blockSize, record, rate, nullptr, true);
    };
    for (int b = 0; b < 200; ++b)
        play();
    for (auto _ : state)
    {
        play();
        benchmark::DoNotOptimize (left.data());
    }
    state.counters["ns_per_sample"] = benchmark::Counter (static_cast<double> (state.iterations()) * blockSize,
                                                          benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["voices"] = voices;
    state.counters["rate"] = rate;
    state.counters["bytes"] = static_cast<double> (type == NodeType::Harmonizer ? proc->creative.harmonizer.memoryBytes()
                                                                                : proc->creative.humanHarmony.memoryBytes());
    state.SetLabel (nodeTypeName (type));
}

BENCHMARK (BM_CreativeNode)->Apply (creativeTypeArgs);
BENCHMARK (BM_HarmonyNode)
    ->Args ({ NodeType::Harmonizer, 0, 48000 })->Args ({ NodeType::Harmonizer, 1, 48000 })->Args ({ NodeType::Harmonizer, 2, 48000 })
    ->Args ({ NodeType::Harmonizer, 5, 48000 })
    ->Args ({ NodeType::HumanHarmony, 0, 48000 })->Args ({ NodeType::HumanHarmony, 1, 48000 })->Args ({ NodeType::HumanHarmony, 4, 48000 })
    ->Args ({ NodeType::HumanHarmony, 8, 48000 })->Args ({ NodeType::HumanHarmony, 16, 48000 })
    ->Args ({ NodeType::HumanHarmony, 4, 96000 })->Args ({ NodeType::HumanHarmony, 4, 192000 });
BENCHMARK (BM_CreativeChainResidentMemory)->Arg (48000)->Arg (96000)->Iterations (1)->Unit (benchmark::kMillisecond);
