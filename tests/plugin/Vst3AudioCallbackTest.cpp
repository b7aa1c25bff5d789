#include "engine/ParamDefs.h"
#include "engine/ProcessorTestRig.h"
#include "graph/NodeFactories.h"
#include "graph/NodeType.h"
#include "library/FactoryPresets.h"
#include "model/ChainEditing.h"
#include "support/AllocationCounter.h"
#include "support/RawVst3Host.h"
#include "support/SampleFixtures.h"
#include "support/SignalAnalysis.h"
#include "support/TestEnvironment.h"
#include "support/Vst3Host.h"

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <functional>
#include <optional>
#include <thread>

#ifdef LUMIVAREX_VST3_BUNDLE

namespace lumivarex
{
namespace
{
constexpr double rate = 48000.0;
constexpr int blockSize = 512;

// Oscillators 0 and 1, each through a chain of effects of every family, to the master output.
void buildChainsPatch (test::ProcessorRig& rig)
{
    auto& p = *rig;
    const std::vector<NodeRecord> chains[2] {
        { makeGainNode ({ 0.9f }), makeFilterNode ({ 4000.0f, 0.4f }), makeDistortionKNode(), makeChorusNode(),
          makeDelayNode(), makeReverbNode(), makeCompressorKNode(), makeFilterKNode(), makeEqualizerZNode(),
          makeVintageCompressorZNode(), makeTwinDelayGNode() },
        { makeReverbKNode(), makeDelayKNode(), makeFlangerKNode(), makeStereoKNode(), makeMaximizerZNode(),
          makeVintageLimiterZNode() },
    };
    for (int osc = 0; osc < 2; ++osc)
    {
        const auto& nodes = chains[osc];
        auto& chain = getChainForEdit (p.model(), osc);
        chain.setNodeCount ((int) nodes.size());
        for (size_t i = 0; i < nodes.size(); ++i)
            chain.nodes[i] = nodes[i];
        commitChainEdit (p.model(), osc, chain);

        rig.edge (makeOscNodeId (osc), makeChainNodeId (osc, 0));
        for (int i = 1; i < (int) nodes.size(); ++i)
            rig.edge (makeChainNodeId (osc, i - 1), makeChainNodeId (osc, i));
        rig.edge (makeChainNodeId (osc, (int) nodes.size() - 1), masterOutNodeId);
    }
    p.model().compileGraphPlan();
    if (auto* level = p.parameters.getParameter ("osc_2_level"))
        level->setValueNotifyingHost (0.5f);
}

// The default graph with a full master rack: FX Split with its three branches, then reverbs,
// delays, modulation and dynamics.
void buildMasterRackPatch (test::ProcessorRig& rig)
{
    auto& p = *rig;
    buildMultibandSplitRouting (p.model());
    auto slots = std::make_unique<MasterFxSlots>();
    slots->slots[0] = p.model().masterFxSlots.slots[0];   // the FX Split the factory build made
    slots->slots[1] = makeReverbKNode();
    slots->slots[2] = makeDelayKNode();
    slots->slots[3] = makeChorusKNode();
    slots->slots[4] = makeVintageLimiterZNode();
    slots->slots[5] = makeMaximizerZNode();
    slots->slots[6] = makeEqualizerZNode();
    slots->slots[7] = makeTwinDelayGNode();
    setMasterFxSlots (p.model(), 8, slots->slots);
}

// The host's sidechain input, through "Audio In" and a reverb to the master output.
void buildSidechainPatch (test::ProcessorRig& rig)
{
    auto& p = *rig;
    NodeRecord input;
    input.type = NodeType::AudioIn;
    input.p[0] = 1.0f;
    auto& chain = getChainForEdit (p.model(), 0);
    chain.setNodeCount (2);
    chain.nodes[0] = input;
    chain.nodes[1] = makeReverbKNode();
    commitChainEdit (p.model(), 0, chain);
    rig.edge (makeChainNodeId (0, 0), makeChainNodeId (0, 1));
    rig.edge (makeChainNodeId (0, 1), masterOutNodeId);
    p.model().compileGraphPlan();
}

// The kick's sample: 1000 samples of silence, 2000 of a 200 Hz sine at 0.5, then 1000 of silence.
constexpr int kickOnset = 1000, kickEnd = 3000;

float kickSample (int i)
{
    return i >= kickOnset && i < kickEnd ? (float) (0.5 * std::sin (2.0 * M_PI * 200.0 * (i - kickOnset) / rate)) : 0.0f;
}

juce::File writeSample (const juce::String& name, int length, const std::function<float (int)>& signal)
{
    juce::AudioBuffer<float> buffer (1, length);
    for (int i = 0; i < length; ++i)
        buffer.setSample (0, i, signal (i));
    return test::writeSignalFile (test::getTestHome().getChildFile ("Vst3Samples/" + name), buffer, rate);
}

// A Drums node whose kit holds test-made samples (the kick above; a short tone for every other
// piece) with its 8 outputs to the master output, and a Sample Rack node whose cells play notes
// 55 to 70. The state's "drums" and "sampleRacks" elements come from the banks.
void buildSamplesPatch (test::ProcessorRig& rig)
{
    auto& p = *rig;
    const auto tone = [] (int i) { return (float) (0.1 * std::sin (2.0 * M_PI * 330.0 * i / rate)); };
    const int kit = p.model().drumKitBank.claimSlot (NodeUuid::generate());
    ASSERT_TRUE (p.model().drumKitBank.loadSample (kit, 0, 0, writeSample ("kick.wav", kickEnd + 1000, kickSample)));
    for (int piece = 1; piece < DrumKit::numPieces; ++piece)
        for (int slot = 0; slot < DrumPiece::numSampleSlots; ++slot)
            ASSERT_TRUE (p.model().drumKitBank.loadSample (kit, piece, slot, writeSample ("drum" + juce::String (piece * 3 + slot) + ".wav", 6000, tone)));

    const int rack = p.model().sampleRackBank.claimSlot (NodeUuid::generate());
    const auto cellFile = writeSample ("cell.wav", 9000, tone);
    for (int c = 0; c < SampleRack::numCells; ++c)
    {
        ASSERT_TRUE (p.model().sampleRackBank.loadCellSample (rack, c, cellFile));
        SampleRackCell cell;
        cell.midiNote = 55 + c;
        p.model().sampleRackBank.setCell (rack, c, cell);
    }

    NodeRecord drums;
    drums.type = NodeType::Drums;
    drums.drumsSlot = kit;
    NodeRecord cells;
    cells.type = NodeType::SampleRack;
    cells.sampleRackSlot = rack;
    for (const auto& [osc, node] : { std::pair { 0, drums }, std::pair { 1, cells } })
    {
        auto& chain = getChainForEdit (p.model(), osc);
        chain.setNodeCount (1);
        chain.nodes[0] = node;
        commitChainEdit (p.model(), osc, chain);
    }
    for (int port = 0; port < DrumKit::numPieces; ++port)
    {
        GraphEdge e;
        e.fromId = makeChainNodeId (0, 0);
        e.fromPort = port;
        e.toId = masterOutNodeId;
        p.model().graphModel.addEdge (e);
    }
    rig.edge (makeChainNodeId (1, 0), masterOutNodeId);
    p.model().compileGraphPlan();
    updateUsedSampleSlots (p.model());
}

// A Sample Instrument node whose sample is a test-made 440 Hz sine with its original pitch at
// note 69, to the master output.
void buildInstrumentPatch (test::ProcessorRig& rig)
{
    auto& p = *rig;
    const int slot = p.model().sampleInstrumentBank.claimSlot (NodeUuid::generate());
    const auto sine = [] (int i) { return (float) (0.5 * std::sin (2.0 * M_PI * 440.0 * i / rate)); };
    ASSERT_TRUE (p.model().sampleInstrumentBank.loadSample (slot, writeSample ("sine.wav", 3 * (int) rate, sine)));
    SampleInstrumentSettings settings = p.model().sampleInstrumentBank.getInstrument (slot)->settings;
    settings.originalPitch = 69;
    p.model().sampleInstrumentBank.setSettings (slot, settings);

    NodeRecord instrument;
    instrument.type = NodeType::SampleInstrument;
    instrument.sampleInstrumentSlot = slot;
    auto& chain = getChainForEdit (p.model(), 0);
    chain.setNodeCount (1);
    chain.nodes[0] = instrument;
    commitChainEdit (p.model(), 0, chain);
    rig.edge (makeChainNodeId (0, 0), masterOutNodeId);
    p.model().compileGraphPlan();
    updateUsedSampleSlots (p.model());
    rebuildSampleInstrumentChains (p.model());
}

struct CallbackPatch
{
    const char* label;
    void (*build) (test::ProcessorRig&);   // null: the patch start-up loads ("Simple Sine")
    bool sidechainOn = false;              // the host feeds a tone into the enabled sidechain bus
    int sampleNote = -1;                   // a note that sounds once the state's samples are in; -1: none
};

const CallbackPatch samplesPatch { "DrumsAndSampleRack", buildSamplesPatch, false, 36 };
const CallbackPatch instrumentPatch { "SampleInstrument", buildInstrumentPatch, false, 81 };

std::unique_ptr<juce::AudioPluginInstance> loadPatch (test::Vst3Host& host, const CallbackPatch& patch)
{
    if (patch.build == nullptr)
    {
        test::ScopedEnvironment headless ("LUMIVAREX_HEADLESS", "1");
        test::ScopedEnvironment full ("LUMIVAREX_BLANK_INIT", std::nullopt);
        return host.load (LUMIVAREX_VST3_BUNDLE, rate, blockSize);
    }

    test::ScopedEnvironment blank ("LUMIVAREX_BLANK_INIT", "1");
    test::ProcessorRig rig (rate, blockSize, false);
    patch.build (rig);
    juce::MemoryBlock state;
    rig->getStateInformation (state);
    const auto hosted = test::asHostedState (state);

    auto instance = host.load (LUMIVAREX_VST3_BUNDLE, rate, blockSize);
    if (instance != nullptr)
        instance->setStateInformation (hosted.getData(), (int) hosted.getSize());
    return instance;
}

// A restored state's samples are decoded on the plug-in's own loader thread and arrive a moment
// after setStateInformation returned, their places silent until then; the plug-in tells its host
// nothing when they are in (no parameter, state or notification changes). So the host side waits
// for the sound itself: it plays the patch's sample note, which is queued after the samples the
// tests play, until it sounds, then renders until the output is back to exact silence, so the
// test's own blocks start from rest. The instance must be prepared.
void awaitSamples (juce::AudioPluginInstance& instance, const CallbackPatch& patch)
{
    if (patch.sampleNote < 0)
        return;
    juce::AudioBuffer<float> buffer (std::max ({ 2, instance.getTotalNumInputChannels(), instance.getTotalNumOutputChannels() }), blockSize);
    juce::MidiBuffer midi;
    const auto render = [&] (std::optional<juce::MidiMessage> event)
    {
        midi.clear();
        if (event)
            midi.addEvent (*event, 0);
        buffer.clear();
        instance.processBlock (buffer, midi);
        return (double) buffer.getMagnitude (0, blockSize);
    };

    const auto deadline = juce::Time::getMillisecondCounterHiRes() + 20000.0;
    bool sounded = false;
    while (! sounded && juce::Time::getMillisecondCounterHiRes() < deadline)
    {
        sounded = render (juce::MidiMessage::noteOn (1, patch.sampleNote, (juce::uint8) 127)) > 0.0;
        for (int b = 0; b < 3; ++b)   // a sample may start with silence (the kick's first 1000 samples)
            sounded = render (std::nullopt) > 0.0 || sounded;
        sounded = render (juce::MidiMessage::noteOff (1, patch.sampleNote)) > 0.0 || sounded;
        if (! sounded)
            std::this_thread::sleep_for (std::chrono::milliseconds (5));
    }
    ASSERT_TRUE (sounded) << patch.label << ": the state's samples did not arrive within 20 s";

    int silentBlocks = 0;
    for (int b = 0; b < (int) (10.0 * rate / blockSize) && silentBlocks < 4; ++b)
        silentBlocks = render (std::nullopt) == 0.0 ? silentBlocks + 1 : 0;
    ASSERT_EQ (silentBlocks, 4) << patch.label << ": the sample note never fell silent";
}

juce::AudioProcessorParameter* ownParameter (const std::vector<juce::AudioProcessorParameter*>& own, const char* id)
{
    const auto& defs = getParamDefs();
    for (size_t i = 0; i < defs.size() && i < own.size(); ++i)
        if (juce::String (defs[i].id) == id)
            return own[i];
    return nullptr;
}

// The plain value the plug-in itself holds for a parameter, read back from its state.
double pluginSideValue (juce::AudioPluginInstance& instance, const char* id)
{
    juce::MemoryBlock hosted;
    instance.getStateInformation (hosted);
    const auto own = test::pluginStateFromHosted (hosted);
    if (const auto state = juce::AudioProcessor::getXmlFromBinary (own.getData(), (int) own.getSize()))
        for (auto* param : state->getChildWithTagNameIterator ("PARAM"))
            if (param->getStringAttribute ("id") == id)
                return param->getDoubleAttribute ("value");
    return std::nan ("");
}

// Host automation of parameter i in block b, as a normalised value.
float automationValue (size_t i, int b) { return 0.3f + 0.4f * (float) (0.5 + 0.5 * std::sin (b * 0.13 + (double) i)); }

struct HeapCallTally
{
    size_t total = 0;
    size_t worstBlock = 0;
    int firstBlock = -1;
    int lastBlock = -1;
    std::vector<float> left;
};

// One host audio thread: a warm-up, then `seconds` of blocks, each with note-ons or note-offs, a
// pitch bend and automation of four parameters; counts the heap calls inside processBlock.
HeapCallTally playCounted (juce::AudioPluginInstance& instance, std::vector<juce::AudioProcessorParameter*> automated,
                           bool sidechainTone, double warmUpSeconds, double seconds)
{
    HeapCallTally tally;
    const int warmUpBlocks = (int) std::ceil (warmUpSeconds * rate / blockSize);
    const int blocks = warmUpBlocks + (int) std::ceil (seconds * rate / blockSize);
    tally.left.reserve ((size_t) blocks * blockSize);

    std::thread audio ([&]
    {
        juce::AudioBuffer<float> buffer (std::max (2, instance.getTotalNumInputChannels()), blockSize);
        juce::MidiBuffer midi;
        midi.ensureSize (4096);
        for (int b = 0; b < blocks; ++b)
        {
            midi.clear();
            const int phase = b % 12;
            if (phase == 0)
                for (int k = 0; k < 4; ++k)
                    midi.addEvent (juce::MidiMessage::noteOn (1, 55 + 4 * k + b % 7, (juce::uint8) 100), 17 * k);
            if (phase == 7)
                for (int k = 0; k < 4; ++k)
                    midi.addEvent (juce::MidiMessage::noteOff (1, 55 + 4 * k + (b - 7) % 7), 40 + k);
            midi.addEvent (juce::MidiMessage::pitchWheel (1, 8192 + (int) (3000.0 * std::sin (b * 0.21))), 100);

            // Host automation arrives with the block.
            for (size_t i = 0; i < automated.size(); ++i)
                automated[i]->setValue (automationValue (i, b));

            buffer.clear();
            if (sidechainTone)
                for (int c = 0; c < 2; ++c)
                    for (int i = 0; i < blockSize; ++i)
                        buffer.setSample (c, i, 0.3f * (float) std::sin (2.0 * M_PI * 220.0 * (b * blockSize + i) / rate));
            test::ScopedAllocationCounter counter;
            instance.processBlock (buffer, midi);
            const size_t calls = counter.count();

            if (b < warmUpBlocks)
                continue;
            tally.total += calls;
            tally.worstBlock = std::max (tally.worstBlock, calls);
            if (calls > 0 && tally.firstBlock < 0)
                tally.firstBlock = b - warmUpBlocks;
            tally.left.insert (tally.left.end(), buffer.getReadPointer (0), buffer.getReadPointer (0) + blockSize);
        }
    });
    audio.join();
    tally.lastBlock = blocks - 1;
    return tally;
}

class Vst3AudioCallback : public ::testing::TestWithParam<CallbackPatch> {};

TEST_P (Vst3AudioCallback, MakesNoHeapCallWhilePlaying)
{
    ASSERT_TRUE (test::countsMallocLevelCalls());
    test::Vst3Host host;
    auto instance = loadPatch (host, GetParam());
    ASSERT_NE (instance, nullptr) << host.error;
    if (GetParam().sidechainOn)
    {
        auto layout = instance->getBusesLayout();
        layout.inputBuses.getReference (0) = juce::AudioChannelSet::stereo();
        ASSERT_TRUE (instance->setBusesLayout (layout));
    }
    instance->prepareToPlay (rate, blockSize);
    ASSERT_NO_FATAL_FAILURE (awaitSamples (*instance, GetParam()));

    const auto own = test::ownParameters (*instance);
    std::vector<juce::AudioProcessorParameter*> automated;
    for (const char* id : { "flt_1_cutoff", "amp_pan", "osc_1_fine", "osc_1_warp1Amount" })
    {
        automated.push_back (ownParameter (own, id));
        ASSERT_NE (automated.back(), nullptr) << id;
    }

    const auto tally = playCounted (*instance, automated, GetParam().sidechainOn, 1.0, 2.0);
    instance->releaseResources();
    // The automation reached the plug-in: "amp_pan" (-1 .. 1) holds the last block's value.
    EXPECT_NEAR (pluginSideValue (*instance, "amp_pan"), -1.0 + 2.0 * automationValue (1, tally.lastBlock), 1.0e-4);

    std::printf ("[ heap     ] %s: %zu heap calls in %d blocks (most in one block: %zu)\n", GetParam().label,
                 tally.total, (int) (tally.left.size() / blockSize), tally.worstBlock);
    EXPECT_EQ (tally.total, 0u) << "first in counted block " << tally.firstBlock;

    // The patch really played: the notes sound and every sample is clean.
    EXPECT_GT (test::rms (tally.left), 0.01);
    EXPECT_TRUE (test::checkSamples (tally.left).clean());
}

INSTANTIATE_TEST_SUITE_P (Patches, Vst3AudioCallback,
                          ::testing::Values (CallbackPatch { "Default", nullptr },
                                             CallbackPatch { "Chains", buildChainsPatch },
                                             CallbackPatch { "MasterRack", buildMasterRackPatch },
                                             CallbackPatch { "SidechainIntoAudioIn", buildSidechainPatch, true },
                                             samplesPatch, instrumentPatch),
                          [] (const auto& testCase) { return std::string (testCase.param.label); });

// The host's buffers in the arrangements hosts use: inputs and outputs apart, processed in place
// (each input channel in its output channel's buffer) and in place crossed (the left input in the
// right output's buffer). With a tone on each sidechain channel through "Audio In", every
// arrangement plays what the buffers apart play, to the bit.
TEST (Vst3HostBuffers, EveryArrangementPlaysAlike)
{
    test::ScopedEnvironment blank ("LUMIVAREX_BLANK_INIT", "1");
    juce::MemoryBlock state;
    {
        test::ProcessorRig rig (rate, blockSize);
        buildSidechainPatch (rig);
        rig->getStateInformation (state);
    }

    enum class Arrangement { apart, inPlace, crossed };
    constexpr int blocks = 40;
    const auto play = [&] (Arrangement arrangement)
    {
        std::array<std::vector<float>, 2> out;
        test::RawVst3Plugin plugin (juce::File (LUMIVAREX_VST3_BUNDLE));
        Steinberg::MemoryStream stream (state.getData(), (Steinberg::TSize) state.getSize());
        if (! plugin.error.isEmpty() || plugin.component->setState (&stream) != Steinberg::kResultOk)
        {
            ADD_FAILURE() << "the bundle took no state: " << plugin.error;
            return out;
        }
        test::RawVst3Processing host (plugin, rate, blockSize, true);
        if (host.error.isNotEmpty() || host.inputPointers.size() != 2 || host.outputPointers.size() != 2)
        {
            ADD_FAILURE() << "no stereo sidechain and output: " << host.error;
            return out;
        }
        if (arrangement == Arrangement::inPlace)
            host.inputPointers = host.outputPointers;
        else if (arrangement == Arrangement::crossed)
            host.inputPointers = { host.outputPointers[1], host.outputPointers[0] };

        for (int b = 0; b < blocks; ++b)
        {
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < blockSize; ++i)
                    host.inputPointers[(size_t) c][i] = 0.3f * (float) std::sin (2.0 * M_PI * (c == 0 ? 300.0 : 470.0) * (b * blockSize + i) / rate);
            host.process();
            for (int c = 0; c < 2; ++c)
                out[(size_t) c].insert (out[(size_t) c].end(), host.output (c), host.output (c) + blockSize);
        }
        return out;
    };

