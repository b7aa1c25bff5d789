#include <benchmark/benchmark.h>

#include "BenchEnvironment.h"

#include "engine/SynthProcessor.h"
#include "graph/NodeFactories.h"
#include "graph/NodeType.h"
#include "model/ChainEditing.h"
#include "web/WebBridge.h"

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <string>

using namespace lumivarex;

namespace
{
// The page's side of the events as a web view has it: every payload turned into JSON text.
class JsonPageHost final : public platform::WebViewHost
{
public:
    void goToURL (const juce::String&) override {}
    bool isPageVisible() const override { return true; }
    void emitEvent (const juce::String& name, const juce::var& payload) override
    {
        const auto start = std::chrono::steady_clock::now();
        bytes += (size_t) (name.length() + juce::JSON::toString (payload, true).length());
        jsonSeconds += std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
        ++events;
    }

    size_t bytes = 0;
    size_t events = 0;
    double jsonSeconds = 0.0;   // of the time above, spent making the JSON text
};

// Every oscillator chain full (64 nodes, each with a compressor, a limiter, a twin delay and an
// oscilloscope whose taps carry signal), a full master rack, 16 racks, instruments and kits, MIDI
// mappings and a sounding output: everything a tick reads is there and every gate is open.
std::unique_ptr<SynthProcessor> makeFullProcessor()
{
    bench::prepareProcessorEnvironment();
    auto processor = std::make_unique<SynthProcessor>();
    processor->prepareToPlay (48000.0, 512);

    for (int o = 0; o < numOscillators; ++o)
    {
        auto& chain = getChainForEdit (processor->model(), o);
        chain.nodeCount = maxChainNodes;
        for (int n = 0; n < maxChainNodes; ++n)
            chain.nodes[n] = makeGainNode ({ 1.0f });
        chain.nodes[1] = makeVintageCompressorZNode();
        chain.nodes[2] = makeVintageLimiterZNode();
        chain.nodes[3] = makeTwinDelayGNode();
        chain.nodes[4].type = NodeType::Oscilloscope;
        commitChainEdit (processor->model(), o, chain);

        for (int n : { 3, 4 })
            for (int i = 0; i < NodeMeterRing::size; ++i)
                processor->engine().display.nodeMeterRings[(size_t) o][(size_t) n].push (0.5f * std::sin (0.05f * (float) i));
    }

    auto& rack = getChainForEdit (processor->model(), masterRackChainIndex);
    rack.nodeCount = numMasterFxSlots;
    for (int s = 0; s < numMasterFxSlots; ++s)
        rack.nodes[s] = s % 2 == 0 ? makeVintageCompressorZNode() : makeVintageLimiterZNode();
    commitChainEdit (processor->model(), masterRackChainIndex, rack);

    for (int slot = 0; slot < 16; ++slot)
    {
        processor->model().sampleRackBank.claimSlot (NodeUuid::generate());
        processor->model().sampleInstrumentBank.claimSlot (NodeUuid::generate());
        processor->model().drumKitBank.claimSlot (NodeUuid::generate());
    }

    for (int cc = 0; cc < 16; ++cc)
    {
        processor->engine().midiMappings.armLearn ("osc_1_level");
        juce::MidiBuffer midi;
        midi.addEvent (juce::MidiMessage::controllerEvent (1, cc, 64), 0);
        processor->engine().midiMappings.learnFromMidi (midi, processor->parameters);
    }

    juce::AudioBuffer<float> output (2, OutputScopeRing::size);
    for (int i = 0; i < output.getNumSamples(); ++i)
        for (int c = 0; c < 2; ++c)
            output.setSample (c, i, 0.5f * std::sin (0.03f * (float) i));
    processor->engine().outputScope.write (output);
    processor->engine().outputScope.measurePeaks (output);
    return processor;
}

struct BridgeRig
{
    std::unique_ptr<SynthProcessor> processor;
    JsonPageHost* host = nullptr;
    std::unique_ptr<WebBridge> bridge;

