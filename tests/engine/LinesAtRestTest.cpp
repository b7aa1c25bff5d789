// What an instance holds in memory when it is opened as hosts open a project, with no note played:
// every effect node type, in a voice chain, at a mix point and in the master rack, restored while
// the host is inactive, then activated, switched off and on and moved to another rate. Each
// voice's engine is made ahead, but its lines are the system's zero pages until a voice writes
// them: the instance holds what it holds with the default patch, within a few MB. A note then
// takes about what the voice that played writes.

#include "dsp/NodeProcessor.h"
#include "engine/ProcessorTestRig.h"
#include "graph/NodeType.h"
#include "model/DefaultEffectNode.h"
#include "platform/Environment.h"
#include "platform/SystemPages.h"
#include "support/NodeFamilies.h"
#include "support/SignalAnalysis.h"

#include <gtest/gtest.h>

#include <malloc.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <optional>
#include <random>
#include <tuple>
#include <vector>

namespace lumivarex
{
namespace
{
constexpr double tolerance = 10.0e6;   // bytes beyond the default patch's: engines' own state and tables, no line

enum Step
{
    restored,
    activated,
    offAndOn,
    rateChanged,
    numSteps
};
const char* const stepNames[numSteps] = { "restore", "activation", "off/on", "rate change" };

double residentNow()
{
    malloc_trim (0);   // what the heap holds free goes back first: only what is in use counts
    return (double) platform::residentBytes();
}

juce::MemoryBlock stateOf (test::NodePlace place, const std::optional<NodeRecord>& node)
{
    juce::MemoryBlock state;
    test::ProcessorRig source (48000.0, 512, ! node.has_value());
    if (node)
        test::placeNodes (source, place, { *node });
    source.setParameter ("env_1_release", 0.05f);
    source->getStateInformation (state);
    return state;
}

struct Held
{
    std::array<double, numSteps> atRest {};   // bytes beyond the inactive blank instance after each step
    double played = 0.0;                      // the same after a note and its silence
    std::vector<float> note;
};

// A host's way: made, inactive, the project restored, activated, off and on, another rate and back.
Held holdOf (const juce::MemoryBlock& state, double rate)
{
    Held held;
    test::ProcessorRig rig (rate, 512, false);
    rig->releaseResources();
    const double base = residentNow();
    rig->setStateInformation (state.getData(), (int) state.getSize());
    held.atRest[restored] = residentNow() - base;
    rig->prepareToPlay (rate, 512);
    held.atRest[activated] = residentNow() - base;
    rig->releaseResources();
    rig->prepareToPlay (rate, 512);
    held.atRest[offAndOn] = residentNow() - base;
    rig->releaseResources();
    rig->prepareToPlay (rate == 48000.0 ? 96000.0 : 48000.0, 512);
    rig->releaseResources();
    rig->prepareToPlay (rate, 512);
    held.atRest[rateChanged] = residentNow() - base;

    rig.render (juce::MidiMessage::noteOn (1, 60, 0.9f), &held.note);
    while (held.note.size() < (size_t) (0.3 * rate))
        rig.render (&held.note);
    rig.render (juce::MidiMessage::noteOff (1, 60), &held.note);
    while (held.note.size() < (size_t) (1.0 * rate))
        rig.render (&held.note);
    held.played = residentNow() - base;
    return held;
}

using Case = std::tuple<test::NodePlace, double>;

class LinesAtRest : public ::testing::TestWithParam<Case>
{
};

TEST_P (LinesAtRest, EveryNodeTypeHoldsNoMoreThanTheDefaultPatchUntilAVoicePlays)
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "under a sanitizer every line comes from its heap, written through";
#endif
    const auto [place, rate] = GetParam();
    const Held blank = holdOf (stateOf (place, std::nullopt), rate);

