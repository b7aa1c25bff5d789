#include "support/TestEnvironment.h"
#include "support/Vst3Host.h"

#include <gtest/gtest.h>

#ifdef LUMIVAREX_VST3_BUNDLE

namespace lumivarex
{
namespace
{
// Finds the parameters the synthesiser declares among those the VST3 wrapper adds (bypass, MIDI CCs).
std::vector<juce::AudioProcessorParameter*> ownParameters (juce::AudioPluginInstance& instance)
{
    std::vector<juce::AudioProcessorParameter*> own;
    for (auto* p : instance.getParameters())
    {
        const auto name = p->getName (64);
        if (name.startsWith ("MIDI CC ") || name == "Bypass" || name.startsWith ("Program"))
            continue;
        own.push_back (p);
    }
    return own;
}

TEST (Vst3Bundle, LoadsAsAHostSeesIt)
{
    test::ScopedEnvironment blank ("LUMIVAREX_BLANK_INIT", "1");
    test::Vst3Host host;
    auto instance = host.load (LUMIVAREX_VST3_BUNDLE);
    ASSERT_NE (instance, nullptr) << host.error;

    const auto& desc = *host.types[0];
    EXPECT_EQ (desc.name, "Lumivarex Synthesizer");
    EXPECT_TRUE (desc.isInstrument);
    EXPECT_EQ (desc.version, "1.0.0");
    EXPECT_TRUE (desc.category.contains ("Instrument")) << desc.category;
    EXPECT_TRUE (desc.category.contains ("Synth")) << desc.category;
    EXPECT_EQ (instance->getName(), "Lumivarex Synthesizer");

    const auto own = ownParameters (*instance);
    ASSERT_EQ (own.size(), 179u);
    EXPECT_EQ (own.front()->getName (64), "Level");
    EXPECT_EQ (own.back()->getName (64), "Warp Cross Range");

    ASSERT_EQ (instance->getBusCount (true), 1);
    ASSERT_EQ (instance->getBusCount (false), 1);
    EXPECT_EQ (instance->getBus (true, 0)->getName(), "Sidechain");
    EXPECT_FALSE (instance->getBus (true, 0)->isEnabled());
    EXPECT_EQ (instance->getBus (false, 0)->getName(), "Output");
    EXPECT_EQ (instance->getBus (false, 0)->getCurrentLayout(), juce::AudioChannelSet::stereo());

    EXPECT_DOUBLE_EQ (instance->getTailLengthSeconds(), 2.0);
    // JUCE's VST3 wrapper publishes a program-change parameter only for more than one program, so
    // its host sees either no program list or the single "Default".
    EXPECT_LE (instance->getNumPrograms(), 1);
    if (instance->getNumPrograms() == 1)
        EXPECT_EQ (instance->getProgramName (0), "Default");
    EXPECT_TRUE (instance->acceptsMidi());
    EXPECT_FALSE (instance->producesMidi());
}

TEST (Vst3Bundle, RendersBlocksWithNotes)
{
    test::ScopedEnvironment blank ("LUMIVAREX_BLANK_INIT", "1");
    test::Vst3Host host;
    auto instance = host.load (LUMIVAREX_VST3_BUNDLE);
    ASSERT_NE (instance, nullptr) << host.error;

    instance->prepareToPlay (48000.0, 512);
    juce::AudioBuffer<float> buffer (2, 512);
    for (int block = 0; block < 8; ++block)
    {
        buffer.clear();
        juce::MidiBuffer midi;
        if (block == 1)
            midi.addEvent (juce::MidiMessage::noteOn (1, 60, 0.8f), 10);
        if (block == 5)
            midi.addEvent (juce::MidiMessage::noteOff (1, 60), 0);
        instance->processBlock (buffer, midi);

        for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
            for (int i = 0; i < buffer.getNumSamples(); ++i)
                ASSERT_TRUE (std::isfinite (buffer.getSample (ch, i)));
    }
    instance->releaseResources();

    // The state round-trips through the host's binary block.
    juce::MemoryBlock state;
    instance->getStateInformation (state);
    EXPECT_GT (state.getSize(), 0u);
    instance->setStateInformation (state.getData(), (int) state.getSize());
}
} // namespace
} // namespace lumivarex

#endif
