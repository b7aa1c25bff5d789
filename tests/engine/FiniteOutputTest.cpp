// Whatever reaches the instance, the host receives finite samples: the last stage of the block
// replaces what is not a number with silence and says so once on the error output.

#include "engine/ProcessorTestRig.h"
#include "graph/NodeFactories.h"
#include "model/ChainEditing.h"
#include "support/PluginTestSupport.h"
#include "support/SignalAnalysis.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>

namespace lumivarex
{
namespace
{
constexpr float nan = std::numeric_limits<float>::quiet_NaN();
constexpr float infinity = std::numeric_limits<float>::infinity();

// The search resumes one character after each match, so overlapping matches count too: "aa" is
// found twice in "aaa".
int occurrences (const juce::String& text, const juce::String& part)
{
    int count = 0;
    for (int at = text.indexOf (part); at >= 0; at = text.indexOf (at + 1, part))
        ++count;
    return count;
}

// Each case gets its own rig, so hasReplacedAny starts out false for it.
TEST (FiniteOutput, ValuesThatAreNotNumbersNeverReachTheHost)
{
    const struct
    {
        const char* name;
        bool reachesTheMix;   // false: a stage before the mix (a limit, the voice filter's guard) may catch it
        // Runs once the graph is compiled and the error output is being captured, just before the
        // note.
        std::function<void (test::ProcessorRig&)> poison;
    } cases[] = {
        // Set inside the process, past the host's wrapper, which ignores such values.
        { "master volume NaN", true, [] (test::ProcessorRig& rig) { rig->parameters.getParameter ("master_volume")->setValueNotifyingHost (nan); } },
        { "amp level NaN", false, [] (test::ProcessorRig& rig) { rig->parameters.getParameter ("amp_level")->setValueNotifyingHost (nan); } },
        { "gain node infinite", false, [] (test::ProcessorRig& rig)
          {
              auto& chain = getChainForEdit (rig->model(), 0);
              chain.nodes[0].p[0] = infinity;
              commitChainEdit (rig->model(), 0, chain);
          } },
        { "gain node NaN", false, [] (test::ProcessorRig& rig)
          {
              auto& chain = getChainForEdit (rig->model(), 0);
              chain.nodes[0].p[0] = nan;
              commitChainEdit (rig->model(), 0, chain);
          } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        test::ProcessorRig rig (48000.0, 512, false);
        // The gain node is put on the only route this test adds to the output, so the two gain
        // cases poison a node the note passes through.
        auto& chain = getChainForEdit (rig->model(), 0);
        chain.setNodeCount (1);
        chain.nodes[0] = makeGainNode ({ 0.8f });
        commitChainEdit (rig->model(), 0, chain);
        rig.edge ("osc-0", "chain-0-0");
        rig.edge ("chain-0-0", "master-out");
        rig->model().compileGraphPlan();

        // Captured from before the poison, because the message comes only once and would be missed
        // by a later start.
        test::CapturedErrorOutput errors;
        c.poison (rig);
        std::vector<float> left, right;
        juce::MidiBuffer note;
        note.addEvent (juce::MidiMessage::noteOn (1, 69, 0.9f), 0);
        rig.render (note, &left, &right);
        // With the note's own block this makes 21 * 512 = 10752 samples, about 0.22 s at 48 kHz.
        for (int b = 0; b < 20; ++b)
        {
            juce::MidiBuffer none;
            rig.render (none, &left, &right);
        }
        EXPECT_TRUE (test::checkSamples (left).allFinite());
        EXPECT_TRUE (test::checkSamples (right).allFinite());

        // A replacement is required only where the poison must reach the mix; elsewhere an earlier
        // stage may have caught it.
        EXPECT_TRUE (rig->engine().finiteOutput.hasReplacedAny() || ! c.reachesTheMix);
        // With nothing replaced there is no message to wait for, and the next case follows.
        if (! rig->engine().finiteOutput.hasReplacedAny())
            continue;
        const juce::String line ("Lumivarex: the output held samples that were not numbers");
        // The message is written from the message loop, not by the block, so the loop has to be
        // pumped for it to appear.
        EXPECT_TRUE (test::pumpMessagesUntil ([&] { return errors.written().contains (line); }, 20000));
        for (int b = 0; b < 20; ++b)
            rig.render();
        // More blocks with the poison still set, then four check intervals, give a repeated
        // message time to show up before the count.
        test::pumpMessagesFor (4 * FiniteOutput::reportCheckIntervalMs);
        EXPECT_EQ (occurrences (errors.text(), line), 1);
    }
}
} // namespace
} // namespace lumivarex