    const auto apart = play (Arrangement::apart);
    ASSERT_EQ (apart[0].size(), (size_t) blocks * blockSize);
    for (const auto& channel : apart)
        EXPECT_GT (test::rms (channel), 0.01) << "the sidechain is heard";
    EXPECT_NE (apart[0], apart[1]);

    for (const auto& [arrangement, name] : { std::pair { Arrangement::inPlace, "in place" }, { Arrangement::crossed, "crossed in place" } })
    {
        SCOPED_TRACE (name);
        const auto played = play (arrangement);
        for (size_t c = 0; c < 2; ++c)
        {
            ASSERT_EQ (played[c].size(), apart[c].size());
            size_t differing = 0;
            for (size_t i = 0; i < apart[c].size(); ++i)
                differing += played[c][i] != apart[c][i] ? 1 : 0;
            EXPECT_EQ (differing, 0u) << "channel " << c;
        }
    }
}

// Through the built plug-in: a state with a Drums node plays the kick on note 36, silent before
// the note and before the sample's own onset, with the sample's energy where the sample has it.
TEST (Vst3Samples, TheKitOfAStatePlaysTheKickOnNote36)
{
    test::Vst3Host host;
    const auto& patch = samplesPatch;
    auto instance = loadPatch (host, patch);
    ASSERT_NE (instance, nullptr) << host.error;
    instance->prepareToPlay (rate, blockSize);
    ASSERT_NO_FATAL_FAILURE (awaitSamples (*instance, patch));

    juce::AudioBuffer<float> buffer (2, blockSize);
    juce::MidiBuffer midi;
    std::vector<float> left;
    for (int b = 0; b < 12; ++b)
    {
        midi.clear();
        if (b == 4)
            midi.addEvent (juce::MidiMessage::noteOn (1, 36, (juce::uint8) 127), 100);
        buffer.clear();
        instance->processBlock (buffer, midi);
        left.insert (left.end(), buffer.getReadPointer (0), buffer.getReadPointer (0) + blockSize);
    }
    instance->releaseResources();

    // The note acts from the start of its block. The kit was read from the state before the host's
    // rate was known; its samples waited for it and keep their timing and pitch, give or take the
    // few samples a conversion would smear.
    const size_t note = 4 * blockSize;
    const auto slice = [&left] (size_t from, size_t to) { return test::Signal (left.begin() + (long) from, left.begin() + (long) to); };
    EXPECT_EQ (test::peak (slice (0, note)), 0.0) << "silence before the note";
    EXPECT_LT (test::peak (slice (note, note + kickOnset - 8)), 1.0e-4) << "silence before the sample's onset";
    const double masterVolume = 0.8;   // the parameter's default
    EXPECT_NEAR (test::rms (slice (note + kickOnset, note + kickEnd)), 0.5 / std::sqrt (2.0) * masterVolume, 0.005);
    EXPECT_NEAR (test::frequencyByZeroCrossings (slice (note + kickOnset, note + kickEnd), rate), 200.0, 0.5);
    EXPECT_LT (test::peak (slice (note + kickEnd + 8, left.size())), 1.0e-4) << "the kick has ended";
    EXPECT_TRUE (test::checkSamples (left).clean());
}

// Through the built plug-in: a state's instrument plays note 81 an octave above its sample.
TEST (Vst3Samples, TheInstrumentOfAStatePlaysNote81AnOctaveUp)
{
    test::Vst3Host host;
    const auto& patch = instrumentPatch;
    auto instance = loadPatch (host, patch);
    ASSERT_NE (instance, nullptr) << host.error;
    instance->prepareToPlay (rate, blockSize);
    ASSERT_NO_FATAL_FAILURE (awaitSamples (*instance, patch));

    juce::AudioBuffer<float> buffer (2, blockSize);
    juce::MidiBuffer midi;
    std::vector<float> left;
    for (int b = 0; b < 60; ++b)
    {
        midi.clear();
        if (b == 2)
            midi.addEvent (juce::MidiMessage::noteOn (1, 81, (juce::uint8) 127), 0);
        buffer.clear();
        instance->processBlock (buffer, midi);
        left.insert (left.end(), buffer.getReadPointer (0), buffer.getReadPointer (0) + blockSize);
    }
    instance->releaseResources();

    const size_t n = 16384;
    const test::Signal part (left.begin() + 8 * blockSize, left.begin() + 8 * blockSize + (long) n);
    EXPECT_EQ (test::peak (test::Signal (left.begin(), left.begin() + 2 * blockSize)), 0.0) << "silence before the note";
    EXPECT_NEAR (test::frequencyByFft (part, rate), 880.0, rate / (double) n) << "within one bin";
    EXPECT_GT (test::rms (part), 0.1);
    EXPECT_TRUE (test::checkSamples (left).clean());
}
} // namespace
} // namespace lumivarex

#endif
