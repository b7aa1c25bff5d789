// The built bundle handed, as a host hands it, a rich state widened by every element a state can
// repeat and by texts of 50 MB: it saves back a state within twice the plain one's size, that save
// restores to itself, and the instance plays.

#include "library/RichState.h"
#include "library/StateTree.h"
#include "support/PluginTestSupport.h"
#include "support/SignalAnalysis.h"
#include "support/TestEnvironment.h"
#include "support/Vst3Host.h"

#include <gtest/gtest.h>

#ifdef LUMIVAREX_VST3_BUNDLE

#include <cmath>
#include <iostream>

namespace lumivarex
{
namespace
{
// The same rate and block size go to the loader, to prepareToPlay and to the buffers played, so no
// block exceeds the size the instance was prepared for.
constexpr double rate = 48000.0;
constexpr int blockSize = 512;

// Unwraps the host's block through pluginStateFromHosted, so the sizes and the equality the test
// checks concern that result and not the block the host stores.
juce::MemoryBlock hostedSave (juce::AudioPluginInstance& instance)
{
    juce::MemoryBlock hosted;
    instance.getStateInformation (hosted);
    return test::pluginStateFromHosted (hosted);
}

void hostedRestore (juce::AudioPluginInstance& instance, const juce::MemoryBlock& own)
{
    // Kept in a local because setStateInformation takes a raw pointer into it. The int cast limits
    // the block to under 2 GB.
    const auto hosted = test::asHostedState (own);
    instance.setStateInformation (hosted.getData(), (int) hosted.getSize());
}

// A ValueTree is a handle to a shared node, so passing it by value still edits the caller's tree;
// pass a copy to keep the original.
juce::ValueTree widen (juce::ValueTree state)
{
    auto layout = state.getChildWithName (stateIds::graphLayout);
    const auto copyMany = [] (juce::ValueTree parent, const juce::ValueTree& child, int copies)
    {
        // A node can have only one parent, so each append needs its own copy.
        for (int i = 0; i < copies; ++i)
            parent.appendChild (child.createCopy(), nullptr);
    };
    for (int i = 0; i < 100000; ++i)
    {
        juce::ValueTree pos ("Pos"), edge ("Edge");
        // Every id is distinct: i = 255 gives Pos "mod-ff" and Edge "e255" from "mod-ff".
        pos.setProperty ("id", "mod-" + juce::String::toHexString (i), nullptr);
        edge.setProperty ("id", "e" + juce::String (i), nullptr);
        edge.setProperty ("fromId", "mod-" + juce::String::toHexString (i), nullptr);
        edge.setProperty ("toId", "chain-7-63", nullptr);
        layout.appendChild (pos, nullptr);
        layout.appendChild (edge, nullptr);
    }
    // Unlike the entries above, these repeat one element exactly, its properties included.
    copyMany (layout, layout.getChildWithName ("ModulationNode"), 5000);
    copyMany (layout, layout.getChildWithName ("ActiveGroup"), 20000);
    // 50 << 20 is 52,428,800 characters.
    layout.getChildWithName ("OscName").setProperty ("name", juce::String::repeatedString ("x", 50 << 20), nullptr);
    layout.setProperty ("sampleBrowserPanelsJson", juce::String::repeatedString ("y", 50 << 20), nullptr);
    auto matrix = state.getChildWithName (stateIds::modMatrix);
    copyMany (matrix, matrix.getChildWithName ("Conn"), 100000);
    return state;
}

TEST (Vst3WideState, AWideStateThroughTheBundleSavesWithinItsBoundAndRestoresToItself)
{
    test::clearTestHome();
    test::Vst3Host host;
    auto instance = host.load (LUMIVAREX_VST3_BUNDLE, rate, blockSize);
    ASSERT_NE (instance, nullptr) << host.error;
    instance->prepareToPlay (rate, blockSize);

    const auto state = test::richerState();
    hostedRestore (*instance, makeStateBlock (state));
    const auto plain = hostedSave (*instance);
    // An empty save would turn the bound below into zero.
    ASSERT_GT (plain.getSize(), 0u);

    hostedRestore (*instance, makeStateBlock (widen (state.createCopy())));
    const auto first = hostedSave (*instance);
    std::cout << "plain " << plain.getSize() << " bytes, widened saved " << first.getSize() << " bytes\n";
    EXPECT_LE (first.getSize(), 2 * plain.getSize());
    hostedRestore (*instance, first);
    // Byte for byte, so saving must also write its elements in a repeatable order.
    EXPECT_TRUE (hostedSave (*instance) == first);

    // It plays: a held note is heard and every sample is finite.
    juce::AudioBuffer<float> buffer (2, blockSize);
    std::vector<float> out;
    // 20 blocks of 512 make 10,240 samples, about 213 ms.
    for (int b = 0; b < 20; ++b)
    {
        // processBlock works in place, so without this the last output would return as input.
        buffer.clear();
        juce::MidiBuffer midi;
        if (b == 0)
            midi.addEvent (juce::MidiMessage::noteOn (1, 60, 0.9f), 0);
        instance->processBlock (buffer, midi);
        out.insert (out.end(), buffer.getReadPointer (0), buffer.getReadPointer (0) + blockSize);
    }
    for (float s : out)
        ASSERT_TRUE (std::isfinite (s));
    EXPECT_GT (test::rms (out), 0.001);
    instance->releaseResources();
}
} // namespace
} // namespace lumivarex

#endif
