#include "engine/ParamDefs.h"
#include "engine/ProcessorTestRig.h"
#include "graph/NodeFactories.h"
#include "model/ChainEditing.h"
#include "support/NodeFamilies.h"
#include "support/SignalAnalysis.h"
#include "support/TestEnvironment.h"
#include "support/Vst3Host.h"

#include <gtest/gtest.h>

#include <map>
#include <utility>
#include <vector>

#ifdef LUMIVAREX_VST3_BUNDLE

namespace lumivarex
{
namespace
{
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

    const auto own = test::ownParameters (*instance);
    ASSERT_EQ (own.size(), 179u);
    EXPECT_EQ (own.front()->getName (64), "Osc 1 Level");
    EXPECT_EQ (own.back()->getName (64), "Osc 8 Warp Cross Range");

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
    {
        EXPECT_EQ (instance->getProgramName (0), "Default");
    }
    EXPECT_TRUE (instance->acceptsMidi());
    EXPECT_FALSE (instance->producesMidi());
}

juce::String groupNameOf (const juce::AudioProcessorParameterGroup& tree, juce::AudioProcessorParameter* parameter)
{
    for (const auto* group : tree.getSubgroups (true))
        if (group->getParameters (false).contains (parameter))
            return group->getName();
    return {};
}

// What a host shows of the parameters: each in the group of its oscillator or section, integers
// in whole steps, names, defaults and flat order as the table has them.
TEST (Vst3Bundle, GroupsParametersByOscillatorAndSectionAndStepsIntegers)
{
    test::ScopedEnvironment blank ("LUMIVAREX_BLANK_INIT", "1");
    test::Vst3Host host;
    auto instance = host.load (LUMIVAREX_VST3_BUNDLE);
    ASSERT_NE (instance, nullptr) << host.error;

    const auto own = test::ownParameters (*instance);
    const auto& defs = getParamDefs();
    ASSERT_EQ (own.size(), defs.size());

    std::vector<std::pair<juce::String, int>> runs;   // group names in parameter order, with their lengths
    for (size_t i = 0; i < own.size(); ++i)
    {
        const auto& def = defs[i];
        EXPECT_EQ (own[i]->getName (64), getParamTitle (def)) << def.id;

        const auto group = groupNameOf (instance->getParameterTree(), own[i]);
        if (runs.empty() || runs.back().first != group)
            runs.emplace_back (group, 0);
        ++runs.back().second;

        const float expectedDefault = def.stepped ? (float) ((int) def.def - (int) def.min) / (float) ((int) def.max - (int) def.min)
                                                  : juce::NormalisableRange<float> (def.min, def.max, 0.0f, skewForCurveKind (def.curveKind))
                                                        .convertTo0to1 (def.def);
        EXPECT_NEAR (own[i]->getDefaultValue(), expectedDefault, 1e-6f) << def.id;
        EXPECT_EQ (own[i]->isDiscrete(), def.stepped) << def.id;
        if (def.stepped)
        {
            EXPECT_EQ (own[i]->getNumSteps(), (int) def.max - (int) def.min + 1) << def.id;
        }
    }

    std::vector<std::pair<juce::String, int>> expected;
    for (int n = 1; n <= 8; ++n)
        expected.emplace_back ("Oscillator " + juce::String (n), 7);
    for (const auto& section : { std::pair<const char*, int> { "Filter 1", 4 }, { "Filter 2", 4 }, { "Amp", 2 },
                                 { "Envelope 1", 5 }, { "LFO 1", 2 }, { "Master", 2 } })
        expected.emplace_back (section.first, section.second);
    for (int n = 1; n <= 8; ++n)
        expected.emplace_back ("Oscillator " + juce::String (n) + " Warp", 13);
    EXPECT_EQ (runs, expected);
}

// A host that lists the parameters without their groups (as many do) still tells each from every
// other: no two titles are equal, and each names its section ("Osc 3 Level", "Filter 2 Cutoff").
TEST (Vst3Bundle, NoTwoParameterTitlesAreEqual)
{
    test::ScopedEnvironment blank ("LUMIVAREX_BLANK_INIT", "1");
    test::Vst3Host host;
    auto instance = host.load (LUMIVAREX_VST3_BUNDLE);
    ASSERT_NE (instance, nullptr) << host.error;

    const auto own = test::ownParameters (*instance);
    ASSERT_EQ (own.size(), 179u);
    std::map<juce::String, int> seen;
    for (auto* parameter : own)
        ++seen[parameter->getName (128)];
    for (const auto& [title, count] : seen)
        EXPECT_EQ (count, 1) << count << " parameters are titled " << title;
    EXPECT_EQ (seen.size(), 179u);
    EXPECT_EQ (seen.count ("Osc 3 Level"), 1u);
    EXPECT_EQ (seen.count ("Filter 2 Cutoff"), 1u);
    EXPECT_EQ (seen.count ("Master Volume"), 1u);
}

TEST (Vst3Bundle, PlaysANoteOfTheStartUpPatch)
{
    // Start-up loads "Simple Sine": oscillator 0 straight to the output.
    test::ScopedEnvironment headless ("LUMIVAREX_HEADLESS", "1");
    test::ScopedEnvironment full ("LUMIVAREX_BLANK_INIT", std::nullopt);
    test::Vst3Host host;
    auto instance = host.load (LUMIVAREX_VST3_BUNDLE);
    ASSERT_NE (instance, nullptr) << host.error;

    constexpr int block = 512;
    instance->prepareToPlay (48000.0, block);
    juce::AudioBuffer<float> buffer (2, block);
    std::vector<float> left, right;
    for (int b = 0; b < 48; ++b)
    {
        buffer.clear();
        juce::MidiBuffer midi;
        if (b == 1)
            midi.addEvent (juce::MidiMessage::noteOn (1, 60, 0.8f), 10);
        if (b == 20)
            midi.addEvent (juce::MidiMessage::noteOff (1, 60), 0);
        instance->processBlock (buffer, midi);
        left.insert (left.end(), buffer.getReadPointer (0), buffer.getReadPointer (0) + block);
        right.insert (right.end(), buffer.getReadPointer (1), buffer.getReadPointer (1) + block);
    }
    instance->releaseResources();

    const auto blocks = [&left] (int from, int to) { return test::Signal (left.begin() + from * block, left.begin() + to * block); };
    EXPECT_EQ (test::peak (blocks (0, 1)), 0.0);   // nothing before the note
    const auto held = blocks (4, 20);
    EXPECT_GT (test::rms (held), 0.05);
    EXPECT_NEAR (test::frequencyByFft (held, 48000.0), 261.63, 0.5);
    EXPECT_NEAR (test::frequencyByZeroCrossings (held, 48000.0), 261.63, 1.0);
    EXPECT_NEAR (test::rms (test::Signal (right.begin() + 4 * block, right.begin() + 20 * block)), test::rms (held), 1e-3);
    EXPECT_LT (test::rms (blocks (46, 48)), 0.01 * test::rms (held));   // released
    EXPECT_TRUE (test::checkSamples (left).clean());
    EXPECT_TRUE (test::checkSamples (right).clean());

    // The state round-trips through the host's binary block.
    juce::MemoryBlock state;
    instance->getStateInformation (state);
    EXPECT_GT (state.getSize(), 0u);
    instance->setStateInformation (state.getData(), (int) state.getSize());
}

/** Plays `note` from the first block (released at block `releaseAt`, never when negative) and
    returns the left channel. */
std::vector<float> playNote (juce::AudioPluginInstance& instance, int blocks, int releaseAt = -1, int note = 69)
{
    std::vector<float> out;
    juce::AudioBuffer<float> buffer (2, 512);
    for (int b = 0; b < blocks; ++b)
    {
        buffer.clear();
        juce::MidiBuffer midi;
        if (b == 0)
            midi.addEvent (juce::MidiMessage::noteOn (1, note, 0.9f), 0);
        if (b == releaseAt)
            midi.addEvent (juce::MidiMessage::noteOff (1, note), 0);
        instance.processBlock (buffer, midi);
        out.insert (out.end(), buffer.getReadPointer (0), buffer.getReadPointer (0) + 512);
    }
    return out;
}

TEST (Vst3Bundle, RestoresAHeadlessStateAndPlaysItIdentically)
{
    test::ScopedEnvironment blank ("LUMIVAREX_BLANK_INIT", "1");

    // Oscillator 0 → Gain → Filter → master-out, built without a host.
    test::ProcessorRig rig (48000.0, 512, false);
    auto& p = *rig;
    test::placeVoiceChainPatch (rig, { makeGainNode ({ 0.8f }), makeFilterNode ({ 5000.0f, 0.5f }) });
    juce::MemoryBlock state;
    p.getStateInformation (state);
    const auto hosted = test::asHostedState (state);

    test::Vst3Host host;
    auto first = host.load (LUMIVAREX_VST3_BUNDLE);
    ASSERT_NE (first, nullptr) << host.error;
    first->prepareToPlay (48000.0, 512);
    first->setStateInformation (hosted.getData(), (int) hosted.getSize());
    const auto a = playNote (*first, 40);

    ASSERT_GT (test::rms (a), 0.01);
    EXPECT_TRUE (test::checkSamples (a).allFinite());
    EXPECT_NEAR (test::frequencyByFft (a.data() + 4096, a.size() - 4096, 48000.0), 440.0, 0.5);

    auto second = host.load (LUMIVAREX_VST3_BUNDLE);
    ASSERT_NE (second, nullptr) << host.error;
    second->prepareToPlay (48000.0, 512);
    second->setStateInformation (hosted.getData(), (int) hosted.getSize());
    const auto b = playNote (*second, 40);
    EXPECT_EQ (a, b);

    // Parameters arrive as set, in both instances.
    const auto ownFirst = test::ownParameters (*first);
    const auto ownSecond = test::ownParameters (*second);
    ASSERT_EQ (ownFirst.size(), p.getParameters().size());
    for (size_t i = 0; i < ownFirst.size(); ++i)
    {
        const float expected = p.getParameters()[(int) i]->getValue();
        EXPECT_NEAR (ownFirst[i]->getValue(), expected, 1.0e-6f) << ownFirst[i]->getName (64);
        EXPECT_EQ (ownSecond[i]->getValue(), ownFirst[i]->getValue());
    }

    // The instance hands the same state back.
    juce::MemoryBlock roundTrip;
    first->getStateInformation (roundTrip);
    EXPECT_GT (roundTrip.getSize(), state.getSize() / 2);
    first->releaseResources();
    second->releaseResources();
}

TEST (Vst3Bundle, CreativeDelaysAndReverbsRestoreAndRingIdentically)
{
    test::ScopedEnvironment blank ("LUMIVAREX_BLANK_INIT", "1");

    // Oscillator 0 → Twin Delay → Ruvorir Reverb → Duzorirarove → Psyche Delay → master-out.
    test::ProcessorRig rig (48000.0, 512, false);
    auto& p = *rig;
    auto& chain = getChainForEdit (p.model(), 0);
    chain.setNodeCount (4);
    chain.nodes[0] = makeTwinDelayGNode();
    chain.nodes[0].tdg_timeLeftMs = 120.0f;
    chain.nodes[1].type = NodeType::RuvorirReverbG;
    chain.nodes[1].trg_size = 0.8f;
    chain.nodes[1].trg_mix = 0.5f;
    chain.nodes[2] = makeModulatedFdnReverbGNode();
    chain.nodes[2].p[0] = 180.0f;   // delay, ms
    chain.nodes[2].smg_mode = 3;
    chain.nodes[3] = makePsycheDelayGNode();
    chain.nodes[3].p[3] = 7.0f;     // pitch
    commitChainEdit (p.model(), 0, chain);
    rig.edge ("osc-0", "chain-0-0");
    for (int i = 0; i < 3; ++i)
        rig.edge ("chain-0-" + juce::String (i), "chain-0-" + juce::String (i + 1));
    rig.edge ("chain-0-3", "master-out");
    p.model().compileGraphPlan();
    rig.setParameter ("osc_1_phaseRand", 0.0f);
    rig.setParameter ("env_1_release", 0.01f);
    juce::MemoryBlock state;
    p.getStateInformation (state);
    const auto hosted = test::asHostedState (state);

    const auto play = [&hosted] (juce::AudioPluginInstance& instance)
    {
        instance.prepareToPlay (48000.0, 512);
        instance.setStateInformation (hosted.getData(), (int) hosted.getSize());
        auto out = playNote (instance, 200, 20, 57);
        instance.releaseResources();
        return out;
    };

    test::Vst3Host host;
    auto first = host.load (LUMIVAREX_VST3_BUNDLE);
    ASSERT_NE (first, nullptr) << host.error;
    const auto a = play (*first);
    first.reset();   // each instance holds its voices' lines
    auto second = host.load (LUMIVAREX_VST3_BUNDLE);
    ASSERT_NE (second, nullptr) << host.error;
    const auto b = play (*second);

    EXPECT_TRUE (test::checkSamples (a).clean());
    ASSERT_GT (test::rms (a.data(), 10240), 0.01);
    // Long after the note and its release, the echoes and reverbs still sound.
    EXPECT_GT (test::rms (a.data() + 40 * 512, 40 * 512), 1e-3);
    EXPECT_EQ (a, b);
}
/** The libraries a binary names in its dynamic section (readelf -d), or an empty list with a
    failure when it cannot be read. */
std::vector<juce::String> neededLibraries (const juce::File& binary)
{
    juce::ChildProcess readelf;
    if (! readelf.start (juce::StringArray { "readelf", "-d", "-W", binary.getFullPathName() }))
    {
        ADD_FAILURE() << "readelf did not start";
        return {};
    }
    const auto output = readelf.readAllProcessOutput();
    EXPECT_EQ (readelf.getExitCode(), 0u) << output;
    std::vector<juce::String> needed;
    for (const auto& line : juce::StringArray::fromLines (output))
        if (line.contains ("(NEEDED)"))
            needed.push_back (line.fromFirstOccurrenceOf ("[", false, false).upToLastOccurrenceOf ("]", false, false));
    return needed;
}

// Anything else (codecs, SQLite, libsodium, FFT, image libraries, zlib) is linked in: a desktop
// without Debian 12's exact packages still loads the plug-in, its helper and its plug-in probe.
TEST (Vst3Bundle, NeedsOnlyTheLibrariesOfABaseLinuxDesktop)
{
    const juce::StringArray baseDesktop {
        // glibc and the C++ runtime
        "libc.so.6", "libm.so.6", "libdl.so.2", "libpthread.so.0", "librt.so.1", "ld-linux-x86-64.so.2",
        "libstdc++.so.6", "libgcc_s.so.1",
        // X11, fonts, sound, GLib/GIO and the desktop's secret service
        "libX11.so.6", "libXext.so.6", "libXrandr.so.2", "libXinerama.so.1", "libXcursor.so.1", "libfreetype.so.6",
        "libfontconfig.so.1", "libasound.so.2", "libglib-2.0.so.0", "libgobject-2.0.so.0", "libgio-2.0.so.0",
        "libsecret-1.so.0"
    };
    // The web view helper: GTK 3 and WebKitGTK 4.0 (with its JavaScript engine and HTTP library), and
    // the drawing and text libraries GTK 3 itself stands on.
    auto helperDesktop = baseDesktop;
    helperDesktop.addArray (juce::StringArray { "libgtk-3.so.0", "libgdk-3.so.0", "libwebkit2gtk-4.0.so.37",
                                                "libjavascriptcoregtk-4.0.so.18", "libsoup-2.4.so.1", "libcairo.so.2",
                                                "libpango-1.0.so.0", "libpangocairo-1.0.so.0" });

    const auto binaries = juce::File (LUMIVAREX_VST3_BUNDLE).getChildFile ("Contents").getChildFile ("x86_64-linux");
    const auto module = binaries.getChildFile ("Lumivarex Synthesizer.so");
    const auto helper = binaries.getChildFile ("LumivarexWebView");
    const auto probe = binaries.getChildFile ("LumivarexPluginProbe");
    for (const auto& [binary, allowed] : { std::pair { module, baseDesktop }, std::pair { helper, helperDesktop }, std::pair { probe, baseDesktop } })
    {
        SCOPED_TRACE (binary.getFileName());
        ASSERT_TRUE (binary.existsAsFile());
        const auto needed = neededLibraries (binary);
        EXPECT_FALSE (needed.empty());   // every binary needs the C library: an empty list is a misread
        for (const auto& library : needed)
            EXPECT_TRUE (allowed.contains (library)) << library << " is not part of a base Linux desktop";
    }
}
} // namespace
} // namespace lumivarex

#endif
