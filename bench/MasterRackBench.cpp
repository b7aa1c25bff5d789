// The master rack's own cost, through SynthProcessor::processBlock as a host drives it (48 kHz,
// 512-sample blocks, one thread), next to the reference loop in the same run:
//  - idle: one node in the rack, seconds after its last input, no note playing. What the
//    instance costs beyond an empty one is what the node costs at rest (ns_per_sample, and the
//    instance's real-time factor as a ratio to the reference loop's single voice).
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

void measure (benchmark::State& state, SynthProcessor& processor, const juce::MidiBuffer& running, int referenceVoices)
{
    juce::AudioBuffer<float> buffer (2, blockSize);
    for (auto _ : state)
    {
        const auto start = std::chrono::steady_clock::now();
        bench::RealtimeFactor synth, reference;
        for (int round = 0; round < rounds; ++round)
        {
            synth.keepBest (bench::measureRealtimeFactor (measureSeconds, sampleRate, blockSize, [&] {
                buffer.clear();
                processor.processBlock (buffer, const_cast<juce::MidiBuffer&> (running));
            }));
            benchmark::DoNotOptimize (buffer.getReadPointer (0)[0]);
            reference.keepBest (bench::runReferenceLoop (referenceVoices, 1, 0, measureSeconds));
        }
        bench::reportRatio (state, synth, reference, std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count());
        state.counters["ns_per_sample"] = synth.wall > 0.0 ? 1.0e9 / (synth.wall * sampleRate) : 0.0;
        state.counters["cpu_ns_per_sample"] = synth.cpu > 0.0 ? 1.0e9 / (synth.cpu * sampleRate) : 0.0;
    }
}

void idleRack (benchmark::State& state, const std::vector<NodeRecord>& nodes)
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
    measure (state, *processor, none, 1);
}

// -1: no node at all, the empty instance the idle figures are compared with.
void idleRackNode (benchmark::State& state, int type)
{
    idleRack (state, type < 0 ? std::vector<NodeRecord> {} : std::vector<NodeRecord> { makeNewChainNode (type) });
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
    measure (state, *processor, none, voices);
}
} // namespace

BENCHMARK_CAPTURE (soundingRack, chorus_delay_dynamics_reverb_k_8_voices, 8)->Iterations (1)->UseManualTime()->Unit (benchmark::kSecond);

#define LUMIVAREX_IDLE_RACK_TYPES(X) \
    X(empty_instance, -1) \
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
BENCHMARK (idleAutoGainCompressor)->Name ("idleRackNode/vintage_compressor_z_auto_gain")->Iterations (1)->UseManualTime()->Unit (benchmark::kSecond);