    explicit BridgeRig (std::unique_ptr<SynthProcessor> p = makeFullProcessor()) : processor (std::move (p))
    {
        WebBridge::Services services;
        services.createWebView = [this] (platform::WebViewOptions, platform::WebViewHost::PageListener&)
        {
            auto page = std::make_unique<JsonPageHost>();
            host = page.get();
            return page;
        };
        bridge = std::make_unique<WebBridge> (*processor, std::move (services));
        bridge->stopTimer();
        // The first tick sends every state once; the ticks timed after it are the steady ones.
        bridge->timerCallback();
    }
};

struct HostCounts
{
    size_t events, bytes;
    double jsonSeconds;
};

HostCounts countsOf (const JsonPageHost& host)
{
    return { host.events, host.bytes, host.jsonSeconds };
}

void reportPerTick (benchmark::State& state, const JsonPageHost& host, const HostCounts& before)
{
    const auto ticks = (double) state.iterations();
    state.counters["events_per_tick"] = (double) (host.events - before.events) / ticks;
    state.counters["json_kB_per_tick"] = (double) (host.bytes - before.bytes) / ticks / 1024.0;
    state.counters["json_us_per_tick"] = (host.jsonSeconds - before.jsonSeconds) / ticks * 1.0e6;
}

// One tick of the bridge with a full graph: every stream with its spectra and taps, every change
// check, nothing changed.
void BM_BridgeTickFullGraph (benchmark::State& state)
{
    BridgeRig rig;
    const auto before = countsOf (*rig.host);
    for (auto _ : state)
        rig.bridge->timerCallback();
    reportPerTick (state, *rig.host, before);
}
BENCHMARK (BM_BridgeTickFullGraph)->Unit (benchmark::kMicrosecond);

// A fresh synthesizer with nothing playing, as an opened editor sits idle: what one second of the
// timer costs the plug-in, however often it ticks.
void BM_BridgeIdleSecond (benchmark::State& state)
{
    bench::prepareProcessorEnvironment();
    auto fresh = std::make_unique<SynthProcessor>();
    fresh->prepareToPlay (48000.0, 512);
    BridgeRig rig (std::move (fresh));
    // Running as the constructor left it, with its page shown: the bridge may change its own pace.
    rig.bridge->getWebView()->pageFinishedLoading (rig.bridge->getStartUrl());
    rig.bridge->startTimer (33);
    const auto before = countsOf (*rig.host);
    int ticks = 0;
    for (auto _ : state)
        for (int elapsedMs = 0; elapsedMs < 1000; elapsedMs += juce::jmax (1, rig.bridge->getTimerInterval()), ++ticks)
            rig.bridge->timerCallback();
    const auto seconds = (double) state.iterations();
    state.counters["ticks_per_s"] = (double) ticks / seconds;
    state.counters["events_per_s"] = (double) (rig.host->events - before.events) / seconds;
    state.counters["json_kB_per_s"] = (double) (rig.host->bytes - before.bytes) / seconds / 1024.0;
}
BENCHMARK (BM_BridgeIdleSecond)->Unit (benchmark::kMicrosecond);

// The same with one full chain, all 16 racks and a MIDI mapping changed before every tick, so
// their states are serialised and sent too.
void BM_BridgeTickFullGraphWithChanges (benchmark::State& state)
{
    BridgeRig rig;
    const auto before = countsOf (*rig.host);
    int round = 0;
    for (auto _ : state)
    {
        state.PauseTiming();
        ++round;
        auto& chain = getChainForEdit (rig.processor->model(), 0);
        chain.nodes[0].type = (round % 2 == 0) ? NodeType::Gain : NodeType::Filter;
        commitChainEdit (rig.processor->model(), 0, chain);
        for (int slot = 0; slot < 16; ++slot)
            if (auto* rack = rig.processor->model().sampleRackBank.getRack (slot))
                rack->cells[0].volumeDb = (float) (round % 7);
        rig.processor->engine().midiMappings.armLearn (round % 2 == 0 ? "amp_level" : "osc_2_level");
        state.ResumeTiming();
        rig.bridge->timerCallback();
    }
    reportPerTick (state, *rig.host, before);
}
BENCHMARK (BM_BridgeTickFullGraphWithChanges)->Unit (benchmark::kMicrosecond);
} // namespace