    int types = 0;
    for (int type = 0; type < numNodeTypes; ++type)
    {
        NodeRecord node;
        if (! makeDefaultEffectNode (type, node))
            continue;
        ++types;
        SCOPED_TRACE (juce::String (nodeTypeName (type)) + " in " + test::nodePlaceName (place) + " at "
                      + juce::String (rate / 1000.0) + " kHz");
        const Held held = holdOf (stateOf (place, node), rate);
        for (int step = 0; step < numSteps; ++step)
            EXPECT_LT (held.atRest[(size_t) step] - blank.atRest[(size_t) step], tolerance)
                << "after the " << stepNames[step] << ": " << held.atRest[(size_t) step] / 1.0e6 << " MB, the default patch "
                << blank.atRest[(size_t) step] / 1.0e6 << " MB";

        // One voice played: at most its engine's and one master-rate engine's whole lines.
        const double engine = (double) NodeProcessor::engineBytes (type, rate);
        EXPECT_LT (held.played - blank.played, 2.0 * engine + tolerance)
            << held.played / 1.0e6 << " MB after a note, the default patch " << blank.played / 1.0e6 << " MB, an engine "
            << engine / 1.0e6 << " MB";
        EXPECT_TRUE (test::checkSamples (held.note).allFinite());
        EXPECT_GT (test::rms (held.note), 1.0e-3) << "the note sounds";

        const double most = *std::max_element (held.atRest.begin(), held.atRest.end());
        std::printf ("[ lines    ] %-22s %-18s %3.0f kHz: at rest %+6.1f MB, after a note %+6.1f MB\n", nodeTypeName (type),
                     test::nodePlaceName (place), rate / 1000.0, (most - blank.atRest[activated]) / 1.0e6,
                     (held.played - blank.played) / 1.0e6);
    }
    EXPECT_GT (types, 20) << "the registry's effect types";
}

INSTANTIATE_TEST_SUITE_P (PlacesAndRates, LinesAtRest,
                          ::testing::Combine (::testing::Values (test::NodePlace::voiceChain, test::NodePlace::masterRateChain,
                                                                 test::NodePlace::masterRack),
                                              ::testing::Values (48000.0, 96000.0, 192000.0)),
                          [] (const ::testing::TestParamInfo<Case>& info)
                          {
                              const auto place = std::get<0> (info.param);
                              const char* name = place == test::NodePlace::voiceChain        ? "VoiceChain"
                                                 : place == test::NodePlace::masterRateChain ? "MixPoint"
                                                                                              : "MasterRack";
                              return std::string (name) + "At" + std::to_string ((int) (std::get<1> (info.param) / 1000.0)) + "kHz";
                          });

// A line cleared only where it was written must still be all silence after every reset that
// ends what played: seeded cases of an effect type, a place and a rate, where a chord fills the
// lines, the oscillator is turned down, the instance is reset one of a host's ways (its own state
// restored, off and on, another rate and back) and the chord plays again into silent oscillators.
// What comes out must be what a fresh instance that never played gives for the same steps.
// LUMIVAREX_LINES_SWEEP_CASES and LUMIVAREX_LINES_SWEEP_SEED run it for more (a failure names its
// case's seed).
TEST (LinesAtRestSweep, NothingAVoiceWroteSurvivesAReset)
{
    std::vector<int> types;
    for (int type = 0; type < numNodeTypes; ++type)
    {
        NodeRecord node;
        if (makeDefaultEffectNode (type, node))
            types.push_back (type);
    }
    ASSERT_GT (types.size(), 20u);

    const test::NodePlace places[] = { test::NodePlace::voiceChain, test::NodePlace::masterRateChain, test::NodePlace::masterRack,
                                       test::NodePlace::voiceSplitBranch, test::NodePlace::masterSplitBranch };
    const double rates[] = { 48000.0, 96000.0, 192000.0 };
    const char* const ways[] = { "its own state restored", "off and on", "another rate and back" };

    const auto cases = (int) platform::readEnvironmentNumber ("LUMIVAREX_LINES_SWEEP_CASES", 40, 1, 1000000);
    const auto first = (uint32_t) platform::readEnvironmentNumber ("LUMIVAREX_LINES_SWEEP_SEED", 9700, 0, 0xffffffffLL);
    for (int c = 0; c < cases; ++c)
    {
        const uint32_t seed = first + (uint32_t) c;
        std::mt19937 random (seed);
        const int type = types[std::uniform_int_distribution<size_t> (0, types.size() - 1) (random)];
        const auto place = places[std::uniform_int_distribution<int> (0, 4) (random)];
        const double rate = rates[std::uniform_int_distribution<int> (0, 2) (random)];
        const int way = std::uniform_int_distribution<int> (0, 2) (random);
        const int chordNote = std::uniform_int_distribution<int> (36, 72) (random);
        SCOPED_TRACE ("seed " + std::to_string (seed) + ": " + nodeTypeName (type) + " in " + test::nodePlaceName (place)
                      + " at " + std::to_string ((int) rate) + " Hz, reset by " + ways[way]);

        const auto run = [&] (bool playFirst)
        {
            NodeRecord node;
            makeDefaultEffectNode (type, node);
            test::ProcessorRig rig (rate, 512, false);
            test::placeNodes (rig, place, { node });
            rig.setParameter ("env_1_release", 0.05f);
            const auto chord = [&] (float velocity)
            {
                juce::MidiBuffer midi;
                for (int k : { 0, 4, 7, 12 })
                    midi.addEvent (juce::MidiMessage::noteOn (1, chordNote + k, velocity), 0);
                return midi;
            };
            if (playFirst)
            {
                auto on = chord (0.9f);
                rig.render (on);
                rig.renderSeconds (0.3);
            }
            rig.setParameter ("osc_1_level", 0.0f);
            rig.renderSeconds (0.05);   // the level's smoothing over, the voices still ringing

            if (way == 0)
            {
                juce::MemoryBlock state;
                rig->getStateInformation (state);
                rig->setStateInformation (state.getData(), (int) state.getSize());
            }
            else
            {
                rig->releaseResources();
                if (way == 2)
                {
                    rig->prepareToPlay (rate == 48000.0 ? 96000.0 : 48000.0, 512);
                    rig.renderSeconds (0.02);
                    rig->releaseResources();
                }
                rig->prepareToPlay (rate, 512);
            }
            std::vector<float> after;
            auto again = chord (0.9f);
            rig.render (again, &after);
            while (after.size() < (size_t) (0.4 * rate))
                rig.render (&after);
            return after;
        };

        const auto fresh = run (false);
        const auto used = run (true);
        ASSERT_TRUE (test::checkSamples (used).allFinite());
        EXPECT_LT (test::peak (used), test::peak (fresh) + 1.0e-4)
            << "the reset instance sounds at " << test::peak (used) << " where a fresh one sounds at " << test::peak (fresh);
    }
}
} // namespace
} // namespace lumivarex
