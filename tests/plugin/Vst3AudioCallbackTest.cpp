#include "engine/ParamDefs.h"
#include "engine/ProcessorTestRig.h"
#include "graph/ChainEditing.h"
#include "dsp/NodeType.h"
#include "graph/NodeFactories.h"
#include "library/FactoryPresets.h"
#include "support/AllocationCounter.h"
#include "support/SignalAnalysis.h"
#include "support/TestEnvironment.h"
#include "support/Vst3Host.h"

#include <gtest/gtest.h>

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
        auto& chain = getChainForEdit (p, osc);
        chain.setNodeCount ((int) nodes.size());
        for (size_t i = 0; i < nodes.size(); ++i)
            chain.nodes[i] = nodes[i];
        commitChainEdit (p, osc, chain);

        rig.edge (makeOscNodeId (osc), makeChainNodeId (osc, 0));
        for (int i = 1; i < (int) nodes.size(); ++i)
            rig.edge (makeChainNodeId (osc, i - 1), makeChainNodeId (osc, i));
        rig.edge (makeChainNodeId (osc, (int) nodes.size() - 1), masterOutNodeId);
    }
    p.compileGraphPlan();
    if (auto* level = p.parameters.getParameter ("osc_2_level"))
        level->setValueNotifyingHost (0.5f);
}

// The default graph with a full master rack: FX Split with its three branches, then reverbs,
// delays, modulation and dynamics.
void buildMasterRackPatch (test::ProcessorRig& rig)
{
    auto& p = *rig;
    buildMultibandSplitRouting (p);
    auto slots = std::make_unique<MasterFxSlots>();
    slots->slots[0] = p.masterFxSlots.slots[0];   // the FX Split the factory build made
    slots->slots[1] = makeReverbKNode();
    slots->slots[2] = makeDelayKNode();
    slots->slots[3] = makeChorusKNode();
    slots->slots[4] = makeVintageLimiterZNode();
    slots->slots[5] = makeMaximizerZNode();
    slots->slots[6] = makeEqualizerZNode();
    slots->slots[7] = makeTwinDelayGNode();
    setMasterFxSlots (p, 8, slots->slots);
}

// The host's sidechain input, through "Audio In" and a reverb to the master output.
void buildSidechainPatch (test::ProcessorRig& rig)
{
    auto& p = *rig;
    NodeRecord input;
    input.type = NodeType::AudioIn;
    input.p[0] = 1.0f;
    auto& chain = getChainForEdit (p, 0);
    chain.setNodeCount (2);
    chain.nodes[0] = input;
    chain.nodes[1] = makeReverbKNode();
    commitChainEdit (p, 0, chain);
    rig.edge (makeChainNodeId (0, 0), makeChainNodeId (0, 1));
    rig.edge (makeChainNodeId (0, 1), masterOutNodeId);
    p.compileGraphPlan();
}

struct CallbackPatch
{
    const char* label;
    void (*build) (test::ProcessorRig&);   // null: the patch start-up loads ("Simple Sine")
    bool sidechainOn = false;              // the host feeds a tone into the enabled sidechain bus
};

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
                                             CallbackPatch { "SidechainIntoAudioIn", buildSidechainPatch, true }),
                          [] (const auto& testCase) { return std::string (testCase.param.label); });
} // namespace
} // namespace lumivarex

#endif
