// The master rack's own cost, through SynthProcessor::processBlock as a host drives it (48 kHz,
// 512-sample blocks, one thread), next to the reference loop in the same run:
//  - idle: one node in the rack, seconds after its last input, no note playing. What the
//    instance costs beyond an empty one is what the node costs at rest (ns_per_sample, and the
//    instance's real-time factor as a ratio to the reference loop's single voice). The rack of
//    five (idleRack/five_nodes) is the whole instance with a typical master rack at rest, timed
//    in rounds alternating with the empty instance's: "over_empty" is its cost as a multiple of
//    the empty instance's (CPU time; "over_empty_wall" by the clock).
//  - sounding: a held chord of 8 default sines through a rack of Chorus - K, Delay - K,
//    Dynamics - K and Reverb - K (ratio to the reference loop's 8 voices).

#include "BenchEnvironment.h"
#include "RealtimeRatio.h"

#include "engine/SynthProcessor.h"
#include "graph/NodeFactories.h"
#include "graph/NodeType.h"
#include "model/ChainEditing.h"
#include "model/ChainNodeEdits.h"

#include <chrono>
#include <memory>
#include <vector>

using namespace lumivarex;

namespace
{
constexpr double sampleRate = 48000.0;
constexpr int blockSize = 512;
constexpr double measureSeconds = 2.0;
constexpr int rounds = 3;
// An idle block takes a microsecond or less: more audio and more rounds, so that each lasts long
// enough to time on a shared machine.
constexpr double idleSeconds = 100.0;
constexpr int idleRounds = 7;

std::unique_ptr<SynthProcessor> rackPatch (const std::vector<NodeRecord>& nodes)
{
    bench::prepareProcessorEnvironment();
    auto processor = std::make_unique<SynthProcessor>();
    auto& p = *processor;
    GraphEdge edge;
    edge.fromId = makeOscNodeId (0);
    edge.toId = masterOutNodeId;
    p.model().graphModel.addEdge (edge);
    if (! nodes.empty())
    {
        auto& rack = getChainForEdit (p.model(), masterRackChainIndex);
        rack.setNodeCount ((int) nodes.size());
        for (size_t i = 0; i < nodes.size(); ++i)
            rack.nodes[i] = nodes[i];
        commitChainEdit (p.model(), masterRackChainIndex, rack);
    }
    p.model().compileGraphPlan();
    p.prepareToPlay (sampleRate, blockSize);
    return processor;
}

bench::RealtimeFactor timeBlocks (SynthProcessor& processor, const juce::MidiBuffer& running, double seconds)
{
    juce::AudioBuffer<float> buffer (2, blockSize);
    const auto factor = bench::measureRealtimeFactor (seconds, sampleRate, blockSize, [&] {
        buffer.clear();
        processor.processBlock (buffer, const_cast<juce::MidiBuffer&> (running));
    });
    benchmark::DoNotOptimize (buffer.getReadPointer (0)[0]);
    return factor;
}

double nsPerSample (double factor) { return factor > 0.0 ? 1.0e9 / (factor * sampleRate) : 0.0; }

// `compared`, when given, is timed in the same rounds, alternating with `processor`.
void measure (benchmark::State& state, SynthProcessor& processor, const juce::MidiBuffer& running, int referenceVoices,
              bool idle, SynthProcessor* compared = nullptr)
{
    const double seconds = idle ? idleSeconds : measureSeconds;
    for (auto _ : state)
    {
        const auto start = std::chrono::steady_clock::now();
        bench::RealtimeFactor synth, other, reference;
        for (int round = 0; round < (idle ? idleRounds : rounds); ++round)
        {
            synth.keepBest (timeBlocks (processor, running, seconds));
            if (compared != nullptr)
                other.keepBest (timeBlocks (*compared, running, seconds));
            reference.keepBest (bench::runReferenceLoop (referenceVoices, 1, 0, seconds));
        }
        bench::reportRatio (state, synth, reference, std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count());
        state.counters["ns_per_sample"] = nsPerSample (synth.wall);
        state.counters["cpu_ns_per_sample"] = nsPerSample (synth.cpu);
        if (compared != nullptr && synth.cpu > 0.0 && synth.wall > 0.0)
        {
            state.counters["over_empty"] = other.cpu / synth.cpu;
            state.counters["over_empty_wall"] = other.wall / synth.wall;
        }
    }
}

// The rack seconds after a short note, every tail died away.
std::unique_ptr<SynthProcessor> settledRack (const std::vector<NodeRecord>& nodes)
{
    auto processor = rackPatch (nodes);
    juce::AudioBuffer<float> buffer (2, blockSize);
    juce::MidiBuffer note, none;
    note.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100), 0);
    note.addEvent (juce::MidiMessage::noteOff (1, 60), blockSize - 1);
    processor->processBlock (buffer, note);
    for (int b = 0; b < (int) (10.0 * sampleRate / blockSize); ++b)   // seconds without input
    {
        buffer.clear();
        processor->processBlock (buffer, none);
    }
    return processor;
}

