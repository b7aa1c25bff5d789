// The built bundle in a host that saves and prepares it on a thread of its own, while the plug-in
// hosts a VST3 plug-in itself and its web editor is open (the bridge's timer takes the edit lock
// on the message thread every tick). A host calls the component straight, as Ardour does: the
// hosted instance may answer only on the plug-in's message thread, which must never be waited for
// with the edit lock held.

#include "engine/ProcessorTestRig.h"
#include "graph/NodeFactories.h"
#include "graph/NodeType.h"
#include "model/ChainEditing.h"
#include "model/HostedPluginNodes.h"
#include "support/PluginTestSupport.h"
#include "support/ScreenSupport.h"
#include "support/SignalAnalysis.h"
#include "support/TestEnvironment.h"
#include "support/Vst3Host.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <iterator>
#include <vector>

#if defined(LUMIVAREX_VST3_BUNDLE) && defined(LUMIVAREX_FIXTURE_GAIN_VST3)
 #include "fixtures/plugins/FixtureInfo.h"

 #undef JUCE_VST3HEADERS_INCLUDE_HEADERS_ONLY
 #define JUCE_VST3HEADERS_INCLUDE_HEADERS_ONLY 1
 #include <juce_audio_processors/format_types/juce_VST3Headers.h>

 #include <set>

