// "Vocal Humanoid" in the built plug-in: a tone on the host's sidechain, retuned by the
// Harmonizer to the key, or sung at the chord held on the keyboard.

#include "engine/ProcessorTestRig.h"
#include "graph/NodeType.h"
#include "library/FactoryPresets.h"
#include "model/ChainEditing.h"
#include "support/SignalAnalysis.h"
#include "support/TestEnvironment.h"
#include "support/Vst3Host.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#ifdef LUMIVAREX_VST3_BUNDLE

namespace lumivarex
{
namespace
{
constexpr double rate = 48000.0;
constexpr int blockSize = 512;

double noteHz (double note) { return 440.0 * std::pow (2.0, (note - 69.0) / 12.0); }

/** The "Vocal Humanoid" state, its Harmonizer in the given tuning mode. */
juce::MemoryBlock vocalHumanoid (int tuningMode)
{
    test::ScopedEnvironment blank ("LUMIVAREX_BLANK_INIT", "1");
    test::ProcessorRig rig (rate, blockSize, false);
    buildVocalHumanoid (rig->model());
    auto& chain = getChainForEdit (rig->model(), 0);
    EXPECT_EQ (chain.nodes[1].type, NodeType::Harmonizer);
    chain.nodes[1].hz_tuningMode = tuningMode;
    commitChainEdit (rig->model(), 0, chain);
    juce::MemoryBlock state;
    rig->getStateInformation (state);
    return test::asHostedState (state);
}

/** Three seconds of a sine at `toneHz` on the stereo sidechain with `chord` held from the start;
    returns the left output. */
std::vector<float> playIntoSidechain (const juce::MemoryBlock& state, double toneHz, std::initializer_list<int> chord)
{
    test::Vst3Host host;
    auto instance = host.load (LUMIVAREX_VST3_BUNDLE, rate, blockSize);
    EXPECT_NE (instance, nullptr) << host.error;
    if (instance == nullptr)
        return {};
    auto layout = instance->getBusesLayout();
    layout.inputBuses.getReference (0) = juce::AudioChannelSet::stereo();
    EXPECT_TRUE (instance->setBusesLayout (layout));
    instance->prepareToPlay (rate, blockSize);
    instance->setStateInformation (state.getData(), (int) state.getSize());

    std::vector<float> out;
    juce::AudioBuffer<float> buffer (std::max (2, instance->getTotalNumInputChannels()), blockSize);
    const int blocks = (int) (3.0 * rate) / blockSize;
    for (int b = 0; b < blocks; ++b)
    {
        juce::MidiBuffer midi;
        if (b == 0)
            for (int note : chord)
                midi.addEvent (juce::MidiMessage::noteOn (1, note, 0.8f), 0);
        buffer.clear();
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < blockSize; ++i)
                buffer.setSample (c, i, 0.4f * (float) std::sin (2.0 * M_PI * toneHz * (b * blockSize + i) / rate));
        instance->processBlock (buffer, midi);
        out.insert (out.end(), buffer.getReadPointer (0), buffer.getReadPointer (0) + blockSize);
    }
    instance->releaseResources();
    return out;
}

double levelAtNote (const std::vector<float>& x, double note)
{
    const size_t n = 65536;
    return test::amplitudeAt (x.data() + x.size() - n, n, rate, noteHz (note));
}
} // namespace

TEST (Vst3Harmony, VocalHumanoidSingsTheHeldChordFromASineOnTheSidechain)
{
    // The preset's Harmonizer switched to the held notes, as a player does to sing chords; the
    // tone (D, 294 Hz) lies amid the chord, so each voice finds input in its bands.
    const auto out = playIntoSidechain (vocalHumanoid (2), noteHz (62.0), { 60, 64, 67 });
    ASSERT_FALSE (out.empty());
    EXPECT_TRUE (test::checkSamples (out).clean());
    double loudestOther = 0.0;
    for (int note = 55; note <= 72; ++note)
        if (note % 12 != 0 && note % 12 != 4 && note % 12 != 7)
            loudestOther = std::max (loudestOther, levelAtNote (out, note));
    for (int note : { 60, 64, 67 })
        EXPECT_GT (levelAtNote (out, note), 10.0 * loudestOther) << note;
}

TEST (Vst3Harmony, VocalHumanoidAsMadeRetunesTheSidechainToCMajor)
{
    // As the factory makes it, the Harmonizer follows the sung pitch: a slightly sharp C sharp
    // comes out as C, whatever the keyboard holds.
    const auto out = playIntoSidechain (vocalHumanoid (0), noteHz (61.3), { 64, 67 });
    ASSERT_FALSE (out.empty());
    EXPECT_TRUE (test::checkSamples (out).clean());
    const double c = levelAtNote (out, 60.0);
    EXPECT_GT (c, 0.002);
    for (double other : { 61.0, 61.3, 62.0, 64.0, 67.0 })
        EXPECT_GT (c, 10.0 * levelAtNote (out, other)) << other;
}
} // namespace lumivarex

#endif