void idleRack (benchmark::State& state, const std::vector<NodeRecord>& nodes, bool nextToEmpty = false)
{
    auto processor = settledRack (nodes);
    auto empty = nextToEmpty ? settledRack ({}) : nullptr;
    measure (state, *processor, juce::MidiBuffer(), 1, true, empty.get());
}

// -1: no node at all, the empty instance the idle figures are compared with.
void idleRackNode (benchmark::State& state, int type)
{
    idleRack (state, type < 0 ? std::vector<NodeRecord> {} : std::vector<NodeRecord> { makeNewChainNode (type) });
}

// A typical master rack: a reverb, a delay, a flanger and two limiters, all at their defaults.
void idleFiveNodeRack (benchmark::State& state)
{
    idleRack (state,
              { makeNewChainNode (NodeType::ReverbK), makeNewChainNode (NodeType::DelayK), makeNewChainNode (NodeType::FlangerK),
                makeNewChainNode (NodeType::MaximizerZ), makeNewChainNode (NodeType::VintageLimiterZ) },
              true);
}

// Its auto gain glides back for a minute after the note.
void idleAutoGainCompressor (benchmark::State& state)
{
    auto compressor = makeNewChainNode (NodeType::VintageCompressorZ);
    compressor.vz_autoGainEnabled = true;
    compressor.vz_thresholdDb = -30.0f;
    idleRack (state, { compressor });
}

// Singing at the held notes: silent once the note is let go.
void idleHeldNotesHarmonizer (benchmark::State& state)
{
    auto harmonizer = makeNewChainNode (NodeType::Harmonizer);
    harmonizer.hz_tuningMode = 2;
    idleRack (state, { harmonizer });
}

void soundingRack (benchmark::State& state, int voices)
{
    auto processor = rackPatch ({ makeChorusKNode(), makeDelayKNode(), makeDynamicsKNode(), makeReverbKNode() });
    juce::AudioBuffer<float> buffer (2, blockSize);
    juce::MidiBuffer notes, none;
    for (int v = 0; v < voices; ++v)
        notes.addEvent (juce::MidiMessage::noteOn (1, 48 + 3 * v, (juce::uint8) 100), 0);
    processor->processBlock (buffer, notes);
    for (int b = 0; b < 40; ++b)
        processor->processBlock (buffer, none);
    measure (state, *processor, none, voices, false);
}
} // namespace

BENCHMARK_CAPTURE (soundingRack, chorus_delay_dynamics_reverb_k_8_voices, 8)->Iterations (1)->UseManualTime()->Unit (benchmark::kSecond);

#define LUMIVAREX_IDLE_RACK_TYPES(X) \
    X(empty_instance, -1) \
    X(reverb_k, NodeType::ReverbK) \
    X(delay_k, NodeType::DelayK) \
    X(harmonizer, NodeType::Harmonizer) \
    X(vintage_limiter_z, NodeType::VintageLimiterZ) \
    X(flanger_k, NodeType::FlangerK) \
    X(maximizer_z, NodeType::MaximizerZ) \
    X(vintage_compressor_z, NodeType::VintageCompressorZ) \
    X(harmonic_synthesizer_g, NodeType::HarmonicSynthesizerG) \
    X(equalizer_z, NodeType::EqualizerZ) \
    X(chorus_k, NodeType::ChorusK) \
    X(mulholland_drive_g, NodeType::MulhollandDriveG) \
    X(human_harmony, NodeType::HumanHarmony) \
    X(chorus, NodeType::Chorus) \
    X(oscilloscope, NodeType::Oscilloscope)
#define LUMIVAREX_IDLE_RACK(name, type) \
    BENCHMARK_CAPTURE (idleRackNode, name, type)->Iterations (1)->UseManualTime()->Unit (benchmark::kSecond);
LUMIVAREX_IDLE_RACK_TYPES (LUMIVAREX_IDLE_RACK)
#undef LUMIVAREX_IDLE_RACK
#undef LUMIVAREX_IDLE_RACK_TYPES
BENCHMARK (idleHeldNotesHarmonizer)->Name ("idleRackNode/harmonizer_held_notes")->Iterations (1)->UseManualTime()->Unit (benchmark::kSecond);
BENCHMARK (idleFiveNodeRack)->Name ("idleRack/five_nodes")->Iterations (1)->UseManualTime()->Unit (benchmark::kSecond);
BENCHMARK (idleAutoGainCompressor)->Name ("idleRackNode/vintage_compressor_z_auto_gain")->Iterations (1)->UseManualTime()->Unit (benchmark::kSecond);