namespace lumivarex
{
namespace
{
using namespace Steinberg;

// Oscillator 0 through the fixture gain (set to half its level) into "master-out", saved by a
// synthesiser of the test's own after it scanned the fixture: the scan leaves the known list in
// the application-data folder, where the bundle's instance finds it.
juce::MemoryBlock stateWithAHostedGain()
{
    test::ProcessorRig rig (48000.0, 512, false);
    auto& model = rig->model();
    const auto folder = test::makePluginFolder ("bundle-hosting", { LUMIVAREX_FIXTURE_GAIN_VST3 });
    model.pluginHost.setSearchPaths ({ folder.getFullPathName() });
    bool scanned = false;
    model.pluginHost.scanAsync ([&scanned] (int) { scanned = true; });
    EXPECT_TRUE (test::pumpMessagesUntil ([&scanned] { return scanned; }, test::pluginScanWaitMs));
    juce::String gain;
    for (const auto& d : model.pluginHost.getKnownPlugins())
        if (d.name == fixture::gainName)
            gain = d.createIdentifierString();
    EXPECT_TRUE (gain.isNotEmpty());

    auto& chain = getChainForEdit (model, 0);
    chain.setNodeCount (1);
    chain.nodes[0].type = NodeType::Vst3Plugin;
    chain.nodes[0].id = NodeUuid::generate();
    commitChainEdit (model, 0, chain);
    rig.edge ("osc-0", makeChainNodeId (0, 0));
    rig.edge (makeChainNodeId (0, 0), masterOutNodeId);
    model.compileGraphPlan();
    bool loaded = false;
    loadHostedPluginIntoNode (model, 0, 0, gain, [&loaded] (bool ok, const juce::String&) { loaded = ok; });
    EXPECT_TRUE (test::pumpMessagesUntil ([&loaded] { return loaded; }));
    setHostedPluginParam (model, hostedPluginKey (model.chains[0].nodes[0]), fixture::gainParamIndex, 0.25f);
    rig.setParameter ("osc_1_phaseRand", 0.0f);
    juce::MemoryBlock state;
    rig->getStateInformation (state);
    return state;
}

double heldNoteLevel (juce::AudioPluginInstance& instance)
{
    juce::AudioBuffer<float> buffer (2, 512);
    std::vector<float> out;
    for (int b = 0; b < 30; ++b)
    {
        buffer.clear();
        juce::MidiBuffer midi;
        if (b == 0)
            midi.addEvent (juce::MidiMessage::noteOn (1, 69, 1.0f), 0);
        if (b == 29)
            midi.addEvent (juce::MidiMessage::noteOff (1, 69), 0);
        instance.processBlock (buffer, midi);
        if (b >= 10)
            out.insert (out.end(), buffer.getReadPointer (0), buffer.getReadPointer (0) + 512);
    }
    EXPECT_TRUE (test::checkSamples (out).allFinite());
    return test::rms (out);
}

bool showsAPage (const juce::Image& shot)
{
    std::set<juce::uint32> colours;
    for (int y = 0; y < shot.getHeight(); y += 7)
        for (int x = 0; x < shot.getWidth(); x += 7)
            colours.insert (shot.getPixelAt (x, y).getARGB());
    return colours.size() > 20;
}

TEST (Vst3HostedPluginOnScreen, AHostSavesAndPreparesOnItsOwnThreadWithThePageOpenAndNeverFreezes)
{
    LUMIVAREX_REQUIRE_WINDOWS();
    if (! test::inAFreshProcess())
        return;
    test::clearTestHome();
    test::ScopedEnvironment blank ("LUMIVAREX_BLANK_INIT", "1");
    const auto state = stateWithAHostedGain();

    test::Vst3Host host;
    auto instance = host.load (LUMIVAREX_VST3_BUNDLE);
    ASSERT_NE (instance, nullptr) << host.error;
    struct Interfaces final : juce::ExtensionsVisitor
    {
        void visitVST3Client (const VST3Client& client) override { component = client.getIComponentPtr(); }
        Vst::IComponent* component = nullptr;
    } found;
    instance->getExtensions (found);
    ASSERT_NE (found.component, nullptr);
    FUnknownPtr<Vst::IAudioProcessor> audio (found.component);
    ASSERT_NE (audio.get(), nullptr);

    // The hosted gain arrives in the background; until it does, its node is silent.
    const auto hosted = test::asHostedState (state);
    instance->setStateInformation (hosted.getData(), (int) hosted.getSize());
    const auto sounds = [&] { return heldNoteLevel (*instance) > 1.0e-3; };
    ASSERT_TRUE (test::pumpMessagesUntil (sounds, 30000)) << "the hosted gain never arrived";

    // The page is open, its bridge ticking.
    juce::Component hostWindow;
    std::unique_ptr<juce::AudioProcessorEditor> editor (instance->createEditorIfNeeded());
    ASSERT_NE (editor, nullptr);
    hostWindow.setSize (editor->getWidth(), editor->getHeight());
    hostWindow.addAndMakeVisible (*editor);
    auto window = std::make_unique<test::ScreenWindow> (hostWindow, juce::Point<int> { 60, 60 });
    const auto shot = window->captureWhen (showsAPage, 30000);
    test::saveScreenshot (shot, "bundle-hosting-a-plugin-page-open");
    ASSERT_TRUE (showsAPage (shot)) << "the page did not show";

    const auto noTick = [] {};
    juce::MemoryBlock saved;
    test::callOnAHostThread ("save", 40, [&] (int)
    {
        Steinberg::MemoryStream stream;
        EXPECT_EQ (found.component->getState (&stream), kResultOk);
        saved.replaceAll (stream.getData(), (size_t) stream.getSize());
    }, noTick, 33);
    EXPECT_GT (saved.getSize(), 1000u);

    constexpr double rates[] = { 44100.0, 96000.0, 48000.0 };
    test::callOnAHostThread ("prepare", (int) std::size (rates), [&] (int i)
    {
        found.component->setActive (false);
        Vst::ProcessSetup setup { Vst::kRealtime, Vst::kSample32, 512, rates[i] };
        EXPECT_EQ (audio->setupProcessing (setup), kResultOk);
        found.component->setActive (true);
    }, noTick, 33);

    // The hosted gain plays again once the message thread prepared it for the last rate.
    EXPECT_TRUE (test::pumpMessagesUntil (sounds, 20000)) << "the hosted gain is silent after the preparations";
    window.reset();
    editor.reset();
    std::printf ("[ bundle   ] 40 saves and 3 preparations on the host's thread with the page open returned\n");
}
} // namespace
} // namespace lumivarex
#endif
